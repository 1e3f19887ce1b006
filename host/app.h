// What the host's pieces share for the life of the process: the per-user folders, the core loop
// and pool, and the command table. The window shell or the served mode owns the main loop and sets
// `quit`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/base/core_loop.h"
#include "host/command_table.h"
#include "host/startup.h"

namespace veltrin::host {

class Bridge;

struct HostApp {
  HostFolders folders;
  std::optional<std::filesystem::path> install_path;
  CoreLoop loop;
  CommandTable table;
  // `--demo`: the mailbox is the built-in story served by the in-process Google fake. The window
  // title says so, and the controller tells the page (the top bar's "Demo mailbox" chip).
  bool demo = false;
  // Ends the main loop; the process then exits with status 0. Safe to call from any thread.
  std::function<void()> quit;
  // Called by the window shell or the served mode with its bridge, before the page can connect:
  // the application controller attaches here (its `state` event, the menu events).
  std::function<void(Bridge&)> bridge_ready;
  // Called on the main thread once the main loop has ended and before the core loop stops: the
  // controller winds its work down here, so nothing is left running when the process exits.
  std::function<void()> before_stop;
};

}  // namespace veltrin::host
