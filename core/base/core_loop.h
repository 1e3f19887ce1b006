// The core loop: one thread running a `boost::asio::io_context` on which all product logic runs as
// C++20 coroutines, plus a pool of threads for work that blocks (files, sockets, child processes,
// long queries). Core code never takes locks: anything that touches core state runs on the loop,
// and blocking work is offloaded with `offload()`, which resumes the caller on the loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

namespace veltrin {

template <class T>
using Task = boost::asio::awaitable<T>;

class CoreLoop {
 public:
  explicit CoreLoop(unsigned pool_threads = 4);
  ~CoreLoop();  // Stops the loop and joins both the loop thread and the pool.

  CoreLoop(const CoreLoop&) = delete;
  CoreLoop& operator=(const CoreLoop&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::thread_pool& pool() { return pool_; }

  // True when called from the loop thread.
  bool on_loop() const { return std::this_thread::get_id() == loop_thread_.get_id(); }

  // Stops the loop and waits for the threads; safe to call more than once.
  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::thread loop_thread_;
};

// Runs `work` on `pool` and resumes the awaiting coroutine on its own executor with the result.
//
// The way back is taken even when the coroutine was cancelled while away. Asio throws a cancellation
// at the next `co_await`; thrown on the pool thread, it would unwind the callers there, running
// their destructors (a store's writer, say) off the loop. Back home, the next `co_await` throws it.
template <class Work>
auto offload(boost::asio::thread_pool& pool, Work work) -> Task<std::invoke_result_t<Work&>> {
  using Value = std::invoke_result_t<Work&>;
  auto home = co_await boost::asio::this_coro::executor;
  // Binding the completion to the pool makes the coroutine resume there; the second post brings it
  // home again.
  co_await boost::asio::post(boost::asio::bind_executor(pool.get_executor(), boost::asio::use_awaitable));
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if constexpr (std::is_void_v<Value>) {
    work();
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_await boost::asio::this_coro::throw_if_cancelled(throws);
  } else {
    std::optional<Value> value(work());
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_await boost::asio::this_coro::throw_if_cancelled(throws);
    co_return std::move(*value);
  }
}

}  // namespace veltrin
