// Carrying one op out at Google. The drain owns exactly one executor and hands it each op it has
// claimed; the executor's answer (done, or an error with its kind and status) is all the drain needs
// to decide between deleting the op, retrying it and giving it up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/op.h"
#include "core/store/local_store.h"

namespace veltrin::outbox {

class OpExecutor {
 public:
  virtual ~OpExecutor() = default;
  // Runs `op` (row `op_id`) and writes its local results through `scope`. A local write that fails
  // after Google accepted the change must come back as `local_save_failed`, so it is not repeated.
  virtual Task<Result<void>> execute(store::AccountScope& scope, std::int64_t op_id, const Op& op) = 0;
  // Why this executor can never carry `op` out (a kind whose service this build lacks), or
  // nothing. Such an op is given up at once instead of being retried for ever.
  virtual std::optional<std::string> cannot_run(const Op&) const { return std::nullopt; }
};

}  // namespace veltrin::outbox
