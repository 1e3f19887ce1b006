// The steps of a bulk change: each is one op for the outbox plus the local statements that show its
// effect at once and the statements that take that effect back on undo. The controller runs the
// local statements right after queueing the op; undo cancels the op if it is still waiting, or
// queues its inverse if it already ran, and then runs the undo statements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/op.h"
#include "core/store/local_store.h"

namespace veltrin::outbox {

struct BulkStep {
  std::optional<Op> op;
  std::vector<store::Statement> local;
  std::vector<store::Statement> undo;
};

BulkStep labelChangeStep(std::string thread_id, std::vector<std::string> add, std::vector<std::string> remove);
BulkStep archiveStep(std::string thread_id);
// Deletes the thread's snooze; undo puts the previous row back (when there was one).
Task<Result<BulkStep>> unsnoozeStep(store::AccountScope& scope, std::string thread_id);
// Trash, dropping the thread's stored summary and research (undo puts them back) and its snooze.
Task<Result<BulkStep>> trashStep(store::AccountScope& scope, std::string thread_id);
// Spam: adds SPAM, removes INBOX when the thread has it and the snooze label when it was snoozed.
Task<Result<BulkStep>> spamStep(store::AccountScope& scope, std::string thread_id,
                                std::optional<std::string> snoozed_label_id);
// Deletes the event, its recurrences and their attendees locally; undo re-inserts them.
Task<Result<BulkStep>> deleteEventStep(store::AccountScope& scope, std::string calendar_id, std::string event_id,
                                       std::string send_updates);
// Sets the user's answer locally; undo restores the previous answers.
Task<Result<BulkStep>> rsvpStep(store::AccountScope& scope, std::string calendar_id, std::string event_id,
                                std::string response);

// An INSERT that puts `row` back into `table`, leaving a row that has come back meanwhile alone.
store::Statement reinsert_statement(const std::string& table, const store::Row& row, bool replace = false);

}  // namespace veltrin::outbox
