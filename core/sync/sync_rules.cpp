#include "core/sync/sync_rules.h"

#include <algorithm>

#include "core/google/api/request_rules.h"

namespace veltrin::sync {

bool backfill_needed(std::string_view cursor, std::string_view complete, std::string_view version) {
  return !cursor.empty() || complete.empty() || version != "2";
}

std::int64_t sweep_tolerance(std::int64_t stored) {
  return std::max<std::int64_t>(50, stored * 20 / 100);
}

std::optional<std::string> sweep_refusal(std::int64_t absent, std::int64_t stored) {
  if (absent <= sweep_tolerance(stored)) return std::nullopt;
  return "sweep refused: " + std::to_string(absent) + " of " + std::to_string(stored) +
         " stored ids absent from the listing";
}

std::string era_dropped_line(std::int64_t began_in, std::int64_t current) {
  return "a run that began in mailbox " + std::to_string(began_in) + " was asked to write into " +
         std::to_string(current) + " — dropped";
}

std::chrono::milliseconds background_retry_pause(int consecutive) {
  // 2^6 already passes the cap; stopping there keeps the shift in range for any count.
  const int exponent = std::clamp(consecutive, 0, 6);
  return std::chrono::milliseconds(std::min<std::int64_t>(60, std::int64_t{1} << exponent) * 1000);
}

bool is_retryable_background_failure(const Error& error) {
  switch (google::failure_kind(error)) {
    case google::FailureKind::kNetwork:
    case google::FailureKind::kQuota: return true;
    case google::FailureKind::kContent:
    case google::FailureKind::kAccountChanged: return false;
    case google::FailureKind::kOther:
      // The store's own failures and a failed token fetch are plain errors; retrying them later
      // is harmless. A refusal, a cancel or an unconfirmed write is not mended by waiting.
      return error.kind() == ErrorKind::kGeneral;
  }
  return false;
}

bool same_labels(LabelList a, LabelList b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

std::string with_thousands_separators(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  std::string out;
  for (std::size_t index = 0; index < digits.size(); ++index) {
    if (index > 0 && (digits.size() - index) % 3 == 0) out += ',';
    out += digits[index];
  }
  return number < 0 ? "-" + out : out;
}

}  // namespace veltrin::sync
