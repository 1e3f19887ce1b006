#include "host/owned_tasks.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

namespace veltrin::host {
namespace {

// Waits an hour unless cancelled; counts its starts and its ends.
Task<void> long_wait(std::atomic<int>& started, std::atomic<int>& ended) {
  ++started;
  struct End {
    std::atomic<int>& ended;
    ~End() { ++ended; }
  } end{ended};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

template <class T>
T on_loop(CoreLoop& loop, Task<T> task) {
  return boost::asio::co_spawn(loop.executor(), std::move(task), boost::asio::use_future).get();
}

TEST(OwnedTasks, StoppingCancelsEveryTaskWaitsForItAndStartsNoMore) {
  CoreLoop loop(1);
  SystemClock clock;
  std::atomic<int> started{0}, ended{0};
  {
    OwnedTasks tasks(loop.executor(), clock);
    // Started from another thread than the loop, as the bridge does.
    std::thread caller([&] {
      for (int n = 0; n < 3; ++n) tasks.start(long_wait(started, ended));
    });
    caller.join();
    for (int spin = 0; spin < 500 && started < 3; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(started, 3);
    EXPECT_EQ(on_loop(loop, [](OwnedTasks& owned) -> Task<std::size_t> { co_return owned.running(); }(tasks)), 3u);

    const bool all_ended = on_loop(loop, [](OwnedTasks& owned) -> Task<bool> {
      owned.cancel();
      auto waiting = owned.wait(std::chrono::seconds(5));
      const bool ended_in_time = co_await std::move(waiting);
      co_return ended_in_time;
    }(tasks));
    EXPECT_TRUE(all_ended);
    EXPECT_EQ(ended, 3);

    // After the stop a task is dropped unstarted: its frame is freed without running.
    tasks.start(long_wait(started, ended));
    EXPECT_EQ(on_loop(loop, [](OwnedTasks& owned) -> Task<std::size_t> { co_return owned.running(); }(tasks)), 0u);
  }
  EXPECT_EQ(started, 3);
}

}  // namespace
}  // namespace veltrin::host
