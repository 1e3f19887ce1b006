// The sync engine's poll timer, poll cycle and progress.
#include "core/sync/sync_engine.h"

#include "core/sync/sync_engine_internal.h"

namespace veltrin::sync {

SyncEngine::SyncEngine(boost::asio::any_io_executor executor, boost::asio::thread_pool& pool, store::Store& store,
                       Clock& clock, google::GoogleApi& api, google::GmailApi& gmail, MessageStore& messages,
                       DraftAdoption& drafts)
    : executor_(executor),
      pool_(pool),
      store_(store),
      clock_(clock),
      api_(api),
      gmail_(gmail),
      messages_(messages),
      drafts_(drafts),
      poll_(executor, clock) {}

std::function<void()> SyncEngine::subscribeProgress(ProgressPublisher::Subscriber subscriber) {
  return progress_.subscribe(std::move(subscriber));
}

void SyncEngine::startPolling(std::chrono::milliseconds interval, OnChanged on_changed, OnError on_error) {
  if (poll_.started()) return;
  on_changed_ = std::move(on_changed);
  on_error_ = std::move(on_error);
  poll_.start(interval, [this]() -> Task<void> { co_await poll_cycle_body(); });
}

void SyncEngine::stopPolling() {
  poll_.stop();
}

Task<Result<void>> SyncEngine::stopPollingAndWait() {
  co_return co_await poll_.stopAndWait(kStopWaitLimit);
}

Task<void> SyncEngine::pollCycle() {
  PollTimer::Cycle cycle = [this]() -> Task<void> { co_await poll_cycle_body(); };
  co_await poll_.runOnce(cycle);
}

Task<void> SyncEngine::poll_cycle_body() {
  std::string stage = "poll:repair";
  std::optional<Error> failure;
  auto repaired = co_await storeRepairs();
  if (!repaired.ok()) failure = repaired.error();
  if (!failure) {
    stage = "poll:history";
    auto changes = co_await incrementalSync();
    if (!changes.ok()) {
      failure = changes.error();
    } else {
      const std::int64_t now = clock_.now_ms();
      progress_.publish([now](SyncProgress& progress) {
        progress.lastOk = now;
        progress.note.reset();
        progress.error.reset();
      });
      if (!changes.value().changed.empty() && on_changed_) on_changed_(changes.value().changed);
    }
  }
  if (!failure) {
    stage = "poll:reparse";
    auto reparsed = co_await reparse(kReparseBatch);
    if (!reparsed.ok()) {
      failure = reparsed.error();
    } else if (reparsed.value().done > 0) {
      const std::int64_t left = reparsed.value().left;
      progress_.publish([left](SyncProgress& progress) {
        if (left > 0) {
          progress.note = "re-reading " + std::to_string(left) + " older messages";
        } else {
          progress.note.reset();
        }
      });
      if (on_changed_) on_changed_({});
    }
  }
  if (!failure) co_return;
  co_await store_.logError(stage, failure->message());
  const std::string message = failure->message();
  progress_.publish([&message](SyncProgress& progress) { progress.error = message; });
  if (on_error_) on_error_("");
}

}  // namespace veltrin::sync
