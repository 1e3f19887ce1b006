// What the user is told about the agent CLI: its status record as the host reports it, whether it
// is installed and signed in, and every text built from that (the availability message that
// replaces a failed call's error, the sidebar's line, the settings' status line and install card),
// plus `userFacingError`, which decides how any assistant failure is shown.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace veltrin::assistant {

struct AgentStatus {
  bool loggedIn = false;
  std::optional<std::string> error{};
  std::optional<std::string> email{};             // claude
  std::optional<std::string> subscriptionType{};  // claude
  std::optional<std::string> authMethod{};        // codex
  bool operator==(const AgentStatus&) const = default;
};

// The status record of a `*_status` command's JSON text; a text that is not a JSON object gives a
// not-signed-in record whose error says so.
AgentStatus parseAgentStatus(std::string_view text);
AgentStatus failedAgentStatus(std::string message);
bool notInstalled(const AgentStatus& status);

// The failure a call reports when the agent cannot be used.
Error AgentUnavailableError(std::string message);
bool isAgentUnavailable(const Error& error);

// Nothing when signed in; otherwise why the agent cannot be used, naming it.
std::optional<std::string> availabilityMessage(const AgentStatus& status, std::string_view providerName);
// The sidebar's one-line state; nothing when no status has been read yet or the agent is usable.
std::optional<std::string> sidebarAgentLine(const std::optional<AgentStatus>& status, std::string_view providerName);
// The Writing and AI settings' status line for the selected provider.
std::string agentStatusLine(const AgentStatus& status, std::string_view providerName);
// "installed", "not found", or empty when no status has been read.
std::string providerHint(const std::optional<AgentStatus>& status);

// The card shown when the selected provider is not installed.
struct InstallCard {
  std::string title;
  std::string body;
  std::string installCommand;
  std::string setupPage;
  std::string billing;
};
InstallCard installCard(std::string_view provider, bool otherInstalled, std::string_view platform);
// The onboarding's primary action: "Connect Gmail", "Switch to <O> or install <N>", "Install <N> to continue".
std::string primaryActionLabel(std::string_view provider, bool installed, bool otherInstalled);
inline constexpr std::string_view kCheckedAgainText =
    "Checked just now — still not finding it. Install it, then check again; no relaunch needed.";
std::string loginFailedText(std::string_view message);

// How a failed assistant task is shown: an unavailable agent or a switched-off privacy setting as
// its message alone, anything else after the task's fallback sentence.
std::string userFacingError(const Error& error, std::string_view fallback);

}  // namespace veltrin::assistant
