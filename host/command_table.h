// The host command table: the catalogue of the 21 host commands and the controller's calls with their argument types and the
// thread each runs on, the handlers registered for them, and the argument check that refuses a
// missing or ill-typed argument before any handler runs.
//
// A command whose service is not built into this program has no handler; the bridge treats it like
// an unknown name. Registering a handler for a name outside the catalogue is a programming error.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::host {

using Json = nlohmann::json;

enum class ArgumentType {
  kText,
  kTextOrNull,
  kUnsignedInteger,
  kUnsignedIntegerOrNull,
  kPort,        // unsigned 16-bit integer
  kStatements,  // list of {query: text, values: list of JSON values}
  kJson,        // any JSON value; the handler checks it (an action record)
};

enum class RunsOn {
  kMainThread,    // the window shell's event-loop thread; must stay short
  kCoreLoop,      // a coroutine on the core loop
  kBlockingPool,  // a blocking function on the pool
};

struct ArgumentSpec {
  std::string_view name;
  ArgumentType type;
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;
  RunsOn runs_on;
};

// Every host command, in the order of the command table.
std::span<const CommandSpec> command_catalog();
// The application controller's calls (`dispatch`, `state.snapshot`): not host commands, but carried
// by the same table and bridge.
std::span<const CommandSpec> controller_call_catalog();
const CommandSpec* find_command_spec(std::string_view name);

// Checks `arguments` against `spec`. Returns the bridge's own refusal text, or nothing when the
// arguments fit. An argument that may be null may also be left out.
std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& arguments);

// Handlers. Blocking and main-thread handlers are plain functions; core-loop handlers coroutines.
using BlockingHandler = std::function<Result<Json>(const Json& arguments)>;
using AsyncHandler = std::function<Task<Result<Json>>(Json arguments)>;
using Handler = std::variant<BlockingHandler, AsyncHandler>;

class CommandTable {
 public:
  // REQUIRES: `name` is in the catalogue, has no handler yet, and the handler's kind fits the
  // command's thread (a coroutine exactly for kCoreLoop).
  void register_handler(std::string_view name, Handler handler);

  // The spec and handler of a registered command, or nothing.
  struct Entry {
    const CommandSpec* spec;
    const Handler* handler;
  };
  std::optional<Entry> find(std::string_view name) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace veltrin::host
