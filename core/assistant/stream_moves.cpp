/*
 * Builds the two hand placements as outbox bulk steps without writing anything. Each function
 * reads through the scope first: the thread row, plus either the stored triage verdict (for a
 * move) or the muted entry and the sender's inbox threads (for a mute). It then fills one BulkStep
 * with local statements, undo statements carrying the values just read, and an optional labels op.
 * The reads must come first because undo replays the old column values. The returned StreamChange
 * pairs that step with the toast text.
 */
#include "core/assistant/stream_moves.h"

#include <algorithm>

#include "core/assistant/sorting_rules.h"
#include "core/assistant/streams.h"
#include "core/sync/label_set.h"

namespace veltrin::assistant {
namespace {

using store::SqlValue;

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

SqlValue column(const store::Row& row, std::string_view name) {
  return row.get(name);
}

}  // namespace

Task<Result<StreamChange>> moveToStream(store::AccountScope& scope, std::string threadId, int stream) {
  // streamName is empty for any index outside the table, so a bad stream is rejected before any
  // read; 9 gives "There is no stream 9".
  if (streamName(stream).empty()) co_return Error("There is no stream " + std::to_string(stream));
  std::vector<SqlValue> args = {threadId};
  auto found =
      co_await scope.one("SELECT stream, ai_reason, labels, starred FROM threads WHERE id = $1", std::move(args));
  auto thread = VELTRIN_CO_TRY(std::move(found));
  if (!thread) co_return Error("That conversation is no longer here");
  std::vector<SqlValue> ai_args = {threadId};
  auto verdict_read =
      co_await scope.one("SELECT * FROM ai WHERE thread_id = $1 AND kind = 'triage'", std::move(ai_args));
  // Read before the step is built so undo can reinsert the verdict row that the local DELETE
  // removes; it is empty when the thread has no triage verdict.
  auto stored_verdict = VELTRIN_CO_TRY(std::move(verdict_read));

  outbox::BulkStep step;
  step.local = {
      {"UPDATE threads SET stream = $2, ai_reason = $3, stream_locked = 1 WHERE id = $1",
       {threadId, std::int64_t{stream}, std::string(kMovedReason)}},
      {"DELETE FROM ai WHERE thread_id = $1 AND kind = 'triage'", {threadId}},
  };
  // Undo writes back the stream and ai_reason read above and sets stream_locked to NULL.
  step.undo = {{"UPDATE threads SET stream = $2, ai_reason = $3, stream_locked = NULL WHERE id = $1",
                {threadId, column(*thread, "stream"), column(*thread, "ai_reason")}}};
  if (stored_verdict) step.undo.push_back(outbox::reinsert_statement("ai", *stored_verdict, true));

  const auto labels = sync::parse_labels(thread->text("labels"));
  // A starred thread counts as in the inbox, whether by the starred column or the STARRED label,
  // so it gets no labels op.
  const bool in_inbox = has_label(labels, "INBOX") || thread->integer("starred") != 0 || has_label(labels, "STARRED");
  // Worked case: labels ["SPAM"] with starred 0 gives in_inbox false, a non-empty list and no
  // TRASH, so back_in_inbox is true and the op adds INBOX and removes SPAM. An empty label list,
  // or one holding TRASH, gets no op.
  const bool back_in_inbox = !in_inbox && !labels.empty() && !has_label(labels, "TRASH");
  if (back_in_inbox) {
    std::vector<std::string> remove;
    if (has_label(labels, "SPAM")) remove.push_back("SPAM");
    step.op = outbox::Op{outbox::LabelsOp{threadId, {"INBOX"}, std::move(remove)}};
  }
  StreamChange change;
  change.notice = "Moved to " + std::string(streamName(stream)) + (back_in_inbox ? " · back in the inbox" : "");
  change.steps.push_back(std::move(step));
  co_return change;
}

Task<Result<StreamChange>> muteSender(store::AccountScope& scope, std::string threadId, std::int64_t now_ms) {
  std::vector<SqlValue> args = {threadId};
  auto found = co_await scope.one("SELECT from_name, from_addr, labels FROM threads WHERE id = $1", std::move(args));
  auto thread = VELTRIN_CO_TRY(std::move(found));
  if (!thread) co_return Error("That conversation is no longer here");
  // The normalised address is the key for the muted row and for the lower(from_addr) matches
  // below; an empty one stops before anything else is read.
  const std::string address = sync::normalise_address(thread->text("from_addr"));
  if (address.empty()) co_return Error("This conversation has no sender to mute");

  std::vector<SqlValue> muted_args = {address};
  auto muted_read = co_await scope.one("SELECT 1 AS n FROM muted WHERE lower(addr) = $1", std::move(muted_args));
  // Recorded so undo deletes the muted row only when this mute created it; INSERT OR IGNORE leaves
  // an existing row untouched.
  const bool muted_before = VELTRIN_CO_TRY(std::move(muted_read)).has_value();
  std::vector<SqlValue> from_args = {address};
  // Uses the same filter as the local UPDATE and runs before it, so each thread that UPDATE
  // changes gets an undo statement with its old stream, reason and lock.
  auto from_read = co_await scope.all(
      "SELECT id, stream, ai_reason, stream_locked FROM threads t WHERE lower(t.from_addr) = $1 "
      "AND instr(t.labels, '\"INBOX\"') > 0",
      std::move(from_args));
  auto from_rows = VELTRIN_CO_TRY(std::move(from_read));

  outbox::BulkStep step;
  const auto labels = sync::parse_labels(thread->text("labels"));
  // Only the open thread is archived, and only when it carries INBOX; the other inbox threads from
  // the sender just change stream.
  if (has_label(labels, "INBOX")) step.op = outbox::Op{outbox::LabelsOp{threadId, {}, {"INBOX"}}};
  step.local = {
      {"INSERT OR IGNORE INTO muted (addr, since) VALUES ($1, $2)", {address, now_ms}},
      {"UPDATE threads SET stream = $2, ai_reason = $3 WHERE lower(from_addr) = $1 "
       "AND instr(labels, '\"INBOX\"') > 0",
       {address, std::int64_t{kColdStream}, std::string(kMutedReason)}},
  };
  for (const store::Row& row : from_rows) {
    step.undo.push_back(
        {"UPDATE threads SET stream = $2, ai_reason = $3, stream_locked = $4 WHERE id = $1",
         {row.text("id"), column(row, "stream"), column(row, "ai_reason"), column(row, "stream_locked")}});
  }
  if (!muted_before) step.undo.push_back({"DELETE FROM muted WHERE addr = $1", {address}});
  StreamChange change;
  const std::string name = thread->text("from_name");
  // Falls back to the raw address when the sender has no display name.
  change.notice = "Muted " + (name.empty() ? thread->text("from_addr") : name);
  change.steps.push_back(std::move(step));
  co_return change;
}

}  // namespace veltrin::assistant
