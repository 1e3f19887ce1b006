/*
 * Keeps one process-wide dialog runner behind a mutex and turns its callback answer into a
 * coroutine result. `ask_save_path` copies the runner out under the lock. Without a runner it
 * answers the folder joined with the cleaned name at once. Otherwise it calls the runner and parks
 * one pool thread on a promise until `done` fires.
 */
#include "host/platform/save_dialog.h"

#include <future>
#include <memory>
#include <mutex>

namespace veltrin::host {
namespace {

std::mutex runner_mutex;
SaveDialogRunner& installed_runner() {
  static SaveDialogRunner runner;
  return runner;
}

SaveDialogRunner current_runner() {
  std::lock_guard lock(runner_mutex);
  return installed_runner();
}

// The suggestion without any folder part or control character; "download" when nothing is left.
std::string suggested_name(const std::string& name) {
  // The cut starts after the last slash or backslash: "a/b\\c.pdf" gives "c.pdf", while "dir/"
  // leaves nothing and ends as "download".
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  std::string clean;
  for (char c : base) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  }
  if (clean.empty() || clean == "." || clean == "..") clean = "download";
  return clean;
}

}  // namespace

void install_save_dialog_runner(SaveDialogRunner runner) {
  std::lock_guard lock(runner_mutex);
  installed_runner() = std::move(runner);
}

bool has_save_dialog_runner() {
  std::lock_guard lock(runner_mutex);
  return static_cast<bool>(installed_runner());
}

Task<Result<std::optional<std::string>>> ask_save_path(boost::asio::thread_pool& pool, std::string name,
                                                       std::filesystem::path folder) {
  const std::string suggestion = suggested_name(name);
  // Copying under the lock means a concurrent install cannot change the runner while this call
  // uses it.
  auto runner = current_runner();
  if (!runner) co_return std::optional<std::string>((folder / suggestion).string());
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  // The promise is shared with the callback so it outlives this frame; `done` must be called once,
  // as a second set_value throws.
  runner(suggestion, folder, [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  auto wait = [&future] { return future.get(); };
  auto waited = co_await offload(pool, std::move(wait));
  co_return Result<std::optional<std::string>>(std::move(waited));
}

}  // namespace veltrin::host
