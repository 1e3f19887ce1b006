// The reply box: its record and events, the chained saves to the thread row and to Gmail, send
// with the undo delay, and discard with its delayed op.
#include "core/app/composer.h"

#include <algorithm>
#include <set>

#include "core/app/compose_context.h"
#include "core/app/controller.h"
#include "core/app/status_texts.h"
#include "core/google/compose/recipients.h"
#include "core/google/compose/reply.h"
#include "core/outbox/undo.h"
#include "core/store/settings.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
namespace compose = google::compose;

// Turns an absent optional into SQL NULL and a present one into its text, even when that text is
// empty. A typed but empty to is therefore stored as "" rather than NULL.
store::SqlValue text_or_null(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

// cc and bcc are plain strings with no absent state, so an empty one is stored as SQL NULL.
store::SqlValue nonempty_or_null(const std::string& text) {
  if (text.empty()) return std::monostate{};
  return text;
}

}  // namespace

// Publishing both slices at construction means the state holds a value for each before any event.
// For the reply box that value is null.
Composer::Composer(Controller& controller) : controller_(controller) {
  publish_reply();
  publish_compose();
}

// The box is published only when the reply record belongs to the row that is open. A record kept
// for thread A while thread B is open therefore sets reply_box to null. Either way the reply slice
// is marked changed.
void Composer::publish_reply() {
  auto& state = controller_.state_;
  const ThreadContext context = thread_context(state);
  json value = nullptr;
  if (!reply_.thread_id.empty() && state.open_row && (*state.open_row)["id"] == reply_.thread_id) {
    const std::string default_to = context.default_recipient;
    // A typed to wins, even an empty one; only an absent to falls back to the thread's default
    // recipient.
    const std::string effective_to = reply_.to.value_or(default_to);
    json missing = json::array();
    // Each of the thread's people whom missing_people finds absent from the effective to and cc
    // becomes a {name, address} entry that the box can offer to add.
    for (const auto& person : missing_people(context, effective_to, reply_.cc)) {
      missing.push_back({{"name", person.name}, {"address", person.addr}});
    }
    std::string header = "Draft reply";
    // Typing or addressing clears automatic_, so this header remains only while a draft restored
    // as automatic is untouched.
    if (automatic_) header = "Written for you, before you opened this";
    value = {{"threadId", reply_.thread_id},
             {"body", reply_.body ? json(*reply_.body) : json(nullptr)},
             {"html", reply_.html ? json(*reply_.html) : json(nullptr)},
             {"to", reply_.to ? json(*reply_.to) : json(nullptr)},
             {"cc", reply_.cc},
             {"bcc", reply_.bcc},
             {"edits", reply_.edits},
             {"defaultTo", default_to},
             {"subject", context.reply_subject},
             {"stale", stale_},
             {"header", header},
             {"missing", std::move(missing)},
             {"sending", sending_},
             {"focus", focus_requests_}};
  }
  state.reply_box = std::move(value);
  controller_.mark(Slice::kReply);
}

// ---- events ----------------------------------------------------------------------------------

Task<Result<void>> Composer::reply() {
  auto& state = controller_.state_;
  // Replying needs the thread screen with a row open; anywhere else it returns an error.
  if (state.screen != Screen::kThread || !state.open_row) co_return Error("Open a conversation to reply to it");
  // Only a record without a body gets an empty one, so pressing reply again never wipes text
  // already typed.
  if (!reply_.body) reply_typed(reply_, "", std::nullopt);
  // The counter rises on every call, including when the box is already shown, so each request
  // looks new to the interface.
  ++focus_requests_;
  publish_reply();
  co_return Result<void>();
}

Task<Result<void>> Composer::typed(std::string body, std::optional<std::string> html) {
  // thread_id is set by threadOpened; before any thread has opened, typing is refused.
  if (reply_.thread_id.empty()) co_return Error("There is no reply box open");
  reply_typed(reply_, std::move(body), std::move(html));
  // Any edit makes the draft the person's own: the automatic header goes away and later saves
  // write draft_auto = 0.
  automatic_ = false;
  // Each change restarts the save delay, so only the last change in a burst is written.
  schedule_save();
  publish_reply();
  co_return Result<void>();
}

