// Going live: the order in which the client core starts for a signed-in account.
#include "core/app/controller.h"
#include "core/app/count_index.h"
#include "core/app/list_follow.h"

namespace veltrin::app {
namespace {

// A load the follower asked for; nothing once the controller is gone.
Task<void> follow_load(Controller* controller, std::shared_ptr<bool> alive) {
  if (!*alive) co_return;
  auto loaded = co_await controller->loadList();
  (void)loaded;
}

}  // namespace

Task<void> Controller::go_live() {
  live_ = true;
  // 1. The outbox drain, with the failure callback.
  auto alive = alive_;
  parts_.outbox.startDraining(outbox::kDrainInterval, [this, alive](const outbox::OpRow& op, const Error& error) {
    if (*alive) on_op_failed(op, error);
  });
  // The list loads that follow the sync (list_follow.h): the progress while the index is built and
  // the poll's changes feed one follower.
  auto follower = std::make_shared<ListFollower>(
      parts_.clock, [this, alive]() { return follow_load(this, alive); },
      [this](Task<void> work) { spawn(std::move(work)); });
  // The sync's progress feeds the status chip; while the index is built the list follows it, at a
  // bounded rate.
  unsubscribe_progress_ = parts_.sync.subscribeProgress([this, alive, follower](const sync::SyncProgress& progress) {
    if (!*alive) return;
    const bool more_indexed = progress.indexing && progress.done != state_.sync.done;
    state_.sync = progress;
    mark(Slice::kStatus);
    if (more_indexed) follower->request(ListFollower::Pacing::kPaced);
  });
  // 2. The label map.
  co_await load_labels();
  // The counts index, then the rows already in the store, before the repairs (the orphan check
  // walks every message) and before anything waits on the network. The list loads again at 10.
  auto scope = parts_.store.accountScope();
  auto indexed = co_await ensureCountIndex(scope);
  if (!indexed.ok()) log("boot:count", indexed.error().message());
  auto first_rows = co_await loadList();
  (void)first_rows;
  flush();
  // 3. Repairs; each logs its own failure.
  auto snippets = co_await parts_.sync.snippetRepair();
  (void)snippets;
  auto orphans = co_await parts_.sync.orphanThreadRepair();
  (void)orphans;
  // 4–5. "syncing…", and the backfills in the background.
  state_.status_line = "syncing…";
  mark(Slice::kStatus);
  spawn(run_backfills());
  // 6. One history sync.
  auto synced = co_await parts_.sync.incrementalSync();
  state_.status_line = synced.ok() ? std::string() : synced.error().message();
  if (!synced.ok()) log("boot:sync", synced.error().message());
  mark(Slice::kStatus);
  // 7. Identity.
  co_await load_identity();
  // 8. Label sync in the background.
  spawn([](Controller* self, std::int64_t epoch) -> Task<void> {
    auto labels = co_await self->parts_.sync.labelSync();
    if (!labels.ok()) self->log("labels:sync", labels.error().message());
    if (epoch == self->parts_.store.accountEpoch()) co_await self->load_labels();
  }(this, parts_.store.accountEpoch()));
  // 9. Drafts written elsewhere become reply boxes.
  auto adopted = co_await parts_.drafts.adoptAllDrafts();
  if (!adopted.ok()) log("drafts:adopt", adopted.error().message());
  // 10. The list.
  auto listed = co_await loadList();
  (void)listed;
  // 11. The poll, and the snooze tick.
  parts_.sync.startPolling(
      kPollInterval,
      [this, alive, follower](std::vector<std::string> ids) {
        if (!*alive) return;
        follower->request(ListFollower::Pacing::kAtOnce);
        on_sync_changed(std::move(ids));
      },
      [this, alive](std::string) {
        if (!*alive) return;
        state_.status_line.clear();
        mark(Slice::kStatus);
      });
  spawn(snooze_ticks());
  // 13. The assistant cycle.
  co_await assistantCycle();
}

Task<void> Controller::run_backfills() {
  const auto epoch = parts_.store.accountEpoch();
  auto alive = alive_;
  spawn([](Controller* self, std::shared_ptr<bool> alive, std::int64_t era) -> Task<void> {
    auto drafts = co_await self->parts_.sync.draftsPass();
    if (!*alive) co_return;
    if (!drafts.ok()) self->log("backfill", "drafts: " + drafts.error().message());
    if (era == self->parts_.store.accountEpoch()) {
      auto loaded = co_await self->loadList();
      (void)loaded;
    }
  }(this, alive, epoch));
  auto older = co_await parts_.sync.backgroundBackfill();
  if (!*alive) co_return;
  if (!older.ok()) log("backfill", older.error().message());
  if (epoch == parts_.store.accountEpoch()) {
    auto loaded = co_await loadList();
    (void)loaded;
  }
}

// The list itself follows through the follower; this is the rest of what a poll's change asks for.
void Controller::on_sync_changed(std::vector<std::string> thread_ids) {
  (void)thread_ids;
  spawn([](Controller* self) -> Task<void> {
    // A placeholder of the open thread that the store no longer has: the send went, reopen.
    if (self->state_.open_row && self->state_.screen == Screen::kThread) {
      bool stale = false;
      for (const auto& message : self->state_.messages) {
        const std::string id = message["id"];
        if (!id.starts_with("local:")) continue;
        std::vector<store::SqlValue> args = {id};
        auto found = co_await self->parts_.store.one("SELECT 1 AS n FROM messages WHERE id = $1", std::move(args));
        if (found.ok() && !found.value()) stale = true;
      }
      if (stale) {
        std::string open_id = (*self->state_.open_row)["id"];
        auto reopened = co_await self->openThread(std::move(open_id));
        if (!reopened.ok()) self->log("thread:refresh", reopened.error().message());
      }
    }
    co_await self->assistantCycle();
  }(this));
}

Task<void> Controller::snooze_ticks() {
  auto alive = alive_;
  while (*alive && live_) {
    co_await parts_.clock.sleep(kSnoozeTick);
    if (!*alive) co_return;
    std::vector<store::SqlValue> args = {parts_.clock.now_ms()};
    // CROSS JOIN: the few snoozed rows drive the join, not every thread row.
    auto due = co_await parts_.store.one(
        "SELECT 1 AS n FROM snoozed s CROSS JOIN threads t ON t.id = s.thread_id WHERE s.until_ts <= $1 "
        "AND instr(t.labels, '\"TRASH\"') = 0 AND instr(t.labels, '\"SPAM\"') = 0 LIMIT 1",
        std::move(args));
    if (due.ok() && due.value()) {
      auto loaded = co_await loadList();
      (void)loaded;
    }
  }
}

}  // namespace veltrin::app
