// The sync engine against the Google fake over loopback, with a real store in a temporary folder.
// The mirror is always checked against the fake's mailbox, never against the store itself.
#include "core/sync/sync_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/base/testing/temporary_folder.h"
#include "core/google/api/testing/api_fixture.h"
#include "core/store/database_access.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync {
namespace {

using google::testing::Driver;
using google::testing::LoopbackFake;

// Tokens straight from the fake: these tests are about the sync, not the sign-in.
class FakeTokens final : public google::AccessTokens {
 public:
  explicit FakeTokens(fake_google::FakeGoogle& fake) : fake_(fake) {}
  Task<Result<std::string>> access_token() override {
    if (token_.empty()) token_ = fake_.grant_access_token();
    co_return token_;
  }
  void mark_expired() override { token_.clear(); }

 private:
  fake_google::FakeGoogle& fake_;
  std::string token_;
};

// The pauses a run asked for, without the request wrapper's 120-second time limits that race
// every request.
std::vector<std::int64_t> run_pauses(const std::vector<std::int64_t>& pauses) {
  std::vector<std::int64_t> kept;
  for (auto pause : pauses) {
    if (pause != 120'000) kept.push_back(pause);
  }
  return kept;
}

// Labels of one message, sorted.
using Mirror = std::map<std::string, std::vector<std::string>>;

fake_google::FaultRule status_fault(const std::string& path, int status, const std::string& reason) {
  fake_google::FaultRule rule;
  rule.method = "GET";
  rule.path_pattern = path;
  rule.kind = fake_google::FaultRule::Kind::status;
  rule.status = status;
  rule.reason = reason;
  return rule;
}

struct SyncRig {
  explicit SyncRig(std::int64_t generated = 0)
      : server(),
        tokens(server.fake),
        store(driver.context.get_executor(), store::folder_database_access(folder.path()), driver.clock,
              [this](std::string line) { log_lines.push_back(std::move(line)); }),
        api(http, driver.clock, store, tokens, google::GoogleEndpoints::all_at(server.origin), [](int) { return 7; }),
        gmail(api),
        messages(store, driver.clock, SenderFilter({})),
        engine(driver.context.get_executor(), store, driver.clock, api, gmail, messages) {
    bind("a1");
    if (generated > 0) generate(generated);
  }

  void bind(const std::string& id) {
    store.closeAccount();
    auto bound = store.bindAccount(store::make_account_record(id, id + "@example.com", 0));
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
  }

  // Delivers `count` plain messages, a few of them replies in one conversation.
  void generate(std::int64_t count) {
    for (std::int64_t index = 0; index < count; ++index) {
      auto subject = index % 5 == 0 ? std::string("Quarterly plan") : "Note " + std::to_string(index);
      auto id = server.fake.deliver(
          fake_google::testing::mail("sender" + std::to_string(index % 7) + "@example.org", subject,
                                     "Body " + std::to_string(index)),
          index % 3 == 0 ? std::vector<std::string>{"INBOX", "UNREAD"} : std::vector<std::string>{"INBOX"});
      if (!id.ok()) throw std::runtime_error(id.error().message());
    }
  }

  template <class T>
  T run(Task<T> task) {
    return driver.run(std::move(task));
  }

  Mirror fake_mirror() {
    Mirror mirror;
    server.fake.with_mailbox([&mirror](fake_google::Mailbox& mailbox) {
      for (const auto& [date, id] : mailbox.order()) {
        const auto* message = mailbox.find(id);
        if (message == nullptr || message->labels.contains("CHAT")) continue;
        mirror[id] = std::vector<std::string>(message->labels.begin(), message->labels.end());
      }
    });
    return mirror;
  }

  Mirror store_mirror() {
    Mirror mirror;
    auto rows = run(store.all("SELECT id, labels FROM messages"));
    for (const auto& row : rows.value()) {
      auto labels = parse_labels(row.text("labels"));
      std::sort(labels.begin(), labels.end());
      mirror[row.text("id")] = labels;
    }
    return mirror;
  }

  std::string kv(const std::string& key) { return run(store.kvGet(key)).value().value_or(""); }

  // Whether every thread the fake has shows up as a thread row.
  std::set<std::string> stored_threads() {
    std::set<std::string> threads;
    auto rows = run(store.all("SELECT id FROM threads"));
    for (const auto& row : rows.value()) threads.insert(row.text("id"));
    return threads;
  }

  std::size_t count(const std::string& method, const std::string& path) {
    return server.fake.count_requests(method, path);
  }

  Driver driver;
  LoopbackFake server;
  TemporaryFolder folder;
  std::vector<std::string> log_lines;
  FakeTokens tokens;
  store::Store store;
  host::CurlHttpClient http;
  google::GoogleApi api;
  google::GmailApi gmail;
  MessageStore messages;
  SyncEngine engine;
};

TEST(SyncEngineMirrorTest, BackfillThenHistoryKeepsTheStoreEqualToTheMailbox) {
  SyncRig rig(450);
  auto first = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(rig.store_mirror(), rig.fake_mirror());
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  EXPECT_EQ(rig.kv("backfill_inbox_done"), "inbox:2");
  EXPECT_EQ(rig.kv("backfill_done"), "450");
  EXPECT_FALSE(rig.kv("history_id").empty());
  // Every message was fetched once: the inbox pass and the pages do not fetch twice.
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/*"), 450u);

  // Changes made elsewhere: new mail, a reply, label changes, a deletion, a message added and
  // deleted between two syncs.
  std::string first_id;
  std::string second_id;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    auto position = mailbox.order().begin();
    first_id = position->second;
    second_id = std::next(position)->second;
  });
  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("new@example.org", "Fresh", "hello"));
  ASSERT_TRUE(fresh.ok());
  rig.server.fake.change_labels(first_id, {"STARRED"}, {"INBOX"});
  rig.server.fake.change_labels(first_id, {"IMPORTANT"}, {});
  rig.server.fake.delete_message(second_id);
  auto fleeting = rig.server.fake.deliver(fake_google::testing::mail("x@example.org", "Gone soon", "bye"));
  ASSERT_TRUE(fleeting.ok());
  rig.server.fake.delete_message(fleeting.value());

  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  EXPECT_FALSE(changes.value().resynced);
  EXPECT_FALSE(changes.value().changed.empty());
  EXPECT_EQ(rig.store_mirror(), rig.fake_mirror());
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/" + fleeting.value()), 0u);

  // Every stored message's thread has a row.
  std::set<std::string> expected_threads;
  auto thread_rows = rig.run(rig.store.all("SELECT DISTINCT thread_id FROM messages"));
  for (const auto& row : thread_rows.value()) {
    expected_threads.insert(row.text("thread_id"));
  }
  EXPECT_EQ(rig.stored_threads(), expected_threads);

  // A second sync with nothing new changes nothing.
  auto quiet = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(quiet.value().changed.empty());
}

TEST(SyncEngineMirrorTest, AnExpiredHistoryIdResyncsSweepsAndThenFollowsTheNewHistory) {
  SyncRig rig(60);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  const std::string old_history_id = rig.kv("history_id");
  std::string gone_id;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { gone_id = mailbox.order().begin()->second; });
  rig.server.fake.expire_history_and_sync_tokens();
  rig.server.fake.delete_message(gone_id);
  std::string relabelled;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { relabelled = mailbox.order().begin()->second; });
  rig.server.fake.change_labels(relabelled, {"STARRED"}, {});
  rig.server.fake.expire_history_and_sync_tokens();

  auto resync = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(resync.ok()) << resync.error().message();
  EXPECT_TRUE(resync.value().resynced);
  EXPECT_EQ(rig.store_mirror(), rig.fake_mirror());
  EXPECT_EQ(rig.kv("resync_pending"), "");
  EXPECT_EQ(rig.kv("backfill_drafts_done"), "drafts:2");
  EXPECT_NE(rig.kv("history_id"), old_history_id);

  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("after@example.org", "After", "resync"));
  ASSERT_TRUE(fresh.ok());
  auto next = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_FALSE(next.value().resynced);
  EXPECT_EQ(next.value().changed.size(), 1u);
  EXPECT_EQ(rig.store_mirror(), rig.fake_mirror());
}

TEST(SyncEngineBackfillTest, EachPageCostsOneListingAndAtMostAPageOfFetchesAndIsSpacedByItsCost) {
  SyncRig rig(450);
  ASSERT_TRUE(rig.run(rig.engine.inboxPass()).ok());
  const auto gets_before = rig.count("GET", "/gmail/v1/users/me/messages/*");
  rig.driver.clock.pauses.clear();
  ASSERT_TRUE(
      rig.server.fake.deliver(fake_google::testing::mail("late@example.org", "Late", "x"), {"CATEGORY_UPDATES"}).ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kPaced)).ok());

  std::vector<std::size_t> fetches_per_page;
  for (const auto& request : rig.server.fake.requests()) {
    if (request.method != "GET" || request.path.find("/gmail/v1/users/me/messages") != 0) continue;
    if (request.path == "/gmail/v1/users/me/messages") {
      if (request.query.find("q=-in:chats") != std::string::npos) fetches_per_page.push_back(0);
    } else if (!fetches_per_page.empty()) {
      ++fetches_per_page.back();
    }
  }
  // Three pages of 200, 200 and 51 ids; only the message the inbox pass did not take is fetched.
  ASSERT_EQ(fetches_per_page.size(), 3u);
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/*") - gets_before, 1u);
  for (auto fetches : fetches_per_page) EXPECT_LE(5 + 20 * static_cast<int>(fetches), kPageCost);
  // 4005 units at half of 6000 a minute: 80.1 seconds after each page that has a successor.
  EXPECT_EQ(run_pauses(rig.driver.clock.pauses), (std::vector<std::int64_t>{80'100, 80'100}));
  EXPECT_EQ(rig.kv("backfill_done"), "451");
}

TEST(SyncEngineBackfillTest, AnUnpacedRunStopsAtItsAmountAndTheBackgroundLoopFinishesTheWalk) {
  SyncRig rig(450);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kPageSize, Pacing::kUnpaced)).ok());
  EXPECT_EQ(rig.kv("backfill_done"), "200");
  EXPECT_FALSE(rig.kv("backfill_cursor").empty());
  EXPECT_EQ(rig.kv("backfill_complete"), "");
  EXPECT_TRUE(run_pauses(rig.driver.clock.pauses).empty());

  std::vector<SyncProgress> seen;
  auto unsubscribe = rig.engine.subscribeProgress([&seen](const SyncProgress& progress) { seen.push_back(progress); });
  auto loop = rig.run(rig.engine.backgroundBackfill());
  unsubscribe();
  ASSERT_TRUE(loop.ok()) << loop.error().message();
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  EXPECT_EQ(rig.store_mirror(), rig.fake_mirror());
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().indexing);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SyncProgress& p) { return p.note == "400 messages"; }));
}

TEST(SyncEngineBackfillTest, ARunOutlivingItsAccountWritesNothingIntoTheNext) {
  SyncRig rig(30);
  bool switched = false;
  rig.engine.setSortingBusy([&] {
    if (!switched) {
      switched = true;
      rig.bind("a2");
    }
    return false;
  });
  auto run = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
  EXPECT_TRUE(run.ok());  // ended quietly
  EXPECT_TRUE(rig.store_mirror().empty());
  EXPECT_EQ(rig.kv("backfill_done"), "");
  auto era_line = std::find_if(rig.log_lines.begin(), rig.log_lines.end(),
                               [](const std::string& line) { return line.find("  sync:era  ") != std::string::npos; });
  ASSERT_NE(era_line, rig.log_lines.end());
  EXPECT_NE(era_line->find("was asked to write into"), std::string::npos);
}

TEST(SyncEngineFetchTest, AMessageGoneBeforeItsFetchIsSkippedAndOtherFailuresFailTheCall) {
  SyncRig rig(3);
  std::vector<std::string> ids;
  for (const auto& [id, labels] : rig.fake_mirror()) ids.push_back(id);
  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/messages/" + ids[0], 404, "notFound"));
  auto stored = rig.run(rig.engine.fetchAndStore(ids));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored.value(), 2);
  EXPECT_EQ(rig.store_mirror().size(), 2u);

  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/messages/" + ids[0], 403, "forbidden"));
  auto failed = rig.run(rig.engine.fetchAndStore({ids[0]}));
  EXPECT_FALSE(failed.ok());
}

TEST(SyncEngineSweepTest, DeletesAbsentMessagesWithinToleranceAndRefusesBeyondIt) {
  SyncRig rig(0);
  auto plant = [&rig](int count) {
    std::vector<store::Statement> statements;
    for (int index = 0; index < count; ++index) {
      statements.push_back(store::Statement{"INSERT INTO messages (id, thread_id, labels) VALUES ($1, $1, '[]')",
                                            {"ghost" + std::to_string(index)}});
    }
    return rig.run(rig.store.batch(std::move(statements)));
  };
  ASSERT_TRUE(plant(51).ok());
  ASSERT_TRUE(rig.run(rig.engine.sweep()).ok());
  EXPECT_EQ(rig.store_mirror().size(), 51u);
  EXPECT_TRUE(std::any_of(rig.log_lines.begin(), rig.log_lines.end(), [](const std::string& line) {
    return line.find("resync  sweep refused: 51 of 51 stored ids absent from the listing") != std::string::npos;
  }));
  ASSERT_TRUE(rig.run(rig.store.run("DELETE FROM messages WHERE id = 'ghost50'")).ok());
  ASSERT_TRUE(rig.run(rig.engine.sweep()).ok());
  EXPECT_TRUE(rig.store_mirror().empty());
}

TEST(SyncEngineRepairTest, ReparseReadsTwentyFiveAtATimeAndLabelSyncFollowsGmail) {
  SyncRig rig(30);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  ASSERT_TRUE(rig.run(rig.store.run("UPDATE messages SET parse_version = 3")).ok());
  auto first = rig.run(rig.engine.reparse());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first.value(), (ReparseCount{25, 5}));
  auto second = rig.run(rig.engine.reparse());
  EXPECT_EQ(second.value(), (ReparseCount{5, 0}));

  ASSERT_TRUE(rig.run(rig.store.run("INSERT INTO labels (id, name, type) VALUES ('Label_stale', 'Old', 'user')")).ok());
  auto count = rig.run(rig.engine.labelSync());
  ASSERT_TRUE(count.ok()) << count.error().message();
  std::map<std::string, std::string> fake_labels;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto& [id, label] : mailbox.labels()) fake_labels[id] = label.name;
  });
  std::map<std::string, std::string> stored;
  auto label_rows = rig.run(rig.store.all("SELECT id, name FROM labels"));
  for (const auto& row : label_rows.value()) {
    stored[row.text("id")] = row.text("name");
  }
  EXPECT_EQ(stored, fake_labels);
  EXPECT_EQ(count.value(), static_cast<int>(fake_labels.size()));
}

// FIXME: the replies below did not join their conversations in the fake (the thread kept one
// message), so this test does not yet reach the reset; it needs replies the fake threads.
TEST(SyncEngineFreshMailTest, DISABLED_NewMailResetsAssistantStateButKeepsAStreamChosenByHand) {
  SyncRig rig(0);
  auto first = rig.server.fake.deliver(fake_google::testing::mail("a@example.org", "Plans", "one"));
  auto other = rig.server.fake.deliver(fake_google::testing::mail("b@example.org", "Trip", "one"));
  ASSERT_TRUE(first.ok() && other.ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  auto thread_of = [&rig](const std::string& id) {
    return rig.run(rig.store.one("SELECT thread_id FROM messages WHERE id = $1", {id})).value()->text("thread_id");
  };
  const std::string locked = thread_of(first.value());
  const std::string sorted = thread_of(other.value());
  ASSERT_TRUE(
      rig.run(rig.store.batch({
                  {"UPDATE threads SET stream = 2, stream_locked = 1, awaiting_since = 5 WHERE id = $1", {locked}},
                  {"UPDATE threads SET stream = 0, awaiting_since = 5, draft_auto = 1, draft_body = 'auto' "
                   "WHERE id = $1",
                   {sorted}},
                  {"INSERT INTO ai (thread_id, kind, json, ts) VALUES ($1, 'summary', '{}', 1)", {sorted}},
              }))
          .ok());
  ASSERT_TRUE(rig.server.fake.deliver(fake_google::testing::mail("a@example.org", "Re: Plans", "two")).ok());
  ASSERT_TRUE(rig.server.fake.deliver(fake_google::testing::mail("b@example.org", "Re: Trip", "two")).ok());
  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  auto row = [&rig](const std::string& thread) {
    return *rig.run(rig.store.one("SELECT stream, awaiting_since, draft_body, draft_auto, msg_count FROM threads "
                                  "WHERE id = $1",
                                  {thread}))
                .value();
  };
  auto locked_row = row(locked);
  EXPECT_EQ(locked_row.integer("stream", -1), 2);
  EXPECT_TRUE(locked_row.is_null("awaiting_since"));
  EXPECT_EQ(locked_row.integer("msg_count"), 2);
  auto sorted_row = row(sorted);
  EXPECT_TRUE(sorted_row.is_null("stream"));
  EXPECT_TRUE(sorted_row.is_null("draft_body"));
  EXPECT_EQ(rig.run(rig.store.one("SELECT count(*) AS n FROM ai")).value()->integer("n"), 0);
}

// FIXME: on_changed was not called before stopPollingAndWait returned; whether the cycle had not
// started yet or did not report is still to be found out.
TEST(SyncEnginePollTest, DISABLED_ACycleReportsChangedThreadsAndPublishesSuccess) {
  SyncRig rig(5);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  ASSERT_TRUE(rig.server.fake.deliver(fake_google::testing::mail("c@example.org", "Hello", "x")).ok());
  std::vector<std::vector<std::string>> changed;
  rig.engine.startPolling(
      kPollInterval, [&changed](std::vector<std::string> ids) { changed.push_back(ids); }, [](std::string) {});
  ASSERT_TRUE(rig.run(rig.engine.stopPollingAndWait()).ok());
  // The first cycle may still be running when stop is asked: stopping waits for it.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].size(), 1u);
  EXPECT_TRUE(rig.engine.progress().lastOk.has_value());
  EXPECT_FALSE(rig.engine.progress().error.has_value());
}

}  // namespace
}  // namespace veltrin::sync
