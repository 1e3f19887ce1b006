// The agent CLI runner: runs the user's `claude` or `codex` program as a child process with a
// prompt and, optionally, a JSON Schema, and turns its exit into an answer text or an error text.
//
// Both agents are locked down by their argument lists: claude gets no tools, no MCP servers and
// no slash commands; codex runs read-only and ephemeral, ignores the user's configuration and
// rules, and has every optional feature that is switched on switched off. The prompt always goes
// through standard input, never the argument list.
//
// Threading: the commands are coroutines on the core loop; several runs may go on at once, each
// with its own scratch files. Every child is killed when its call stops waiting for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "host/command_table.h"

namespace veltrin::host {

struct AgentTimeLimits {
  std::chrono::milliseconds claude_prompt = std::chrono::seconds(600);
  std::chrono::milliseconds claude_login = std::chrono::seconds(600);
  std::chrono::milliseconds claude_status = std::chrono::seconds(30);
  std::chrono::milliseconds codex_prompt = std::chrono::seconds(600);
  std::chrono::milliseconds codex_status = std::chrono::seconds(30);
  // The feature listing is a quick query like the status; it gets the same bound.
  std::chrono::milliseconds codex_features = std::chrono::seconds(30);
};

// An agent's standard output, and codex's answer file, are read up to this size; a larger answer
// ends the run with an error instead of filling memory.
inline constexpr std::size_t kAgentAnswerCap = 16 << 20;
// Standard error is kept up to this size (it only ever becomes an error text).
inline constexpr std::size_t kAgentErrorCap = 1 << 20;

struct AgentRunner {
  std::filesystem::path scratch_folder;  // the `cli` folder of the data folder
  AgentTimeLimits limits;
};

// What every prompt, status and login command takes.
struct PromptRequest {
  std::string model;
  std::string system;
  std::string prompt;
  std::optional<std::string> schema;
};

std::vector<std::string> claude_args(const std::string& model, const std::string& system,
                                     const std::optional<std::string>& schema);
std::vector<std::string> codex_args(const std::string& model, const std::vector<std::string>& features,
                                    const std::filesystem::path& answer_file,
                                    const std::optional<std::filesystem::path>& schema_file);

// The names of the switched-on features in the output of `codex features list`.
std::vector<std::string> parse_feature_list(std::string_view output);

// {"authMethod": …, "error": …, "loggedIn": …} from the status run's outcome and text.
std::string codex_status_json(bool exited_successfully, std::string_view text);

// True when the program is installed; `rich` names the rich-text reader.
bool have_tool(std::string_view name);

Task<Result<std::string>> claude_prompt(const AgentRunner& runner, PromptRequest request,
                                        std::optional<std::string> config_dir);
Task<Result<std::string>> claude_status(const AgentRunner& runner, std::optional<std::string> config_dir);
Task<Result<std::string>> claude_login(const AgentRunner& runner, std::optional<std::string> config_dir);
Task<Result<std::string>> codex_prompt(const AgentRunner& runner, PromptRequest request,
                                       std::optional<std::string> config_dir);
Task<Result<std::string>> codex_status(const AgentRunner& runner, std::optional<std::string> config_dir);

// Registers `have_tool`, `claude_status`, `claude_login`, `claude_prompt`, `codex_status` and
// `codex_prompt`, with the scratch folder `cli` of `data_folder` and the time limits (the standard
// ones unless a test shortens them).
void register_agent_commands(CommandTable& table, const std::filesystem::path& data_folder,
                             AgentTimeLimits limits = {});

}  // namespace veltrin::host
