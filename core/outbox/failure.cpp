#include "core/outbox/failure.h"

#include <algorithm>

#include "core/google/api/request_rules.h"

namespace veltrin::outbox {

std::string_view in_flight_message(OpKind kind) {
  return kind == OpKind::kDraft ? kDraftInFlightMessage : kInFlightMessage;
}

Error local_save_failed(const Error& cause) {
  return Error(std::string(kLocalSaveFailedPrefix) + cause.message(), ErrorKind::kUnconfirmedWrite);
}

std::int64_t retry_pause_ms(int tries) {
  if (tries >= 16) return kLongestRetryPauseMs;
  return std::min<std::int64_t>((std::int64_t{1} << std::max(tries, 0)) * 1000, kLongestRetryPauseMs);
}

FailureVerdict classify_failure(OpKind kind, const Error& error, int tries) {
  FailureVerdict verdict;
  if (error.kind() == ErrorKind::kUnconfirmedWrite) {
    verdict.outcome = FailureVerdict::Outcome::kGiveUp;
    verdict.error = error.message();
    verdict.unconfirmed = true;
    return verdict;
  }
  const bool unsafe = !is_safe_to_rerun(kind);
  if (error.kind() == ErrorKind::kTimeout && unsafe) {
    verdict.outcome = FailureVerdict::Outcome::kGiveUp;
    verdict.error = std::string(in_flight_message(kind));
    verdict.unconfirmed = true;
    return verdict;
  }
  if (error.kind() == ErrorKind::kApi) {
    int status = google::is_rate_limit_answer(error) ? 429 : error.status();
    bool refused = status >= 400 && status <= 499 && status != 429;
    if (refused || tries >= kFailuresWithStatusAllowed) {
      verdict.outcome = FailureVerdict::Outcome::kGiveUp;
      verdict.error = error.message();
      return verdict;
    }
  }
  // Server errors, rate limits, network failures and time-outs of safe kinds wait and run again;
  // failures without a status (no network) have no limit.
  verdict.outcome = FailureVerdict::Outcome::kRetry;
  verdict.error = error.message();
  verdict.pause_ms = retry_pause_ms(tries);
  return verdict;
}

}  // namespace veltrin::outbox
