// The catalogue of action records: every action id the page may send, with its arguments and
// whether this build carries it out. Checking a record against it is pure; the handlers live with
// the controller (action_table.cpp), one line each in the table there.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrin::app {

enum class ArgumentKind {
  kInteger,      // any integer (its range is the handler's to check against the state)
  kStreamIndex,  // 0 to 8
  kStep,         // +1 or -1
  kText,
  kTextOrNull,
  kOptionalBool,  // may be left out
  kBool,
  kObject,
  kFolder,      // one of the eight folder ids
  kStartOrEnd,  // "start" or "end"
  kList,        // a JSON array
};

struct ActionArgument {
  std::string_view name;
  ArgumentKind kind;
};

struct ActionSpec {
  std::string_view id;
  std::span<const ActionArgument> arguments;
};

// Every action id of the page, built or not.
std::span<const ActionSpec> action_catalog();
const ActionSpec* find_action(std::string_view id);

// The refusal text for a record that does not fit its spec, or nothing.
std::optional<std::string> check_action(const ActionSpec& spec, const nlohmann::json& record);

}  // namespace veltrin::app