// Passing std::nullopt for to, as addMissingToCc does, leaves to alone. An inner nullopt means no
// typed recipient, which publish_reply shows as the default.
Task<Result<void>> Composer::addressed(std::optional<std::optional<std::string>> to, std::optional<std::string> cc,
                                       std::optional<std::string> bcc) {
  if (reply_.thread_id.empty()) co_return Error("There is no reply box open");
  reply_addressed(reply_, std::move(to), std::move(cc), std::move(bcc));
  // Addressing alone gives the record a body, because snapshot_save and send_reply skip a record
  // without one.
  if (!reply_.body) reply_.body = "";
  automatic_ = false;
  schedule_save();
  publish_reply();
  co_return Result<void>();
}

// Appends each missing address to the current cc, separated by commas, then goes through addressed
// so the save and publish happen as for a typed cc. For example, cc "a@x" with b@y and c@z missing
// becomes "a@x, b@y, c@z". A blank cc starts from the first address.
Task<Result<void>> Composer::addMissingToCc() {
  const ThreadContext context = thread_context(controller_.state_);
  const auto missing = missing_people(context, reply_.to.value_or(context.default_recipient), reply_.cc);
  // When nobody is missing, it succeeds without scheduling a save.
  if (missing.empty()) co_return Result<void>();
  std::vector<std::string> entries;
  if (!is_blank(reply_.cc)) entries.push_back(reply_.cc);
  for (const auto& person : missing) entries.push_back(person.addr);
  std::string cc;
  for (const auto& entry : entries) cc += (cc.empty() ? "" : ", ") + entry;
  co_return co_await addressed(std::nullopt, cc, std::nullopt);
}

// Opening a different thread starts a fresh record for its id. Reopening the same thread keeps the
// record and its text.
void Composer::threadOpened(const std::string& thread_id, const StoredDraft& stored) {
  const bool same = reply_.thread_id == thread_id;
  if (!same) {
    reply_open(reply_, thread_id);
    automatic_ = false;
  }
  const auto edits = reply_.edits;
  // The stored draft fills only a fresh record or one without a body, so text in the open box is
  // never replaced by the stored copy. automatic_ follows the stored flag only when reply_restored
  // reports success.
  if (!same || !reply_.body) {
    if (reply_restored(reply_, thread_id, edits, stored)) automatic_ = stored.automatic;
  }
  // The stale flag is recomputed on every open and counts only when the stored draft has a body.
  stale_ = stored.stale && stored.body.has_value();
  publish_reply();
}

// ---- saves -----------------------------------------------------------------------------------

void Composer::schedule_save() {
  // Each call takes a new generation and marks it due; a callback saves only if its generation is
  // still the due one. For example, changes at 0 and 500 ms take generations 1 and 2. At 1200 ms
  // the first callback sees 2 due and returns; at 1700 ms the second one saves.
  const auto generation = ++save_generation_;
  save_due_ = generation;
  // The callback captures only the generation and reaches the composer through the controller it
  // receives.
  controller_.after(kReplySaveDelayMs, [generation](Controller& controller) {
    auto& composer = *controller.composer_;
    if (composer.save_due_ != generation) return;
    composer.flush_save();
  });
}

// Copies the record together with the current account epoch. A save that runs after the box moved
// to another thread still writes the thread it was taken for, under that account.
std::optional<Composer::SaveJob> Composer::snapshot_save(bool automatic) {
  auto& state = controller_.state_;
  if (reply_.thread_id.empty() || !reply_.body) return std::nullopt;
  SaveJob job;
  job.thread_id = reply_.thread_id;
  job.record = reply_;
  job.automatic = automatic;
  job.epoch = controller_.parts_.store.accountScope().epoch();
  // The message fields come from the open thread's context. When another thread is open they keep
  // their defaults, and their empty to makes run_save skip the Gmail draft.
  if (state.open_row && (*state.open_row)["id"] == reply_.thread_id) {
    const ThreadContext context = thread_context(state);
    job.message = reply_fields(context, state, reply_);
  }
  return job;
}

// Clearing save_due_ first turns the pending timer callback into a no-op.
void Composer::flush_save() {
  if (!save_due_) return;
  save_due_.reset();
  if (auto job = snapshot_save(automatic_)) queue_save(std::move(*job));
}

