#include "host/agents/agent_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/ascii.h"
#include "host/process/child_process.h"
#include "host/process/scratch.h"
#include "host/process/text.h"
#include "host/process/tool.h"

// g++ 12 reports a mismatched delete for asio's coroutine frames in one of the coroutines below;
// the frame is allocated and freed by the same asio allocator, so the warning is a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veltrin::host {
namespace {

using std::chrono::milliseconds;

constexpr const char* kDisallowedTools[] = {
    "Bash",      "Read", "Write",     "Edit",      "MultiEdit",  "NotebookEdit", "Glob",         "Grep",  "WebFetch",
    "WebSearch", "Task", "TodoWrite", "KillShell", "BashOutput", "Skill",        "SlashCommand", "Agent",
};

Result<void> check_config_dir(const std::optional<std::string>& config_dir) {
  std::error_code ignored;
  if (config_dir && !std::filesystem::is_directory(*config_dir, ignored)) {
    return Error("config directory not found: " + *config_dir);
  }
  return {};
}

Result<std::filesystem::path> locate(std::string_view name) {
  auto program = tool(name);
  if (!program) return Error(not_installed_message(name));
  return *program;
}

ChildRequest agent_request(std::filesystem::path program, std::vector<std::string> arguments,
                           const std::optional<std::string>& config_dir, const char* config_variable) {
  ChildRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  std::error_code ignored;
  request.working_directory = std::filesystem::temp_directory_path(ignored);
  if (config_dir) request.environment.emplace_back(config_variable, *config_dir);
  return request;
}

long long whole_seconds(milliseconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

Task<Result<std::string>> run_claude(std::vector<std::string> arguments, std::optional<std::string> prompt,
                                     std::optional<std::string> config_dir, milliseconds limit) {
  VELTRIN_CO_TRY(check_config_dir(config_dir));
  auto program = VELTRIN_CO_TRY(locate("claude"));
  ChildRequest request = agent_request(std::move(program), std::move(arguments), config_dir, "CLAUDE_CONFIG_DIR");
  request.standard_input = std::move(prompt);
  request.time_limit = limit;
  request.output_cap = kAgentAnswerCap;
  request.error_cap = kAgentErrorCap;
  ChildResult result = co_await run_child(std::move(request));
  switch (result.end) {
    case ChildEnd::kStartFailed: co_return Error("claude: " + result.failure);
    case ChildEnd::kFailed: co_return Error(result.failure);
    case ChildEnd::kOutputCapped: co_return Error("claude's answer passed 16 MB and was not read");
    case ChildEnd::kTimedOut:
    case ChildEnd::kWouldNotExit:
      co_return Error("claude timed out after " + std::to_string(whole_seconds(limit)) + "s");
    case ChildEnd::kExited: break;
  }
  if (result.success) co_return lossy_utf8(result.standard_output);
  std::string error_text = lossy_utf8(result.standard_error);
  std::string_view trimmed = trim(error_text);
  co_return Error(trimmed.empty() ? std::string("claude failed") : std::string(trimmed));
}

// Nanoseconds since the epoch, but never the same value twice in this process, so that two runs
// started in the same instant still get separate scratch files.
long long next_stamp() {
  static std::atomic<long long> last{0};
  long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  long long previous = last.load();
  long long stamp = 0;
  do {
    stamp = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  return stamp;
}

// How a codex run that did not reach its normal end is reported.
Result<void> codex_ended(const ChildResult& result) {
  switch (result.end) {
    case ChildEnd::kStartFailed:
    case ChildEnd::kFailed: return Error("codex: " + result.failure);
    case ChildEnd::kTimedOut:
    case ChildEnd::kWouldNotExit:
    case ChildEnd::kOutputCapped: return Error("codex took too long");
    case ChildEnd::kExited: break;
  }
  return {};
}

// The answer file as text (a file that cannot be read counts as empty); nothing when it is larger
// than the cap.
std::optional<std::string> read_answer_file(const std::filesystem::path& file) {
  std::error_code size_error;
  auto size = std::filesystem::file_size(file, size_error);
  if (!size_error && size > kAgentAnswerCap) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::string();
  std::stringstream contents;
  contents << stream.rdbuf();
  return lossy_utf8(contents.str());
}

Task<std::vector<std::string>> codex_features(const std::filesystem::path& program,
                                              const std::optional<std::string>& config_dir, milliseconds limit) {
  ChildRequest request = agent_request(program, {"features", "list"}, config_dir, "CODEX_HOME");
  request.time_limit = limit;
  ChildResult result = co_await run_child(std::move(request));
  // An older CLI without the sub-command, or one that fails, simply gets no --disable arguments.
  if (result.end != ChildEnd::kExited) co_return std::vector<std::string>{};
  co_return parse_feature_list(lossy_utf8(result.standard_output));
}

Task<Result<std::string>> run_codex(const AgentRunner& runner, std::string model, std::string prompt,
                                    std::optional<std::string> schema, std::optional<std::string> config_dir,
                                    milliseconds limit) {
  VELTRIN_CO_TRY(check_config_dir(config_dir));
  VELTRIN_CO_TRY(scratch_dir(runner.scratch_folder));
  std::string stamp = std::to_string(next_stamp());
  Scratch answer_file(runner.scratch_folder / ("answer-" + stamp + ".txt"));
  // Removed at the end like the answer file; it only exists when a schema was given.
  Scratch schema_file(runner.scratch_folder / ("schema-" + stamp + ".json"));
  std::optional<std::filesystem::path> schema_path;
  if (schema) {
    auto written = write_new_file(schema_file.path(), *schema);
    if (!written) co_return Error("codex: " + written.error().message());
    schema_path = schema_file.path();
  }
  auto program = VELTRIN_CO_TRY(locate("codex"));

  std::vector<std::string> features = co_await codex_features(program, config_dir, runner.limits.codex_features);
  ChildRequest request =
      agent_request(program, codex_args(model, features, answer_file.path(), schema_path), config_dir, "CODEX_HOME");
  request.standard_input = std::move(prompt);
  request.time_limit = limit;
  ChildResult result = co_await run_child(std::move(request));
  VELTRIN_CO_TRY(codex_ended(result));
  std::optional<std::string> read = read_answer_file(answer_file.path());
  if (!read) co_return Error("codex's answer passed 16 MB and was not read");
  std::string answer = std::move(*read);
  if (!trim(answer).empty()) co_return answer;
  std::string error_text = lossy_utf8(result.standard_error);
  co_return Error("codex returned no answer (exit " + std::to_string(result.exit_code) +
                  "): " + std::string(first_characters(trim(error_text), 300)));
}

std::optional<std::string> optional_text(const Json& arguments, const char* name) {
  auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

PromptRequest prompt_request(const Json& arguments) {
  return PromptRequest{.model = arguments["model"].get<std::string>(),
                       .system = arguments["system"].get<std::string>(),
                       .prompt = arguments["prompt"].get<std::string>(),
                       .schema = optional_text(arguments, "schema")};
}

Task<Result<Json>> as_json(Task<Result<std::string>> task) {
  auto text = co_await std::move(task);
  if (!text) co_return std::move(text).error();
  co_return Json(std::move(text).value());
}

}  // namespace

std::vector<std::string> claude_args(const std::string& model, const std::string& system,
                                     const std::optional<std::string>& schema) {
  std::vector<std::string> arguments = {
      "-p", "--model", model, "--output-format", "json", "--strict-mcp-config", "--disallowed-tools"};
  arguments.insert(arguments.end(), std::begin(kDisallowedTools), std::end(kDisallowedTools));
  if (!system.empty()) arguments.insert(arguments.end(), {"--append-system-prompt", system});
  if (schema) arguments.insert(arguments.end(), {"--json-schema", *schema});
  return arguments;
}

std::vector<std::string> codex_args(const std::string& model, const std::vector<std::string>& features,
                                    const std::filesystem::path& answer_file,
                                    const std::optional<std::filesystem::path>& schema_file) {
  std::vector<std::string> arguments = {"exec", "--model", model};
  for (const auto& feature : features) arguments.insert(arguments.end(), {"--disable", feature});
  arguments.insert(arguments.end(), {"--sandbox", "read-only", "--ignore-user-config", "--ignore-rules", "--ephemeral",
                                     "--skip-git-repo-check", "--output-last-message", answer_file.string(), "--json"});
  if (schema_file) arguments.insert(arguments.end(), {"--output-schema", schema_file->string()});
  return arguments;
}

std::vector<std::string> parse_feature_list(std::string_view output) {
  std::vector<std::string> features;
  std::istringstream lines{std::string(output)};
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // The last space-separated field must be exactly "true"; the name is the first field.
    auto last_space = line.rfind(' ');
    std::string_view last_field =
        last_space == std::string::npos ? std::string_view(line) : std::string_view(line).substr(last_space + 1);
    if (last_field != "true") continue;
    std::istringstream fields(line);
    std::string name;
    if (fields >> name) features.push_back(name);
  }
  return features;
}

std::string codex_status_json(bool exited_successfully, std::string_view text) {
  std::string trimmed(trim(text));
  bool logged_in = exited_successfully && starts_with_ignoring_case(trimmed, "logged in");
  Json record = Json::object();
  record["authMethod"] = logged_in ? Json(trimmed) : Json(nullptr);
  record["error"] = !logged_in && !trimmed.empty() ? Json(trimmed) : Json(nullptr);
  record["loggedIn"] = logged_in;
  return record.dump();
}

bool have_tool(std::string_view name) {
  return tool(name == "rich" ? std::string_view(kRichTextReader) : name).has_value();
}

Task<Result<std::string>> claude_prompt(const AgentRunner& runner, PromptRequest request,
                                        std::optional<std::string> config_dir) {
  co_return co_await run_claude(claude_args(request.model, request.system, request.schema), std::move(request.prompt),
                                std::move(config_dir), runner.limits.claude_prompt);
}

Task<Result<std::string>> claude_status(const AgentRunner& runner, std::optional<std::string> config_dir) {
  // A named list: g++ 12 fails on a braced list inside a co_await expression.
  std::vector<std::string> arguments = {"auth", "status"};
  auto text =
      co_await run_claude(std::move(arguments), std::nullopt, std::move(config_dir), runner.limits.claude_status);
  if (!text) co_return std::move(text).error();
  co_return std::string(trim(text.value()));
}

Task<Result<std::string>> claude_login(const AgentRunner& runner, std::optional<std::string> config_dir) {
  // A named list: g++ 12 fails on a braced list inside a co_await expression.
  std::vector<std::string> arguments = {"auth", "login"};
  auto text =
      co_await run_claude(std::move(arguments), std::nullopt, std::move(config_dir), runner.limits.claude_login);
  if (!text) co_return std::move(text).error();
  co_return std::string(trim(text.value()));
}

Task<Result<std::string>> codex_prompt(const AgentRunner& runner, PromptRequest request,
                                       std::optional<std::string> config_dir) {
  std::string combined = request.system.empty() ? request.prompt : request.system + "\n\n" + request.prompt;
  co_return co_await run_codex(runner, std::move(request.model), std::move(combined), std::move(request.schema),
                               std::move(config_dir), runner.limits.codex_prompt);
}

Task<Result<std::string>> codex_status(const AgentRunner& runner, std::optional<std::string> config_dir) {
  VELTRIN_CO_TRY(check_config_dir(config_dir));
  auto program = VELTRIN_CO_TRY(locate("codex"));
  ChildRequest request = agent_request(std::move(program), {"login", "status"}, config_dir, "CODEX_HOME");
  request.time_limit = runner.limits.codex_status;
  ChildResult result = co_await run_child(std::move(request));
  VELTRIN_CO_TRY(codex_ended(result));
  co_return codex_status_json(result.success, lossy_utf8(result.standard_output + result.standard_error));
}

void register_agent_commands(CommandTable& table, const std::filesystem::path& data_folder, AgentTimeLimits limits) {
  AgentRunner runner;
  runner.scratch_folder = data_folder / "cli";
  runner.limits = limits;
  table.register_handler("have_tool", BlockingHandler([](const Json& arguments) -> Result<Json> {
                           return Json(have_tool(arguments["name"].get<std::string>()));
                         }));
  // The runner is shared by the handlers and outlives every call: the table lives for the process.
  auto shared = std::make_shared<const AgentRunner>(std::move(runner));
  table.register_handler("claude_status", AsyncHandler([shared](Json arguments) -> Task<Result<Json>> {
                           return as_json(claude_status(*shared, optional_text(arguments, "configDir")));
                         }));
  table.register_handler("claude_login", AsyncHandler([shared](Json arguments) -> Task<Result<Json>> {
                           return as_json(claude_login(*shared, optional_text(arguments, "configDir")));
                         }));
  table.register_handler(
      "claude_prompt", AsyncHandler([shared](Json arguments) -> Task<Result<Json>> {
        return as_json(claude_prompt(*shared, prompt_request(arguments), optional_text(arguments, "configDir")));
      }));
  table.register_handler("codex_status", AsyncHandler([shared](Json arguments) -> Task<Result<Json>> {
                           return as_json(codex_status(*shared, optional_text(arguments, "configDir")));
                         }));
  table.register_handler(
      "codex_prompt", AsyncHandler([shared](Json arguments) -> Task<Result<Json>> {
        return as_json(codex_prompt(*shared, prompt_request(arguments), optional_text(arguments, "configDir")));
      }));
}

}  // namespace veltrin::host
