#include "core/base/loop_lag.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <ctime>

namespace veltrin {

struct LoopLagProbe::State {
  State(boost::asio::any_io_executor executor, std::chrono::microseconds every) : timer(executor), period(every) {}

  boost::asio::steady_timer timer;
  std::chrono::microseconds period;
  bool running = false;
  std::vector<std::int64_t> lateness_us;
  std::vector<std::int64_t> held_us;
  // The loop thread's CPU time at the previous firing.
  std::int64_t cpu_us = 0;
};

namespace {

std::int64_t thread_cpu_us() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<std::int64_t>(used.tv_sec) * 1'000'000 + used.tv_nsec / 1000;
}

}  // namespace

// Schedules the next firing one period after `from`; each firing records how far past its due
// time it ran. The next one is counted from the firing itself, so a long stall gives one late
// sample rather than a burst of catch-up firings.
void LoopLagProbe::arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point from) {
  const auto due = from + state->period;
  state->timer.expires_at(due);
  state->timer.async_wait([weak = std::weak_ptr<State>(state), due](boost::system::error_code error) {
    auto alive = weak.lock();
    if (!alive || error || !alive->running) return;
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t cpu = thread_cpu_us();
    const std::int64_t lateness = std::chrono::duration_cast<std::chrono::microseconds>(now - due).count();
    alive->lateness_us.push_back(lateness);
    alive->held_us.push_back(std::max<std::int64_t>(0, std::min(lateness, cpu - alive->cpu_us)));
    alive->cpu_us = cpu;
    arm(alive, now);
  });
}

LoopLag summarize_loop_lag(std::vector<std::int64_t> lateness_us) {
  LoopLag lag;
  lag.samples = lateness_us.size();
  if (lateness_us.empty()) return lag;
  std::sort(lateness_us.begin(), lateness_us.end());
  const auto at = [&lateness_us](double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(lateness_us.size() - 1) + 0.5);
    return static_cast<double>(lateness_us[std::min(index, lateness_us.size() - 1)]) / 1000.0;
  };
  lag.p50_ms = at(0.50);
  lag.p99_ms = at(0.99);
  lag.max_ms = static_cast<double>(lateness_us.back()) / 1000.0;
  return lag;
}

LoopLagProbe::LoopLagProbe(boost::asio::any_io_executor executor, std::chrono::microseconds period)
    : state_(std::make_shared<State>(std::move(executor), period)) {}

LoopLagProbe::~LoopLagProbe() {
  stop();
}

void LoopLagProbe::start() {
  if (state_->running) return;
  state_->running = true;
  state_->cpu_us = thread_cpu_us();
  arm(state_, std::chrono::steady_clock::now());
}

void LoopLagProbe::stop() {
  state_->running = false;
  state_->timer.cancel();
}

void LoopLagProbe::clear() {
  state_->lateness_us.clear();
  state_->held_us.clear();
}

LoopLag LoopLagProbe::summary() const {
  return summarize_loop_lag(state_->lateness_us);
}

LoopLag LoopLagProbe::held() const {
  return summarize_loop_lag(state_->held_us);
}

std::string LoopLagProbe::describe() const {
  const LoopLag lag = summary();
  char line[160];
  std::snprintf(line, sizeof line, "loop lag p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu samples", lag.p50_ms,
                lag.p99_ms, lag.max_ms, lag.samples);
  return line;
}

}  // namespace veltrin
