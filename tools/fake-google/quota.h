// Gmail's per-user quota: a budget of units per minute, each method costing a fixed number of
// units. Past the budget the fake answers 429 rateLimitExceeded until the next minute begins.
#pragma once

#include <cstdint>

namespace veltrin::fake_google {

class QuotaWindow {
 public:
  // Charges `cost` units at `now_ms`; false when the minute's budget would be exceeded (nothing is
  // charged then). A budget of 0 means unlimited.
  bool charge(std::int64_t now_ms, std::int64_t cost, std::int64_t budget_per_minute) {
    if (budget_per_minute <= 0 || cost <= 0) return true;
    std::int64_t minute = now_ms / 60000;
    if (minute != minute_) {
      minute_ = minute;
      used_ = 0;
    }
    if (used_ + cost > budget_per_minute) return false;
    used_ += cost;
    return true;
  }
  std::int64_t used() const { return used_; }

 private:
  std::int64_t minute_ = -1;
  std::int64_t used_ = 0;
};

}  // namespace veltrin::fake_google
