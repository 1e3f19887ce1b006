/*
 * Turns the host's agent status text into an AgentStatus record and builds every user-facing
 * string about the agent from it. parseAgentStatus reads the JSON through the depth-bounded parser
 * and keeps only fields of the expected JSON types, while failedAgentStatus makes a signed-out
 * record that carries a message. notInstalled infers install state from the error's wording, and
 * the availability, sidebar, status-line and hint texts all branch in the same order: signed in,
 * then not installed, then any error. An unavailable agent is marked by a general error whose body
 * is a fixed text; isAgentUnavailable and userFacingError test for it.
 */
#include "core/assistant/agent_status.h"

#include "core/assistant/answer_reading.h"
#include "core/assistant/models.h"
#include "core/base/ascii.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {
namespace {

using store::first_characters;

// Install commands and setup pages are configuration: the vendors' own published forms.
constexpr std::string_view kClaudeInstall = "curl -fsSL https://claude.ai/install.sh | bash";
constexpr std::string_view kClaudeInstallWindows = "irm https://claude.ai/install.ps1 | iex";
constexpr std::string_view kClaudeSetupPage = "https://docs.anthropic.com/en/docs/claude-code/setup";
constexpr std::string_view kCodexInstall = "npm install -g @openai/codex";
constexpr std::string_view kCodexSetupPage = "https://github.com/openai/codex";

// FIXME: the error type has no kind for an unusable agent yet; until it does, such an error is a
// general one whose body names it. Nothing else sets a body on a general error.
constexpr std::string_view kAgentUnavailableBody = "agent unavailable";

// Returns the field's string, or nothing when the field is missing or holds any other JSON type,
// so a number or null in "email" is dropped rather than converted.
std::optional<std::string> optional_text(const Json& record, const char* name) {
  auto found = record.find(name);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

AgentStatus parseAgentStatus(std::string_view text) {
  std::optional<Json> parsed = parseBoundedJson(text);
  if (!parsed || !parsed->is_object()) {
    // This covers text that is too deep, text that is not JSON, and JSON that is not an object,
    // such as an array. The message quotes at most 100 characters of the trimmed text, so "Logged
    // in as someone" appears whole.
    return failedAgentStatus("the agent's status is not a JSON record: " + first_characters(trim(text), 100));
  }
  AgentStatus status;
  auto logged_in = parsed->find("loggedIn");
  // Only a literal JSON true signs in; a missing field, the string "true" or the number 1 all read
  // as false.
  status.loggedIn = logged_in != parsed->end() && logged_in->is_boolean() && logged_in->get<bool>();
  status.error = optional_text(*parsed, "error");
  status.email = optional_text(*parsed, "email");
  status.subscriptionType = optional_text(*parsed, "subscriptionType");
  status.authMethod = optional_text(*parsed, "authMethod");
  return status;
}

AgentStatus failedAgentStatus(std::string message) {
  AgentStatus status;
  status.error = std::move(message);
  return status;
}

// Any error containing "not installed" counts, but a signed-in record never does, even if it
// carries such an error.
bool notInstalled(const AgentStatus& status) {
  return !status.loggedIn && status.error && status.error->find("not installed") != std::string::npos;
}

// The fixed body is the marker: isAgentUnavailable matches the general kind plus exactly this
// body.
Error AgentUnavailableError(std::string message) {
  return Error(std::move(message), ErrorKind::kGeneral, 0, std::string(kAgentUnavailableBody));
}

bool isAgentUnavailable(const Error& error) {
  return error.kind() == ErrorKind::kGeneral && error.body() == kAgentUnavailableBody;
}

// Checks run in order: signed in gives nothing, then not installed, then any non-empty error, then
// a plain sign-in prompt. Error text is cut to 140 characters, so a 200-character error shows its
// first 140.
std::optional<std::string> availabilityMessage(const AgentStatus& status, std::string_view providerName) {
  std::string name(providerName);
  if (status.loggedIn) return std::nullopt;
  if (notInstalled(status)) return name + " isn't installed — " + first_characters(*status.error, 140);
  if (status.error && !status.error->empty()) {
    return name + " isn't available — " + first_characters(*status.error, 140);
  }
  return "Not signed in to " + name + ". Open Settings → Writing and AI to sign in.";
}

// No status read yet and a usable agent both give nothing. Errors here are cut to 60 characters
// rather than 140.
std::optional<std::string> sidebarAgentLine(const std::optional<AgentStatus>& status, std::string_view providerName) {
  std::string name(providerName);
  if (!status || status->loggedIn) return std::nullopt;
  if (notInstalled(*status)) return "Triage off — " + name + " not found";
  if (status->error && !status->error->empty()) return "Triage off — " + first_characters(*status->error, 60);
  return "Triage off — sign in to " + name;
}

std::string agentStatusLine(const AgentStatus& status, std::string_view providerName) {
  std::string name(providerName);
  if (status.loggedIn) {
    // The codex record names no address; its sign-in method stands in for one.
    std::string who = status.email.value_or(status.authMethod.value_or("your account"));
    std::string plan = status.subscriptionType ? " (" + *status.subscriptionType + ")" : "";
    return name + " connected as " + who + plan + " — sorting, drafts and ask are on.";
  }
  // A signed-out record that is not "not installed", including one with some other error, gets the
  // sign-in sentence; that error is not shown here.
  if (notInstalled(status)) return name + " isn't installed on this machine — see the card below.";
  return "Sign in to " + name + " to sort your mail, draft replies and ask questions of it.";
}

// Returns empty when no status has been read. Any read status that fails notInstalled, even a
// signed-out or erroring one, counts as "installed".
std::string providerHint(const std::optional<AgentStatus>& status) {
  if (!status) return {};
  return notInstalled(*status) ? "not found" : "installed";
}

// The title and body name both providers only when the other one is installed.
InstallCard installCard(std::string_view provider, bool otherInstalled, std::string_view platform) {
  std::string name(providerName(provider));
  std::string other(providerName(otherProvider(provider)));
  InstallCard card;
  card.title = otherInstalled ? name + " isn't installed — " + other + " is" : "No coding agent found";
  card.body = otherInstalled
                  ? other + " is installed on this machine. Use it for this account, or install " + name + " below."
                  : "Every AI feature runs through a coding agent on this machine. Install either one, then "
                    "check again.";
  // Every provider other than "codex" gets claude's command, page and billing text. The Windows
  // command is chosen only when the platform string contains "Windows".
  bool claude = provider != "codex";
  bool windows = platform.find("Windows") != std::string_view::npos;
  card.installCommand = std::string(claude ? (windows ? kClaudeInstallWindows : kClaudeInstall) : kCodexInstall);
  card.setupPage = std::string(claude ? kClaudeSetupPage : kCodexSetupPage);
  card.billing = claude ? "Billed per token to the Anthropic account the CLI signs in to."
                        : "Included in a ChatGPT Plus, Pro or Business plan. The CLI signs in with ChatGPT.";
  return card;
}

std::string primaryActionLabel(std::string_view provider, bool installed, bool otherInstalled) {
  std::string name(providerName(provider));
  // Once the provider is installed, otherInstalled no longer affects the label.
  if (installed) return "Connect Gmail";
  if (otherInstalled) return "Switch to " + std::string(providerName(otherProvider(provider))) + " or install " + name;
  return "Install " + name + " to continue";
}

std::string loginFailedText(std::string_view message) {
  return "Claude login failed: " + std::string(message) + " — run `claude auth login` in a terminal instead.";
}

std::string userFacingError(const Error& error, std::string_view fallback) {
  // The "switched off" match ignores case, so "Switched Off" in a message also shows that message
  // alone.
  if (isAgentUnavailable(error) || to_ascii_lower(error.message()).find("switched off") != std::string::npos) {
    return error.message();
  }
  // Otherwise the result is the fallback, a space, and the first 120 characters of the message.
  // The trim means an empty message leaves just the fallback.
  return std::string(trim(std::string(fallback) + " " + first_characters(error.message(), 120)));
}

}  // namespace veltrin::assistant
