#include "core/sync/thread_chains.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veltrin::sync {

Task<ThreadChains::Turn> ThreadChains::take(std::string thread_id) {
  auto found = chains_.find(thread_id);
  if (found == chains_.end()) {
    chains_.emplace(thread_id, std::deque<Waiter>{});
    co_return Turn(this, thread_id);
  }
  auto executor = co_await boost::asio::this_coro::executor;
  Waiter waiter{std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max()),
                std::make_shared<bool>(false)};
  found->second.push_back(waiter);
  // The holder cancels the timer when it passes the turn on; a cancellation from anywhere else
  // only wakes us to wait again.
  while (!*waiter.granted) {
    boost::system::error_code ignored;
    co_await waiter.timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  co_return Turn(this, thread_id);
}

void ThreadChains::pass_on(const std::string& thread_id) {
  auto found = chains_.find(thread_id);
  if (found == chains_.end()) return;
  if (found->second.empty()) {
    chains_.erase(found);
    return;
  }
  Waiter next = found->second.front();
  found->second.pop_front();
  *next.granted = true;
  next.timer->cancel();
}

}  // namespace veltrin::sync
