/*
 * Runs agent requests by building a JSON argument object and calling the command-table entry of
 * the same name, so they go through the same lookup and argument check as any table command. The
 * five public methods only shape arguments: the two prompt calls use `prompt_arguments`, while
 * status and login use `config_dir_argument`. They then hand off to `run`. `run` refuses unknown
 * names, rejected arguments and handlers that are not coroutines, and accepts only a JSON string
 * as the answer.
 */
#include "host/agents/command_agent_host.h"

// g++ 12 reports Asio's coroutine frames as a mismatched new/delete; a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veltrin::host {
namespace {

// Built outside the coroutines: g++ 12 cannot keep an initializer list alive across a co_await.
Json config_dir_argument(const std::optional<std::string>& config_dir) {
  Json arguments = Json::object();
  // An empty optional is written as JSON null, so the `configDir` key is present either way.
  arguments["configDir"] = config_dir ? Json(*config_dir) : Json(nullptr);
  return arguments;
}

Json prompt_arguments(const assistant::AgentPrompt& request) {
  Json arguments = config_dir_argument(request.configDir);
  arguments["model"] = request.model;
  arguments["system"] = request.system;
  arguments["prompt"] = request.prompt;
  // Like `configDir`, a missing schema becomes null rather than an absent key.
  arguments["schema"] = request.schema ? Json(*request.schema) : Json(nullptr);
  return arguments;
}

}  // namespace

Task<Result<std::string>> CommandAgentHost::run(std::string_view name, Json arguments) {
  auto entry = table_.find(name);
  // The checks run in a fixed order: the name lookup, then the table's own argument check, then
  // the handler kind. A bad name is therefore reported before any argument problem.
  if (!entry) co_return Error(std::string(name) + " is not available in this program");
  if (auto refusal = check_arguments(*entry->spec, arguments)) co_return Error(*refusal);
  // `get_if` gives null when the entry holds a blocking handler, so such a command is refused here
  // rather than run off the core loop.
  const auto* handler = std::get_if<AsyncHandler>(entry->handler);
  if (handler == nullptr) co_return Error(std::string(name) + " does not run on the core loop");
  auto answered = co_await (*handler)(std::move(arguments));
  Json answer = VELTRIN_CO_TRY(std::move(answered));
  // Only a JSON string counts as an answer; an object or number gives, for example, "codex_status
  // gave no text".
  if (!answer.is_string()) co_return Error(std::string(name) + " gave no text");
  co_return answer.get<std::string>();
}

Task<Result<std::string>> CommandAgentHost::claude_prompt(assistant::AgentPrompt request) {
  Json arguments = prompt_arguments(request);
  // Arguments are built into a named local before the `co_await`, for the reason given on
  // `config_dir_argument`.
  co_return co_await run("claude_prompt", std::move(arguments));
}

Task<Result<std::string>> CommandAgentHost::codex_prompt(assistant::AgentPrompt request) {
  Json arguments = prompt_arguments(request);
  co_return co_await run("codex_prompt", std::move(arguments));
}

Task<Result<std::string>> CommandAgentHost::claude_status(std::optional<std::string> configDir) {
  Json arguments = config_dir_argument(configDir);
  co_return co_await run("claude_status", std::move(arguments));
}

Task<Result<std::string>> CommandAgentHost::codex_status(std::optional<std::string> configDir) {
  Json arguments = config_dir_argument(configDir);
  co_return co_await run("codex_status", std::move(arguments));
}

Task<Result<std::string>> CommandAgentHost::claude_login(std::optional<std::string> configDir) {
  Json arguments = config_dir_argument(configDir);
  co_return co_await run("claude_login", std::move(arguments));
}

}  // namespace veltrin::host
