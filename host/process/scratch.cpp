/*
 * Creates private scratch folders, and new files through `write_file`. `scratch_dir` makes the
 * parents with default modes, then the folder itself with mkdir 0700. An existing directory is
 * accepted with whatever mode it has; any other existing entry fails with ENOTDIR's text.
 */
#include "host/process/scratch.h"

#include "host/file_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace veltrin::host {

Result<void> scratch_dir(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return Error(error.message());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return Error(std::strerror(errno));
    if (!std::filesystem::is_directory(folder, error)) return Error(std::strerror(ENOTDIR));
  }
  return {};
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view contents) {
  return write_file(file, contents, FileOpening::kCreateNew);
}

}  // namespace veltrin::host
