/*
 * Registers restart_app. Its handler works out where the app is installed, spawns a detached
 * /bin/sh running the relaunch script built from this process id and that location, and then calls
 * quit.
 */
#include "host/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/startup.h"

extern char** environ;

namespace veltrin::host {
namespace {

Result<void> start_detached_shell(const std::string& script) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so the script outlives this process and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string shell = "/bin/sh", flag = "-c", body = script;
  // posix_spawn takes non-const char pointers, so the arguments live in local strings that outlast
  // the call.
  char* argv[] = {shell.data(), flag.data(), body.data(), nullptr};
  pid_t child = 0;
  int status = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself rather than setting errno.
  if (status != 0) return Error("could not schedule the relaunch: " + std::string(std::strerror(status)));
  return {};
}

}  // namespace

void register_restart_command(CommandTable& table, std::optional<std::filesystem::path> install_path,
                              std::function<void()> quit) {
  auto handler = [install_path, quit](Json) -> Task<Result<Json>> {
    // The location found at start-up wins. Otherwise it is worked out now from the running
    // executable and the APPIMAGE variable, which may be unset.
    auto location = install_path ? install_path : install_location(current_executable(), std::getenv("APPIMAGE"));
    if (!location) co_return Error("cannot tell where this app is installed");
    VELTRIN_CO_TRY(start_detached_shell(relaunch_script(::getpid(), *location)));
    // quit comes after the spawn, so the script is already running when the main loop is asked to
    // end.
    quit();
    co_return Json(nullptr);
  };
  table.register_handler("restart_app", AsyncHandler(handler));
}

}  // namespace veltrin::host
