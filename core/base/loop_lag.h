// A probe of the core loop's responsiveness: a timer that asks to fire every `period` and records
// how late each firing came. Whatever holds the loop (a long statement, a checkpoint, a decode)
// shows as lateness, which is the wait a key press arriving meanwhile would have had.
//
// Benchmarks read the summary; the program may write `describe()` to its log at debug level.
//
// On a machine shared with other work, lateness also counts the time the loop's thread waited for a
// processor. Each sample therefore also notes how much of its lateness the loop's own thread spent
// running (its CPU time since the previous firing, at most the lateness): `held()` summarizes that
// part, which is what the loop's own work costs a key press whatever else the machine does.
//
// Threading: the executor's thread. The probe may be destroyed with a firing still queued.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrin {

struct LoopLag {
  std::size_t samples = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// The summary of lateness samples given in microseconds.
LoopLag summarize_loop_lag(std::vector<std::int64_t> lateness_us);

class LoopLagProbe {
 public:
  explicit LoopLagProbe(boost::asio::any_io_executor executor,
                        std::chrono::microseconds period = std::chrono::milliseconds(1));
  ~LoopLagProbe();
  LoopLagProbe(const LoopLagProbe&) = delete;
  LoopLagProbe& operator=(const LoopLagProbe&) = delete;

  void start();
  void stop();
  // Forgets the samples taken so far.
  void clear();
  LoopLag summary() const;
  // The part of each sample's lateness during which the loop's thread was running.
  LoopLag held() const;
  // "loop lag p50 0.1 ms, p99 3.2 ms, max 12.0 ms over 5000 samples"
  std::string describe() const;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point from);
  std::shared_ptr<State> state_;
};

}  // namespace veltrin
