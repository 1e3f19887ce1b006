// Stream sorting end to end: the fake `claude` program first on PATH, reached over the real agent
// runner through the command table, sorting threads of a real store by its deterministic rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/assistant/sorting.h"
#include "core/store/testing/store_fixture.h"
#include "host/agents/agent_runner.h"
#include "host/agents/command_agent_host.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::SqlValue;

// Puts a fake `claude` first on `PATH` and points `HOME` at a fresh folder. It also registers the
// agent commands and wires dispatch and the sorter to them. The destructor restores both
// variables.
class SortingAgentFixture : public store::testing::StoreFixture {
 public:
  SortingAgentFixture() : global(access) {
    fs::create_directories(folder.path() / "bin");
    fs::copy_file(VELTRIN_FAKE_AGENT_SCRIPT, folder.path() / "bin" / "claude");
    // `owner_all` gives the owner read, write and execute, so the copied script can be run.
    fs::permissions(folder.path() / "bin" / "claude", fs::perms::owner_all);
    fs::create_directories(folder.path() / "home");
    // `getenv` can return null; a missing variable is saved, and later restored, as an empty
    // string.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("PATH", ((folder.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
    ::setenv("HOME", (folder.path() / "home").c_str(), 1);
    // The 3-second prompt timeouts bound how long a hung agent can hold a sorting pass; the other
    // commands get 60 seconds.
    register_agent_commands(table, folder.path() / "data",
                            {.claude_prompt = 3s,
                             .claude_login = 60s,
                             .claude_status = 60s,
                             .codex_prompt = 3s,
                             .codex_status = 60s,
                             .codex_features = 60s});
    bind("a1");
    run(store.kvSet("my_address", "me@example.com")).value();
  }
  // The destructor also runs when an ASSERT ends a test early, so `FAKE_AGENT_HANG` and the
  // changed `PATH` and `HOME` never reach the next test.
  ~SortingAgentFixture() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("FAKE_AGENT_HANG");
  }

  void thread(const std::string& id, int age, const std::string& from, const std::string& subject,
              const std::string& body) {
    // Age is in minutes before `clock.now`. For example, age 3 gives `now - 240000` ms, so a
    // higher index means an older thread.
    const std::int64_t ts = clock.now - 60'000LL * (age + 1);
    run(store.run("INSERT INTO threads (id, last_ts, subject, from_name, from_addr, snippet, msg_count, labels) "
                  "VALUES ($1, $2, $3, 'Sender', $4, '', 1, '[\"INBOX\"]')",
                  {id, ts, subject, from}))
        .value();
    // The message id is the thread id with `-m` appended in SQL, for example `t7-m`.
    run(store.run("INSERT INTO messages (id, thread_id, ts, from_name, from_addr, subject, body_text, labels) "
                  "VALUES ($1 || '-m', $1, $2, 'Sender', $3, $4, $5, '[\"INBOX\"]')",
                  {id, ts, from, subject, body}))
        .value();
  }
  std::int64_t unsorted() {
    // A thread counts as unsorted while its `stream` column is NULL, which is how the inserted
    // rows start.
    return run(store.one("SELECT count(*) AS n FROM threads WHERE stream IS NULL")).value()->integer("n");
  }

  store::GlobalStore global;
  CommandTable table;
  // Members are built in declaration order, and each one needs those above it. `host` needs
  // `table`, `dispatch` needs `host`, and `sorter` needs `dispatch` and `filter`, so reordering
  // them would bind to unconstructed objects.
  CommandAgentHost host{table};
  assistant::ModelDispatch dispatch{global, store, host, clock};
  sync::SenderFilter filter{sync::default_filtered_senders()};
  assistant::StreamSorter sorter{assistant::SorterParts{global, store, dispatch, filter, clock}};

 private:
  std::string saved_path_, saved_home_;
};

TEST(SortingWithTheFakeAgent, TwoHundredThreadsLandWhereTheRulesSayInTheImpliedPasses) {
  SortingAgentFixture fixture;
  struct Kind {
    const char* subject;
    const char* body;
    int stream;
  };
  // Each subject and body pair is listed with the stream the test expects the fake agent's rules
  // to give it.
  const std::vector<Kind> kinds = {
      {"Your flight itinerary", "Your booking is confirmed.", 8},
      {"Receipt", "Thanks for your order. Here is your receipt.", 2},
      {"Security alert", "Please verify your account now.", 1},
      {"Can you review?", "Could you look at the draft and tell me what you think?", 0},
      {"Weekly roundup", "All the news. Unsubscribe here.", 5},
      {"Quick call", "I came across your company and would love a quick call.", 6},
      {"Team offsite", "You are invited: RSVP by Friday.", 4},
      {"Notes", "Notes from today, nothing needed.", 2},
  };
  for (int index = 0; index < 200; ++index) {
    // Threads cycle through the kinds by index modulo 8; for example, `t9` takes `kinds[1]`, the
    // receipt, and is expected in stream 2.
    const Kind& kind = kinds[static_cast<std::size_t>(index) % kinds.size()];
    fixture.thread("t" + std::to_string(index), index, "person" + std::to_string(index) + "@example.com", kind.subject,
                   kind.body);
  }
  // 200 threads at 40 a pass: five passes, ten model calls.
  for (int pass = 0; pass < 5; ++pass) {
    // Each pass must sort exactly 40 threads; five passes of 40 cover all 200.
    auto sorted = fixture.run(fixture.sorter.sortThreads());
    ASSERT_TRUE(sorted.ok()) << sorted.error().message();
    EXPECT_EQ(sorted.value(), 40) << "pass " << pass;
  }
  EXPECT_EQ(fixture.unsorted(), 0);
  auto rows = fixture.run(fixture.store.all("SELECT id, stream FROM threads")).value();
  ASSERT_EQ(rows.size(), 200u);
  for (const auto& row : rows) {
    // The index is read back from the id: `t123` gives 123, and `123 % 8 = 3` expects stream 0.
    const int index = std::stoi(row.text("id").substr(1));
    EXPECT_EQ(row.integer("stream"), kinds[static_cast<std::size_t>(index) % kinds.size()].stream) << row.text("id");
  }
  // A clean run must log nothing to `errors`.
  EXPECT_EQ(fixture.run(fixture.store.all("SELECT 1 FROM errors")).value().size(), 0u);
}

TEST(SortingWithTheFakeAgent, AHungAgentLeavesThreadsUnsortedAndTheNextPassSortsThem) {
  SortingAgentFixture fixture;
  fixture.thread("a", 0, "ann@example.com", "Question", "Are you coming?");
  fixture.thread("b", 1, "bob@example.com", "Receipt", "Your order receipt.");
  ::setenv("FAKE_AGENT_HANG", "1", 1);
  auto hung = fixture.run(fixture.sorter.sortThreads());
  ASSERT_TRUE(hung.ok()) << hung.error().message();
  EXPECT_EQ(hung.value(), 0);
  EXPECT_EQ(fixture.unsorted(), 2);
  auto logged = fixture.run(fixture.store.all("SELECT scope FROM errors")).value();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text("scope"), "ai:triage");
  ::unsetenv("FAKE_AGENT_HANG");
  auto sorted = fixture.run(fixture.sorter.sortThreads());
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  EXPECT_EQ(sorted.value(), 2);
  EXPECT_EQ(fixture.unsorted(), 0);
}

}  // namespace
}  // namespace veltrin::host
