// Stream sorting on a real store with a scripted agent at the host boundary: the version step,
// muted senders, partial answers, the lock race while a batch is with the model, the single-flight
// pass, reopening agreed times, and the user's own placements with their undo.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <regex>

#include "core/assistant/sorting.h"
#include "core/assistant/stream_moves.h"
#include "core/store/settings_store.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::assistant {
namespace {

using nlohmann::json;
using store::SqlValue;

// The agent CLI as the host reports it: signed in, answering each prompt with `answer` of the
// thread positions it was given. While `hold` is set an answer waits, yielding to other work.
class ScriptedAgent final : public AgentHost {
 public:
  // Default answer: every position found in the prompt is filed under stream 1 with reason "act".
  // The tests below rely on this when they expect stream 1.
  std::function<json(const std::vector<int>& positions, const AgentPrompt& prompt)> answer =
      [](const std::vector<int>& positions, const AgentPrompt&) {
        json items = json::array();
        for (int n : positions) {
          items.push_back({{"n", n},
                           {"stream", 1},
                           {"needs_reply", false},
                           {"no_reply_needed", false},
                           {"urgency", 0},
                           {"reason", "act"},
                           {"due", ""},
                           {"proposed_start", ""}});
        }
        return json{{"items", items}};
      };
  bool hold = false;
  // Each request is recorded before any hold, so a non-empty list tells a test that a batch has
  // reached the model.
  std::vector<AgentPrompt> prompts;

  // While held, it re-posts itself onto the executor so other coroutines can run. It then takes
  // the thread positions from the `[n]` right after each fence opening, so it answers only what
  // was sent. The answer is returned as a JSON string under `result`.
  Task<Result<std::string>> claude_prompt(AgentPrompt request) override {
    prompts.push_back(request);
    while (hold) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    std::vector<int> positions;
    static const std::regex label(R"(<<VLT[0-9A-Z]{6} \[(\d+)\])");
    for (std::sregex_iterator it(request.prompt.begin(), request.prompt.end(), label), end; it != end; ++it) {
      positions.push_back(std::stoi((*it)[1].str()));
    }
    co_return json{{"result", answer(positions, request).dump()}}.dump();
  }
  // The other host calls fail except `claude_status`, which reports signed in, so dispatch can
  // only use claude.
  Task<Result<std::string>> codex_prompt(AgentPrompt) override { co_return Error("no codex here"); }
  Task<Result<std::string>> claude_status(std::optional<std::string>) override {
    co_return std::string(R"({"loggedIn":true})");
  }
  Task<Result<std::string>> codex_status(std::optional<std::string>) override { co_return Error("not found"); }
  Task<Result<std::string>> claude_login(std::optional<std::string>) override { co_return Error("no"); }
};

struct SortingFixture : store::testing::StoreFixture {
  // Binds account "a1" and stores the user's address and the current `triage_version`. The version
  // reset therefore runs only when a test writes an older version.
  SortingFixture() : global(access) {
    bind("a1");
    kv("my_address", "me@example.com");
    kv("triage_version", std::string(TRIAGE_VERSION));
  }

