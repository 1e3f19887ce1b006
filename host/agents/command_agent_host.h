// Model dispatch's way to the agent CLIs in this host: the `claude_prompt`, `codex_prompt`,
// `claude_status`, `codex_status` and `claude_login` commands of the command table, with the
// table's own argument check, run exactly as the bridge would run them for the page.
#pragma once

#include <string_view>

#include "core/assistant/agent_host.h"
#include "host/command_table.h"

namespace veltrin::host {

class CommandAgentHost final : public assistant::AgentHost {
 public:
  // The table must hold the agent commands (`register_agent_commands`) and outlive this object.
  explicit CommandAgentHost(const CommandTable& table) : table_(table) {}

  Task<Result<std::string>> claude_prompt(assistant::AgentPrompt request) override;
  Task<Result<std::string>> codex_prompt(assistant::AgentPrompt request) override;
  Task<Result<std::string>> claude_status(std::optional<std::string> configDir) override;
  Task<Result<std::string>> codex_status(std::optional<std::string> configDir) override;
  Task<Result<std::string>> claude_login(std::optional<std::string> configDir) override;

 private:
  Task<Result<std::string>> run(std::string_view name, Json arguments);

  const CommandTable& table_;
};

}  // namespace veltrin::host
