/*
 * Opens a file in the desktop's default application through a child process: gio's "open"
 * subcommand if gio is found, else xdg-open, else an error. Any end other than a clean exit
 * becomes an error; a failing exit reports the opener's trimmed standard error, or its exit code
 * when that is empty.
 */
#include "host/platform/opener.h"

#include <chrono>

#include "core/base/ascii.h"
#include "host/process/child_process.h"
#include "host/process/text.h"
#include "host/process/tool.h"

namespace veltrin::host {

Task<Result<void>> open_with_default_application(std::filesystem::path file) {
  ChildRequest request;
  if (auto gio = tool("gio")) {
    request.program = *gio;
    request.arguments = {"open", file.string()};
  } else if (auto xdg_open = tool("xdg-open")) {
    request.program = *xdg_open;
    request.arguments = {file.string()};
  } else {
    co_return Error(not_installed_message("xdg-open"));
  }
  // The opener hands the file over and returns; one that hangs is not waited for forever.
  request.time_limit = std::chrono::seconds(30);
  request.error_cap = 8192;
  ChildResult result = co_await run_child(std::move(request));
  if (result.end == ChildEnd::kStartFailed || result.end == ChildEnd::kFailed) co_return Error(result.failure);
  if (result.end != ChildEnd::kExited) co_return Error("the opener did not answer");
  if (result.success) co_return Result<void>();
  std::string error_text = lossy_utf8(result.standard_error);
  std::string_view trimmed = trim(error_text);
  // Example: exit code 2 with only whitespace on standard error trims to empty and gives "the
  // opener failed (exit 2)".
  co_return Error(trimmed.empty() ? "the opener failed (exit " + std::to_string(result.exit_code) + ")"
                                  : std::string(trimmed));
}

}  // namespace veltrin::host