// Flushing before the change lets the snapshot still see this thread's open row and prepare its
// Gmail fields.
void Composer::beforeThreadChange() {
  flush_save();
}

// This hook is not a coroutine, so the compose window is closed to Drafts in a spawned task, and a
// failed close is only logged.
void Composer::screenChanged() {
  flush_save();
  if (compose_) {
    // this is a parameter of the coroutine lambda rather than a capture, so the pointer lives in
    // the coroutine frame after the temporary lambda is gone.
    controller_.spawn([](Composer* self) -> Task<void> {
      auto closed = co_await self->close_compose(true);
      if (!closed.ok()) self->controller_.log("compose", closed.error().message());
    }(this));
  }
}

// Unlike screenChanged, this awaits the compose close and then polls every 20 ms until no save is
// queued or running. Only then can the account switch go ahead.
Task<void> Composer::flushBeforeAccountSwitch() {
  flush_save();
  if (compose_) {
    auto closed = co_await close_compose(true);
    if (!closed.ok()) controller_.log("compose", closed.error().message());
  }
  while (saving_ || !saves_.empty()) co_await controller_.parts_.clock.sleep(std::chrono::milliseconds(20));
}

// Without a due save nothing is written, even when the box holds text.
Task<Result<void>> Composer::saveNow() {
  if (!save_due_) co_return Result<void>();
  flush_save();
  co_return Result<void>();
}

// saving_ allows a single runner, so saves land in the order they were queued.
void Composer::queue_save(SaveJob job) {
  saves_.push_back(std::move(job));
  if (saving_) return;
  saving_ = true;
  controller_.spawn(run_saves());
}

// Jobs queued while a save is awaited are picked up by this same loop. A failed save is logged and
// the loop moves on to the next job.
Task<void> Composer::run_saves() {
  while (!saves_.empty()) {
    SaveJob job = std::move(saves_.front());
    saves_.pop_front();
    auto saved = co_await run_save(std::move(job));
    if (!saved.ok()) controller_.log("draft", saved.error().message());
  }
  saving_ = false;
}

Task<Result<void>> Composer::run_save(SaveJob job) {
  // The scope is bound to the job's epoch. check() is repeated after each await, so a job for an
  // account that has since changed stops with an error.
  store::AccountScope scope(controller_.parts_.store, job.epoch);
  VELTRIN_CO_TRY(scope.check());
  auto& outbox = controller_.parts_.outbox;
  // A blank body means the draft was emptied: the draft columns are cleared and an op is queued to
  // discard the Gmail draft.
  if (is_blank(*job.record.body)) {
    std::vector<store::SqlValue> args = {job.thread_id};
    auto cleared = co_await scope.run(
        "UPDATE threads SET draft_body = NULL, draft_html = NULL, draft_to = NULL, draft_cc = NULL, "
        "draft_bcc = NULL, draft_auto = NULL, draft_stale = 0 WHERE id = $1",
        std::move(args));
    VELTRIN_CO_TRY(std::move(cleared));
    VELTRIN_CO_TRY(scope.check());
    outbox::Op op{outbox::DiscardDraftOp{job.thread_id, std::nullopt, false}};
    auto queued = co_await outbox.enqueue(std::move(op));
    VELTRIN_CO_TRY(std::move(queued));
    co_return Result<void>();
  }
  std::vector<store::SqlValue> args = {job.thread_id,
                                       *job.record.body,
                                       text_or_null(job.record.html),
                                       text_or_null(job.record.to),
                                       nonempty_or_null(job.record.cc),
                                       nonempty_or_null(job.record.bcc),
                                       static_cast<std::int64_t>(job.automatic ? 1 : 0)};
  auto written = co_await scope.run(
      "UPDATE threads SET draft_body = $2, draft_html = $3, draft_to = $4, draft_cc = $5, draft_bcc = $6, "
      "draft_auto = $7, draft_stale = 0 WHERE id = $1",
      std::move(args));
  VELTRIN_CO_TRY(std::move(written));
  // Automatic drafts and drafts with no recipient stay in the thread row; only the rest are
  // mirrored to Gmail.
  if (job.automatic || job.message.to.empty()) co_return Result<void>();
  VELTRIN_CO_TRY(scope.check());
  outbox::Op op{outbox::DraftOp{job.thread_id, std::nullopt, job.thread_id, job.message}};
  auto queued = co_await outbox.enqueue(std::move(op));
  VELTRIN_CO_TRY(std::move(queued));
  co_return Result<void>();
}

