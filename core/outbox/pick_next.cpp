#include "core/outbox/pick_next.h"

#include <set>

namespace veltrin::outbox {

std::optional<std::int64_t> pickNext(std::span<const PendingOp> pending, std::int64_t now) {
  std::set<std::string> met;
  for (const PendingOp& op : pending) {
    bool has_thread = op.thread_id && !op.thread_id->empty();
    bool held_back = has_thread && met.contains(*op.thread_id);
    if (op.not_before <= now && !held_back) return op.id;
    if (has_thread) met.insert(*op.thread_id);
  }
  return std::nullopt;
}

}  // namespace veltrin::outbox