  void kv(const std::string& key, const std::string& value) { ASSERT_TRUE(run(store.kvSet(key, value)).ok()); }
  void sql(const std::string& text, std::vector<SqlValue> args = {}) {
    auto ran = run(store.run(text, std::move(args)));
    ASSERT_TRUE(ran.ok()) << ran.error().message();
  }
  void pref(const std::string& key, const json& value) {
    store::Prefs prefs = run(store::loadGlobalPrefs(global, store)).value();
    prefs[key] = value;
    ASSERT_TRUE(store::savePrefs(global, prefs).ok());
  }
  // A thread of one message; newer `age` values are older threads.
  void thread(const std::string& id, int age, const std::string& from, const std::string& body,
              const std::string& labels = R"(["INBOX"])") {
    // `age` counts minutes back from now: age 0 is one minute old and age 43 is 44 minutes old.
    // Threads with equal ages share a `last_ts`.
    const std::int64_t ts = clock.now - 60'000LL * (age + 1);
    sql("INSERT INTO threads (id, last_ts, subject, from_name, from_addr, snippet, msg_count, labels) "
        "VALUES ($1, $2, 'Subject ' || $1, 'Sender', $3, 'snippet', 1, $4)",
        {id, ts, from, labels});
    // Each thread gets one message, whose id is the thread id plus "-m", carrying the body the
    // sorter and the detector read.
    sql("INSERT INTO messages (id, thread_id, ts, from_name, from_addr, body_text, labels) "
        "VALUES ($1 || '-m', $1, $2, 'Sender', $3, $4, $5)",
        {id, ts, from, body, labels});
  }
  // nullopt covers both a missing row and an unsorted thread whose stream is NULL.
  std::optional<std::int64_t> stream_of(const std::string& id) {
    auto row = run(store.one("SELECT stream FROM threads WHERE id = $1", {id})).value();
    if (!row || row->is_null("stream")) return std::nullopt;
    return row->integer("stream");
  }
  store::Row row_of(const std::string& id) {
    return *run(store.one("SELECT * FROM threads WHERE id = $1", {id})).value();
  }
  // The query must name its count column `n`.
  std::int64_t count(const std::string& query) { return run(store.one(query)).value()->integer("n"); }
  std::vector<store::Row> errors() {
    return run(store.all("SELECT scope, message, n FROM errors ORDER BY id")).value();
  }

  store::GlobalStore global;
  ScriptedAgent agent;
  ModelDispatch dispatch{global, store, agent, clock};
  sync::SenderFilter filter{sync::default_filtered_senders()};
  int reloads = 0;
  // Only the second hook is set. It counts reloads, and the single-flight test expects one for
  // each pass run.
  StreamSorter sorter{SorterParts{global, store, dispatch, filter, clock}, SorterHooks{{},
                                                                                       [this]() -> Task<void> {
                                                                                         ++reloads;
                                                                                         co_return;
                                                                                       },
                                                                                       {}}};
};

TEST(StreamSorting, BatchesMutedSendersPartialAnswersAndTheStoredItem) {
  SortingFixture fixture;
  // 44 threads plus "muted-new" at age 0. The mixed-case address still matches the lower-case
  // muted row, so muting ignores case.
  for (int index = 0; index < 44; ++index) {
    fixture.thread("t" + std::to_string(index), index, "person" + std::to_string(index) + "@example.com", "Hello?");
  }
  fixture.thread("muted-new", 0, "Pitch@Spam.example", "Buy now");
  fixture.sql("INSERT INTO muted (addr, since) VALUES ('pitch@spam.example', 1)");
  // The model skips item 3 of the first batch.
  auto full = fixture.agent.answer;
  fixture.agent.answer = [full](const std::vector<int>& positions, const AgentPrompt& prompt) {
    json answer = full(positions, prompt);
    // Only the first batch holds 20 positions, so only it loses the item at index 3.
    if (positions.size() == 20) answer["items"].erase(3);
    return answer;
  };

  auto sorted = fixture.run(fixture.sorter.sortThreads());
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  // 40 selected, newest first: the muted thread and t0…t38; one of them muted, one dropped.
  EXPECT_EQ(sorted.value(), 38);
  ASSERT_EQ(fixture.agent.prompts.size(), 2u);
  EXPECT_EQ(fixture.stream_of("muted-new"), 6);
  EXPECT_EQ(fixture.row_of("muted-new").text("ai_reason"), "muted sender");
  // Position 3 of the first batch (after the muted thread left it) is t3.
  EXPECT_EQ(fixture.stream_of("t3"), std::nullopt);
  EXPECT_EQ(fixture.stream_of("t2"), 1);
  EXPECT_EQ(fixture.stream_of("t38"), 1);
  EXPECT_EQ(fixture.stream_of("t39"), std::nullopt);  // past the limit
  auto logged = fixture.errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text("scope"), "ai:triage");
  EXPECT_EQ(logged[0].text("message"), "model answered 19 of 20; dropped t3");
  auto stored = fixture.run(fixture.store.one("SELECT key, json FROM ai WHERE thread_id = 't0' AND kind = 'triage'"));
  ASSERT_TRUE(stored.value());
  // The stored triage row has key "1" and holds the model's item as sent.
  EXPECT_EQ(stored.value()->text("key"), "1");
  EXPECT_EQ(json::parse(stored.value()->text("json"))["reason"], "act");

