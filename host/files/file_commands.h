// The host commands for documents and downloads: `save_download`, `open_download`,
// `read_document` and `resolve_host`.
#pragma once

#include <filesystem>

#include "core/base/core_loop.h"
#include "host/command_table.h"

namespace veltrin::host {

// Uses the scratch folders `open` and `read` of `data_folder`, the user's download folder, the
// platform opener, and `loop`'s pool for blocking work.
void register_file_commands(CommandTable& table, const std::filesystem::path& data_folder, CoreLoop& loop);

}  // namespace veltrin::host
