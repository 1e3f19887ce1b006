/*
 * Holds the fixed catalog of host commands and controller calls, each naming its typed arguments
 * and where its handler runs, and checks a call's JSON arguments against that catalog.
 * CommandTable registers handlers only for catalogued names, aborting on an unknown name, a
 * handler of the wrong kind for its RunsOn, or a second registration. find pairs a registered
 * handler with its spec, so callers can run check_arguments before invoking it.
 */
#include "host/command_table.h"

#include <array>
#include <cstdlib>
#include <limits>

namespace veltrin::host {
namespace {

using enum ArgumentType;

// C++ has no zero-length arrays, so a one-element placeholder array backs a span of length 0 for
// commands without arguments; the placeholder is never checked.
constexpr ArgumentSpec kNone[] = {{"", kText}};
constexpr std::span<const ArgumentSpec> kNoArguments(kNone, 0);

constexpr ArgumentSpec kSqlBatch[] = {{"db", kText}, {"statements", kStatements}};
constexpr ArgumentSpec kLine[] = {{"line", kText}};
constexpr ArgumentSpec kName[] = {{"name", kText}};
constexpr ArgumentSpec kKey[] = {{"key", kText}};
constexpr ArgumentSpec kCacheWrite[] = {{"key", kText}, {"dataB64", kText}, {"capBytes", kUnsignedInteger}};
constexpr ArgumentSpec kSecretSet[] = {{"key", kText}, {"value", kText}};
constexpr ArgumentSpec kPortOnly[] = {{"port", kPort}};
constexpr ArgumentSpec kConfigDir[] = {{"configDir", kTextOrNull}};
constexpr ArgumentSpec kPrompt[] = {
    {"model", kText}, {"system", kText}, {"prompt", kText}, {"schema", kTextOrNull}, {"configDir", kTextOrNull}};
constexpr ArgumentSpec kHost[] = {{"host", kText}};
constexpr ArgumentSpec kSaveDownload[] = {{"name", kText},
                                          {"dataB64", kText},
                                          {"expectedSize", kUnsignedIntegerOrNull},
                                          {"dest", kTextOrNull},
                                          {"mime", kTextOrNull}};
constexpr ArgumentSpec kPath[] = {{"path", kText}};
constexpr ArgumentSpec kReadDocument[] = {{"how", kText}, {"name", kText}, {"dataB64", kText}};

// Commands marked kCoreLoop must be registered with an AsyncHandler and all others with a
// BlockingHandler, as register_handler enforces.
constexpr std::array kCatalog = {
    CommandSpec{"sql_batch", kSqlBatch, RunsOn::kCoreLoop},
    CommandSpec{"log_write", kLine, RunsOn::kBlockingPool},
    CommandSpec{"have_tool", kName, RunsOn::kMainThread},
    CommandSpec{"cache_read", kKey, RunsOn::kBlockingPool},
    CommandSpec{"cache_write", kCacheWrite, RunsOn::kBlockingPool},
    CommandSpec{"cache_stats", kNoArguments, RunsOn::kBlockingPool},
    CommandSpec{"cache_clear", kNoArguments, RunsOn::kBlockingPool},
    CommandSpec{"secret_set", kSecretSet, RunsOn::kMainThread},
    CommandSpec{"secret_get", kKey, RunsOn::kMainThread},
    CommandSpec{"secret_delete", kKey, RunsOn::kMainThread},
    CommandSpec{"oauth_wait", kPortOnly, RunsOn::kBlockingPool},
    CommandSpec{"restart_app", kNoArguments, RunsOn::kCoreLoop},
    CommandSpec{"claude_status", kConfigDir, RunsOn::kCoreLoop},
    CommandSpec{"claude_login", kConfigDir, RunsOn::kCoreLoop},
    CommandSpec{"claude_prompt", kPrompt, RunsOn::kCoreLoop},
    CommandSpec{"codex_status", kConfigDir, RunsOn::kCoreLoop},
    CommandSpec{"codex_prompt", kPrompt, RunsOn::kCoreLoop},
    CommandSpec{"resolve_host", kHost, RunsOn::kCoreLoop},
    CommandSpec{"save_download", kSaveDownload, RunsOn::kBlockingPool},
    CommandSpec{"open_download", kPath, RunsOn::kCoreLoop},
    CommandSpec{"read_document", kReadDocument, RunsOn::kCoreLoop},
};

// kJson accepts any value, but it is not a nullable type, so the action key must still be present.
constexpr ArgumentSpec kDispatch[] = {{"action", kJson}};

constexpr std::array kControllerCalls = {
    CommandSpec{"dispatch", kDispatch, RunsOn::kCoreLoop},
    CommandSpec{"state.snapshot", kNoArguments, RunsOn::kCoreLoop},
};

bool is_unsigned_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Each statement must be an object with a text query and an array values; other keys are ignored,
// and an empty list passes.
bool is_statement_list(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& statement : value) {
    if (!statement.is_object()) return false;
    auto query = statement.find("query");
    auto values = statement.find("values");
    if (query == statement.end() || !query->is_string()) return false;
    if (values == statement.end() || !values->is_array()) return false;
  }
  return true;
}

std::string_view type_name(ArgumentType type) {
  switch (type) {
    case kText: return "a text";
    case kTextOrNull: return "a text or null";
    case kUnsignedInteger: return "an unsigned integer";
    case kUnsignedIntegerOrNull: return "an unsigned integer or null";
    case kPort: return "a port number (0 to 65535)";
    case kStatements: return "a list of statements ({query, values})";
    case kJson: return "a JSON value";
  }
  // Reached only by a value outside the enumerators; fits answers false in the same case.
  return "?";
}

bool fits(ArgumentType type, const Json& value) {
  switch (type) {
    case kText: return value.is_string();
    case kTextOrNull: return value.is_null() || value.is_string();
    case kUnsignedInteger: return is_unsigned_integer(value);
    case kUnsignedIntegerOrNull: return value.is_null() || is_unsigned_integer(value);
    case kPort:
      // 65535 fits and 65536 is refused; the unsigned check comes first, so get never sees a
      // negative or fractional value.
      return is_unsigned_integer(value) && value.get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max();
    case kStatements: return is_statement_list(value);
    case kJson: return true;
  }
  return false;
}

// Only the two nullable types may be left out; a missing key of any other type is an error.
bool may_be_missing(ArgumentType type) {
  return type == kTextOrNull || type == kUnsignedIntegerOrNull;
}

}  // namespace

