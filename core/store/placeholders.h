// SQL parameter lists for statements whose number of values is known only when they run.
#pragma once

#include <cstddef>
#include <string>

namespace veltrin::store {

// The parameter list "$first, $first+1, …" of `count` parameters, for an `IN (…)` or `VALUES (…)`.
std::string placeholders(std::size_t first, std::size_t count);

}  // namespace veltrin::store
