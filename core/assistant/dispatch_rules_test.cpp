// The rules of model dispatch that need no agent: reading the claude record and JSON answers,
// the accounting of a call, the model table, the texts about the agent, the usage summaries, and
// the receipt table's bounds on a real store.
#include <gtest/gtest.h>

#include "core/assistant/agent_status.h"
#include "core/assistant/answer_reading.h"
#include "core/assistant/models.h"
#include "core/assistant/receipts.h"
#include "core/assistant/usage.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::assistant {
namespace {

// Produces `depth` opening brackets followed by as many closing ones, which is valid JSON nested
// exactly `depth` levels deep.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A case with an empty answer expects a failure whose message must equal `error` exactly. In the
// deep case the 21-character prefix plus 99 brackets make up the 120 characters that are quoted.
TEST(ReadClaudeOutput, AnswersAndFailures) {
  struct Case {
    const char* name;
    std::string output;
    std::string answer;  // empty: a failure with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"result text", R"({"is_error":false,"result":"hello"})", "hello", ""},
      {"empty result, object structured_output", R"({"result":"","structured_output":{"a":[1,2]}})", R"({"a":[1,2]})",
       ""},
      {"string structured_output as it is", R"({"structured_output":"plain"})", "plain", ""},
      {"is_error", R"({"is_error":true,"subtype":"error_max_turns","result":"too many turns"})", "",
       "Claude: error_max_turns — too many turns"},
      {"is_error without subtype", R"({"is_error":true,"result":")" + std::string(400, 'r') + R"("})", "",
       "Claude: failed — " + std::string(300, 'r')},
      {"empty answer", R"({"subtype":"success","result":"","stop_reason":"max_tokens"})", "",
       "Claude: empty answer from the claude CLI (subtype success, stop_reason max_tokens, structured_output "
       "absent) — check `claude --version`, this is a CLI shape the app did not expect"},
      {"nothing at all", "  \n", "", "Claude: the CLI returned nothing at all"},
      {"not a record", "Error: rate limited", "",
       "Claude: the CLI's output is not a result record — Error: rate limited"},
      {"nested 10,000 deep", R"({"result":"x","deep":)" + nested(10000) + "}", "",
       "Claude: the CLI's output is not a result record — {\"result\":\"x\",\"deep\":" + std::string(99, '[')},
  };
  for (const Case& test : cases) {
    auto read = readClaudeOutput(test.output);
    if (test.answer.empty()) {
      ASSERT_FALSE(read.ok()) << test.name;
      EXPECT_EQ(read.error().message(), test.error) << test.name;
    } else {
      // On an unexpected failure, the streamed message shows the reader's own error text.
      ASSERT_TRUE(read.ok()) << test.name << ": " << read.error().message();
      EXPECT_EQ(read.value().answer, test.answer) << test.name;
    }
  }
}

TEST(ReadClaudeOutput, InvalidUtf8IsReplacedNotFatal) {
  // \xE9 with no continuation byte and \xFF are each invalid UTF-8, and each becomes U+FFFD
  // without failing the read.
  auto read = readClaudeOutput(std::string("{\"result\":\"caf\xE9 \xFF\"}"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value().answer, "caf\uFFFD \uFFFD");
}

TEST(ExtractJson, WholeAnswerThenFenceThenFailure) {
  // The tagged fence is found inside surrounding prose, and an untagged fence also works.
  EXPECT_EQ(extractJson(R"({"points":["a"]})").value(), Json::parse(R"({"points":["a"]})"));
  EXPECT_EQ(extractJson("Here it is:\n```json\n{\"n\": 1}\n```\nDone.").value(), Json::parse(R"({"n":1})"));
  EXPECT_EQ(extractJson("```\n[1, 2]\n```").value(), Json::parse("[1,2]"));
  auto prose = extractJson("I could not decide. " + std::string(300, 'z'));
  ASSERT_FALSE(prose.ok());
  EXPECT_EQ(prose.error().message(), "Claude did not return JSON: I could not decide. " + std::string(180, 'z'));
  // This input is valid JSON, yet it is refused by the depth scan; exactly kMaxJsonDepth levels
  // are still accepted.
  auto deep = extractJson(nested(10000));
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().message().starts_with("Claude did not return JSON: [[[")) << deep.error().message();
  EXPECT_TRUE(extractJson(nested(kMaxJsonDepth)).ok());
}

TEST(MeasureCall, MeasuredEstimatedAndPriced) {
  Json record = Json::parse(R"({"usage":{"input_tokens":100,"output_tokens":20,"cache_creation_input_tokens":5,
                                        "cache_read_input_tokens":7},"total_cost_usd":0.25})");
  // Input adds the cache counts, 100 + 5 + 7 = 112, and the cost is taken from total_cost_usd.
  CallUsage measured = measureCall("Sorting", "sonnet", "sys", "prompt", "answer", record);
  EXPECT_TRUE(measured.measured);
  EXPECT_EQ(measured.model, "Sonnet");
  EXPECT_EQ(measured.in_tok, 112);
  EXPECT_EQ(measured.out_tok, 20);
  EXPECT_DOUBLE_EQ(measured.cost, 0.25);

  // Codex reports nothing: estimated from characters (a quarter, rounded, at least 1), labelled by
  // the model argument and priced as Sonnet.
  CallUsage codex = measureCall("", "gpt-5.6-luna", std::string(10, 's'), std::string(29, 'p'), "é", std::nullopt);
  EXPECT_FALSE(codex.measured);
  EXPECT_EQ(codex.task, "Other");
  EXPECT_EQ(codex.model, "Gpt-5.6-luna");
  EXPECT_EQ(codex.in_tok, 10);  // (10 + 1 + 29) / 4
  // "é" is one code point, so round(0.25) = 0 is raised to the minimum of 1.
  EXPECT_EQ(codex.out_tok, 1);
  EXPECT_DOUBLE_EQ(codex.cost, 10 / 1e6 * 3 + 1 / 1e6 * 15);

  // Zero counts are no measurement; a negative cost is no cost.
  Json zero = Json::parse(R"({"usage":{"input_tokens":0,"output_tokens":0},"total_cost_usd":-1})");
  // The input estimate is 0 + 1 + 8 = 9 code points, which round to 2 tokens; the 4-character
  // answer gives 1. The -1 cost is ignored, so the price table prices the call.
  CallUsage estimated = measureCall("Ask", "opus", "", "abcdefgh", "abcd", zero);
  EXPECT_FALSE(estimated.measured);
  EXPECT_DOUBLE_EQ(estimated.cost, 2 / 1e6 * 15 + 1 / 1e6 * 75);
}

