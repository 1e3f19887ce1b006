#include "host/process/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return Error(std::strerror(errno));
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t count = ::write(descriptor, contents.data() + written, contents.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::string message = std::strerror(errno);
      ::close(descriptor);
      return Error(message);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(descriptor) != 0) return Error(std::strerror(errno));
  return {};
}

}  // namespace veltrin::host
