#include "core/outbox/local_rows.h"

#include <set>

namespace veltrin::outbox {

using store::SqlValue;

Task<Result<std::vector<std::string>>> promote_local_row(store::AccountScope& scope, std::string local_id,
                                                         std::string gmail_id,
                                                         std::optional<std::string> gmail_thread_id) {
  std::vector<std::string> touched;
  std::vector<SqlValue> local_args = {local_id};
  auto found_local = co_await scope.one("SELECT thread_id FROM messages WHERE id = $1", std::move(local_args));
  auto local = VELTRIN_CO_TRY(std::move(found_local));
  if (!local) co_return touched;
  std::string old_thread = local->text("thread_id");
  std::vector<SqlValue> gmail_args = {gmail_id};
  auto found_gmail = co_await scope.one("SELECT thread_id FROM messages WHERE id = $1", std::move(gmail_args));
  auto gmail = VELTRIN_CO_TRY(std::move(found_gmail));
  if (gmail) {
    std::vector<SqlValue> args = {local_id};
    auto deleted = co_await scope.run("DELETE FROM messages WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(deleted));
    touched.push_back(old_thread);
    co_return touched;
  }
  std::string new_thread = gmail_thread_id && !gmail_thread_id->empty() ? *gmail_thread_id : old_thread;
  std::vector<SqlValue> args = {local_id, gmail_id, new_thread};
  auto moved = co_await scope.run("UPDATE messages SET id = $2, thread_id = $3 WHERE id = $1", std::move(args));
  VELTRIN_CO_TRY(std::move(moved));
  if (new_thread != old_thread) {
    touched.push_back(old_thread);
    touched.push_back(new_thread);
  }
  co_return touched;
}

Task<Result<std::vector<std::string>>> sweep_local_rows(store::AccountScope& scope, std::int64_t now) {
  std::vector<SqlValue> args = {now - kLocalRowLifetimeMs};
  auto found = co_await scope.all(
      "SELECT id, thread_id FROM messages WHERE id >= 'local:' AND id < 'local;' AND ts < $1 AND id NOT IN "
      "(SELECT json_extract(payload, '$.localId') FROM ops WHERE state IN ('pending', 'running') "
      "AND json_valid(payload) AND json_extract(payload, '$.localId') IS NOT NULL)",
      std::move(args));
  auto stale = VELTRIN_CO_TRY(std::move(found));
  std::set<std::string> threads;
  std::vector<store::Statement> deletes;
  for (const auto& row : stale) {
    deletes.push_back({"DELETE FROM messages WHERE id = $1", {row.text("id")}});
    threads.insert(row.text("thread_id"));
  }
  if (!deletes.empty()) {
    auto ran = co_await scope.batch(std::move(deletes));
    VELTRIN_CO_TRY(std::move(ran));
  }
  co_return std::vector<std::string>(threads.begin(), threads.end());
}

}  // namespace veltrin::outbox
