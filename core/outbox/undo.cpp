#include "core/outbox/undo.h"

#include <set>

namespace veltrin::outbox {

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
  for (std::size_t index = 0; index < steps.size(); ++index) {
    if (!steps[index].op_id) continue;
    ++ops_involved;
    auto result = co_await outbox.cancel(*steps[index].op_id, Rebuild::kNo);
    cancelled[index] = VELTRIN_CO_TRY(std::move(result));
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
