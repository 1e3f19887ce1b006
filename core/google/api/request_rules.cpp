#include "core/google/api/request_rules.h"

#include <algorithm>

namespace veltrin::google {

std::int64_t retry_wait_ms(int attempt, int jitter) {
  // Past 2^6 the cap applies anyway; keeping the shift small keeps it defined for any attempt.
  const std::int64_t doubled = std::int64_t{500} << std::min(attempt, 16);
  return std::min<std::int64_t>(doubled + jitter, kLongestRetryWaitMs);
}

std::int64_t connection_wait_ms(int attempt, int jitter) {
  return 300 * (std::int64_t{attempt} + 1) + jitter;
}

bool is_rate_limit_answer(int status, std::string_view body) {
  if (status == 429) return true;
  return status == 403 && (body.find("rateLimitExceeded") != std::string_view::npos ||
                           body.find("userRateLimitExceeded") != std::string_view::npos);
}

void QuotaState::record_hit(std::int64_t now_ms) {
  const bool recent = count_ > 0 && now_ms - last_ <= kQuotaMemoryMs;
  count_ = recent ? std::min(count_ + 1, kMaxQuotaCount) : 1;
  last_ = now_ms;
  until_ = std::max(until_, now_ms + kQuotaPauseMs);
}

std::int64_t QuotaState::pause_remaining(std::int64_t now_ms) const {
  return std::max<std::int64_t>(0, until_ - now_ms);
}

int QuotaState::slowdown_multiplier(std::int64_t now_ms) const {
  if (count_ == 0 || now_ms - last_ > kQuotaMemoryMs) return 1;
  return 1 << count_;
}

std::int64_t page_spacing_ms(int cost, std::int64_t spent_ms, bool user_fetch_running, int multiplier) {
  if (user_fetch_running) return 0;
  // cost ÷ 3000 minutes is cost × 20 ms: whole milliseconds already, so no rounding is needed.
  const std::int64_t spacing = std::int64_t{cost} * 20 * multiplier - spent_ms;
  return std::max<std::int64_t>(0, spacing);
}

}  // namespace veltrin::google
