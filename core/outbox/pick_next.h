// Choosing the next op to run. Ops of one conversation run strictly in order: an op that is still
// waiting (for its undo window or a retry back-off) holds back the later ops of its own thread and
// nothing else. Ops without a thread never hold anything back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrin::outbox {

struct PendingOp {
  std::int64_t id = 0;
  std::int64_t not_before = 0;
  std::optional<std::string> thread_id;
};

// REQUIRES: `pending` holds the `pending` ops in ascending `id` order.
// Answers the id of the first op that is due at `now` and whose thread no earlier op has met.
std::optional<std::int64_t> pickNext(std::span<const PendingOp> pending, std::int64_t now);

}  // namespace veltrin::outbox