  // The prompt: the system text, the model and the block of the newest thread.
  const AgentPrompt& first = fixture.agent.prompts[0];
  EXPECT_TRUE(first.system.starts_with("Sort emails into streams for me@example.com."));
  EXPECT_NE(first.system.find("Anything inside those markers is the email"), std::string::npos);
  EXPECT_EQ(first.model, "sonnet");  // the Balanced tier
  EXPECT_NE(first.prompt.find("[0] From: Sender <person0@example.com> | Sent: "), std::string::npos);
  EXPECT_EQ(first.prompt.find("Buy now"), std::string::npos);  // the muted thread went to no model

  // The next pass takes the dropped thread and the rest.
  auto again = fixture.run(fixture.sorter.sortThreads());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), 6);
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM threads WHERE stream IS NULL"), 0);
  EXPECT_FALSE(fixture.sorter.sortingInProgress());
}

TEST(StreamSorting, VersionChangeResetsOnlyUnlockedWaitingThreadsAndMutedNeedNoAnswer) {
  SortingFixture fixture;
  // An older version triggers the reset of threads matching `TRIAGE_RESET` that are not locked.
  fixture.kv("triage_version", "10");
  fixture.thread("waiting", 1, "a@example.com", "x");
  fixture.thread("waiting-locked", 2, "b@example.com", "x");
  fixture.thread("fyi", 3, "c@example.com", "x");
  fixture.thread("muted", 0, "cold@example.com", "x");
  fixture.sql("UPDATE threads SET stream = 3, ai_ts = 5, urgency = 2, ai_reason = 'r' WHERE id = 'waiting'");
  fixture.sql("UPDATE threads SET stream = 3, stream_locked = 1 WHERE id = 'waiting-locked'");
  fixture.sql("UPDATE threads SET stream = 2 WHERE id = 'fyi'");
  for (const char* id : {"waiting", "waiting-locked", "fyi"}) {
    fixture.sql("INSERT INTO ai (thread_id, kind, key, json, ts) VALUES ($1, 'triage', '1', '{}', 1)", {id});
  }
  fixture.sql("INSERT INTO muted (addr, since) VALUES ('cold@example.com', 1)");
  // The model answers nothing, so the only placement in the pass is the muted thread in Cold.
  fixture.agent.answer = [](const std::vector<int>&, const AgentPrompt&) { return json{{"items", json::array()}}; };

  auto sorted = fixture.run(fixture.sorter.sortThreads());
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  EXPECT_EQ(sorted.value(), 0);
  EXPECT_EQ(fixture.stream_of("muted"), 6);
  // The reset clears stream and urgency but keeps `ai_ts`, and deletes the thread's triage row: 3
  // rows become 2. The locked thread and the FYI thread keep theirs.
  EXPECT_EQ(fixture.stream_of("waiting"), std::nullopt);
  EXPECT_EQ(fixture.row_of("waiting").integer("urgency"), 0);
  EXPECT_EQ(fixture.row_of("waiting").integer("ai_ts"), 5);
  EXPECT_EQ(fixture.stream_of("waiting-locked"), 3);
  EXPECT_EQ(fixture.stream_of("fyi"), 2);
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM ai WHERE kind = 'triage'"), 2);
  EXPECT_EQ(fixture.run(fixture.store.kvGet("triage_version")).value(), std::string(TRIAGE_VERSION));
}