// ---- send ------------------------------------------------------------------------------------

Task<Result<void>> Composer::send() {
  // While the compose window is open, it takes the send and the reply box is left untouched.
  if (compose_) co_return co_await send_compose();
  co_return co_await send_reply();
}

Task<Result<void>> Composer::send_reply() {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  // A second send during one in flight returns quietly.
  if (sending_) co_return Result<void>();
  // With nothing to send, the call succeeds without queuing anything.
  if (state.screen != Screen::kThread || !state.open_row || reply_.thread_id.empty() || !reply_.body ||
      is_blank(*reply_.body)) {
    co_return Result<void>();
  }
  const ThreadContext context = thread_context(state);
  const std::string to = reply_.to.value_or(context.default_recipient);
  // A recipient problem stops the send with a toast, leaving the record as it was.
  if (auto problem = compose::check_recipients(to)) {
    controller_.toast(*problem, kRecipientToastMs);
    co_return Result<void>();
  }
  sending_ = true;
  // Cancelling the pending save keeps it from rewriting the draft columns after they are cleared
  // below.
  save_due_.reset();
  Remembered remembered;
  remembered.reply = reply_;
  remembered.automatic = state.reply && state.reply->value("draft_auto", false);
  const std::string thread_id = reply_.thread_id;
  outbox::SendOp op;
  op.thread_id = thread_id;
  op.from_draft = true;
  // The local id comes from the clock in milliseconds, such as "local:5000". It links the
  // placeholder row, the toast and the undo.
  op.local_id = "local:" + std::to_string(parts.clock.now_ms());
  op.message = reply_fields(context, state, reply_);
  const auto delay = store::undo_delay_ms(effective_prefs(state));
  auto scope = parts.store.accountScope();
  outbox::Op queued_op{op};
  // Rebuild::kNo is passed because threadsAreRebuilt happens explicitly below, once the
  // placeholder is in place.
  auto queued = co_await parts.outbox.enqueue(std::move(queued_op), delay, outbox::Rebuild::kNo);
  // A failed queue leaves the draft intact and shows an error cut to 80 characters.
  if (!queued.ok()) {
    sending_ = false;
    controller_.toast("Couldn't send: " + cut(queued.error().message(), 80), kFailureToastLifeMs);
    co_return Result<void>();
  }
  // The placeholder message and the draft clearing go in one batch. Failure is only logged, since
  // the send is already queued.
  std::vector<store::Statement> placing = {
      placeholder_statement(context, state, *op.local_id, thread_id, op.message, parts.clock.now_ms()),
      {"UPDATE threads SET draft_body = NULL, draft_html = NULL, draft_to = NULL, draft_cc = NULL, "
       "draft_bcc = NULL, draft_auto = NULL, draft_stale = 0 WHERE id = $1",
       {thread_id}}};
  auto placed = co_await scope.batch(std::move(placing));
  if (!placed.ok()) controller_.log("send", placed.error().message());
  std::vector<std::string> rebuilt = {thread_id};
  co_await parts.outbox.rebuildThreads(std::move(rebuilt));
  // The record is cleared only after the send is queued and the rows are placed.
  reply_cleared(reply_);
  automatic_ = false;
  sending_ = false;

  Toast toast;
  toast.text = sending_to(op.message.to);
  toast.op_id = queued.value();
  toast.sent = true;
  // The countdown ends when the outbox delay does; the toast stays kCountdownGraceMs longer.
  toast.until = parts.clock.now_ms() + delay;
  toast.thread_id = thread_id;
  toast.local_id = op.local_id;
  remembered.subject = op.message.subject;
  controller_.show_toast(std::move(toast), delay + kCountdownGraceMs);
  // show_toast assigns the id that is read back from state.toast; that id keys what undo needs.
  remembered_[state.toast->id] = std::move(remembered);

  // Where to go next, by the `advance` setting.
  const std::string advance = effective_prefs(state).value("advance", "Stay here");
  // "Back to list" returns the list load's result. For other settings the list reloads first, so
  // the cursor rows are current.
  if (advance == "Back to list") {
    controller_.show_list([](InterfaceState&) {});
    auto loaded = co_await controller_.loadList();
    co_return loaded;
  }
  auto loaded = co_await controller_.loadList();
  VELTRIN_CO_TRY(std::move(loaded));
  // "Next down" opens the row below the cursor unless it is past the end or is this thread. Every
  // other case reopens the sent thread.
  if (advance == "Next down") {
    const auto next = static_cast<std::size_t>(state.cursor + 1);
    if (next < state.rows.size() && state.rows[next].id != thread_id) {
      co_return co_await controller_.openThread(state.rows[next].id);
    }
  }
  co_return co_await controller_.openThread(thread_id);
}

