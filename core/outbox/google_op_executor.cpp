#include "core/outbox/google_op_executor.h"

#include "core/base/json_text.h"
#include "core/google/compose/message_builder.h"
#include "core/outbox/compose_keys.h"
#include "core/outbox/failure.h"
#include "core/outbox/local_rows.h"

namespace veltrin::outbox {

using store::SqlValue;

namespace {

// A local write after Google accepted the change: if it fails, the op must not run again.
Result<void> saved_locally(Result<void> result) {
  if (result.ok() || store::is_account_changed(result.error())) return result;
  return local_save_failed(result.error());
}

google::compose::OutgoingMessage outgoing(const MessageFields& fields) {
  google::compose::OutgoingMessage message;
  message.to = fields.to;
  message.cc = fields.cc;
  message.bcc = fields.bcc;
  message.subject = fields.subject;
  message.body = fields.body;
  if (!fields.html.empty()) message.html = fields.html;
  message.inReplyTo = fields.in_reply_to;
  message.references = fields.references.value_or("");
  return message;
}

}  // namespace

std::optional<std::string> GoogleOpExecutor::cannot_run(const Op& op) const {
  bool calendar_kind =
      op.kind() == OpKind::kRsvp || op.kind() == OpKind::kCreateEvent || op.kind() == OpKind::kDeleteEvent;
  if (calendar_kind && !calendar_) return std::string(kNoCalendarMessage);
  return std::nullopt;
}

Task<Result<void>> GoogleOpExecutor::execute(store::AccountScope& scope, std::int64_t, const Op& op) {
  switch (op.kind()) {
    case OpKind::kLabels:
    case OpKind::kTrash:
    case OpKind::kUntrash: co_return co_await run_label_op(scope, op);
    case OpKind::kDraft: co_return co_await run_draft(scope, std::get<DraftOp>(op.payload));
    case OpKind::kDiscardDraft: co_return co_await run_discard(scope, std::get<DiscardDraftOp>(op.payload));
    case OpKind::kSend: co_return co_await run_send(scope, std::get<SendOp>(op.payload));
    case OpKind::kRsvp:
    case OpKind::kCreateEvent:
    case OpKind::kDeleteEvent: break;
  }
  if (!calendar_) co_return Error(std::string(kNoCalendarMessage));
  if (op.kind() == OpKind::kRsvp) co_return co_await calendar_->rsvp(scope, std::get<RsvpOp>(op.payload));
  if (op.kind() == OpKind::kCreateEvent) {
    co_return co_await calendar_->createEvent(scope, std::get<CreateEventOp>(op.payload));
  }
  co_return co_await calendar_->deleteEvent(scope, std::get<DeleteEventOp>(op.payload));
}

Task<Result<void>> GoogleOpExecutor::run_label_op(store::AccountScope& scope, const Op& op) {
  std::string thread_id = *op.thread_id();
  sync::LabelChange change;
  change.kind = std::string(kind_text(op.kind()));
  if (const auto* labels = std::get_if<LabelsOp>(&op.payload)) {
    change.add = labels->add;
    change.remove = labels->remove;
  }
  // The outbox's own placeholder rows are not in Gmail.
  std::vector<SqlValue> args = {thread_id};
  auto found = co_await scope.all(
      "SELECT id FROM messages WHERE thread_id = $1 AND NOT (id >= 'local:' AND id < 'local;') ORDER BY ts",
      std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(found));
  std::vector<sync::ConfirmedLabels> confirmed;
  for (const auto& row : rows) {
    std::string id = row.text("id");
    sync::ConfirmedLabels answer{id, std::nullopt};
    if (op.kind() == OpKind::kLabels) {
      auto modified = co_await gmail_.modify_message(id, change.add, change.remove);
      if (modified.ok()) {
        const auto& label_ids = modified.value().find("labelIds");
        if (label_ids != modified.value().end() && label_ids->is_array()) {
          sync::LabelList labels;
          for (const auto& label : *label_ids) {
            if (label.is_string()) labels.push_back(label.get<std::string>());
          }
          answer.labels = std::move(labels);
        }
      } else if (!google::is_gone(modified.error())) {
        co_return std::move(modified).error();
      }
    } else {
      Result<void> moved;
      if (op.kind() == OpKind::kTrash) {
        moved = co_await gmail_.trash_message(id);
      } else {
        moved = co_await gmail_.untrash_message(id);
      }
      if (!moved.ok() && !google::is_gone(moved.error())) co_return std::move(moved).error();
    }
    confirmed.push_back(std::move(answer));
  }
  auto written = co_await messages_.confirmLabels(std::move(confirmed), std::move(change));
  co_return saved_locally(std::move(written));
}

Task<Result<void>> GoogleOpExecutor::promote(store::AccountScope& scope, const std::optional<std::string>& local_id,
                                             const nlohmann::json& message) {
  std::string gmail_id = json_text(message, "id");
  if (!local_id || gmail_id.empty()) co_return Result<void>();
  std::optional<std::string> gmail_thread;
  if (auto thread = json_text(message, "threadId"); !thread.empty()) gmail_thread = thread;
  auto promoted = co_await promote_local_row(scope, *local_id, gmail_id, gmail_thread);
  if (!promoted.ok()) co_return saved_locally(std::move(promoted).error());
  if (!promoted.value().empty()) {
    auto rebuilt = co_await messages_.rebuildThreadRows(std::move(promoted).value());
    co_return saved_locally(std::move(rebuilt));
  }
  co_return Result<void>();
}

Task<Result<void>> GoogleOpExecutor::forget_reply_draft(store::AccountScope& scope, const std::string& thread_id) {
  std::vector<SqlValue> args = {thread_id};
  auto cleared = co_await scope.run(
      "UPDATE threads SET draft_id = NULL, draft_body = NULL, draft_html = NULL, draft_to = NULL, draft_cc = NULL, "
      "draft_bcc = NULL, draft_auto = NULL WHERE id = $1",
      std::move(args));
  if (!cleared.ok()) co_return std::move(cleared).error();
  co_return Result<void>();
}

Task<Result<void>> GoogleOpExecutor::run_draft(store::AccountScope& scope, const DraftOp& op) {
  auto message = outgoing(op.message);
  message.references.clear();  // a draft carries no References; the send adds them
  std::string raw = google::compose::build_message(message);
  std::string gmail_thread = op.gmail_thread_id.value_or(is_compose_key(op.thread_id) ? "" : op.thread_id);

  auto recorded = co_await recorded_draft_id(scope, op.thread_id);
  auto draft_id = VELTRIN_CO_TRY(std::move(recorded));
  std::optional<nlohmann::json> draft;
  if (draft_id) {
    auto updated = co_await gmail_.update_draft(*draft_id, raw, gmail_thread);
    if (updated.ok()) {
      draft = std::move(updated).value();
    } else if (!google::is_gone(updated.error())) {
      co_return std::move(updated).error();
    }
  }
  if (!draft) {
    auto created = co_await gmail_.create_draft(raw, gmail_thread);
    draft = VELTRIN_CO_TRY(std::move(created));
  }
  std::string new_id = json_text(*draft, "id");
  if (!new_id.empty()) {
    auto recorded_new = co_await record_draft_id(scope, op.thread_id, new_id);
    VELTRIN_CO_TRY(saved_locally(std::move(recorded_new)));
  }
  auto inner = draft->find("message");
  // No conditional expression here: g++ 12 destroys the temporary of a `?:` inside a coroutine twice.
  nlohmann::json draft_message = nlohmann::json::object();
  if (inner != draft->end()) draft_message = *inner;
  auto promoted = co_await promote(scope, op.local_id, draft_message);
  co_return promoted;
}

Task<Result<void>> GoogleOpExecutor::run_discard(store::AccountScope& scope, const DiscardDraftOp& op) {
  auto recorded = co_await recorded_draft_id(scope, op.thread_id);
  auto draft_id = VELTRIN_CO_TRY(std::move(recorded));
  if (draft_id) {
    auto deleted = co_await gmail_.delete_draft(*draft_id);
    if (!deleted.ok() && !google::is_gone(deleted.error())) co_return std::move(deleted).error();
  }
  auto forgotten = co_await record_draft_id(scope, op.thread_id, std::nullopt);
  co_return saved_locally(std::move(forgotten));
}

Task<Result<void>> GoogleOpExecutor::run_send(store::AccountScope& scope, const SendOp& op) {
  auto message = outgoing(op.message);
  for (const auto& file : op.attachments) message.attachments.push_back({file.name, file.mime, file.data});
  std::string raw = google::compose::build_message(message);
  std::string thread = op.thread_id.value_or("");

  std::optional<std::string> draft_id;
  if (op.thread_id && op.from_draft) {
    auto recorded = co_await recorded_draft_id(scope, thread);
    draft_id = VELTRIN_CO_TRY(std::move(recorded));
  }
  if (draft_id) {
    auto updated = co_await gmail_.update_draft(*draft_id, raw, thread);
    if (!updated.ok() && !google::is_gone(updated.error())) co_return std::move(updated).error();
    if (!updated.ok()) {
      // The draft was deleted elsewhere: send the words directly, and still let the draft go.
      auto forgotten = co_await forget_reply_draft(scope, thread);
      VELTRIN_CO_TRY(std::move(forgotten));
      auto sent = co_await gmail_.send_raw(raw, thread);
      auto sent_message = VELTRIN_CO_TRY(std::move(sent));
      co_return co_await promote(scope, op.local_id, sent_message);
    }
    auto sent = co_await gmail_.send_draft(*draft_id);
    if (sent.ok()) {
      auto promoted = co_await promote(scope, op.local_id, sent.value());
      VELTRIN_CO_TRY(std::move(promoted));
    } else if (!google::is_gone(sent.error())) {
      co_return std::move(sent).error();
    }
    // A 404 or 410 to sending the draft means it already went: nothing to promote.
    auto forgotten = co_await forget_reply_draft(scope, thread);
    co_return saved_locally(std::move(forgotten));
  }
  auto sent = co_await gmail_.send_raw(raw, thread);
  auto sent_message = VELTRIN_CO_TRY(std::move(sent));
  auto promoted = co_await promote(scope, op.local_id, sent_message);
  VELTRIN_CO_TRY(std::move(promoted));
  if (op.thread_id && op.from_draft) {
    auto forgotten = co_await forget_reply_draft(scope, thread);
    co_return saved_locally(std::move(forgotten));
  }
  co_return Result<void>();
}

}  // namespace veltrin::outbox
