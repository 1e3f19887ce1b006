// The outbox: every change Google must learn about is a row of the local `ops` table, written at
// once while the interface shows the change locally, and carried to Google later by a drain that
// ticks every second. The drain runs the ops of one conversation strictly in order, retries what
// can be retried with a growing pause, gives up on what cannot, and never repeats a write that may
// already have reached Google. Ops survive restarts: one left `running` by a process that stopped
// is run again when that is safe and reported when it is not.
//
// Threading: core loop only. One drain runs at a time per process; claiming an op is a conditional
// update, so even two processes never run the same op.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/op.h"
#include "core/outbox/op_executor.h"
#include "core/store/local_store.h"

namespace veltrin::outbox {

inline constexpr std::string_view kDidNotStopMessage = "the outbox did not stop in time — the switch was left undone";
inline constexpr std::chrono::milliseconds kDrainInterval{1000};
inline constexpr std::chrono::milliseconds kStopLimit{20'000};
// 120 seconds of request time limit plus 60: a claim older than this belongs to a drain that died.
inline constexpr std::int64_t kClaimLifetimeMs = 180'000;
inline constexpr std::int64_t kStallReportMs = 180'000;
inline constexpr std::int64_t kClockJumpMs = 3'600'000;
inline constexpr int kFailedOpsKept = 200;
// A gap between ticks longer than this many intervals means the machine slept; it is not stall.
inline constexpr int kSleepIntervals = 5;

// One row of `ops`, as the drain read it.
struct OpRow {
  std::int64_t id = 0;
  std::optional<OpKind> kind;  // std::nullopt: a kind this build does not know
  std::string payload;
  std::string state;
  std::int64_t not_before = 0;
  int tries = 0;
  std::string error;
  std::int64_t created = 0;
  std::optional<std::string> thread_id;
};

// Told about every op that ends `failed` with an error from Google or from reclaiming, so the
// interface can report it and put the user's work back. An unconfirmed write arrives with
// `ErrorKind::kUnconfirmedWrite`: nothing of it may be put back.
using OnOpFailed = std::function<void(const OpRow& op, const Error& error)>;
// Rebuilds the derived thread rows of these threads (with pending label ops laid over them).
using RebuildThreads = std::function<Task<Result<void>>(std::vector<std::string> thread_ids)>;

enum class Rebuild { kNo, kYes };

class Outbox {
 public:
  Outbox(boost::asio::any_io_executor executor, store::Store& store, Clock& clock,
         std::unique_ptr<OpExecutor> op_executor, RebuildThreads rebuild_threads);
  // REQUIRES: no drain is running (stopAndWait has finished).
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues `op` to run no earlier than `delay_ms` from now and answers its id.
  Task<Result<std::int64_t>> enqueue(Op op, std::int64_t delay_ms = 0, Rebuild rebuild = Rebuild::kYes);
  // Queues `ops` in this order as one transaction (all or none), laying a thread's lone `labels` change
  // on its row in it where the messages are not needed; answers their ids. Each op keeps its own row,
  // so ops of one thread run in order and each can be cancelled, retried or put back alone.
  Task<Result<std::vector<std::int64_t>>> enqueueAll(std::vector<Op> ops, std::int64_t delay_ms = 0,
                                                     Rebuild rebuild = Rebuild::kYes);
  // Deletes the op while it is still `pending`; answers whether it did.
  Task<Result<bool>> cancel(std::int64_t op_id, Rebuild rebuild = Rebuild::kYes);
  // Puts a failed label op back in the queue to run now; answers whether it did.
  Task<Result<bool>> retryFailed(std::int64_t op_id);
  // Deletes a failed op; answers whether it did.
  Task<Result<bool>> dismissFailed(std::int64_t op_id);

  // Ticks at once (reporting under `outbox:recover`) and then every `interval` (under
  // `outbox:drain`); every failure is logged, none interrupts the user.
  void startDraining(std::chrono::milliseconds interval, OnOpFailed on_error);
  void stopDraining();
  // Stops, then waits for a running drain at most `limit`.
  Task<Result<void>> stopAndWait(std::chrono::milliseconds limit = kStopLimit);

  // One tick: accounts stall time while a drain runs, else starts a drain in the background.
  void tick(std::string scope = "outbox:drain");
  // One drain run, awaited. Answers at once when a drain is already running.
  Task<Result<void>> drain();
  bool draining() const { return drain_running_; }

  void setOnError(OnOpFailed on_error) { on_error_ = std::move(on_error); }

  store::Store& store() { return store_; }
  // Rebuilds these threads' rows; a failure is left for the next change or list load to mend.
  Task<void> rebuildThreads(std::vector<std::string> thread_ids);

 private:
  Task<Result<void>> drain_run();
  Task<Result<void>> start_of_epoch(store::AccountScope& scope);
  Task<Result<void>> reclaim(store::AccountScope& scope);
  Task<Result<bool>> drain_one(store::AccountScope& scope);
  Task<Result<void>> mark_failed(store::AccountScope& scope, const OpRow& row, int tries, std::string error);
  void report_failure(const OpRow& row, const Error& error);
  Task<void> rebuild_quietly(std::optional<std::string> thread_id);
  Task<void> wait_for_drain_end();

  boost::asio::any_io_executor executor_;
  store::Store& store_;
  Clock& clock_;
  std::unique_ptr<OpExecutor> op_executor_;
  RebuildThreads rebuild_threads_;
  OnOpFailed on_error_;

  // When this process claimed each op it is running, by op id.
  std::map<std::int64_t, std::int64_t> claims_;
  bool drain_running_ = false;
  // Cancelled when the running drain ends, waking those who wait for it.
  std::shared_ptr<boost::asio::steady_timer> drain_done_;
  std::int64_t stall_ms_ = 0;
  bool stall_reported_ = false;
  std::optional<std::int64_t> last_epoch_;
  bool reclaimed_ = false;
  std::optional<std::int64_t> last_tick_ms_;
  std::chrono::milliseconds interval_ = kDrainInterval;
  // The tick timer's stop switch; shared with the timer's coroutine so it outlives this object.
  struct TimerState {
    bool stopped = false;
    boost::asio::cancellation_signal signal;
  };
  std::shared_ptr<TimerState> timer_;
};

// Reads one `ops` row (all columns).
OpRow op_row_from(const store::Row& row);

}  // namespace veltrin::outbox
