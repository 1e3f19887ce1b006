// Random whole numbers for jitter (retry pauses and the like), as an injectable function so tests
// can fix them. Not for secrets: those come from OpenSSL.
#pragma once

#include <functional>
#include <memory>
#include <random>

namespace veltrin {

// A number in [0, n) (0 when n ≤ 1).
using RandomBelow = std::function<int(int)>;

inline RandomBelow system_random_below() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine](int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(*engine); };
}

}  // namespace veltrin
