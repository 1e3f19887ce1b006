// A clock for tests whose time moves only when the test moves it. Unlike a clock that returns from
// every pause at once, a pause here really suspends its coroutine until `advance` carries the time
// past its deadline, so a test can race work against a time limit and decide who wins.
//
// A pause honours Asio cancellation: when the coroutine that sleeps is cancelled (for example a
// time limit's timer cleared because the work finished first), it leaves the list of sleepers and
// throws like a cancelled timer.
//
// Threading: one io_context, driven by the test thread; `advance` is called from that thread
// between runs of the context.
#pragma once

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"

namespace veltrin::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}

  std::int64_t now_ms() override { return now_; }

  Task<void> sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration.count());
    auto sleeper =
        std::make_shared<Sleeper>(co_await boost::asio::this_coro::executor, now_ + duration.count(), duration.count());
    if (sleeper->deadline <= now_) {
      // A pause of zero still lets other coroutines run, as a real timer would.
      sleeper->due = true;
      sleeper->timer.expires_at(boost::asio::steady_timer::time_point::min());
    } else {
      sleepers_.push_back(sleeper);
    }
    boost::system::error_code error;
    co_await sleeper->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
    std::erase(sleepers_, sleeper);
    if (!sleeper->due) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  // Moves the time forward by `milliseconds` and wakes every pause whose deadline has come. The
  // woken coroutines resume when the test next runs the context.
  void advance(std::int64_t milliseconds) {
    now_ += milliseconds;
    for (const auto& sleeper : sleepers_) {
      if (!sleeper->due && sleeper->deadline <= now_) {
        sleeper->due = true;
        sleeper->timer.cancel();
      }
    }
  }

  // The pauses still waiting, as their full requested durations, earliest deadline first.
  std::vector<std::int64_t> waiting() const {
    auto ordered = sleepers_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    std::vector<std::int64_t> durations;
    for (const auto& sleeper : ordered) {
      if (!sleeper->due) durations.push_back(sleeper->duration);
    }
    return durations;
  }

  // Milliseconds until the earliest waiting pause whose full duration is at most `longest` is due,
  // or nothing when none waits.
  std::optional<std::int64_t> next_due(std::int64_t longest = INT64_MAX) const {
    std::optional<std::int64_t> earliest;
    for (const auto& sleeper : sleepers_) {
      if (sleeper->due || sleeper->duration > longest) continue;
      if (!earliest || sleeper->deadline < *earliest) earliest = sleeper->deadline;
    }
    if (!earliest) return std::nullopt;
    return std::max<std::int64_t>(0, *earliest - now_);
  }

  // Every pause ever requested, in order, in milliseconds.
  std::vector<std::int64_t> pauses;

 private:
  struct Sleeper {
    Sleeper(boost::asio::any_io_executor executor, std::int64_t deadline_ms, std::int64_t duration_ms)
        : timer(executor, boost::asio::steady_timer::time_point::max()), deadline(deadline_ms), duration(duration_ms) {}
    boost::asio::steady_timer timer;
    std::int64_t deadline;
    std::int64_t duration;
    bool due = false;
  };

  std::int64_t now_;
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace veltrin::testing
