// Running an outside program as a child process: an explicit argument vector (never a shell), a
// working directory, additions to the inherited environment, standard input written from its own
// task, standard output and standard error collected, and time limits.
//
// The child leads its own process group. Whenever the host stops waiting for it (a time limit
// expires, the output cap is reached, or the awaiting call is cancelled or destroyed) the whole
// group is killed with SIGKILL and the child is reaped before control returns, so no child outlives
// the call that started it.
//
// Threading: `run_child` is a coroutine; it runs on the executor of whoever awaits it (the core
// loop) and never blocks it: pipes are non-blocking asio descriptors and the exit is watched
// through a process file descriptor. The first call makes the process ignore SIGPIPE, so that
// writing to a child that closed its input fails with an error instead of ending the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/core_loop.h"

namespace veltrin::host {

struct ChildRequest {
  std::filesystem::path program;       // an absolute path: nothing is searched here
  std::vector<std::string> arguments;  // without the program name, which becomes argv[0]
  std::optional<std::filesystem::path> working_directory;
  std::vector<std::pair<std::string, std::string>> environment;  // set or replaced in the child
  std::optional<std::string> standard_input;                     // none: the null device
  // Time for the child to close its standard output (and, without `exit_limit`, to exit).
  std::optional<std::chrono::milliseconds> time_limit;
  // When set: the further time allowed for the child to exit once its standard output closed.
  std::optional<std::chrono::milliseconds> exit_limit;
  // Standard output beyond this many bytes ends the run (`kOutputCapped`) and kills the child.
  std::size_t output_cap = std::numeric_limits<std::size_t>::max();
  // Standard error beyond this many bytes is read and dropped, so the child never blocks on it.
  std::size_t error_cap = std::numeric_limits<std::size_t>::max();
};

enum class ChildEnd {
  kExited,        // the child exited (successfully or not) and its output was read to the end
  kStartFailed,   // it could not be started; `failure` holds the operating system's text
  kFailed,        // reading its output or waiting for it failed; `failure` holds the text
  kTimedOut,      // `time_limit` expired; the child was killed
  kWouldNotExit,  // it closed its output but did not exit within `exit_limit`; it was killed
  kOutputCapped,  // it wrote more than `output_cap` bytes; `standard_output` holds the first
                  // `output_cap` bytes and the child was killed
};

struct ChildResult {
  ChildEnd end = ChildEnd::kFailed;
  std::string failure;
  bool success = false;  // exited with status 0
  int exit_code = -1;    // -1 when it ended by a signal
  std::string standard_output;
  std::string standard_error;
};

Task<ChildResult> run_child(ChildRequest request);

}  // namespace veltrin::host
