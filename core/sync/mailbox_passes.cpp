#include "core/sync/mailbox_passes.h"

#include "core/sync/sql_args.h"

namespace veltrin::sync {

SnoozeDecision decide_snooze(const SnoozeFacts& facts, std::int64_t now_ms) {
  if (facts.gone) return SnoozeDecision::kDrop;
  if (facts.until_ts <= now_ms) return SnoozeDecision::kWake;
  // Someone else answered after the thread was put away: it comes back before its time.
  std::int64_t since = facts.set_ts.value_or(facts.until_ts);
  if (!facts.newest_from_me && facts.last_ts > since) return SnoozeDecision::kWake;
  return SnoozeDecision::kWait;
}

Task<Result<std::vector<std::string>>> snoozeWakeUpPass(store::Store& store, Clock& clock, QueueLabelsOp queue) {
  auto scope = store.accountScope();
  auto stored_address = co_await scope.kvGet("my_address");
  auto my_address = normalise_address(VELTRIN_CO_TRY(std::move(stored_address)).value_or(""));
  // The thread row's sender is its newest counted message, the one its `last_ts` belongs to. CROSS
  // JOIN keeps the few snoozed rows as the outer loop instead of a walk over every thread.
  auto rows_awaited = co_await scope.all(
      "SELECT s.thread_id AS thread_id, s.until_ts AS until_ts, s.set_ts AS set_ts, t.last_ts AS last_ts, "
      "t.from_addr AS from_addr, t.labels AS labels FROM snoozed s CROSS JOIN threads t ON t.id = s.thread_id "
      "ORDER BY s.rowid");
  auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));

  std::optional<std::optional<std::string>> snoozed_label;
  auto snoozed_label_id = [&]() -> Task<Result<std::optional<std::string>>> {
    if (!snoozed_label) {
      auto row_awaited =
          co_await scope.one("SELECT id FROM labels WHERE name = $1", sql_args(std::string(kSnoozedLabelName)));
      auto row = VELTRIN_CO_TRY(std::move(row_awaited));
      snoozed_label = row ? std::optional<std::string>(row->text("id")) : std::nullopt;
    }
    co_return *snoozed_label;
  };

  std::vector<std::string> woken;
  const std::int64_t now = clock.now_ms();
  for (const auto& row : rows) {
    auto thread_id = row.text("thread_id");
    auto labels = parse_labels(row.text("labels"));
    bool in_trash = has_label(labels, "TRASH");
    SnoozeFacts facts;
    facts.until_ts = row.integer("until_ts");
    if (!row.is_null("set_ts")) facts.set_ts = row.integer("set_ts");
    facts.last_ts = row.integer("last_ts");
    facts.newest_from_me = !my_address.empty() && normalise_address(row.text("from_addr")) == my_address;
    facts.gone = in_trash || has_label(labels, "SPAM");

    auto decision = decide_snooze(facts, now);
    if (decision == SnoozeDecision::kWait) continue;
    if (decision == SnoozeDecision::kDrop) {
      // A thread in the trash is on its way out; relabelling it would only cost a request.
      if (!in_trash) {
        auto label_awaited = co_await snoozed_label_id();
        auto label = VELTRIN_CO_TRY(std::move(label_awaited));
        if (label) {
          if (auto awaited = co_await queue(thread_id, no_labels(), one_label(*label)); !awaited.ok())
            co_return std::move(awaited).error();
        }
      }
    } else {
      if (auto awaited = co_await queue(thread_id, one_label("INBOX"), no_labels()); !awaited.ok())
        co_return std::move(awaited).error();
      auto label_awaited = co_await snoozed_label_id();
      auto label = VELTRIN_CO_TRY(std::move(label_awaited));
      if (label) {
        if (auto awaited = co_await queue(thread_id, no_labels(), one_label(*label)); !awaited.ok())
          co_return std::move(awaited).error();
      }
      woken.push_back(thread_id);
    }
    if (auto awaited = co_await scope.run("DELETE FROM snoozed WHERE thread_id = $1", sql_args(thread_id));
        !awaited.ok())
      co_return std::move(awaited).error();
  }
  co_return woken;
}

Task<Result<void>> mutedThreadPass(store::Store& store, QueueLabelsOp queue) {
  auto scope = store.accountScope();
  // An op's thread is its column, else its payload's `threadId` (rows from before the column). CROSS
  // JOIN: the few muted rows drive the join, not every thread row.
  auto rows_awaited = co_await scope.all(
      "SELECT m.thread_id AS thread_id, t.labels AS labels FROM muted_threads m CROSS JOIN threads t ON t.id = "
      "m.thread_id "
      "WHERE NOT EXISTS (SELECT 1 FROM ops o WHERE o.kind IN ('labels', 'trash', 'untrash') "
      "AND o.state IN ('pending', 'running', 'failed') AND COALESCE(o.thread_id, CASE WHEN json_valid(o.payload) "
      "THEN json_extract(o.payload, '$.threadId') END) = m.thread_id) ORDER BY m.thread_id");
  auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));
  for (const auto& row : rows) {
    if (!has_label(parse_labels(row.text("labels")), "INBOX")) continue;
    if (auto awaited = co_await queue(row.text("thread_id"), no_labels(), one_label("INBOX")); !awaited.ok())
      co_return std::move(awaited).error();
  }
  co_return Result<void>();
}

}  // namespace veltrin::sync
