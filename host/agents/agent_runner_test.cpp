/*
 * Tests the agent runner against fake `claude` and `codex` programs that the fixture puts first on
 * PATH. Each fake call writes one JSON line to a record file with its arguments, standard input,
 * environment, working folder and process id, and the tests read those lines back as proof of what
 * the runner sent. FAKE_AGENT_* environment variables, set through fake() and cleared in TearDown,
 * steer how the fakes answer. The pure helpers (argument builders, feature-list parser, status
 * JSON) are checked directly with no process, and each async command is driven to completion on
 * the fixture's core loop.
 */
#include "host/agents/agent_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/testing/temporary_folder.h"
#include "host/process/testing.h"
#include "host/process/tool.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::process_exists;
using testing::run_on_loop;

// The exact list claude_args yields with an empty system text and no schema: seven options and
// values (print mode, model, JSON output, strict MCP config, the disallowed-tools flag) followed
// by 17 tool names. Tests that add a system text or a schema expect their flags appended after
// this list.
const std::vector<std::string> kLockedDownClaude = {"-p",
                                                    "--model",
                                                    "sonnet",
                                                    "--output-format",
                                                    "json",
                                                    "--strict-mcp-config",
                                                    "--disallowed-tools",
                                                    "Bash",
                                                    "Read",
                                                    "Write",
                                                    "Edit",
                                                    "MultiEdit",
                                                    "NotebookEdit",
                                                    "Glob",
                                                    "Grep",
                                                    "WebFetch",
                                                    "WebSearch",
                                                    "Task",
                                                    "TodoWrite",
                                                    "KillShell",
                                                    "BashOutput",
                                                    "Skill",
                                                    "SlashCommand",
                                                    "Agent"};

