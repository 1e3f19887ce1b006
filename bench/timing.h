// The clocks the benchmarks read, in seconds.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace veltrin::bench {

inline double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double wall_seconds() {
  return seconds_of(CLOCK_MONOTONIC);
}
// CPU time of the whole process, user and system.
inline double cpu_seconds() {
  return seconds_of(CLOCK_PROCESS_CPUTIME_ID);
}
// CPU time of the calling thread.
inline double thread_cpu_seconds() {
  return seconds_of(CLOCK_THREAD_CPUTIME_ID);
}

// The value at `fraction` (0.95 for p95) of the sorted values, nearest rank.
inline double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace veltrin::bench
