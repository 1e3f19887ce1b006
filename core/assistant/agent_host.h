// What model dispatch needs from the operating system, and nothing more: the host's agent
// commands `claude_prompt`, `codex_prompt`, `claude_status`, `codex_status` and `claude_login`.
// The host implements it over its command table (host/agents/); the core never starts a process
// itself. Each call answers the command's text or fails with the host's own error text.
#pragma once

#include <optional>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::assistant {

struct AgentPrompt {
  std::string model;
  std::string system;
  std::string prompt;
  std::optional<std::string> schema;     // the JSON Schema's text
  std::optional<std::string> configDir;  // a validated path, or nothing for the CLI's own default
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;
  // The claude CLI's JSON result record, as text.
  virtual Task<Result<std::string>> claude_prompt(AgentPrompt request) = 0;
  // The codex CLI's final message.
  virtual Task<Result<std::string>> codex_prompt(AgentPrompt request) = 0;
  // The status record's JSON text.
  virtual Task<Result<std::string>> claude_status(std::optional<std::string> configDir) = 0;
  virtual Task<Result<std::string>> codex_status(std::optional<std::string> configDir) = 0;
  virtual Task<Result<std::string>> claude_login(std::optional<std::string> configDir) = 0;
};

}  // namespace veltrin::assistant