// ---- discard ---------------------------------------------------------------------------------

Task<Result<void>> Composer::discardReply() {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  // A discard already running, or a record with no body, returns quietly.
  if (discarding_ || reply_.thread_id.empty() || !reply_.body || !state.open_row) co_return Result<void>();
  discarding_ = true;
  save_due_.reset();
  Remembered remembered;
  remembered.reply = reply_;
  // The draft counts as automatic if either the live flag or the stored row says so.
  remembered.automatic = automatic_ || (state.reply && state.reply->value("draft_auto", false));
  remembered.subject = (*state.open_row).value("subject", "");
  const std::string thread_id = reply_.thread_id;
  outbox::DraftRestore restore;
  restore.body = reply_.body;
  restore.html = reply_.html;
  restore.to = reply_.to;
  if (!reply_.cc.empty()) restore.cc = reply_.cc;
  if (!reply_.bcc.empty()) restore.bcc = reply_.bcc;
  restore.automatic = remembered.automatic ? 1 : 0;
  outbox::Op op{outbox::DiscardDraftOp{thread_id, restore, true}};
  const auto delay = store::undo_delay_ms(effective_prefs(state));
  auto scope = parts.store.accountScope();
  // The discard waits out the undo delay in the outbox, so undo can still cancel it before Gmail
  // is touched.
  auto queued = co_await parts.outbox.enqueue(std::move(op), delay);
  if (!queued.ok()) {
    discarding_ = false;
    controller_.toast("Couldn't discard: " + queued.error().message(), kFailureToastLifeMs);
    co_return Result<void>();
  }
  std::vector<store::SqlValue> args = {thread_id};
  // The columns are cleared only after the op is queued; a failed clear is logged.
  auto cleared = co_await scope.run(
      "UPDATE threads SET draft_body = NULL, draft_html = NULL, draft_to = NULL, draft_cc = NULL, "
      "draft_bcc = NULL, draft_auto = NULL, draft_stale = 0 WHERE id = $1",
      std::move(args));
  if (!cleared.ok()) controller_.log("discard", cleared.error().message());
  reply_discarded(reply_, thread_id, reply_.edits);
  // With no body left, a later save or send finds nothing, and reply() starts empty.
  reply_.body.reset();
  automatic_ = false;
  stale_ = false;
  publish_reply();
  discarding_ = false;
  Toast toast;
  // With no subject the toast reads "Draft discarded · (no subject)".
  toast.text = "Draft discarded · " + (remembered.subject.empty() ? std::string("(no subject)") : remembered.subject);
  toast.op_id = queued.value();
  toast.thread_id = thread_id;
  controller_.show_toast(std::move(toast), kDiscardToastMs);
  remembered_[state.toast->id] = std::move(remembered);
  co_return Result<void>();
}

// ---- undo ------------------------------------------------------------------------------------

bool Composer::ownsToast(int toast_id) const {
  return remembered_.contains(toast_id);
}

// The entry is erased before the undo runs, so each toast undoes at most once, even when the undo
// fails.
Task<Result<void>> Composer::undoToast(Toast toast) {
  auto found = remembered_.find(toast.id);
  if (found == remembered_.end()) co_return Error("that toast is not the composer's");
  Remembered remembered = std::move(found->second);
  remembered_.erase(found);
  if (toast.sent) co_return co_await undo_send(std::move(toast), std::move(remembered));
  co_return co_await undo_discard(std::move(toast), std::move(remembered));
}

