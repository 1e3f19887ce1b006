#include "core/outbox/undo.h"

#include <algorithm>
#include <memory>
#include <set>

#include "core/store/placeholders.h"

namespace veltrin::outbox {
namespace {

// Deletes those of `op_ids` that are still `pending`, all in one transaction (a change of hundreds
// of threads is taken back with one commit), and answers for each id whether it did. The pending
// ops are found inside that transaction, so one the drain claims meanwhile is neither deleted nor
// reported as cancelled.
Task<Result<std::vector<bool>>> cancel_pending(Outbox& outbox, std::vector<std::int64_t> op_ids) {
  std::vector<bool> cancelled(op_ids.size(), false);
  if (op_ids.empty()) co_return cancelled;
  auto found = std::make_shared<std::set<std::int64_t>>();
  auto wanted = std::make_shared<const std::vector<std::int64_t>>(op_ids);
  store::BatchMaker delete_pending = [found,
                                      wanted](store::Connection& connection) -> Result<std::vector<store::Statement>> {
    found->clear();
    std::vector<store::Statement> deletes;
    constexpr std::size_t kIdsPerQuery = 500;
    for (std::size_t start = 0; start < wanted->size(); start += kIdsPerQuery) {
      const std::size_t end = std::min(wanted->size(), start + kIdsPerQuery);
      std::vector<store::SqlValue> args(wanted->begin() + static_cast<std::ptrdiff_t>(start),
                                        wanted->begin() + static_cast<std::ptrdiff_t>(end));
      auto rows = VELTRIN_TRY(connection.query(
          "SELECT id FROM ops WHERE state = 'pending' AND id IN (" + store::placeholders(1, args.size()) + ")", args));
      for (const auto& row : rows) {
        const std::int64_t id = row.integer("id");
        if (found->insert(id).second) deletes.push_back({"DELETE FROM ops WHERE id = $1 AND state = 'pending'", {id}});
      }
    }
    return deletes;
  };
  auto scope = outbox.store().accountScope();
  auto ran = co_await scope.batchMade(std::move(delete_pending));
  VELTRIN_CO_TRY(std::move(ran));
  outbox.store().bumpOutbox();
  for (std::size_t index = 0; index < op_ids.size(); ++index) cancelled[index] = found->contains(op_ids[index]);
  co_return cancelled;
}

}  // namespace

std::string undone_text(int ops_involved) {
  if (ops_involved > 1) return std::string(kUndoneMessage) + " · " + std::to_string(ops_involved) + " threads";
  return std::string(kUndoneMessage);
}

Task<Result<UndoOutcome>> undoSend(Outbox& outbox, std::int64_t op_id, std::optional<std::string> local_id,
                                   std::optional<std::string> thread_id) {
  UndoOutcome outcome;
  auto cancelled = co_await outbox.cancel(op_id, Rebuild::kNo);
  outcome.cancelled = VELTRIN_CO_TRY(std::move(cancelled));
  if (!outcome.cancelled) {
    outcome.text = std::string(kTooLateSentMessage);
    co_return outcome;
  }
  if (local_id) {
    auto scope = outbox.store().accountScope();
    std::vector<store::SqlValue> args = {*local_id};
    auto deleted = co_await scope.run("DELETE FROM messages WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(deleted));
  }
  if (thread_id) {
    std::vector<std::string> thread_ids = {*thread_id};
    co_await outbox.rebuildThreads(std::move(thread_ids));
  }
  outcome.text = std::string(kUnsentMessage);
  co_return outcome;
}

Task<Result<UndoOutcome>> undoBulk(Outbox& outbox, std::vector<QueuedStep> steps, bool delayed) {
  UndoOutcome outcome;
  int ops_involved = 0;
  int cancelled_count = 0;
  std::vector<bool> cancelled(steps.size(), false);
  // Every op still waiting is cancelled in one transaction: a change of hundreds of threads is
  // taken back with one commit.
  std::vector<std::int64_t> op_ids;
  for (const auto& step : steps) {
    if (step.op_id) op_ids.push_back(*step.op_id);
  }
  ops_involved = static_cast<int>(op_ids.size());
  auto cancel_awaited = co_await cancel_pending(outbox, op_ids);
  const std::vector<bool> cancelled_ops = VELTRIN_CO_TRY(std::move(cancel_awaited));
  for (std::size_t index = 0, op_index = 0; index < steps.size(); ++index) {
    if (!steps[index].op_id) continue;
    cancelled[index] = cancelled_ops[op_index++];
    if (cancelled[index]) ++cancelled_count;
  }
  if (steps.empty()) {
    outcome.text = std::string(kNothingToUndoMessage);
    co_return outcome;
  }
  if (delayed && ops_involved > 0 && cancelled_count == 0) {
    outcome.text = std::string(kTooLateBulkSendMessage);
    co_return outcome;
  }
  std::set<std::string> threads;
  std::vector<store::Statement> undo_statements;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const BulkStep& step = steps[index].step;
    if (step.op) {
      if (auto thread = step.op->thread_id()) threads.insert(*thread);
      if (steps[index].op_id && !cancelled[index]) {
        // It already ran: only an op that reverses it can take it back.
        if (auto inverse = inverse_op(*step.op)) {
          auto queued = co_await outbox.enqueue(*inverse, 0, Rebuild::kNo);
          outcome.inverse_op_ids.push_back(VELTRIN_CO_TRY(std::move(queued)));
        }
      }
    }
    undo_statements.insert(undo_statements.end(), step.undo.begin(), step.undo.end());
  }
  if (!undo_statements.empty()) {
    auto scope = outbox.store().accountScope();
    auto ran = co_await scope.batch(std::move(undo_statements));
    VELTRIN_CO_TRY(std::move(ran));
  }
  co_await outbox.rebuildThreads(std::vector<std::string>(threads.begin(), threads.end()));
  outcome.cancelled = cancelled_count > 0;
  outcome.text = undone_text(ops_involved);
  co_return outcome;
}

}  // namespace veltrin::outbox
