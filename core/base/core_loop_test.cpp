#include "core/base/core_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>

namespace veltrin {
namespace {

TEST(CoreLoop, OffloadRunsOnThePoolAndResumesOnTheLoop) {
  CoreLoop loop(2);
  auto task = [&loop]() -> Task<std::pair<bool, bool>> {
    bool ran_on_pool = co_await offload(loop.pool(), [&loop] { return !loop.on_loop(); });
    co_return std::pair{ran_on_pool, loop.on_loop()};
  };
  auto result = boost::asio::co_spawn(loop.executor(), task(), boost::asio::use_future).get();
  EXPECT_TRUE(result.first) << "the work ran on the loop thread";
  EXPECT_TRUE(result.second) << "the coroutine did not come back to the loop thread";
}

TEST(CoreLoop, OffloadOfVoidWorkCompletes) {
  CoreLoop loop(1);
  int counter = 0;
  auto task = [&]() -> Task<int> {
    co_await offload(loop.pool(), [&counter] { counter += 1; });
    co_return counter;
  };
  EXPECT_EQ(boost::asio::co_spawn(loop.executor(), task(), boost::asio::use_future).get(), 1);
}

// Cancelled while its work runs on the pool, the coroutine still comes home before it ends: the
// cancellation is thrown on the loop thread, so the callers' locals are destroyed there.
TEST(CoreLoop, ACoroutineCancelledWhileOffloadedUnwindsOnTheLoop) {
  CoreLoop loop(1);
  struct Witness {
    CoreLoop& loop;
    std::promise<bool>& destroyed_on_loop;
    ~Witness() { destroyed_on_loop.set_value(loop.on_loop()); }
  };
  std::promise<bool> destroyed_on_loop;
  std::promise<void> working;
  std::promise<void> go_on;
  auto task = [&]() -> Task<int> {
    Witness witness{loop, destroyed_on_loop};
    auto work = [&] {
      working.set_value();
      go_on.get_future().wait();
      return 7;
    };
    int value = co_await offload(loop.pool(), std::move(work));
    co_await boost::asio::post(loop.executor(), boost::asio::use_awaitable);  // the cancellation is thrown here
    co_return value;
  };
  boost::asio::cancellation_signal cancel;
  std::promise<std::string> ended;
  boost::asio::co_spawn(loop.executor(), task(),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr thrown, int) {
                          std::string how = thrown ? "thrown" : "returned";
                          ended.set_value(how + (loop.on_loop() ? " on the loop" : " off the loop"));
                        }));
  working.get_future().wait();
  boost::asio::post(loop.executor(), [&] {
    cancel.emit(boost::asio::cancellation_type::terminal);
    go_on.set_value();
  });
  EXPECT_TRUE(destroyed_on_loop.get_future().get()) << "the caller's locals were destroyed off the loop";
  EXPECT_EQ(ended.get_future().get(), "thrown on the loop");
}

}  // namespace
}  // namespace veltrin
