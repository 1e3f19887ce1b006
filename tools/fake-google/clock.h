// The fake's notion of "now". Tests freeze it and move it by hand, so token expiry, quota minutes,
// newer_than: queries and history age can be exercised without sleeping. Unfrozen, it follows the
// system clock plus an offset. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace veltrin::fake_google {

class Clock {
 public:
  std::int64_t now_ms() const {
    if (frozen_.load()) return frozen_at_.load();
    auto system =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return system + offset_.load();
  }
  // Stops the clock at `epoch_ms`.
  void freeze_at(std::int64_t epoch_ms) {
    frozen_at_ = epoch_ms;
    frozen_ = true;
  }
  void advance(std::int64_t milliseconds) {
    if (frozen_.load()) {
      frozen_at_ += milliseconds;
    } else {
      offset_ += milliseconds;
    }
  }

 private:
  std::atomic<bool> frozen_{false};
  std::atomic<std::int64_t> frozen_at_{0};
  std::atomic<std::int64_t> offset_{0};
};

// `epoch_ms` in UTC, formatted by strftime's `pattern`.
inline std::string format_utc(std::int64_t epoch_ms, const char* pattern) {
  std::time_t seconds = epoch_ms / 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return std::string(text, length);
}

}  // namespace veltrin::fake_google
