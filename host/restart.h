// `restart_app`: schedules a relaunch of the installed program once this process has gone, then
// asks the shell to quit with status 0.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "host/command_table.h"

namespace veltrin::host {

// `install_path` is the location found at start-up, if any; `quit` ends the process's main loop.
void register_restart_command(CommandTable& table, std::optional<std::filesystem::path> install_path,
                              std::function<void()> quit);

}  // namespace veltrin::host
