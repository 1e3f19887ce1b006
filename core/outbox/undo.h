// Taking a change back while the toast that announced it is still up. An op that has not run yet
// is simply cancelled; a label change that already reached Gmail is answered with its inverse op; a
// send that already went cannot be taken back and says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/bulk_steps.h"
#include "core/outbox/outbox.h"

namespace veltrin::outbox {

inline constexpr std::string_view kUnsentMessage = "Unsent — the draft is back";
inline constexpr std::string_view kTooLateSentMessage = "Too late — already sent";
inline constexpr std::string_view kTooLateBulkSendMessage = "Too late — it already went out";
inline constexpr std::string_view kNothingToUndoMessage = "Nothing to undo";
inline constexpr std::string_view kUndoneMessage = "Undone";

// A step of a bulk change as it was queued: the op id it got (none for a step without an op).
struct QueuedStep {
  BulkStep step;
  std::optional<std::int64_t> op_id;
};

struct UndoOutcome {
  std::string text;        // the toast
  bool cancelled = false;  // for a send: the message did not go, so its text goes back to the box
  std::vector<std::int64_t> inverse_op_ids;
};

// Undoes a delayed send. When it is cancelled in time its placeholder row goes and its thread is
// rebuilt; putting the text back into the box is the caller's.
Task<Result<UndoOutcome>> undoSend(Outbox& outbox, std::int64_t op_id, std::optional<std::string> local_id,
                                   std::optional<std::string> thread_id);

// Undoes a bulk change. `delayed` marks a change that waited before running (a bulk send): once its
// ops have run, nothing is taken back.
Task<Result<UndoOutcome>> undoBulk(Outbox& outbox, std::vector<QueuedStep> steps, bool delayed = false);

// "Undone" for one op, "Undone · <n> threads" for more.
std::string undone_text(int ops_involved);

}  // namespace veltrin::outbox
