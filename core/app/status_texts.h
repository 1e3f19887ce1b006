// The texts the controller shows about sync and errors: the status chip in its order of
// precedence, and the error dialog's title and action. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/interface_state.h"

namespace veltrin::app {

struct StatusChip {
  std::string kind;  // offline, triage, indexing, status, updated
  std::string text;
  std::string tooltip;
  std::optional<int> progress;
};

// `agent_off`: the assistant-off text when the agent CLI is unusable, else empty.
StatusChip status_chip(const sync::SyncProgress& sync, std::string_view status_line, std::string_view agent_off,
                       std::int64_t now_ms);

inline constexpr std::string_view kRecentErrorsTitle = "What has gone wrong recently";
ErrorDialog error_dialog_for(std::string text, bool recent_errors);

// The first `limit` characters of `text` (code points).
std::string cut(std::string_view text, std::size_t limit);

// The send toast's text, "Sending to <to>". A long list names its first recipients and how many
// more there are ("Sending to a, b, c and 997 more"), so a pasted list of a thousand addresses is
// not carried whole in the toast; each named recipient is cut to a readable length.
inline constexpr std::size_t kSendingToNamed = 3;
inline constexpr std::size_t kSendingToItemLimit = 80;
std::string sending_to(std::string_view to);

}  // namespace veltrin::app
