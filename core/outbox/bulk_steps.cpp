#include "core/outbox/bulk_steps.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/store/placeholders.h"

namespace veltrin::outbox {

using store::SqlValue;
using store::Statement;

store::Statement reinsert_statement(const std::string& table, const store::Row& row, bool replace) {
  std::string columns;
  for (const std::string& name : row.names()) columns += (columns.empty() ? "" : ", ") + name;
  return {std::string(replace ? "INSERT OR REPLACE" : "INSERT OR IGNORE") + " INTO " + table + " (" + columns +
              ") VALUES (" + store::placeholders(1, row.names().size()) + ")",
          row.values()};
}

BulkStep labelChangeStep(std::string thread_id, std::vector<std::string> add, std::vector<std::string> remove) {
  return BulkStep{Op{LabelsOp{std::move(thread_id), std::move(add), std::move(remove)}}, {}, {}};
}

BulkStep archiveStep(std::string thread_id) {
  return labelChangeStep(std::move(thread_id), {}, {"INBOX"});
}

Task<Result<BulkStep>> unsnoozeStep(store::AccountScope& scope, std::string thread_id) {
  BulkStep step;
  std::vector<SqlValue> args = {thread_id};
  auto found = co_await scope.one("SELECT * FROM snoozed WHERE thread_id = $1", std::move(args));
  auto previous = VELTRIN_CO_TRY(std::move(found));
  step.local.push_back({"DELETE FROM snoozed WHERE thread_id = $1", {thread_id}});
  if (previous) step.undo.push_back(reinsert_statement("snoozed", *previous));
  co_return step;
}

Task<Result<BulkStep>> trashStep(store::AccountScope& scope, std::string thread_id) {
  auto unsnoozed = co_await unsnoozeStep(scope, thread_id);
  BulkStep step = VELTRIN_CO_TRY(std::move(unsnoozed));
  step.op = Op{TrashOp{thread_id}};
  std::vector<SqlValue> args = {thread_id};
  auto found =
      co_await scope.all("SELECT * FROM ai WHERE thread_id = $1 AND kind IN ('summary', 'deep')", std::move(args));
  auto ai_rows = VELTRIN_CO_TRY(std::move(found));
  step.local.insert(step.local.begin(),
                    Statement{"DELETE FROM ai WHERE thread_id = $1 AND kind IN ('summary', 'deep')", {thread_id}});
  for (const auto& row : ai_rows) step.undo.insert(step.undo.begin(), reinsert_statement("ai", row, true));
  co_return step;
}

Task<Result<BulkStep>> spamStep(store::AccountScope& scope, std::string thread_id,
                                std::optional<std::string> snoozed_label_id) {
  auto unsnoozed = co_await unsnoozeStep(scope, thread_id);
  BulkStep step = VELTRIN_CO_TRY(std::move(unsnoozed));
  std::vector<SqlValue> args = {thread_id};
  auto found = co_await scope.one("SELECT labels FROM threads WHERE id = $1", std::move(args));
  auto thread = VELTRIN_CO_TRY(std::move(found));
  auto labels = nlohmann::json::parse(thread ? thread->text("labels") : "[]", nullptr, false);
  bool in_inbox = labels.is_array() && std::find(labels.begin(), labels.end(), "INBOX") != labels.end();
  std::vector<std::string> remove;
  if (in_inbox) remove.push_back("INBOX");
  bool was_snoozed = !step.undo.empty();
  if (was_snoozed && snoozed_label_id) remove.push_back(*snoozed_label_id);
  step.op = Op{LabelsOp{thread_id, {"SPAM"}, std::move(remove)}};
  co_return step;
}

Task<Result<BulkStep>> deleteEventStep(store::AccountScope& scope, std::string calendar_id, std::string event_id,
                                       std::string send_updates) {
  BulkStep step;
  step.op = Op{DeleteEventOp{calendar_id, event_id, send_updates}};
  std::vector<SqlValue> event_args = {event_id};
  auto found_events =
      co_await scope.all("SELECT * FROM events WHERE id = $1 OR recurring_event_id = $1", std::move(event_args));
  auto events = VELTRIN_CO_TRY(std::move(found_events));
  std::vector<SqlValue> attendee_args = {event_id};
  auto found_attendees = co_await scope.all(
      "SELECT * FROM event_attendees WHERE event_id IN "
      "(SELECT id FROM events WHERE id = $1 OR recurring_event_id = $1)",
      std::move(attendee_args));
  auto attendees = VELTRIN_CO_TRY(std::move(found_attendees));
  step.local.push_back(
      {"DELETE FROM event_attendees WHERE event_id IN "
       "(SELECT id FROM events WHERE id = $1 OR recurring_event_id = $1)",
       {event_id}});
  step.local.push_back({"DELETE FROM events WHERE id = $1 OR recurring_event_id = $1", {event_id}});
  for (const auto& row : events) step.undo.push_back(reinsert_statement("events", row));
  for (const auto& row : attendees) step.undo.push_back(reinsert_statement("event_attendees", row));
  co_return step;
}

Task<Result<BulkStep>> rsvpStep(store::AccountScope& scope, std::string calendar_id, std::string event_id,
                                std::string response) {
  BulkStep step;
  step.op = Op{RsvpOp{calendar_id, event_id, response}};
  std::vector<SqlValue> event_args = {event_id};
  auto found_event = co_await scope.one("SELECT my_response FROM events WHERE id = $1", std::move(event_args));
  auto event = VELTRIN_CO_TRY(std::move(found_event));
  std::vector<SqlValue> self_args = {event_id};
  auto found_self =
      co_await scope.one("SELECT response FROM event_attendees WHERE event_id = $1 AND self = 1", std::move(self_args));
  auto self = VELTRIN_CO_TRY(std::move(found_self));
  step.local.push_back({"UPDATE events SET my_response = $2 WHERE id = $1", {event_id, response}});
  step.local.push_back(
      {"UPDATE event_attendees SET response = $2 WHERE event_id = $1 AND self = 1", {event_id, response}});
  SqlValue previous_mine = event ? event->get("my_response") : store::sql_null();
  SqlValue previous_self = self ? self->get("response") : store::sql_null();
  step.undo.push_back({"UPDATE events SET my_response = $2 WHERE id = $1", {event_id, previous_mine}});
  step.undo.push_back(
      {"UPDATE event_attendees SET response = $2 WHERE event_id = $1 AND self = 1", {event_id, previous_self}});
  co_return step;
}

}  // namespace veltrin::outbox