// Puts the fake `claude` and `codex` first on PATH, points HOME at an empty folder, and records
// every call of the fakes.
class AgentRunnerTest : public ::testing::Test {
 protected:
  // One script is copied under both agent names. The record's `program` field tells which name it
  // was run under.
  void SetUp() override {
    fs::create_directories(bin());
    for (const char* name : {"claude", "codex"}) {
      fs::copy_file(VELTRIN_FAKE_AGENT_SCRIPT, bin() / name);
      // The execute bit is needed for the copies to be found and run through PATH.
      fs::permissions(bin() / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    fs::create_directories(folder_.path() / "home");
    fs::create_directories(config_dir());
    // getenv returns null for an unset variable, so it is saved as an empty string and restored as
    // such in TearDown.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("PATH", (bin().string() + ":" + saved_path_).c_str(), 1);
    ::setenv("HOME", (folder_.path() / "home").c_str(), 1);
    ::unsetenv("VELTRIN_FAKE_MISSING");
    // Every fake call from here on is logged to record_file. The file does not exist until the
    // first call, so calls() starts empty.
    fake("RECORD", record_file().string());
    // Left uncreated here, so the codex test can check that the runner creates it itself, with
    // owner-only permissions.
    runner_.scratch_folder = folder_.path() / "data" / "cli";
    // The fakes are Python programs, which may take a second or two to start on a busy machine.
    runner_.limits = {.claude_prompt = 60s,
                      .claude_login = 60s,
                      .claude_status = 60s,
                      .codex_prompt = 60s,
                      .codex_status = 60s,
                      .codex_features = 60s};
  }
  // The environment is process-wide, so PATH, HOME and every FAKE_AGENT_ variable must be put
  // back, or one test's settings would steer the next.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("VELTRIN_FAKE_MISSING");
    // A setting set twice appears twice in the list. Unsetting an already absent variable does
    // nothing.
    for (const auto& name : fakes_set_) ::unsetenv(name.c_str());
  }

  // Turns a short setting into its variable: fake("HANG", "1") sets FAKE_AGENT_HANG=1 and
  // remembers the name for TearDown.
  void fake(const std::string& setting, const std::string& value) {
    std::string name = "FAKE_AGENT_" + setting;
    ::setenv(name.c_str(), value.c_str(), 1);
    fakes_set_.push_back(name);
  }
  fs::path bin() const { return folder_.path() / "bin"; }
  fs::path record_file() const { return folder_.path() / "record.jsonl"; }
  // The folder name holds a space. Tests compare it verbatim with what the fakes saw in
  // CLAUDE_CONFIG_DIR or CODEX_HOME.
  std::string config_dir() const { return (folder_.path() / "agent config").string(); }

  // Every call the fakes recorded, in order.
  std::vector<Json> calls() const {
    // A missing record file leaves the stream failed, so the loop reads nothing. A malformed line
    // makes Json::parse throw.
    std::vector<Json> records;
    std::ifstream stream(record_file());
    for (std::string line; std::getline(stream, line);) records.push_back(Json::parse(line));
    return records;
  }

  // Blocks the test until the coroutine has finished on loop_.
  Result<std::string> run(Task<Result<std::string>> task) { return run_on_loop(loop_, std::move(task)); }

  std::vector<fs::path> scratch_files() const {
    std::vector<fs::path> files;
    // The error_code overload turns a missing scratch folder into an empty list instead of an
    // exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runner_.scratch_folder, ignored)) files.push_back(entry.path());
    return files;
  }

  CoreLoop loop_{2};
  TemporaryFolder folder_;
  AgentRunner runner_;
  std::string saved_path_, saved_home_;
  std::vector<std::string> fakes_set_;
};

TEST_F(AgentRunnerTest, ClaudePromptIsLockedDownAndGetsItsPromptOnStandardInput) {
  auto answer = run(
      claude_prompt(runner_, {.model = "sonnet", .system = "", .prompt = "Sort these", .schema = {}}, config_dir()));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  Json record = Json::parse(answer.value());
  EXPECT_EQ(record["result"], "fake answer: Sort these");
  // Without a schema the fake's record carries no structured_output.
  EXPECT_FALSE(record.contains("structured_output"));

  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["arguments"].get<std::vector<std::string>>(), kLockedDownClaude);
  // The prompt reaches the child only through standard input, never the argument list.
  EXPECT_EQ(recorded[0]["stdin"], "Sort these");
  EXPECT_EQ(recorded[0]["CLAUDE_CONFIG_DIR"], config_dir());
  // Both sides are made canonical because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(fs::canonical(recorded[0]["cwd"].get<std::string>()), fs::canonical(fs::temp_directory_path()));
}

TEST_F(AgentRunnerTest, ClaudePromptWithSystemAndSchemaAnswersAValidInstance) {
  // With a minimum of 3 and a minLength of 6, the checks below show the answer was produced to fit
  // this schema.
  std::string schema = R"({"type":"object","properties":{"stream":{"type":"integer","minimum":3},
                          "why":{"type":"string","minLength":6}},"required":["stream","why"]})";
  auto answer = run(
      claude_prompt(runner_, {.model = "sonnet", .system = "Be brief", .prompt = "p", .schema = schema}, std::nullopt));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  Json structured = Json::parse(answer.value())["structured_output"];
  EXPECT_EQ(structured["stream"], 3);
  EXPECT_GE(structured["why"].get<std::string>().size(), 6u);

  auto arguments = calls().at(0)["arguments"].get<std::vector<std::string>>();
  std::vector<std::string> expected = kLockedDownClaude;
  // The system text comes before the schema, each as a flag and its value after the locked-down
  // list.
  expected.insert(expected.end(), {"--append-system-prompt", "Be brief", "--json-schema", schema});
  EXPECT_EQ(arguments, expected);
  // With std::nullopt the child inherits an environment without CLAUDE_CONFIG_DIR.
  EXPECT_TRUE(calls().at(0)["CLAUDE_CONFIG_DIR"].is_null()) << "an inherited environment has no config folder";
}

