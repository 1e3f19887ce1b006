// Host start-up: the per-user folders, the set-up step's file-system work (lock-down, scratch
// folders, the cookie file) and the install location used by the relaunch.
//
// Every file-system step here ignores its errors: start-up never stops for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltrin::host {

inline constexpr const char* kBundleIdentifier = "com.orv.veltrin";

struct HostFolders {
  std::filesystem::path data;   // stores, scratch folders, attcache
  std::filesystem::path cache;  // only `.cookies`, deleted at start-up
  std::filesystem::path logs;   // veltrin.log
};

// The XDG folders named by the bundle identifier, or three folders under `data_dir` when given.
// Reads XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and HOME. Creates nothing.
HostFolders resolve_host_folders(const std::optional<std::filesystem::path>& data_dir);

// Mode 0700 on the data folder, 0600 on the main store file and its -wal/-shm files that exist.
void lock_down(const std::filesystem::path& data_folder);

// Removes the scratch folders `open`, `read`, `cli` and the cache folder's `.cookies`.
void clear_scratch(const HostFolders& folders);

// The set-up step's file-system part, in order: lock-down, scratch folders, cookie file.
void prepare_folders(const HostFolders& folders);

// Where the program is installed: the AppImage file when `appimage` (the APPIMAGE variable) is
// set, otherwise the executable itself. Nothing when the executable's path cannot be read.
std::optional<std::filesystem::path> install_location(const std::optional<std::filesystem::path>& executable,
                                                      const char* appimage);
std::optional<std::filesystem::path> current_executable();

// Quotes `text` for the shell inside single quotes: every ' becomes '\''.
std::string shell_quote_single(const std::string& text);

// The script that waits for process `pid` to end and then starts the program again.
std::string relaunch_script(long pid, const std::filesystem::path& install_path);

}  // namespace veltrin::host
