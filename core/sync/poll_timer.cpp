#include "core/sync/poll_timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veltrin::sync {

PollTimer::PollTimer(boost::asio::any_io_executor executor, Clock& clock)
    : executor_(executor), clock_(clock), cycle_done_(executor, boost::asio::steady_timer::time_point::max()) {}

PollTimer::~PollTimer() {
  *alive_ = false;
  if (stop_signal_) stop_signal_->emit(boost::asio::cancellation_type::terminal);
}

void PollTimer::start(std::chrono::milliseconds interval, Cycle cycle) {
  if (started_) return;
  started_ = true;
  cycle_ = std::move(cycle);
  const std::uint64_t generation = ++generation_;
  stop_signal_ = std::make_unique<boost::asio::cancellation_signal>();
  boost::asio::co_spawn(executor_, tick_loop(this, generation, interval),
                        boost::asio::bind_cancellation_slot(stop_signal_->slot(), boost::asio::detached));
}

void PollTimer::stop() {
  if (!started_) return;
  started_ = false;
  ++generation_;
  // Only the pause between ticks listens to this signal; a cycle under way runs on by itself.
  if (stop_signal_) stop_signal_->emit(boost::asio::cancellation_type::terminal);
}

Task<void> PollTimer::tick_loop(PollTimer* timer, std::uint64_t generation, std::chrono::milliseconds interval) {
  auto alive = timer->alive_;
  while (*alive && timer->generation_ == generation) {
    timer->launch_cycle();
    try {
      co_await timer->clock_.sleep(interval);
    } catch (const boost::system::system_error&) {
      co_return;  // stopped during the pause
    }
  }
}

void PollTimer::launch_cycle() {
  if (cycle_running_ || !cycle_) return;
  cycle_running_ = true;
  auto alive = alive_;
  auto body = [this, alive, cycle = cycle_]() -> Task<void> {
    try {
      co_await cycle();
    } catch (...) {
      // A cycle reports its own failures; an exception here is a torn-down loop.
    }
    if (!*alive) co_return;
    cycle_running_ = false;
    cycle_done_.cancel();
  };
  boost::asio::co_spawn(executor_, std::move(body), boost::asio::detached);
}

Task<bool> PollTimer::runOnce(Cycle cycle) {
  if (cycle_running_) co_return false;
  cycle_running_ = true;
  try {
    co_await cycle();
  } catch (...) {
    cycle_running_ = false;
    cycle_done_.cancel();
    throw;
  }
  cycle_running_ = false;
  cycle_done_.cancel();
  co_return true;
}

Task<void> PollTimer::wait_cycle_end() {
  while (cycle_running_) {
    boost::system::error_code ignored;
    co_await cycle_done_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
  }
}

Task<Result<void>> PollTimer::stopAndWait(std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  stop();
  if (!cycle_running_) co_return Result<void>();
  auto waiting = wait_cycle_end();
  auto time_limit = clock_.sleep(limit);
  co_await (std::move(waiting) || std::move(time_limit));
  if (cycle_running_) co_return Error(std::string(kCycleDidNotStopMessage));
  co_return Result<void>();
}

}  // namespace veltrin::sync