TEST_F(AgentRunnerTest, ClaudeFailuresBecomeTheirTexts) {
  auto status = [&] { return run(claude_status(runner_, std::nullopt)); };

  // The failure text is trimmed: "  Invalid API key \n" becomes "Invalid API key".
  fake("FAIL", "  Invalid API key \n");
  EXPECT_EQ(status().error().message(), "Invalid API key");
  // An empty failure text falls back to "claude failed".
  fake("FAIL", "");
  EXPECT_EQ(status().error().message(), "claude failed");
  ::unsetenv("FAKE_AGENT_FAIL");

  // The status runs above have created the record file, so this path names a file, not a folder,
  // and login reports it as a missing config directory.
  std::string a_file = (folder_.path() / "record.jsonl").string();
  EXPECT_EQ(run(claude_login(runner_, a_file)).error().message(), "config directory not found: " + a_file);

  ::setenv("VELTRIN_FAKE_MISSING", "claude, pdftotext", 1);
  EXPECT_EQ(status().error().message(),
            "claude is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)");
  EXPECT_FALSE(have_tool("claude"));
  EXPECT_FALSE(have_tool("pdftotext"));
  // codex is not on the missing list, so it is still found.
  EXPECT_TRUE(have_tool("codex"));
}

TEST_F(AgentRunnerTest, ClaudeStatusAndLoginAreTrimmed) {
  // Leading and trailing newlines and spaces are stripped from the status output.
  fake("STATUS", "\n  {\"loggedIn\": true}  \n");
  auto status = run(claude_status(runner_, config_dir()));
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status.value(), "{\"loggedIn\": true}");
  auto login = run(claude_login(runner_, std::nullopt));
  ASSERT_TRUE(login.ok()) << login.error().message();
  EXPECT_EQ(login.value(), "Login successful.");
  // Index 1 because the status run was call 0. Login passes `auth login` and nothing else.
  EXPECT_EQ(calls().at(1)["arguments"], Json({"auth", "login"}));
}

