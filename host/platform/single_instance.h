// One running program per user and data folder. The first launch listens on a socket only its user
// can reach; a later launch hands its arguments (the mail links it was opened with) to the running
// one and exits. Each platform folder implements it (on Linux: a Unix socket in a folder of mode
// 0700 under $XDG_RUNTIME_DIR, the peer's user checked).
//
// Threading: `claim` on the main thread; the handler runs on the listener's own thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.h"

namespace veltrin::host {

// What one hand-over may carry at most; a longer one is cut at the limit.
inline constexpr std::size_t kHandOverLimitBytes = 1 << 20;
inline constexpr std::size_t kHandOverLimitItems = 64;

class SingleInstance {
 public:
  using OnArguments = std::function<void(std::vector<std::string> arguments)>;

  // The socket's path for a data folder: `<runtime dir>/veltrin/<hash of the folder>.sock`.
  static Result<std::filesystem::path> socket_path_for(const std::filesystem::path& data_dir);

  // Becomes the running instance at `socket` and hands every later launch's arguments to
  // `on_arguments`; or, when another instance answers there, sends it `arguments` and answers
  // nothing (the caller then exits).
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& socket,
                                                       const std::vector<std::string>& arguments,
                                                       OnArguments on_arguments);
  ~SingleInstance();  // stops listening, joins the thread, removes the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(std::filesystem::path socket, int listener, OnArguments on_arguments);
  void serve();

  std::filesystem::path socket_;
  int listener_;
  int wake_[2] = {-1, -1};
  OnArguments on_arguments_;
  std::thread thread_;
};

}  // namespace veltrin::host
