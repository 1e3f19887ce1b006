// Writing a whole text to a file in one go, with the operating system's text as the error. The
// file gets mode 0600 when created.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace veltrin::host {

enum class FileOpening {
  kAppend,     // created when missing; each call's text lands whole at the end
  kCreateNew,  // must not exist yet
};

Result<void> write_file(const std::filesystem::path& file, std::string_view contents, FileOpening opening);

}  // namespace veltrin::host