TEST_F(AgentRunnerTest, AHangingClaudeIsKilledAtTheLimit) {
  fake("HANG", "1");
  // The limit is lowered so the test ends in seconds. The message reports it in whole seconds.
  runner_.limits.claude_prompt = 5s;
  auto answer = run(claude_prompt(runner_, {.model = "sonnet", .system = "", .prompt = "p", .schema = {}}, {}));
  EXPECT_EQ(answer.error().message(), "claude timed out after 5s");
  // Without a recorded call there is no pid to check, so the test stops here.
  ASSERT_FALSE(calls().empty()) << "the fake did not start within the limit";
  long pid = calls().at(0)["pid"].get<long>();
  // The timed-out child must be gone, not left running after the call returned.
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(AgentRunnerTest, AClaudeThatFloodsStandardErrorStillAnswers) {
  // 4 << 20 is four times kAgentErrorCap (1 << 20). The answer still arrives, so standard error
  // past its cap must keep being read while the child runs.
  fake("STDERR_BYTES", std::to_string(4 << 20));
  auto answer = run(claude_prompt(runner_, {.model = "m", .system = "", .prompt = "p", .schema = {}}, {}));
  // Only the first 200 characters are printed, so a huge error text does not flood the test log.
  ASSERT_TRUE(answer.ok()) << answer.error().message().substr(0, 200);
  EXPECT_EQ(Json::parse(answer.value())["result"], "fake answer: p");
}

TEST_F(AgentRunnerTest, CodexPromptDisablesFeaturesAndReadsTheAnswerFile) {
  // minItems 2 over an enum of "a" and "b": the fake's ["a","a"] is the smallest fitting instance.
  std::string schema = R"({"type":"object","properties":{"verdicts":{"type":"array","minItems":2,
                          "items":{"enum":["a","b"]}}},"required":["verdicts"]})";
  auto answer = run(
      codex_prompt(runner_, {.model = "gpt", .system = "Rules", .prompt = "Question", .schema = schema}, config_dir()));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(Json::parse(answer.value()), Json::parse(R"({"verdicts":["a","a"]})"));

  auto recorded = calls();
  // Two calls: the feature listing first, then `exec`.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["arguments"], Json({"features", "list"}));
  // The config folder is passed as CODEX_HOME to the listing run as well.
  EXPECT_EQ(recorded[0]["CODEX_HOME"], config_dir());
  auto arguments = recorded[1]["arguments"].get<std::vector<std::string>>();
  // 18 arguments: the 15 compared below (the last being the answer path), then --json,
  // --output-schema and the schema path.
  ASSERT_EQ(arguments.size(), 18u);
  std::vector<std::string> head(arguments.begin(), arguments.begin() + 15);
  // The two --disable pairs are the features the fake's listing reports as switched on, in listing
  // order. arguments[14] stands in for the answer file's generated name.
  EXPECT_EQ(head, (std::vector<std::string>{"exec", "--model", "gpt", "--disable", "web_search_request", "--disable",
                                            "view_image_tool", "--sandbox", "read-only", "--ignore-user-config",
                                            "--ignore-rules", "--ephemeral", "--skip-git-repo-check",
                                            "--output-last-message", arguments[14]}));
  EXPECT_EQ(fs::path(arguments[14]).parent_path(), runner_.scratch_folder);
  EXPECT_TRUE(fs::path(arguments[14]).filename().string().starts_with("answer-"));
  EXPECT_EQ(arguments[15], "--json");
  EXPECT_EQ(arguments[16], "--output-schema");
  EXPECT_TRUE(fs::path(arguments[17]).filename().string().starts_with("schema-"));
  // codex_args takes no system text, so the system text and the prompt are joined with a blank
  // line on standard input.
  EXPECT_EQ(recorded[1]["stdin"], "Rules\n\nQuestion");
  // The answer and schema files are removed once the run ends.
  EXPECT_TRUE(scratch_files().empty());
  // Masking with perms::all keeps only the permission bits: the folder is owner-only, mode 0700.
  EXPECT_EQ(fs::status(runner_.scratch_folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AgentRunnerTest, CodexWithoutAnAnswerReportsExitAndStandardError) {
  fake("NO_ANSWER", "1");
  fake("EXIT", "2");
  fake("STDERR", "boom\n");
  auto prompt = [&] {
    return run(codex_prompt(runner_, {.model = "m", .system = "", .prompt = "p", .schema = {}}, {}));
  };
  // With no answer file, the message carries the exit code and the trimmed standard error.
  EXPECT_EQ(prompt().error().message(), "codex returned no answer (exit 2): boom");

  fake("STDERR", std::string(1000, 'z'));
  // Standard error is cut to its first 300 characters in the message: 1000 'z' become 300.
  EXPECT_EQ(prompt().error().message(), "codex returned no answer (exit 2): " + std::string(300, 'z'));
  // The scratch files are removed on failure too.
  EXPECT_TRUE(scratch_files().empty());
}

TEST_F(AgentRunnerTest, AHangingCodexIsKilledAndLeavesNoScratchFiles) {
  fake("HANG", "1");
  // The fake never reads its 1 MiB prompt, so writing standard input can stall. The time limit
  // must still end the run.
  fake("IGNORE_STDIN", "1");
  runner_.limits.codex_features = 3s;
  runner_.limits.codex_prompt = 5s;
  auto answer = run(codex_prompt(
      runner_, {.model = "m", .system = "", .prompt = std::string(1 << 20, 'x'), .schema = R"({"type":"string"})"},
      {}));
  // codex's timeout text, unlike claude's, carries no duration.
  EXPECT_EQ(answer.error().message(), "codex took too long");
  // The listing hangs too under FAKE_AGENT_HANG; it is bounded by its own limit, then the run.
  auto recorded = calls();
  ASSERT_FALSE(recorded.empty());
  // Every recorded child, the listing as well as exec, must be dead.
  for (const auto& call : recorded) EXPECT_FALSE(process_exists(call["pid"].get<long>()));
  EXPECT_TRUE(scratch_files().empty());
}

TEST_F(AgentRunnerTest, CodexStatusRecords) {
  auto logged_in = run(codex_status(runner_, config_dir()));
  ASSERT_TRUE(logged_in.ok()) << logged_in.error().message();
  // Keys come out in alphabetical order. On a successful exit the trimmed status text becomes
  // authMethod.
  EXPECT_EQ(logged_in.value(), R"({"authMethod":"Logged in using ChatGPT","error":null,"loggedIn":true})");
  fake("LOGGED_OUT", "1");
  auto logged_out = run(codex_status(runner_, std::nullopt));
  ASSERT_TRUE(logged_out.ok()) << logged_out.error().message();
  // When logged out, the status text becomes the error and authMethod is null.
  EXPECT_EQ(logged_out.value(), R"({"authMethod":null,"error":"Not logged in","loggedIn":false})");
  EXPECT_EQ(calls().at(0)["CODEX_HOME"], config_dir());
}

TEST_F(AgentRunnerTest, CommandsAcceptLeftOutOptionalArguments) {
  CommandTable table;
  // No limits are passed, so the standard ones apply.
  register_agent_commands(table, folder_.path() / "data");
  auto prompt = table.find("claude_prompt");
  ASSERT_TRUE(prompt.has_value());
  // The schema key is left out entirely; the handler must treat it as absent.
  Json arguments = {{"model", "m"}, {"system", ""}, {"prompt", "hello"}};
  // claude_prompt is registered as an async handler. Its value is a JSON string holding the CLI's
  // result record.
  auto answer = run_on_loop(loop_, std::get<AsyncHandler>(*prompt->handler)(arguments));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(Json::parse(answer.value().get<std::string>())["result"], "fake answer: hello");

  // have_tool is registered as a blocking handler and answers a JSON boolean.
  auto have = std::get<BlockingHandler>(*table.find("have_tool")->handler);
  EXPECT_EQ(have({{"name", "codex"}}).value(), Json(true));
  EXPECT_EQ(have({{"name", "no-such-agent"}}).value(), Json(false));
  ::setenv("VELTRIN_FAKE_MISSING", kRichTextReader, 1);
  // "rich" is looked up under kRichTextReader's name, so marking that program missing makes
  // have_tool("rich") false.
  EXPECT_EQ(have({{"name", "rich"}}).value(), Json(false));
}

TEST(CodexStatusJson, OnlyASuccessfulExitWithTheRightTextCountsAsLoggedIn) {
  // A successful exit with text puts the trimmed text in authMethod.
  EXPECT_EQ(codex_status_json(true, "  Logged in using an API key\n"),
            R"({"authMethod":"Logged in using an API key","error":null,"loggedIn":true})");
  // A failed exit puts the text in error, even when it reads like a logged-in message.
  EXPECT_EQ(codex_status_json(false, "Logged in using ChatGPT"),
            R"({"authMethod":null,"error":"Logged in using ChatGPT","loggedIn":false})");
  // A successful exit with blank text yields nulls for both and loggedIn false.
  EXPECT_EQ(codex_status_json(true, " \n"), R"({"authMethod":null,"error":null,"loggedIn":false})");
}

TEST(FeatureList, TakesTheFirstFieldOfLinesEndingInTrue) {
  // Only lines whose last field is "true" count, and only their first field is kept.
  EXPECT_EQ(parse_feature_list("web_search  experimental  true\nother  stable  false\n"),
            std::vector<std::string>{"web_search"});
  // The trailing \r is dropped before the check. A trailing space or a tab before "true" keeps a
  // line out. A lone "true" line yields "true" itself. Leading spaces are skipped before the first
  // field.
  EXPECT_EQ(parse_feature_list("a b true\r\nb true \nc\ttrue\ntrue\n  d x true"),
            (std::vector<std::string>{"a", "true", "d"}));
}

TEST(ClaudeArgs, ItemsOneToFiveWithoutSystemOrSchema) {
  auto arguments = claude_args("sonnet", "", std::nullopt);
  EXPECT_EQ(arguments, kLockedDownClaude);
  // 7 options and values plus the 17 disallowed tools.
  EXPECT_EQ(arguments.size(), 7u + 17u);
}

}  // namespace
}  // namespace veltrin::host