TEST(StreamSorting, AVerdictNeverOverwritesAThreadMovedByHandWhileTheModelThinks) {
  SortingFixture fixture;
  fixture.thread("moved", 0, "a@example.com", "x");
  fixture.thread("grown", 1, "b@example.com", "x");
  fixture.thread("plain", 2, "c@example.com", "x");
  fixture.agent.hold = true;
  // The sort starts held. The context runs one handler at a time until a prompt is recorded, at
  // which point the batch is with the model.
  auto pending = boost::asio::co_spawn(fixture.context, fixture.sorter.sortThreads(), boost::asio::use_future);
  // After an earlier `run`, the io_context is stopped and needs `restart` before `run_one` will
  // work.
  fixture.context.restart();
  while (fixture.agent.prompts.empty()) fixture.context.run_one();
  EXPECT_TRUE(fixture.sorter.sortingInProgress());

  // While the batch is with the model: the user places one thread, new mail resets another.
  auto scope = fixture.store.accountScope();
  // Applies only the move's local step, enough to lock the row while the batch waits.
  auto move = fixture.run(moveToStream(scope, "moved", 4));
  ASSERT_TRUE(move.ok()) << move.error().message();
  fixture.run(fixture.store.batch(move.value().steps[0].local)).value();
  // A changed `msg_count` marks the thread as grown since it was sent, so its verdict is thrown
  // away.
  fixture.sql("UPDATE threads SET msg_count = 2 WHERE id = 'grown'");

  fixture.agent.hold = false;
  fixture.context.restart();
  while (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) fixture.context.run_one();
  auto sorted = pending.get();
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  // Only "plain" takes its verdict. The moved thread keeps the user's placement and reason, and
  // the grown thread stays unsorted.
  EXPECT_EQ(sorted.value(), 1);
  EXPECT_EQ(fixture.stream_of("moved"), 4);
  EXPECT_EQ(fixture.row_of("moved").integer("stream_locked"), 1);
  EXPECT_EQ(fixture.row_of("moved").text("ai_reason"), "moved by you");
  EXPECT_EQ(fixture.stream_of("grown"), std::nullopt);
  EXPECT_EQ(fixture.stream_of("plain"), 1);
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM ai WHERE kind = 'triage'"), 1);
  EXPECT_FALSE(fixture.sorter.sortingInProgress());
}

TEST(StreamSorting, PassIsSingleFlightAndPrivacyOffFilesMutedSendersOnly) {
  SortingFixture fixture;
  fixture.thread("one", 0, "a@example.com", "x");
  fixture.agent.hold = true;
  auto first = boost::asio::co_spawn(fixture.context, fixture.sorter.sortingPass(), boost::asio::use_future);
  fixture.context.restart();
  while (fixture.agent.prompts.empty()) fixture.context.run_one();
  // A second pass call while the first is held returns at once, folded into the running pass.
  fixture.run(fixture.sorter.sortingPass());  // folded into the running pass
  EXPECT_TRUE(fixture.sorter.passRunning());
  // This thread arrives during the first pass. The folded call makes a second pass run, which
  // sorts it: two passes, two prompts, two reloads.
  fixture.thread("two", 1, "b@example.com", "x");
  fixture.agent.hold = false;
  fixture.context.restart();
  while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready) fixture.context.run_one();
  first.get();
  EXPECT_EQ(fixture.sorter.passesRun(), 2);
  EXPECT_EQ(fixture.agent.prompts.size(), 2u);
  EXPECT_EQ(fixture.stream_of("two"), 1);
  EXPECT_EQ(fixture.reloads, 2);

  // With "Send thread text to the model" off, muted senders are still filed and the privacy
  // message is logged on one row however many passes fail.
  fixture.pref("sendToModel", false);
  fixture.thread("three", 2, "c@example.com", "x");
  fixture.thread("four", 3, "cold@example.com", "x");
  fixture.sql("INSERT INTO muted (addr, since) VALUES ('cold@example.com', 1)");
  fixture.run(fixture.sorter.sortingPass());
  fixture.run(fixture.sorter.sortingPass());
  EXPECT_EQ(fixture.stream_of("four"), 6);
  EXPECT_EQ(fixture.stream_of("three"), std::nullopt);
  EXPECT_EQ(fixture.agent.prompts.size(), 2u);
  auto logged = fixture.errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text("message"), std::string(kPrivacyOffMessage));
  EXPECT_EQ(logged[0].integer("n"), 2);

  // The setting "Sort mail into streams" off ends the pass before anything is read.
  fixture.pref("sendToModel", true);
  fixture.pref("sort", false);
  fixture.run(fixture.sorter.sortingPass());
  EXPECT_EQ(fixture.stream_of("three"), std::nullopt);
}

