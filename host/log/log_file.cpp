#include "host/log/log_file.h"

#include "host/file_write.h"

#include <mutex>
#include <string>
#include <system_error>

namespace veltrin::host {
namespace {

std::mutex rotation_mutex;

void rotate_if_full(const std::filesystem::path& current, const std::filesystem::path& previous) {
  std::error_code ignored;
  if (std::filesystem::file_size(current, ignored) < kLogRotationBytes || ignored) return;
  std::lock_guard lock(rotation_mutex);
  // Another writer may have rotated while this one waited.
  auto size = std::filesystem::file_size(current, ignored);
  if (ignored || size < kLogRotationBytes) return;
  std::filesystem::remove(previous, ignored);
  std::filesystem::rename(current, previous, ignored);
}

}  // namespace

Result<void> append_log_line(const std::filesystem::path& log_folder, std::string_view line) {
  std::error_code error;
  std::filesystem::create_directories(log_folder, error);
  if (error) return Error(error.message());
  auto current = log_folder / "veltrin.log";
  rotate_if_full(current, log_folder / "veltrin.1.log");

  std::string text(line);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  text.push_back('\n');

  // One write call per line in the usual case: O_APPEND makes each whole line land at the end, so
  // lines from concurrent writers never interleave.
  return write_file(current, text, FileOpening::kAppend);
}

void register_log_commands(CommandTable& table, std::filesystem::path log_folder) {
  table.register_handler("log_write", BlockingHandler([log_folder](const Json& arguments) -> Result<Json> {
                           VELTRIN_TRY(append_log_line(log_folder, arguments["line"].get_ref<const std::string&>()));
                           return Json(nullptr);
                         }));
}

}  // namespace veltrin::host