Task<Result<void>> Composer::undo_send(Toast toast, Remembered remembered) {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  // The outcome's text is toasted whether or not the send was cancelled; the message comes back
  // only when it was.
  auto undone = co_await outbox::undoSend(parts.outbox, *toast.op_id, toast.local_id, toast.thread_id);
  auto outcome = VELTRIN_CO_TRY(std::move(undone));
  controller_.toast(outcome.text);
  if (!outcome.cancelled) co_return Result<void>();
  // A compose send comes back as a reopened window that is stored again.
  if (remembered.compose) {
    auto opened = co_await open_compose(std::move(*remembered.compose));
    VELTRIN_CO_TRY(std::move(opened));
    co_return co_await store_compose();
  }
  if (!remembered.reply) co_return Result<void>();
  const ReplyRecord& back = *remembered.reply;
  // kKeep leaves draft_dropped as it is, unlike undo_discard.
  auto restored = co_await restore_stored_draft(back, remembered.automatic, DroppedMark::kKeep);
  VELTRIN_CO_TRY(std::move(restored));
  auto loaded = co_await controller_.loadList();
  VELTRIN_CO_TRY(std::move(loaded));
  // The thread is reopened only when it is still the one on screen.
  if (state.screen == Screen::kThread && state.open_row && (*state.open_row)["id"] == back.thread_id) {
    co_return co_await controller_.openThread(back.thread_id);
  }
  co_return Result<void>();
}

// A reply taken back (an undone send or discard) goes into its thread's stored draft columns, so
// that the box shows it again whenever the thread opens.
Task<Result<void>> Composer::restore_stored_draft(const ReplyRecord& back, bool automatic, DroppedMark dropped) {
  // A missing body is written as "". draft_stale is not touched, and kClear also resets
  // draft_dropped.
  std::vector<store::SqlValue> args = {back.thread_id,
                                       back.body.value_or(""),
                                       text_or_null(back.html),
                                       text_or_null(back.to),
                                       nonempty_or_null(back.cc),
                                       nonempty_or_null(back.bcc),
                                       static_cast<std::int64_t>(automatic ? 1 : 0)};
  std::string sql =
      "UPDATE threads SET draft_body = $2, draft_html = $3, draft_to = $4, draft_cc = $5, draft_bcc = $6, "
      "draft_auto = $7";
  if (dropped == DroppedMark::kClear) sql += ", draft_dropped = 0";
  sql += " WHERE id = $1";
  auto restored = co_await controller_.parts_.store.run(std::move(sql), std::move(args));
  VELTRIN_CO_TRY(std::move(restored));
  co_return Result<void>();
}

Task<Result<void>> Composer::undo_discard(Toast toast, Remembered remembered) {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  auto cancel = co_await parts.outbox.cancel(*toast.op_id);
  // false means the discard already ran, so nothing is restored.
  const bool cancelled = VELTRIN_CO_TRY(std::move(cancel));
  if (!cancelled) {
    controller_.toast("Too late — that draft is already gone from Gmail");
    co_return Result<void>();
  }
  const ReplyRecord& back = *remembered.reply;
  auto restored = co_await restore_stored_draft(back, remembered.automatic, DroppedMark::kClear);
  VELTRIN_CO_TRY(std::move(restored));
  controller_.toast(std::string(outbox::kUndoneMessage));
  // The box is refilled only when that thread is open and its box is empty. Text typed since the
  // discard stays, and the restored draft waits in the row.
  if (state.open_row && (*state.open_row)["id"] == back.thread_id && reply_.thread_id == back.thread_id &&
      (!reply_.body || reply_.body->empty())) {
    reply_typed(reply_, back.body.value_or(""), back.html);
    reply_addressed(reply_, back.to, back.cc, back.bcc);
    automatic_ = remembered.automatic;
    publish_reply();
    // Saved again with its automatic flag, so Gmail's draft matches the box.
    if (auto job = snapshot_save(remembered.automatic)) queue_save(std::move(*job));
  }
  co_return Result<void>();
}

}  // namespace veltrin::app
