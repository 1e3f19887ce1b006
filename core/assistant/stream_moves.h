// The user's own placements: moving a thread to a stream by hand (which locks it there) and muting
// a sender. Each is built as bulk steps for the controller's bulk change: the local effect, the op
// for Google when there is one, and the statements that take it back, with the notice the toast
// shows. Nothing is written until the controller runs the steps.
//
// Threading: core loop only (the steps are read from the store of the scope given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/outbox/bulk_steps.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {

struct StreamChange {
  std::vector<outbox::BulkStep> steps;
  std::string notice;  // the toast text
};

// Sets the thread's stream to `stream` and locks it there; a thread out of the inbox (not in the
// bin, with a label) is put back with a labels op. Undo restores the stream, the reason and the
// stored verdict, unlocks the thread and reverses the op.
// Notice: "Moved to <stream>" or "Moved to <stream> · back in the inbox".
Task<Result<StreamChange>> moveToStream(store::AccountScope& scope, std::string threadId, int stream);

// Mutes the sender of the open thread: adds the address to `muted`, files every inbox thread from
// it under "Cold" and archives the open thread. Undo restores those threads and forgets the mute
// (unless the address was muted before). Notice: "Muted <name or address>".
Task<Result<StreamChange>> muteSender(store::AccountScope& scope, std::string threadId, std::int64_t now_ms);

}  // namespace veltrin::assistant
