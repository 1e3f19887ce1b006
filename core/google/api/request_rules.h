// The request wrapper's rules, without any I/O: how long to wait before another attempt, what
// counts as a rate-limit answer, and the per-account quota state that pauses Gmail requests and
// slows background fetching while Gmail reports rate limiting. `GoogleApi` carries them out.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin::google {

inline constexpr std::int64_t kQuotaPauseMs = 60'000;
inline constexpr std::int64_t kQuotaMemoryMs = 10 * 60'000;
inline constexpr int kMaxQuotaCount = 3;
inline constexpr std::int64_t kLongestRetryWaitMs = 30'000;
// Failed connections (and failed token fetches) are tried again this many times.
inline constexpr int kConnectionRetries = 2;

// Before attempt `attempt` + 1 after a server error or a rate limit: 2^attempt × 500 ms plus
// `jitter` (0–300), at most 30 s.
std::int64_t retry_wait_ms(int attempt, int jitter);
// Before attempt `attempt` + 1 after a failed connection: 300 × (attempt + 1) ms plus `jitter`
// (0–150).
std::int64_t connection_wait_ms(int attempt, int jitter);

// A 429, or a 403 whose body names one of Gmail's rate-limit reasons.
bool is_rate_limit_answer(int status, std::string_view body);

// What one account epoch has learned about Gmail's rate limiting.
class QuotaState {
 public:
  void record_hit(std::int64_t now_ms);
  // How long a Gmail request starting now must wait first.
  std::int64_t pause_remaining(std::int64_t now_ms) const;
  // 1 without a hit in the last ten minutes, else 2, 4 or 8.
  int slowdown_multiplier(std::int64_t now_ms) const;

  int count() const { return count_; }

 private:
  int count_ = 0;
  std::int64_t last_ = 0;  // meaningful once count_ > 0
  std::int64_t until_ = 0;
};

// Milliseconds before the next background page: a page of `cost` quota units is spread over
// cost ÷ 3000 minutes (half of a 6000-unit minute) times `multiplier`, less what it already took.
std::int64_t page_spacing_ms(int cost, std::int64_t spent_ms, bool user_fetch_running, int multiplier);

}  // namespace veltrin::google
