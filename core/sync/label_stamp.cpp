#include "core/sync/label_stamp.h"

#include <algorithm>

namespace veltrin::sync {

std::int64_t LabelStamp::next() {
  previous_ = std::max(clock_.now_ms(), previous_ + 1);
  return previous_;
}

}  // namespace veltrin::sync