std::span<const CommandSpec> command_catalog() {
  return kCatalog;
}

std::span<const CommandSpec> controller_call_catalog() {
  return kControllerCalls;
}

// Linear search over the catalog, then the controller calls; the pointer refers into the static
// arrays and stays valid for the whole program.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& spec : kCatalog) {
    if (spec.name == name) return &spec;
  }
  for (const CommandSpec& spec : kControllerCalls) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Keys not in the spec are ignored, and only the first failing argument in spec order is reported.
// For claude_status, {} passes because configDir is nullable, while {"configDir":false} yields
// "...key configDir must be a text or null".
std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& arguments) {
  std::string prefix = "invalid arguments for command " + std::string(spec.name) + ": ";
  if (!arguments.is_object()) return prefix + "arguments must be an object";
  for (const ArgumentSpec& argument : spec.arguments) {
    auto found = arguments.find(std::string(argument.name));
    if (found == arguments.end()) {
      if (may_be_missing(argument.type)) continue;
      return prefix + "missing required key " + std::string(argument.name);
    }
    if (!fits(argument.type, *found)) {
      return prefix + "key " + std::string(argument.name) + " must be " + std::string(type_name(argument.type));
    }
  }
  return std::nullopt;
}

void CommandTable::register_handler(std::string_view name, Handler handler) {
  const CommandSpec* spec = find_command_spec(name);
  if (spec == nullptr) std::abort();
  bool is_async = std::holds_alternative<AsyncHandler>(handler);
  if (is_async != (spec->runs_on == RunsOn::kCoreLoop)) std::abort();
  // emplace leaves the map unchanged when the name is already present, so inserted is false on a
  // duplicate.
  auto [position, inserted] = handlers_.emplace(std::string(name), std::move(handler));
  (void)position;
  if (!inserted) std::abort();
}

std::optional<CommandTable::Entry> CommandTable::find(std::string_view name) const {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return std::nullopt;
  // This spec lookup cannot fail, since register_handler stores only names it found in the
  // catalog.
  return Entry{find_command_spec(name), &found->second};
}

}  // namespace veltrin::host