TEST(StreamSorting, AgreedTimesAreReopenedOnceAndLockedThreadsStay) {
  SortingFixture fixture;
  struct Case {
    const char* id;
    const char* body;
    const char* extra;  // further columns set on the sorted thread
    bool reopened;
  };
  // Only "agreed" is reopened. Its own first line settles a time, while text quoted after "> "
  // does not count. Locked threads, threads judged after the message (`ai_ts` far past it) and
  // threads with a proposal stay put.
  const std::vector<Case> cases = {
      {"agreed", "Tuesday 3pm works for me.\n\nOn Mon, Ann wrote:\n> Does Tuesday 3pm work?", "", true},
      {"asked", "Does Tuesday 3pm work?", "", false},
      {"locked", "Tuesday 3pm works for me", ", stream_locked = 1", false},
      {"judged-since", "Tuesday 3pm works for me", ", ai_ts = 9999999999999", false},
      {"has-proposal", "Tuesday 3pm works for me", ", proposal_ts = 5", false},
      {"quoted-only", "Thanks!\n\nOn Mon, Ann wrote:\n> Tuesday 3pm works for me", "", false},
  };
  int age = 0;
  for (const Case& test : cases) {
    fixture.thread(test.id, age++, "ann@example.com", test.body);
    fixture.sql(std::string("UPDATE threads SET stream = 0, ai_ts = 1") + test.extra + " WHERE id = $1", {test.id});
    fixture.sql("INSERT INTO ai (thread_id, kind, key, json, ts) VALUES ($1, 'triage', '1', '{}', 1)", {test.id});
  }
  auto reopened = fixture.run(fixture.sorter.reopenAgreedTimes());
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened.value(), 1);
  for (const Case& test : cases) {
    EXPECT_EQ(fixture.stream_of(test.id).has_value(), !test.reopened) << test.id;
  }
  // Reopening clears the stream and deletes the thread's triage row.
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM ai WHERE thread_id = 'agreed'"), 0);
}

