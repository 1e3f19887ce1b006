// The busy rule every local-store write goes through. A failure is "busy" when SQLite reports the
// database or a table as locked; such a write is tried again after a doubling pause, so a
// competing writer (another process, a checkpoint) delays a write instead of failing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::store {

inline constexpr int kDefaultAttempts = 5;
// Calendar sync and update checks write their keys with more patience.
inline constexpr int kPatientAttempts = 8;

bool is_busy_error(std::string_view message);

// The pause after failed attempt `attempt` (1-based): 100 ms doubled each time, at most 4000 ms.
std::chrono::milliseconds busy_backoff(int attempt);

// The store keeps its own names for the core's clock.
using StoreClock = Clock;
using SystemStoreClock = SystemClock;

// Runs `attempt_once` up to `attempts` times while it fails busy, pausing on `clock` in between.
// `before_attempt` runs before each attempt and may stop the loop with its own error. An attempt
// answers `Result<T>` at once, or a `Task<Result<T>>` when it runs elsewhere (the store writer).
template <class T, class Attempt>
Task<Result<T>> with_busy_retry(StoreClock& clock, int attempts, std::function<Result<void>()> before_attempt,
                                Attempt attempt_once) {
  for (int attempt = 1;; ++attempt) {
    if (before_attempt) {
      auto allowed = before_attempt();
      if (!allowed.ok()) co_return std::move(allowed).error();
    }
    Result<T> result = Error("not tried");
    if constexpr (std::is_same_v<std::invoke_result_t<Attempt&>, Task<Result<T>>>) {
      auto attempted = attempt_once();
      result = co_await std::move(attempted);
    } else {
      result = attempt_once();
    }
    if (result.ok() || attempt >= attempts || !is_busy_error(result.error().message())) co_return result;
    co_await clock.sleep(busy_backoff(attempt));
  }
}

}  // namespace veltrin::store
