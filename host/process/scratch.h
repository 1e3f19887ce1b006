// Host-private scratch space: folders of the data folder that only this user may enter, emptied
// at every start, and files or folders owned by one call that are removed however the call ends
// (an answer, an error, a time-out or a cancelled call).
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace veltrin::host {

// Creates `folder` (and its parents) when missing; the folder itself gets mode 0700. Fails with the
// operating system's text.
Result<void> scratch_dir(const std::filesystem::path& folder);

// Creates `file`, which must not exist yet, with mode 0600 and writes all of `contents` into it.
// Fails with the operating system's text.
Result<void> write_new_file(const std::filesystem::path& file, std::string_view contents);

// Removes its path, recursively, when destroyed; errors are ignored.
class Scratch {
 public:
  explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veltrin::host
