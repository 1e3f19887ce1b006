// The poll timer: runs a sync cycle now and then every interval, never two cycles at once (a tick
// that finds a cycle running does nothing). Stopping clears the timer and leaves a running cycle
// to finish; stopping and waiting also waits for that cycle, at most a given time, so an account
// switch never proceeds underneath a cycle still writing.
//
// Threading: core loop only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::sync {

inline constexpr std::string_view kCycleDidNotStopMessage =
    "a sync cycle did not stop in time — the switch was left undone";

class PollTimer {
 public:
  using Cycle = std::function<Task<void>()>;

  PollTimer(boost::asio::any_io_executor executor, Clock& clock);
  ~PollTimer();
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;

  // Runs `cycle` now and every `interval`; does nothing when already started.
  void start(std::chrono::milliseconds interval, Cycle cycle);
  void stop();
  bool started() const { return started_; }
  bool cycleRunning() const { return cycle_running_; }

  // Runs `cycle` now unless one is running; answers whether it ran.
  Task<bool> runOnce(Cycle cycle);

  // Stops, then waits for a running cycle; fails with `kCycleDidNotStopMessage` after `limit`.
  Task<Result<void>> stopAndWait(std::chrono::milliseconds limit);

 private:
  static Task<void> tick_loop(PollTimer* timer, std::uint64_t generation, std::chrono::milliseconds interval);
  void launch_cycle();
  Task<void> wait_cycle_end();

  boost::asio::any_io_executor executor_;
  Clock& clock_;
  Cycle cycle_;
  bool started_ = false;
  bool cycle_running_ = false;
  std::uint64_t generation_ = 0;
  std::unique_ptr<boost::asio::cancellation_signal> stop_signal_;
  boost::asio::steady_timer cycle_done_;
  // Cleared when the timer is destroyed, so a loop or cycle still queued does not touch it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltrin::sync
