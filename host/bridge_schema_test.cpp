// The bridge's schema lives in the command table. The frames document (docs/bridge.md) and the
// page's typed command names (ui/src/bridge-commands.ts) are written by hand beside it; these tests
// read both from the source tree and fail when either no longer matches the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_table.h"

namespace veltrin::host {
namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VELTRIN_SOURCE_ROOT) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<CommandSpec> every_call() {
  std::vector<CommandSpec> calls(command_catalog().begin(), command_catalog().end());
  calls.insert(calls.end(), controller_call_catalog().begin(), controller_call_catalog().end());
  return calls;
}

// The field as the page's type spells it: `name: type` or `name?: type | null`.
std::string typescript_field(const ArgumentSpec& argument) {
  std::string name(argument.name);
  switch (argument.type) {
    case ArgumentType::kText: return name + ": string";
    case ArgumentType::kTextOrNull: return name + "?: string | null";
    case ArgumentType::kUnsignedInteger:
    case ArgumentType::kPort: return name + ": number";
    case ArgumentType::kUnsignedIntegerOrNull: return name + "?: number | null";
    case ArgumentType::kStatements: return name + ": Statement[]";
    case ArgumentType::kJson: return name + ": Json";
  }
  return name + ": ?";
}

std::string typescript_arguments(const CommandSpec& spec) {
  if (spec.arguments.empty()) return "NoArguments";
  std::string fields;
  for (const ArgumentSpec& argument : spec.arguments) {
    if (!fields.empty()) fields += "; ";
    fields += typescript_field(argument);
  }
  return "{ " + fields + " }";
}

// The members of `interface BridgeCommands`, one a line: name → the type text after the colon.
std::map<std::string, std::string> typescript_commands(const std::string& source) {
  std::map<std::string, std::string> commands;
  std::size_t begin = source.find("export interface BridgeCommands {");
  std::size_t end = source.find("\n}", begin);
  if (begin == std::string::npos || end == std::string::npos) return commands;
  std::istringstream body(source.substr(begin, end - begin));
  std::regex member(R"re(^\s+"?([A-Za-z_.]+)"?: (.+);$)re");
  std::string line;
  std::smatch match;
  while (std::getline(body, line)) {
    if (std::regex_match(line, match, member)) commands[match[1]] = match[2];
  }
  return commands;
}

// The rows of the two command tables of the frames document: each backticked name of a row's first
// column → that row's argument column.
std::map<std::string, std::string> documented_commands(const std::string& document) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(document);
  std::regex row(R"(^\| ([^|]+) \| ([^|]+) \|.*$)");
  std::regex name("`([^`]+)`");
  bool in_table = false;
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (line.starts_with("| Command | Arguments |") || line.starts_with("| Call | Arguments |")) {
      in_table = true;
      continue;
    }
    if (!line.starts_with("|")) in_table = false;
    if (!in_table || line.starts_with("|---") || !std::regex_match(line, match, row)) continue;
    std::string names = match[1];
    std::string arguments = match[2];
    for (std::sregex_iterator it(names.begin(), names.end(), name), done; it != done; ++it) {
      rows[(*it)[1]] = arguments;
    }
  }
  return rows;
}

TEST(BridgeSchema, PageTypesMatchTheCommandTable) {
  std::map<std::string, std::string> page = typescript_commands(read_source("ui/src/bridge-commands.ts"));
  ASSERT_FALSE(page.empty()) << "ui/src/bridge-commands.ts has no BridgeCommands interface";

  std::set<std::string> typed;
  for (const auto& [name, type] : page) typed.insert(name);

  std::set<std::string> expected{"ready"};  // answered by the bridge itself, before any command
  EXPECT_EQ(page["ready"], "NoArguments");
  for (const CommandSpec& spec : every_call()) {
    std::string name(spec.name);
    expected.insert(name);
    EXPECT_EQ(page[name], typescript_arguments(spec)) << "arguments of " << name;
  }
  EXPECT_EQ(typed, expected);
}

TEST(BridgeSchema, FramesDocumentMatchesTheCommandTable) {
  std::map<std::string, std::string> documented = documented_commands(read_source("docs/bridge.md"));
  ASSERT_FALSE(documented.empty()) << "docs/bridge.md has no command table";

  std::set<std::string> expected;
  for (const CommandSpec& spec : every_call()) {
    std::string name(spec.name);
    expected.insert(name);
    auto row = documented.find(name);
    ASSERT_NE(row, documented.end()) << name << " is not in docs/bridge.md";
    if (spec.arguments.empty()) {
      EXPECT_THAT(row->second, ::testing::StartsWith("none")) << "arguments of " << name;
    }
    for (const ArgumentSpec& argument : spec.arguments) {
      EXPECT_THAT(row->second, ::testing::HasSubstr("`" + std::string(argument.name) + "`"))
          << "argument " << argument.name << " of " << name;
    }
  }
  std::set<std::string> names;
  for (const auto& [name, arguments] : documented) names.insert(name);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace veltrin::host
