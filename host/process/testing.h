// Test helpers for code that starts children: run a coroutine to its end on a core loop, and tell
// whether a process id still names a process (a zombie counts, so an unreaped child is caught)
// or a running one.
#pragma once

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/core_loop.h"

namespace veltrin::host::testing {

template <class T>
T run_on_loop(CoreLoop& loop, Task<T> task) {
  return boost::asio::co_spawn(loop.executor(), std::move(task), boost::asio::use_future).get();
}

inline bool process_exists(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// True while `pid` is running; a zombie does not count. For grandchildren, which are reparented
// to a process that may never reap them.
inline bool process_running(long pid) {
  if (!process_exists(pid)) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_line;
  std::getline(stat_file, stat_line);
  auto state_at = stat_line.rfind(')');
  if (state_at == std::string::npos || state_at + 2 >= stat_line.size()) return false;
  char state = stat_line[state_at + 2];
  return state != 'Z' && state != 'X';
}

// The process id a test child wrote into `file`, or 0.
inline long pid_from_file(const std::filesystem::path& file) {
  std::ifstream stream(file);
  long pid = 0;
  stream >> pid;
  return pid;
}

}  // namespace veltrin::host::testing
