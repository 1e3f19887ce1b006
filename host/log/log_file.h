// The host's plain-text log file: `veltrin.log` in the log folder, one entry per line, rotated to
// `veltrin.1.log` once it reaches 1,000,000 bytes. Each write opens, appends and closes the file so
// that the user may move or delete it at any time.
//
// Threading: `append_log_line` may run on several pool threads at once. Rotation is serialised
// within the process and re-checks the size, so two writers that both see a full file never rotate
// twice (which would replace the previous generation with a nearly empty file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"
#include "host/command_table.h"

namespace veltrin::host {

inline constexpr std::uintmax_t kLogRotationBytes = 1'000'000;

Result<void> append_log_line(const std::filesystem::path& log_folder, std::string_view line);

// Registers `log_write`.
void register_log_commands(CommandTable& table, std::filesystem::path log_folder);

}  // namespace veltrin::host