TEST(Models, TableOverridesAndLabels) {
  // Expected behaviour includes: an unknown provider uses claude's table; a model name such as
  // "Opus" is not a tier; and an unknown task orders after the known ones.
  EXPECT_EQ(modelFor("claude", "Fastest"), "haiku");
  EXPECT_EQ(modelFor("codex", "Deepest"), "gpt-5.6-sol");
  EXPECT_EQ(modelFor("claude", "Opus"), "sonnet");
  EXPECT_EQ(modelFor("gemini", "Balanced"), "sonnet");
  EXPECT_EQ(modelDisplayName("codex", "Balanced"), "GPT-5.6 Terra");
  EXPECT_EQ(providerName("other"), "Claude Code");
  EXPECT_EQ(otherProvider("claude"), "codex");
  EXPECT_EQ(otherProvider("other"), "claude");
  EXPECT_EQ(overrideTask("Search"), "Ask");
  EXPECT_EQ(overrideTask("Sorting"), "Sorting");
  EXPECT_EQ(overrideTask("Other"), std::nullopt);
  EXPECT_FALSE(isTier("Opus"));
  EXPECT_EQ(taskOrder("Sorting"), 5);
  EXPECT_EQ(taskOrder("Whatever"), 7);
  auto options = taskTierOptions("claude", "Balanced", "Deep research");
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].tip, "Follow the Model setting — Sonnet today");
  EXPECT_EQ(options[3].tip, "Opus for deep research, whatever the Model setting says");
}

