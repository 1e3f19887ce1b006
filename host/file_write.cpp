/*
 * Opens the file with O_EXCL or O_APPEND, mode 0600 when created, writes in a loop until every
 * byte is out, and returns strerror's text at the first failure.
 */
#include "host/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace veltrin::host {

Result<void> write_file(const std::filesystem::path& file, std::string_view contents, FileOpening opening) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (opening == FileOpening::kAppend ? O_APPEND : O_EXCL);
  int descriptor = ::open(file.c_str(), flags, 0600);
  if (descriptor < 0) return Error(std::strerror(errno));
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t count = ::write(descriptor, contents.data() + written, contents.size() - written);
    // A write interrupted by a signal is retried, and a partial write just advances written.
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
