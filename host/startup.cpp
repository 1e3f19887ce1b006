/*
 * Resolves the per-user data, cache and log folders, either under one given directory or from the
 * XDG variables with HOME fallbacks, and prepares them at start-up. prepare_folders tightens
 * permissions first and then deletes the scratch folders and the cookie file; every file-system
 * call takes an error_code, so failures pass silently. For a relaunch, install_location prefers
 * the AppImage path over the executable, and relaunch_script builds a shell loop that waits on the
 * old process and then execs that path.
 */
#include "host/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace veltrin::host {
namespace {

std::filesystem::path xdg_folder(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  // An XDG value counts only when it is absolute. An unset, empty or relative value falls back to
  // HOME plus the default, so XDG_CACHE_HOME=cache gives $HOME/.cache.
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  // With HOME unset, the fallback is rooted at /, giving for example /.local/share.
  return std::filesystem::path(home != nullptr ? home : "/") / fallback_under_home;
}

}  // namespace

HostFolders resolve_host_folders(const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) {
    return {*data_dir / "data", *data_dir / "cache", *data_dir / "logs"};
  }
  return {xdg_folder("XDG_DATA_HOME", ".local/share") / kBundleIdentifier,
          xdg_folder("XDG_CACHE_HOME", ".cache") / kBundleIdentifier,
          xdg_folder("XDG_STATE_HOME", ".local/state") / kBundleIdentifier};
}

void lock_down(const std::filesystem::path& data_folder) {
  using std::filesystem::perms;
  std::error_code ignored;
  // A missing data folder returns at once, so lock-down never creates it.
  if (!std::filesystem::is_directory(data_folder, ignored)) return;
  std::filesystem::permissions(data_folder, perms::owner_all, ignored);
  for (const char* name : {"veltrin.db", "veltrin.db-wal", "veltrin.db-shm"}) {
    auto file = data_folder / name;
    // Checking for existence first means absent -wal and -shm files stay absent.
    if (std::filesystem::exists(file, ignored)) {
      std::filesystem::permissions(file, perms::owner_read | perms::owner_write, ignored);
    }
  }
}

void clear_scratch(const HostFolders& folders) {
  std::error_code ignored;
  for (const char* scratch : {"open", "read", "cli"}) {
    std::filesystem::remove_all(folders.data / scratch, ignored);
  }
  std::filesystem::remove(folders.cache / ".cookies", ignored);
}

void prepare_folders(const HostFolders& folders) {
  lock_down(folders.data);
  clear_scratch(folders);
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  // Reads the Linux link to the running executable. Any error, such as no /proc, gives nothing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> install_location(const std::optional<std::filesystem::path>& executable,
                                                      const char* appimage) {
  // An empty APPIMAGE counts as unset.
  if (appimage != nullptr && appimage[0] != '\0') return std::filesystem::path(appimage);
  return executable;
}

std::string shell_quote_single(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens, so it's becomes it'\''s.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

// kill -0 only probes whether pid still exists, polling every 0.2 s. exec then replaces the shell
// with the program.
std::string relaunch_script(long pid, const std::filesystem::path& install_path) {
  // On this platform "opening" the install location means starting it, detached from the script.
  return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec '" +
         shell_quote_single(install_path.string()) + "'";
}

}  // namespace veltrin::host