TEST(AgentTexts, AvailabilityAndStatusLines) {
  // `missing` contains "not installed", so notInstalled holds for it. `broken`'s 200 characters
  // check the 140- and 60-character cuts.
  AgentStatus missing =
      failedAgentStatus("claude is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)");
  AgentStatus broken = failedAgentStatus(std::string(200, 'e'));
  AgentStatus signed_out;
  AgentStatus signed_in{.loggedIn = true, .email = "me@example.com", .subscriptionType = "max"};
  EXPECT_EQ(availabilityMessage(signed_in, "Claude Code"), std::nullopt);
  EXPECT_EQ(availabilityMessage(missing, "Claude Code"),
            "Claude Code isn't installed — claude is not installed (looked in Homebrew, /usr/local, ~/.local/bin and "
            "PATH)");
  EXPECT_EQ(availabilityMessage(broken, "Codex"), "Codex isn't available — " + std::string(140, 'e'));
  EXPECT_EQ(availabilityMessage(signed_out, "Codex"),
            "Not signed in to Codex. Open Settings → Writing and AI to sign in.");
  EXPECT_EQ(sidebarAgentLine(std::nullopt, "Codex"), std::nullopt);
  EXPECT_EQ(sidebarAgentLine(missing, "Claude Code"), "Triage off — Claude Code not found");
  EXPECT_EQ(sidebarAgentLine(broken, "Codex"), "Triage off — " + std::string(60, 'e'));
  EXPECT_EQ(sidebarAgentLine(signed_out, "Codex"), "Triage off — sign in to Codex");
  EXPECT_EQ(agentStatusLine(signed_in, "Claude Code"),
            "Claude Code connected as me@example.com (max) — sorting, drafts and ask are on.");
  EXPECT_EQ(agentStatusLine(missing, "Claude Code"),
            "Claude Code isn't installed on this machine — see the card below.");
  // Claude is not installed but Codex is, so the label offers both choices.
  EXPECT_EQ(primaryActionLabel("claude", false, true), "Switch to Codex or install Claude Code");
  EXPECT_EQ(installCard("codex", true, "Linux").title, "Codex isn't installed — Claude Code is");
  EXPECT_EQ(installCard("claude", false, "Linux").title, "No coding agent found");

  // Plain text with no JSON gives a signed-out record whose error quotes the text.
  AgentStatus not_json = parseAgentStatus("Logged in as someone");
  EXPECT_FALSE(not_json.loggedIn);
  EXPECT_EQ(not_json.error, "the agent's status is not a JSON record: Logged in as someone");
  EXPECT_EQ(parseAgentStatus(R"({"loggedIn":true,"email":"a@b.c"})").email, "a@b.c");
}

TEST(UserFacingError, UnavailableAndSwitchedOffAlone) {
  // An unavailable agent's message is shown alone, with no fallback sentence in front.
  EXPECT_EQ(userFacingError(AgentUnavailableError("Codex isn't installed — x"), "Couldn't reach the model just now."),
            "Codex isn't installed — x");
  // "Switched Off" in mixed case still matches the case-insensitive check.
  EXPECT_EQ(userFacingError(Error("Sending thread text to the model is Switched Off in Settings"), "Fallback."),
            "Sending thread text to the model is Switched Off in Settings");
  // The 200-character message is cut to 120 and placed after the fallback and a space.
  EXPECT_EQ(userFacingError(Error(std::string(200, 'm')), "Couldn't summarize this thread just now."),
            "Couldn't summarize this thread just now. " + std::string(120, 'm'));
}

TEST(UsageSummaries, FiguresAndFormats) {
  struct Case {
    double tokens;
    const char* shown;
  };
  // The cases pin rounding at each unit's edge: negatives show 0, 999,499 stays "999k", 9.94M
  // shows one decimal, and 12.6M shows none.
  for (const Case& test : std::vector<Case>{{0, "0"},
                                            {-5, "0"},
                                            {999.4, "999"},
                                            {1500, "2k"},
                                            {999'499, "999k"},
                                            {1'260'000, "1.3M"},
                                            {9'940'000, "9.9M"},
                                            {12'600'000, "13M"}}) {
    EXPECT_EQ(formatTokens(test.tokens), test.shown) << test.tokens;
  }
  EXPECT_EQ(formatCost(std::nullopt), "$0");
  EXPECT_EQ(formatCost(-1), "$0");
  EXPECT_EQ(formatCost(0.0042), "$0.004");
  EXPECT_EQ(formatCost(1.236), "$1.24");

  // Each row is task, model, calls, input tokens, output tokens, cost and measured. Totals are 7
  // calls and 600 + 100 + 200 + 100 = 1000 tokens, and the single unmeasured row makes the whole
  // total unmeasured.
  std::vector<UsageRow> rows = {
      {"Sorting", "Haiku", 3, 600, 100, 0.01, true},
      {"Deep research", "Opus", 1, 200, 100, 0.2, true},
      {"Whatever", "Gpt-5.6-terra", 2, 0, 0, 0, false},
      {"Sorting", "Sonnet", 1, 0, 0, 0, true},
  };
  UsageTotals totals = usageTotals(rows);
  EXPECT_EQ(totals.calls, 7);
  EXPECT_EQ(totals.tokens, 1000);
  EXPECT_FALSE(totals.measured);
  EXPECT_TRUE(usageExplanation(totals).starts_with("Counts are estimated from message length"));
  EXPECT_TRUE(usageExplanation(usageTotals({rows[0]})).starts_with("Counts come from the Claude CLI's own report"));
  // An empty row set also counts as unmeasured.
  EXPECT_FALSE(usageTotals({}).measured);

  auto tasks = usageByTask(rows);
  // Sorting's two rows merge into 4 calls, and its 700 of 1000 tokens give a share of 0.7.
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].task, "Deep research");
  EXPECT_EQ(tasks[1].task, "Sorting");
  EXPECT_EQ(tasks[1].calls, 4);
  EXPECT_DOUBLE_EQ(tasks[1].share, 0.7);
  EXPECT_EQ(tasks[2].task, "Whatever");
  auto bar = shareBar(tasks);
  // The bar has two entries for the three tasks.
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[0].task, "Sorting");
  EXPECT_DOUBLE_EQ(bar[1].opacity, 0.84);

  auto models = usageByModel(rows);
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].model, "Gpt-5.6-terra");
  EXPECT_EQ(models[0].price, "");
  EXPECT_EQ(models[1].model, "Haiku");
  // The codex model has an empty price text, while Haiku shows its per-million prices.
  EXPECT_EQ(models[1].price, "$1 in · $5 out per million");
  EXPECT_EQ(models[3].model, "Opus");
}

