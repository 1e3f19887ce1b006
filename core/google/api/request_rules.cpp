#include "core/google/api/request_rules.h"

#include <algorithm>

#include "core/store/local_store.h"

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

RequestDecision decide_after_answer(const AnswerFacts& facts) {
  const int status = facts.status;
  const bool write = facts.mode == RequestMode::kWrite;
  if (status >= 200 && status < 300) return {facts.html ? NextStep::kPortal : NextStep::kAccept};
  if (status == 401 && facts.attempt == 0) return {NextStep::kRefreshToken};
  if (status >= 500 && write) return {NextStep::kUnconfirmedWrite};
  if (!facts.body) return {NextStep::kReadBody};
  const bool rate_limited = is_rate_limit_answer(status, *facts.body);
  const int budget = write ? 0 : facts.budget;
  if ((status >= 500 || rate_limited) && facts.attempt < budget) {
    return {NextStep::kRetry, retry_wait_ms(facts.attempt, facts.jitter), rate_limited};
  }
  return {NextStep::kFail, 0, rate_limited};
}

RequestDecision decide_after_failure(const FailureFacts& facts) {
  if (facts.mode == RequestMode::kWrite && facts.request_sent) return {NextStep::kUnconfirmedWrite};
  if (facts.final || facts.attempt >= kConnectionRetries) return {NextStep::kFail};
  return {NextStep::kRetry, connection_wait_ms(facts.attempt, facts.jitter)};
}

bool is_rate_limit_answer(const Error& error) {
  return error.kind() == ErrorKind::kApi && is_rate_limit_answer(error.status(), error.body());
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

std::int64_t page_spacing_ms(int cost, std::int64_t spent_ms, bool user_fetch_running, int multiplier,
                             std::int64_t units_per_minute) {
  if (user_fetch_running) return 0;
  const std::int64_t half_budget = std::max<std::int64_t>(1, units_per_minute / 2);
  const std::int64_t spread = (std::int64_t{cost} * 60'000 * multiplier + half_budget - 1) / half_budget;
  return std::max<std::int64_t>(0, spread - spent_ms);
}

namespace {

// Plain errors carry no body of their own; these two kinds ride in it, so an error keeps its
// type and message wherever it is passed.
constexpr std::string_view kContentMark = "veltrin:unreadable-content";
constexpr std::string_view kNetworkMark = "veltrin:no-answer";

}  // namespace

Error content_error(std::string message) {
  return Error(std::move(message), ErrorKind::kGeneral, 0, std::string(kContentMark));
}

Error network_error(std::string message) {
  return Error(std::move(message), ErrorKind::kGeneral, 0, std::string(kNetworkMark));
}

FailureKind failure_kind(const Error& error) {
  if (store::is_account_changed(error)) return FailureKind::kAccountChanged;
  switch (error.kind()) {
    case ErrorKind::kApi:
      if (is_rate_limit_answer(error)) return FailureKind::kQuota;
      return error.status() >= 500 ? FailureKind::kNetwork : FailureKind::kOther;
    case ErrorKind::kTimeout: return FailureKind::kNetwork;
    case ErrorKind::kGeneral:
      if (error.body() == kContentMark) return FailureKind::kContent;
      if (error.body() == kNetworkMark) return FailureKind::kNetwork;
      return FailureKind::kOther;
    default: return FailureKind::kOther;
  }
}

int gmail_request_cost(std::string_view method, std::string_view path) {
  const auto slash = path.find('/');
  const std::string_view head = path.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  const bool get = method == "GET";
  if (head == "profile") return 1;
  if (head == "history") return 2;
  if (head == "labels" || head == "settings") return get ? 1 : 5;
  if (head == "threads") return 10;
  if (head == "drafts") {
    if (rest == "send") return 100;
    if (method == "POST") return 10;
    if (method == "PUT") return 15;
    if (method == "DELETE") return 10;
    return 5;
  }
  if (head == "messages") {
    if (rest == "send") return 100;
    if (rest == "import" || rest == "insert") return 25;
    if (rest == "batchModify") return 50;
    if (method == "DELETE") return 10;
    return 5;
  }
  return 1;
}

RequestBudget::RequestBudget(std::int64_t units_per_minute, std::int64_t burst)
    : burst_(burst), per_minute_(std::max<std::int64_t>(1, units_per_minute - burst)), balance_(burst * kScale) {}

void RequestBudget::refill(std::int64_t now_ms) {
  if (at_ms_ >= 0 && now_ms > at_ms_) {
    balance_ = std::min(burst_ * kScale, balance_ + (now_ms - at_ms_) * per_minute_);
  }
  at_ms_ = std::max(at_ms_, now_ms);
}

std::int64_t RequestBudget::take(std::int64_t now_ms, int cost) {
  refill(now_ms);
  balance_ -= std::int64_t{cost} * kScale;
  if (balance_ >= 0) return 0;
  // The debt is repaid at `per_minute_` a millisecond; rounded up.
  return (-balance_ + per_minute_ - 1) / per_minute_;
}

}  // namespace veltrin::google
