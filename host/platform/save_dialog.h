// The save dialog: where the user wants an attachment written. On Linux with a window it is the GTK
// file chooser, shown on the GTK main thread by the runner the window shell installs; a program
// without a window (served mode, no display) has nobody at the desktop to ask, and answers the
// download folder with the suggested name instead (the download's own naming never replaces a file
// that is there).
//
// Threading: `ask_save_path` is a coroutine on the core loop; while the dialog is up one pool
// thread waits for its answer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::host {

// Shows the dialog (suggested name, starting folder) and calls `done` once with the chosen path,
// or nothing when the user cancelled. Called from any thread; the runner moves to its own.
using SaveDialogRunner = std::function<void(std::string name, std::filesystem::path folder,
                                            std::function<void(std::optional<std::string>)> done)>;

// Installs (or, with an empty runner, removes) the desktop's dialog.
void install_save_dialog_runner(SaveDialogRunner runner);
bool has_save_dialog_runner();

// The chosen path, nothing when cancelled. `folder` is where the dialog starts and where the
// fall-back puts the file; `name` is cut to its last path component first.
Task<Result<std::optional<std::string>>> ask_save_path(boost::asio::thread_pool& pool, std::string name,
                                                       std::filesystem::path folder);

}  // namespace veltrin::host
