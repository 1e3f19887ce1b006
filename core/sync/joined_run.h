// Single flight per era with joining: while a run of one era is under way, a second caller of the
// same era does not start another but waits for the running one and receives its result. A caller
// of a newer era starts its own run.
//
// Threading: core loop only.
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::sync {

template <class T>
class JoinedRun {
 public:
  // Runs `start()` unless a run of `era` is under way, in which case its result is awaited.
  Task<Result<T>> run_or_join(std::int64_t era, std::function<Task<Result<T>>()> start) {
    if (running_ && running_->era == era) {
      auto joined = running_;
      ++joined_count_;
      while (!joined->result) {
        boost::system::error_code ignored;
        co_await joined->finished.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      }
      co_return *joined->result;
    }
    auto run = std::make_shared<Run>(co_await boost::asio::this_coro::executor, era);
    running_ = run;
    std::optional<Result<T>> result;
    try {
      result.emplace(co_await start());
    } catch (...) {
      // Callers that joined must not wait forever for a run that was torn down.
      run->result = Result<T>(Error("the run was interrupted"));
      run->finished.cancel();
      if (running_ == run) running_.reset();
      throw;
    }
    run->result = *result;
    run->finished.cancel();
    if (running_ == run) running_.reset();
    co_return std::move(*result);
  }

  bool running(std::int64_t era) const { return running_ && running_->era == era; }
  // How many callers joined a run instead of starting one (for tests and diagnostics).
  int joined_count() const { return joined_count_; }

 private:
  struct Run {
    Run(boost::asio::any_io_executor executor, std::int64_t era_of_run)
        : era(era_of_run), finished(std::move(executor), boost::asio::steady_timer::time_point::max()) {}
    std::int64_t era;
    std::optional<Result<T>> result;
    boost::asio::steady_timer finished;
  };
  std::shared_ptr<Run> running_;
  int joined_count_ = 0;
};

}  // namespace veltrin::sync
