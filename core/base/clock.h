// Time as the core sees it: wall-clock milliseconds and a pause. Everything that waits or stamps a
// time takes a `Clock&`, so tests can run hours of back-off, quota pauses and time limits on a fake
// clock without sleeping.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/base/core_loop.h"

namespace veltrin {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() = 0;  // epoch milliseconds
  // Suspends the calling coroutine for `duration`. A pause may be cut short by Asio cancellation
  // (for example when it loses a race against other work); it then throws like a cancelled timer.
  virtual Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// Wall-clock time and an Asio timer on the awaiting coroutine's executor.
class SystemClock : public Clock {
 public:
  std::int64_t now_ms() override;
  Task<void> sleep(std::chrono::milliseconds duration) override;
};

}  // namespace veltrin
