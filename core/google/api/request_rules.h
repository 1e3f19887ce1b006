// The request wrapper's rules, without any I/O: what to do after each answer or failure (accept,
// retry after a wait, refresh the token, fail, or report a write that may have happened), how long
// to wait before another attempt, what counts as a rate-limit answer, and the per-account quota
// state that pauses Gmail requests and slows background fetching while Gmail reports rate
// limiting. `GoogleApi` carries them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/google/api/endpoints.h"

namespace veltrin::google {

inline constexpr int kNormalBudget = 5;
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
// An API error carrying such an answer.
bool is_rate_limit_answer(const Error& error);

// Reads may be repeated after server errors and rate limits. Writes that must never reach Google
// twice (sending, creating a draft, sending a draft, inserting an event) are never repeated once
// they may have been received.
enum class RequestMode { kRead, kWrite };

enum class NextStep {
  kAccept,            // a success: hand the answer over
  kPortal,            // a success in HTML: something on the network answered instead of Google
  kReadBody,          // the decision needs the answer's body; decide again once it is read
  kRefreshToken,      // Google refused the token, so nothing happened: fetch a fresh one, repeat
  kRetry,             // wait `wait_ms`, then try again
  kFail,              // give up with the failure as it stands
  kUnconfirmedWrite,  // a write that may have reached Google: report it, never repeat it
};

struct RequestDecision {
  NextStep step = NextStep::kFail;
  std::int64_t wait_ms = 0;   // for kRetry
  bool rate_limited = false;  // the answer was a rate limit, which the account's quota records
  bool operator==(const RequestDecision&) const = default;
};

struct AnswerFacts {
  int status = 0;
  int attempt = 0;             // attempts made before this one
  int budget = kNormalBudget;  // further attempts a read may make after server errors and rate limits
  RequestMode mode = RequestMode::kRead;
  bool html = false;                     // the answer's content type names HTML
  std::optional<std::string_view> body;  // absent until read
  int jitter = 0;                        // 0–300 ms added to a retry's wait
};
RequestDecision decide_after_answer(const AnswerFacts& facts);

struct FailureFacts {
  int attempt = 0;
  RequestMode mode = RequestMode::kRead;
  bool request_sent = false;  // the request left (a token fetch that failed sent nothing)
  bool final = false;         // a time-out, cancel, unconfirmed write or account change: never retried
  int jitter = 0;             // 0–150 ms added to the wait
};
// After a failure with no answer: a failed connection or a failed token fetch.
RequestDecision decide_after_failure(const FailureFacts& facts);

// --- The account's request budget

// Gmail's quota units for one request (its published costs: a message read 5, a history page 2, a
// send 100, ...). `path` is the part after `/gmail/v1/users/me/`.
int gmail_request_cost(std::string_view method, std::string_view path);

// What may go at once before the steady rate applies. The burst and a minute's refill together
// stay within the per-minute budget, so no minute, however it falls, sees more than the budget.
inline constexpr std::int64_t kRequestBurstUnits = 500;

// A token bucket over quota units, shared by every Gmail request of one account epoch. It holds
// at most `burst` units and refills at (budget − burst) per minute. Taking more than it holds puts
// it in debt; the taker waits until the debt is repaid, so concurrent takers queue in the order
// they took.
class RequestBudget {
 public:
  explicit RequestBudget(std::int64_t units_per_minute = kQuotaUnitsPerMinute, std::int64_t burst = kRequestBurstUnits);
  // Takes `cost` units at `now_ms`; answers how long the request must wait before it goes.
  std::int64_t take(std::int64_t now_ms, int cost);

 private:
  void refill(std::int64_t now_ms);

  // The balance counts units × 60,000, so a refill of `per_minute_` units a minute adds exactly
  // `per_minute_` each millisecond.
  static constexpr std::int64_t kScale = 60'000;
  std::int64_t burst_;
  std::int64_t per_minute_;  // the refill, units a minute
  std::int64_t balance_;     // below zero while in debt
  std::int64_t at_ms_ = -1;  // when the balance was last brought up to date
};

// What one account epoch has learned about Gmail's rate limiting, and its request budget.
class QuotaState {
 public:
  explicit QuotaState(std::int64_t units_per_minute = kQuotaUnitsPerMinute) : budget_(units_per_minute) {}
  void record_hit(std::int64_t now_ms);
  // How long a Gmail request starting now must wait first.
  std::int64_t pause_remaining(std::int64_t now_ms) const;
  // 1 without a hit in the last ten minutes, else 2, 4 or 8.
  int slowdown_multiplier(std::int64_t now_ms) const;

  int count() const { return count_; }
  // Every Gmail request of the epoch takes its cost from it before it goes.
  RequestBudget& budget() { return budget_; }

 private:
  int count_ = 0;
  std::int64_t last_ = 0;  // meaningful once count_ > 0
  std::int64_t until_ = 0;
  RequestBudget budget_;
};

// Milliseconds before the next background page: a page of `cost` quota units is spread over
// cost ÷ (half the budget) minutes — cost ÷ 3000 for Google's 6000 — times `multiplier`, less what
// it already took; rounded up to whole milliseconds.
std::int64_t page_spacing_ms(int cost, std::int64_t spent_ms, bool user_fetch_running, int multiplier,
                             std::int64_t units_per_minute = kQuotaUnitsPerMinute);

// --- What a failure means for work that may try again later

enum class FailureKind {
  kNetwork,         // no usable answer: the connection failed, a time limit passed, a server error
  kQuota,           // a rate-limit answer
  kContent,         // an answer came but what it holds can never be read: another try reads the same
  kAccountChanged,  // the account the work started for is no longer the bound one
  kOther,           // any other refusal, a cancel, a failure of this machine (the store, a token)
};
FailureKind failure_kind(const Error& error);
// A failure of kind content: an answer, or a resource in it, that cannot be read.
Error content_error(std::string message);
// A failure of kind network: a connection that failed, passed on by the request wrapper.
Error network_error(std::string message);

}  // namespace veltrin::google
