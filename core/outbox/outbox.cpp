// The queue side of the outbox: putting ops in, taking them back out, and the user's "Try again"
// and dismissal of given-up ops.
#include "core/outbox/outbox.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/outbox/compose_keys.h"
#include "core/sync/row_change.h"

namespace veltrin::outbox {

using store::SqlValue;
using store::Statement;

namespace {

SqlValue text_or_null(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : store::sql_null();
}

std::optional<std::string> column_text(const store::Row& row, std::string_view name) {
  if (row.is_null(name)) return std::nullopt;
  return row.text(name);
}

std::optional<std::int64_t> column_integer(const store::Row& row, std::string_view name) {
  if (row.is_null(name)) return std::nullopt;
  return row.integer(name);
}

// The row of a new pending op, due `delay_ms` after `now`.
Statement pending_op_row(const Op& op, std::int64_t now, std::int64_t delay_ms,
                         const std::optional<std::string>& thread_id) {
  return {
      "INSERT INTO ops (kind, payload, state, not_before, tries, created, thread_id) "
      "VALUES ($1, $2, 'pending', $3, 0, $4, $5)",
      {std::string(kind_text(op.kind())), op.to_json().dump(), now + std::max<std::int64_t>(delay_ms, 0), now,
       text_or_null(thread_id)}};
}

// The draft columns of a discarded reply, for putting back if Gmail never learns of the discard.
// What the caller already recorded wins, except `dropped`, which is always the row's.
DraftRestore merge_restore(const std::optional<DraftRestore>& given, const std::optional<store::Row>& row) {
  DraftRestore restore = given.value_or(DraftRestore{});
  restore.dropped.reset();
  if (!row) return restore;
  if (!restore.body) restore.body = column_text(*row, "draft_body");
  if (!restore.html) restore.html = column_text(*row, "draft_html");
  if (!restore.to) restore.to = column_text(*row, "draft_to").value_or("");
  if (!restore.cc) restore.cc = column_text(*row, "draft_cc").value_or("");
  if (!restore.bcc) restore.bcc = column_text(*row, "draft_bcc").value_or("");
  if (!restore.automatic) restore.automatic = column_integer(*row, "draft_auto");
  restore.dropped = column_integer(*row, "draft_dropped");
  return restore;
}

}  // namespace

OpRow op_row_from(const store::Row& row) {
  OpRow op;
  op.id = row.integer("id");
  op.kind = parse_kind(row.text("kind"));
  op.payload = row.text("payload");
  op.state = row.text("state");
  op.not_before = row.integer("not_before");
  op.tries = static_cast<int>(row.integer("tries"));
  op.error = row.text("error");
  op.created = row.integer("created");
  op.thread_id = column_text(row, "thread_id");
  return op;
}

Outbox::Outbox(boost::asio::any_io_executor executor, store::Store& store, Clock& clock,
               std::unique_ptr<OpExecutor> op_executor, RebuildThreads rebuild_threads)
    : executor_(std::move(executor)),
      store_(store),
      clock_(clock),
      op_executor_(std::move(op_executor)),
      rebuild_threads_(std::move(rebuild_threads)) {}

Outbox::~Outbox() {
  stopDraining();
}

Task<void> Outbox::rebuild_quietly(std::optional<std::string> thread_id) {
  if (!thread_id) co_return;
  std::vector<std::string> thread_ids = {*thread_id};
  co_await rebuildThreads(std::move(thread_ids));
}

Task<void> Outbox::rebuildThreads(std::vector<std::string> thread_ids) {
  if (thread_ids.empty() || !rebuild_threads_) co_return;
  auto rebuilt = co_await rebuild_threads_(std::move(thread_ids));
  (void)rebuilt;  // the row is rebuilt again by the next change or list load
}

Task<Result<std::int64_t>> Outbox::enqueue(Op op, std::int64_t delay_ms, Rebuild rebuild) {
  auto scope = store_.accountScope();
  std::int64_t now = clock_.now_ms();
  std::optional<std::string> thread_id = op.thread_id();
  std::vector<Statement> statements;

  auto* discard = std::get_if<DiscardDraftOp>(&op.payload);
  if (discard && !is_compose_key(discard->thread_id)) {
    // The discard takes the draft text away at once; a copy rides in the op so that a discard
    // Gmail never learns of can put it back.
    std::vector<SqlValue> args = {discard->thread_id};
    auto found_draft = co_await scope.one(
        "SELECT draft_body, draft_html, draft_to, draft_cc, draft_bcc, draft_auto, draft_dropped "
        "FROM threads WHERE id = $1",
        std::move(args));
    auto row = VELTRIN_CO_TRY(std::move(found_draft));
    discard->restore = merge_restore(discard->restore, row);
    statements.push_back(
        {"UPDATE threads SET draft_body = NULL, draft_html = NULL, draft_to = NULL, "
         "draft_cc = NULL, draft_bcc = NULL, draft_auto = NULL, "
         "draft_dropped = CASE WHEN $2 THEN 1 ELSE draft_dropped END WHERE id = $1",
         {discard->thread_id, std::int64_t(discard->drop ? 1 : 0)}});
  }
  const OpKind kind = op.kind();
  statements.push_back(pending_op_row(op, now, delay_ms, thread_id));
  auto inserted = co_await scope.batch(std::move(statements));
  std::int64_t id = VELTRIN_CO_TRY(std::move(inserted));
  store_.bumpOutbox();
  if (is_label_kind(kind) && rebuild == Rebuild::kYes) co_await rebuild_quietly(thread_id);
  co_return id;
}

Task<Result<std::vector<std::int64_t>>> Outbox::enqueueAll(std::vector<Op> ops, std::int64_t delay_ms,
                                                           Rebuild rebuild) {
  std::vector<std::int64_t> ids;
  ids.reserve(ops.size());
  const bool reads_first = std::any_of(ops.begin(), ops.end(), [](const Op& op) {
    const auto* discard = std::get_if<DiscardDraftOp>(&op.payload);
    return discard && !is_compose_key(discard->thread_id);
  });
  if (reads_first) {
    // A discard copies the draft it takes away into its op; those go through `enqueue` one by one.
    for (auto& op : ops) {
      auto queued = co_await enqueue(std::move(op), delay_ms, rebuild);
      ids.push_back(VELTRIN_CO_TRY(std::move(queued)));
    }
    co_return ids;
  }
  if (ops.empty()) co_return ids;
  auto scope = store_.accountScope();
  const std::int64_t now = clock_.now_ms();
  auto inserts = std::make_shared<std::vector<Statement>>();
  inserts->reserve(ops.size());
  // A change of labels that every message of its thread takes alike is laid on the thread's row in
  // the same transaction as its op: the row never shows a change the outbox does not hold, and the
  // row costs a read of itself rather than of the thread's messages. A thread with more than one of
  // these ops, or a change that needs its messages, is rebuilt once the ops are in.
  struct Laying {
    std::string thread_id;
    sync::LabelChange change;
  };
  auto layings = std::make_shared<std::vector<Laying>>();
  std::map<std::string, int> label_ops;
  std::vector<std::string> label_threads;
  for (const auto& op : ops) {
    std::optional<std::string> thread_id = op.thread_id();
    if (is_label_kind(op.kind()) && thread_id) {
      label_threads.push_back(*thread_id);
      ++label_ops[*thread_id];
      if (const auto* labels = std::get_if<LabelsOp>(&op.payload)) {
        layings->push_back({*thread_id, sync::LabelChange{"labels", labels->add, labels->remove}});
      }
    }
    inserts->push_back(pending_op_row(op, now, delay_ms, thread_id));
  }
  std::erase_if(*layings, [&label_ops](const Laying& laying) { return label_ops[laying.thread_id] > 1; });
  // Filled on the writer's thread, read here once the batch has come back.
  auto laid = std::make_shared<std::set<std::string>>();
  store::BatchMaker make = [inserts, layings, laid](store::Connection& connection) -> Result<std::vector<Statement>> {
    laid->clear();
    std::vector<Statement> writes;
    writes.reserve(layings->size() + inserts->size());
    for (const auto& laying : *layings) {
      auto statement = VELTRIN_TRY(sync::thread_row_change_statement(connection, laying.thread_id, laying.change));
      if (!statement) continue;
      writes.push_back(std::move(*statement));
      laid->insert(laying.thread_id);
    }
    // The ops last: the batch answers the last row id it inserted.
    writes.insert(writes.end(), inserts->begin(), inserts->end());
    return writes;
  };
  auto inserted = co_await scope.batchMade(std::move(make));
  const std::int64_t last_id = VELTRIN_CO_TRY(std::move(inserted));
  store_.bumpOutbox();
  // One transaction on the store's one writer: the rows took consecutive ids ending at the last.
  const auto count = static_cast<std::int64_t>(ops.size());
  for (std::int64_t index = 0; index < count; ++index) ids.push_back(last_id - count + 1 + index);
  std::erase_if(label_threads, [&laid](const std::string& thread_id) { return laid->contains(thread_id); });
  if (rebuild == Rebuild::kYes) co_await rebuildThreads(std::move(label_threads));
  co_return ids;
}

Task<Result<bool>> Outbox::cancel(std::int64_t op_id, Rebuild rebuild) {
  auto scope = store_.accountScope();
  std::vector<SqlValue> find_args = {op_id};
  auto found =
      co_await scope.one("SELECT kind, thread_id FROM ops WHERE id = $1 AND state = 'pending'", std::move(find_args));
  auto row = VELTRIN_CO_TRY(std::move(found));
  std::vector<SqlValue> args = {op_id};
  auto ran = co_await scope.run("DELETE FROM ops WHERE id = $1 AND state = 'pending'", std::move(args));
  auto deleted = VELTRIN_CO_TRY(std::move(ran));
  store_.bumpOutbox();
  bool cancelled = deleted.changes > 0;
  if (cancelled && row && is_label_kind(parse_kind(row->text("kind"))) && rebuild == Rebuild::kYes) {
    co_await rebuild_quietly(column_text(*row, "thread_id"));
  }
  co_return cancelled;
}

Task<Result<bool>> Outbox::retryFailed(std::int64_t op_id) {
  auto scope = store_.accountScope();
  std::vector<SqlValue> find_args = {op_id};
  auto found =
      co_await scope.one("SELECT kind, thread_id FROM ops WHERE id = $1 AND state = 'failed'", std::move(find_args));
  auto row = VELTRIN_CO_TRY(std::move(found));
  if (!row || !is_label_kind(parse_kind(row->text("kind")))) co_return false;
  std::vector<SqlValue> args = {op_id};
  auto ran = co_await scope.run(
      "UPDATE ops SET state = 'pending', tries = 0, not_before = 0, error = NULL WHERE id = $1 AND state = 'failed'",
      std::move(args));
  auto updated = VELTRIN_CO_TRY(std::move(ran));
  store_.bumpOutbox();
  if (updated.changes > 0) co_await rebuild_quietly(column_text(*row, "thread_id"));
  co_return updated.changes > 0;
}

Task<Result<bool>> Outbox::dismissFailed(std::int64_t op_id) {
  auto scope = store_.accountScope();
  std::vector<SqlValue> args = {op_id};
  auto ran = co_await scope.run("DELETE FROM ops WHERE id = $1 AND state = 'failed'", std::move(args));
  auto deleted = VELTRIN_CO_TRY(std::move(ran));
  store_.bumpOutbox();
  co_return deleted.changes > 0;
}

}  // namespace veltrin::outbox
