// What the drain does with an op that failed: give it up now, or put it back to run again after a
// pause. The rule protects two things at once: a write that may already have reached Google is
// never repeated, and a broken network costs at most one request per pause instead of a storm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/outbox/op.h"

namespace veltrin::outbox {

inline constexpr std::string_view kInFlightMessage =
    "the app stopped while this was in flight, so it was not repeated — check Sent";
inline constexpr std::string_view kDraftInFlightMessage =
    "the app stopped while this draft was saving, so Gmail may not have it — it is still here, and typing pushes "
    "it again";
inline constexpr std::string_view kLocalSaveFailedPrefix =
    "Google accepted this, but saving its result locally failed — it was not repeated: ";
// An API error with a status is given up on its sixth failure.
inline constexpr int kFailuresWithStatusAllowed = 6;
inline constexpr std::int64_t kLongestRetryPauseMs = 60'000;

// The time-out message of an unsafe kind: what the user is told when such an op timed out or was
// left running by a process that stopped.
std::string_view in_flight_message(OpKind kind);

// An unconfirmed-write error for a local write that failed after Google accepted the change.
Error local_save_failed(const Error& cause);

// The pause before try `tries` + 1: 2, 4, 8, 16, 32, then 60 seconds.
std::int64_t retry_pause_ms(int tries);

struct FailureVerdict {
  enum class Outcome { kGiveUp, kRetry };
  Outcome outcome = Outcome::kRetry;
  std::string error;          // the text stored in `ops.error`
  bool unconfirmed = false;   // the write may have reached Google; nothing of the user's is put back
  std::int64_t pause_ms = 0;  // for kRetry: how long until the op may run again
};

// REQUIRES: `tries` counts this failure (the stored `tries` + 1).
FailureVerdict classify_failure(OpKind kind, const Error& error, int tries);

}  // namespace veltrin::outbox
