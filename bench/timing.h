// The clocks the benchmarks read, in seconds.
#pragma once

#include <time.h>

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

}  // namespace veltrin::bench