// Binds account "a1" on a real store. `write` requires the receipt's statement batch to succeed,
// and `count` reads the row count of ai_receipts.
struct ReceiptFixture : store::testing::StoreFixture {
  ReceiptFixture() { bind("a1"); }
  void write(const AiReceipt& receipt) { ASSERT_TRUE(run(store.batch(receiptStatements(receipt))).ok()); }
  std::int64_t count() { return run(store.one("SELECT count(*) AS n FROM ai_receipts")).value()->integer("n"); }
};

TEST(Receipts, TheNewest500AndNothingOlderThan30Days) {
  ReceiptFixture fixture;
  const std::int64_t now = 1'765'000'000'000;
  AiReceipt receipt{.task = "Sorting", .provider = "claude", .model = "haiku", .threadIds = {"t1", "t2"}};
  // This receipt is 1 ms past the age bound when the later receipts are written.
  receipt.ts = now - kReceiptsMaxAgeMs - 1;
  fixture.write(receipt);
  for (int i = 0; i < 505; ++i) {
    receipt.ts = now + i;
    receipt.prompt = "prompt " + std::to_string(i);
    receipt.bytes = static_cast<std::int64_t>(receipt.prompt.size());
    receipt.sent = true;
    fixture.write(receipt);
  }
  // Of the 506 rows written, the stale one and the oldest overflow leave 500.
  EXPECT_EQ(fixture.count(), 500);
  // Reading with a limit of 2 returns the newest first, and the thread ids and the sent flag
  // survive the round trip.
  auto newest = fixture.run(readAiReceipts(fixture.store.accountScope(), 2)).value();
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].prompt, "prompt 504");
  EXPECT_EQ(newest[0].threadIds, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(newest[0].sent);
  EXPECT_EQ(newest[1].prompt, "prompt 503");

  // A month later everything written before is past the age bound.
  receipt.ts = now + kReceiptsMaxAgeMs + 1000;
  fixture.write(receipt);
  // Only the receipt just written remains.
  EXPECT_EQ(fixture.count(), 1);
}

TEST(Usage, OneUpsertAddsAndMeasuredIsTheSmaller) {
  ReceiptFixture fixture;
  CallUsage measured{"Sorting", "Haiku", 10, 2, 0.5, true};
  CallUsage estimated{"Sorting", "Haiku", 4, 1, 0.25, false};
  // Three upserts for the same task and model merge into one row. The expected row is 3 calls, 10
  // + 4 + 10 = 24 input, 2 + 1 + 2 = 5 output and 0.5 + 0.25 + 0.5 = 1.25 cost, and measured is
  // false because one call was estimated.
  for (const CallUsage* call : {&measured, &estimated, &measured}) {
    std::vector<store::Statement> upsert = {usageUpsert(*call)};
    ASSERT_TRUE(fixture.run(fixture.store.batch(upsert)).ok());
  }
  auto report = fixture.run(readUsage(fixture.store.accountScope())).value();
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_EQ(report.rows[0], (UsageRow{"Sorting", "Haiku", 3, 24, 5, 1.25, false}));
  EXPECT_EQ(report.since, std::nullopt);

  fixture.clock.now = 1'765'000'000'123;
  // Reset clears every row and records its time as `since`; before any reset, `since` is nothing.
  ASSERT_TRUE(fixture.run(resetUsage(fixture.store.accountScope(), fixture.clock.now)).ok());
  report = fixture.run(readUsage(fixture.store.accountScope())).value();
  EXPECT_TRUE(report.rows.empty());
  EXPECT_EQ(report.since, 1'765'000'000'123);
}

}  // namespace
}  // namespace veltrin::assistant
