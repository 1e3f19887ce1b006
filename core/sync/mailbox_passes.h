// The passes the controller runs before every list load: waking snoozed threads whose time has
// come or that someone answered, dropping snoozes of threads that went to the trash or spam, and
// archiving muted conversations that came back into the inbox. They only queue label ops; the
// outbox applies and carries them.
//
// Threading: core loop only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"
#include "core/sync/label_set.h"

namespace veltrin::sync {

// The label the user sees on snoozed threads, looked up by name among the account's labels.
inline constexpr std::string_view kSnoozedLabelName = "Snoozed";

// Queues a `labels` op for a thread (the controller hands in the outbox's `enqueue`).
using QueueLabelsOp = std::function<Task<Result<void>>(std::string thread_id, LabelList add, LabelList remove)>;

// Decides each snoozed thread that has a row and answers the threads woken, in `snoozed` order.
// The user's own address is kv `my_address`.
Task<Result<std::vector<std::string>>> snoozeWakeUpPass(store::Store& store, Clock& clock, QueueLabelsOp queue);

// Archives every muted thread that is back in the inbox and has no label op pending, running or
// failed.
Task<Result<void>> mutedThreadPass(store::Store& store, QueueLabelsOp queue);

// What the wake-up pass does with one snooze.
enum class SnoozeDecision { kWait, kWake, kDrop };

struct SnoozeFacts {
  std::int64_t until_ts = 0;
  std::optional<std::int64_t> set_ts;
  std::int64_t last_ts = 0;
  bool newest_from_me = false;
  bool gone = false;  // in the trash or in spam
};

SnoozeDecision decide_snooze(const SnoozeFacts& facts, std::int64_t now_ms);

}  // namespace veltrin::sync
