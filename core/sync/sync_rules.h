// The sync engine's decisions that need no store and no network: when the backfill is still owed,
// how far the sweep may delete, how long the background loop rests after a failure, and which
// failures it outlives. The engine's coroutines only carry these out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/sync/label_set.h"

namespace veltrin::sync {

// Whether the backfill still has work: a cursor to continue from, a listing that never reached
// its end, or a walk made by an older backfill.
bool backfill_needed(std::string_view cursor, std::string_view complete, std::string_view version);

// The most stored messages the sweep may delete: max(50, ⌊20 % of stored⌋). A listing that lost
// more than that is taken as partial and must not empty the mirror.
std::int64_t sweep_tolerance(std::int64_t stored);
// The log line of a refused sweep, or nothing when `absent` is within the tolerance.
std::optional<std::string> sweep_refusal(std::int64_t absent, std::int64_t stored);

// The line written under `sync:era` when a run outlives the mailbox it began in.
std::string era_dropped_line(std::int64_t began_in, std::int64_t current);

// The background loop's pause after `consecutive` failures in a row (0 for the first):
// min(60, 2^consecutive) seconds.
std::chrono::milliseconds background_retry_pause(int consecutive);

// Failures the background loop waits out and tries again: no answer at all (the network), a
// server error (500 and above), a rate-limit answer and a failure of this machine (the store).
// An answer that cannot be read, a refusal or an account change ends the loop.
bool is_retryable_background_failure(const Error& error);

// Whether two label lists hold the same labels, in any order.
bool same_labels(LabelList a, LabelList b);

// `1234567` → "1,234,567".
std::string with_thousands_separators(std::int64_t number);

}  // namespace veltrin::sync
