// The platform opener: hands a file or a URL to the desktop, which opens it in the user's default
// application for its type. Each platform folder implements it (on Linux: `gio open`, or
// `xdg-open` where GLib's tool is missing, started with an explicit argument vector).
#pragma once

#include <filesystem>
#include <functional>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::host {

using Opener = std::function<Task<Result<void>>(std::filesystem::path file)>;

// Opens `file` with its default application; fails with the opener's own error text.
Task<Result<void>> open_with_default_application(std::filesystem::path file);

}  // namespace veltrin::host
