// A bounded parallel map for coroutines: runs `task` over `items` with at most `limit` running at
// once, taking the items in order, and answers the results in item order. Fetching many messages
// uses it with 8, loading inline images with 4.
//
// Threading: core loop only; the workers are coroutines on the caller's executor.
#pragma once

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/core_loop.h"

namespace veltrin::google {

template <class Item, class Work>
using MapPoolResult = typename std::invoke_result_t<Work&, Item&>::value_type;

// `task(item)` returns `Task<R>`. An exception from a task is rethrown once every worker has
// stopped; the other items still run.
template <class Item, class Work>
Task<std::vector<MapPoolResult<Item, Work>>> map_pool(std::vector<Item> items, std::size_t limit, Work task) {
  using R = MapPoolResult<Item, Work>;
  struct Pool {
    Pool(boost::asio::any_io_executor executor, std::vector<Item> items, Work task)
        : items(std::move(items)),
          task(std::move(task)),
          results(this->items.size()),
          all_done(std::move(executor), boost::asio::steady_timer::time_point::max()) {}
    std::vector<Item> items;
    Work task;
    std::vector<std::optional<R>> results;
    std::size_t next = 0;
    std::size_t running = 0;
    std::exception_ptr failure;
    boost::asio::steady_timer all_done;

    static Task<void> worker(std::shared_ptr<Pool> pool) {
      while (pool->next < pool->items.size()) {
        const std::size_t index = pool->next++;
        pool->results[index].emplace(co_await pool->task(pool->items[index]));
      }
    }
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto pool = std::make_shared<Pool>(executor, std::move(items), std::move(task));
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), pool->items.size());
  pool->running = workers;
  for (std::size_t index = 0; index < workers; ++index) {
    auto finished = [pool](std::exception_ptr failure) {
      if (failure && !pool->failure) pool->failure = failure;
      if (--pool->running == 0) pool->all_done.cancel();
    };
    boost::asio::co_spawn(executor, Pool::worker(pool), std::move(finished));
  }
  while (pool->running > 0) {
    boost::system::error_code ignored;
    co_await pool->all_done.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  if (pool->failure) std::rethrow_exception(pool->failure);
  std::vector<R> results;
  results.reserve(pool->results.size());
  for (auto& result : pool->results) results.push_back(std::move(*result));
  co_return results;
}

}  // namespace veltrin::google
