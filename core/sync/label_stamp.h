// The label stamp orders label writes: every write of a message's `labels` carries one, and a
// write with an older stamp never replaces a newer one. Stamps strictly increase within a process
// even when the wall clock stands still or goes back.
#pragma once

#include <cstdint>

#include "core/base/clock.h"

namespace veltrin::sync {

class LabelStamp {
 public:
  explicit LabelStamp(Clock& clock) : clock_(clock) {}
  // max(now, previous + 1).
  std::int64_t next();

 private:
  Clock& clock_;
  std::int64_t previous_ = 0;
};

}  // namespace veltrin::sync
