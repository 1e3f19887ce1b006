#include "core/base/core_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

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

}  // namespace
}  // namespace veltrin