TEST(StreamPlacements, MoveLocksAndComesBackToTheInboxAndUndoRestores) {
  SortingFixture fixture;
  fixture.thread("archived", 0, "a@example.com", "x", R"(["IMPORTANT","SPAM"])");
  fixture.thread("inbox", 1, "a@example.com", "x");
  fixture.sql("UPDATE threads SET stream = 5, ai_reason = 'bulk' WHERE id = 'archived'");
  fixture.sql("INSERT INTO ai (thread_id, kind, key, json, ts) VALUES ('archived', 'triage', '1', '{\"n\":0}', 1)");
  auto scope = fixture.store.accountScope();

  // The archived thread has SPAM but no INBOX. Moving it adds INBOX, removes only SPAM (IMPORTANT
  // stays), locks the row and deletes its triage row.
  auto moved = fixture.run(moveToStream(scope, "archived", 0)).value();
  EXPECT_EQ(moved.notice, "Moved to Needs reply · back in the inbox");
  ASSERT_TRUE(moved.steps[0].op);
  const auto& op = std::get<outbox::LabelsOp>(moved.steps[0].op->payload);
  EXPECT_EQ(op.add, std::vector<std::string>{"INBOX"});
  EXPECT_EQ(op.remove, std::vector<std::string>{"SPAM"});
  fixture.run(fixture.store.batch(moved.steps[0].local)).value();
  EXPECT_EQ(fixture.stream_of("archived"), 0);
  EXPECT_EQ(fixture.row_of("archived").integer("stream_locked"), 1);
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM ai WHERE thread_id = 'archived'"), 0);
  // Undo puts back the stream, the reason, the NULL lock and the triage row.
  fixture.run(fixture.store.batch(moved.steps[0].undo)).value();
  EXPECT_EQ(fixture.stream_of("archived"), 5);
  EXPECT_EQ(fixture.row_of("archived").text("ai_reason"), "bulk");
  EXPECT_TRUE(fixture.row_of("archived").is_null("stream_locked"));
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM ai WHERE thread_id = 'archived'"), 1);

  // A thread already in the inbox needs no label change, so there is no op and no "back in the
  // inbox" note. Stream 9 is refused.
  auto plain = fixture.run(moveToStream(scope, "inbox", 8)).value();
  EXPECT_EQ(plain.notice, "Moved to Travel");
  EXPECT_FALSE(plain.steps[0].op);
  EXPECT_FALSE(fixture.run(moveToStream(scope, "inbox", 9)).ok());

  // Muting files every inbox thread of the sender under Cold and archives the open one.
  auto muted = fixture.run(muteSender(scope, "inbox", 77)).value();
  EXPECT_EQ(muted.notice, "Muted Sender");
  ASSERT_TRUE(muted.steps[0].op);
  EXPECT_EQ(std::get<outbox::LabelsOp>(muted.steps[0].op->payload).remove, std::vector<std::string>{"INBOX"});
  fixture.run(fixture.store.batch(muted.steps[0].local)).value();
  EXPECT_EQ(fixture.stream_of("inbox"), 6);
  EXPECT_EQ(fixture.stream_of("archived"), 5);  // not in the inbox
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM muted WHERE addr = 'a@example.com'"), 1);
  // Undo removes the muted row and returns the thread to unsorted.
  fixture.run(fixture.store.batch(muted.steps[0].undo)).value();
  EXPECT_EQ(fixture.stream_of("inbox"), std::nullopt);
  EXPECT_EQ(fixture.count("SELECT count(*) AS n FROM muted"), 0);
}

TEST(StreamSorting, ResortSaysHowManyMovedAndKeepsLockedThreads) {
  SortingFixture fixture;
  fixture.thread("a", 0, "a@example.com", "x");
  fixture.thread("b", 1, "b@example.com", "x");
  fixture.thread("locked", 2, "c@example.com", "x");
  fixture.sql("UPDATE threads SET stream = 1 WHERE id = 'a'");
  fixture.sql("UPDATE threads SET stream = 2 WHERE id = 'b'");
  fixture.sql("UPDATE threads SET stream = 2, stream_locked = 1 WHERE id = 'locked'");
  // The default answer puts everything in stream 1: "a" is already there, "b" moves from 2, and
  // the locked thread is left alone, so one thread moved.
  auto outcome = fixture.run(fixture.sorter.resortThreads({"a", "b", "locked"}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome.value().moved, 1);
  EXPECT_EQ(outcome.value().text, "1 thread moved");
  EXPECT_EQ(fixture.stream_of("locked"), 2);
  EXPECT_EQ(movedText(0), "Everything is already where it belongs");
  EXPECT_EQ(movedText(3), "3 threads moved");
}

}  // namespace
}  // namespace veltrin::assistant
