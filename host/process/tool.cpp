/*
 * Locates an outside program by name. tool builds the folder list from the environment: an
 * optional first folder, the fixed install folders, then the PATH entries. find_tool walks that
 * list in order and returns the first regular file with an execute bit, unless the name is listed
 * as missing. The environment is read again on every call to tool.
 */
#include "host/process/tool.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/base/ascii.h"

namespace veltrin::host {
namespace {

// Each comma-separated entry is trimmed and must match exactly: "claude, pdftotext" hides both
// names, "claudette" does not hide claude, and an empty list hides nothing.
bool listed_as_missing(std::string_view name, std::string_view fake_missing) {
  while (!fake_missing.empty()) {
    auto comma = fake_missing.find(',');
    if (trim(fake_missing.substr(0, comma)) == name) return true;
    if (comma == std::string_view::npos) break;
    fake_missing.remove_prefix(comma + 1);
  }
  return false;
}

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat status;
  if (::stat(candidate.c_str(), &status) != 0) return false;
  // stat follows symbolic links, so a link to an executable counts. Any one of the owner, group or
  // other execute bits is enough; nothing checks who may run the file.
  return S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

std::string_view environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::vector<std::filesystem::path> tool_search_folders(std::string_view home, std::string_view path_variable) {
  std::filesystem::path home_folder(home);
  std::vector<std::filesystem::path> folders = {kHomebrewBinFolder, "/usr/local/bin", home_folder / ".local/bin",
                                                home_folder / "bin"};
  // Entries are kept in PATH order and duplicates of the install folders are not removed.
  while (!path_variable.empty()) {
    auto colon = path_variable.find(':');
    auto entry = path_variable.substr(0, colon);
    if (!entry.empty()) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::filesystem::path> find_tool(std::string_view name, const std::vector<std::filesystem::path>& folders,
                                               std::string_view fake_missing) {
  // A name containing a slash is refused, so it cannot reach outside the searched folders.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (listed_as_missing(name, fake_missing)) return std::nullopt;
  for (const auto& folder : folders) {
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> tool(std::string_view name) {
  auto folders = tool_search_folders(environment_text("HOME"), environment_text("PATH"));
  // Inserted at the front, so a non-empty value is searched even before the Homebrew folder.
  if (auto first = environment_text(kFirstToolFolderVariable); !first.empty()) folders.insert(folders.begin(), first);
  return find_tool(name, folders, environment_text("VELTRIN_FAKE_MISSING"));
}

std::string not_installed_message(std::string_view name) {
  return std::string(name) + " is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)";
}

}  // namespace veltrin::host
