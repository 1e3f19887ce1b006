// Time limits on work that talks to Google, and the plain timed request every other call is built
// on: one HTTP request limited to 120 seconds, with no retry and no token.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/http_client.h"

namespace veltrin::google {

inline constexpr std::string_view kNoAnswer = "no answer from Google";
inline constexpr std::chrono::milliseconds kRequestTimeLimit{120'000};
// Bodies larger than this are not read (the largest Gmail resources stay far below it).
inline constexpr std::size_t kBodyLimit = 64u << 20;

// The error a caller's own cancellation ends in: "Request cancelled" (ErrorKind::kCancelled).
Error cancelled_error();

// The result type of a task given to `with_time_limit`: `Work` is called with an `HttpCancel` and
// returns `Task<R>`, where `R` can be made from an `Error`.
template <class Work>
using TimeLimitedResult = typename std::invoke_result_t<Work&, HttpCancel>::value_type;

// Runs `task(signal)` against `limit` on `clock`. When the limit passes first, `signal` is
// cancelled and the call fails at once with a time-out error (ErrorKind::kTimeout) carrying
// `message`; the task goes on by itself, and if it still delivers a result, `on_late` receives it
// (to close a response nobody will read). When the task settles first, the clock's pause is cut
// short. Cancelling the awaiting coroutine through Asio cancels `signal` as well and fails with
// "Request cancelled" (ErrorKind::kCancelled).
//
// The task may outlive this call, so it must own what it uses (capture by value).
template <class Work>
Task<TimeLimitedResult<Work>> with_time_limit(Clock& clock, Work task, std::chrono::milliseconds limit,
                                              std::string message,
                                              std::function<void(TimeLimitedResult<Work>)> on_late = {}) {
  using Outcome = TimeLimitedResult<Work>;
  auto executor = co_await boost::asio::this_coro::executor;
  struct Race {
    explicit Race(boost::asio::any_io_executor executor)
        : wake(std::move(executor), boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer wake;  // cancelled to wake the waiting call
    boost::asio::cancellation_signal stop_pause;
    std::optional<Outcome> outcome;
    bool expired = false;
    bool decided = false;
    std::function<void(Outcome)> on_late;
  };
  auto race = std::make_shared<Race>(executor);
  race->on_late = std::move(on_late);
  HttpCancel signal;

  // The pause starts first, so that it can be cut short even when the task finishes at once.
  auto pause_over = [race](std::exception_ptr cut_short) {
    if (cut_short || race->decided) return;
    race->expired = true;
    race->wake.cancel();
  };
  boost::asio::co_spawn(executor, clock.sleep(limit),
                        boost::asio::bind_cancellation_slot(race->stop_pause.slot(), std::move(pause_over)));
  auto task_over = [race](std::exception_ptr thrown, Outcome outcome) {
    if (thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& failure) {
        outcome = Outcome(Error(failure.what()));
      } catch (...) {
        outcome = Outcome(Error("the task failed"));
      }
    }
    if (race->decided) {
      if (race->on_late) race->on_late(std::move(outcome));
      return;
    }
    race->outcome.emplace(std::move(outcome));
    race->wake.cancel();
  };
  boost::asio::co_spawn(executor, task(signal), std::move(task_over));

  bool cancelled = false;
  while (!race->outcome && !race->expired) {
    boost::system::error_code ignored;
    co_await race->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none && !race->outcome && !race->expired) {
      cancelled = true;
      break;
    }
  }
  race->decided = true;
  if (race->outcome) {
    race->stop_pause.emit(boost::asio::cancellation_type::terminal);
    co_return std::move(*race->outcome);
  }
  if (cancelled) race->stop_pause.emit(boost::asio::cancellation_type::terminal);
  signal.cancel();
  if (cancelled) co_return Outcome(cancelled_error());
  co_return Outcome(Error(std::move(message), ErrorKind::kTimeout));
}

// Sends `request` through `client`, limited to 120 seconds on `clock`. On expiry the request's
// signal is cancelled, the call fails with a time-out error (ErrorKind::kTimeout) "no answer from
// Google", and a response that still arrives has its body abandoned unread.
Task<Result<HttpResponse>> timed_request(HttpClient& client, Clock& clock, HttpRequest request, HttpCancel cancel = {});

// Reads `response`'s whole body within 120 seconds ("no answer from Google", kTimeout) and `limit`.
Task<Result<std::string>> read_body_timed(HttpResponse& response, Clock& clock, std::size_t limit = kBodyLimit);

// The API error (ErrorKind::kApi) for a non-success answer: `status`, the body text kept in
// `body()`, and the message "<status>: <text>" for a text body, or for a JSON body "<reason> —
// <first 240 characters of error.message>" (reason: error.errors[0].reason, else error.status),
// or the JSON text cut to 300 characters when neither exists.
Error api_error(int status, std::string body);

}  // namespace veltrin::google
