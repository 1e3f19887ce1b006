// The mirror contract, against the Google fake over loopback with a real store: after the sync
// the store equals the fake's mailbox (the mirror check), under random request failures, after
// changes made elsewhere, within the per-minute quota, and when Gmail answers what it never should.
// Time is the manual clock throughout; no test waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/sync/sync_engine.h"
#include "core/sync/testing/mirror_check.h"
#include "core/sync/testing/sync_rig.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync {
namespace {

using fake_google::FaultRule;
using testing::rig_fake_options;
using testing::SyncRig;

constexpr const char* kMessages = "/gmail/v1/users/me/messages";

FaultRule random_fault(FaultRule::Kind kind, double probability, int status = 503,
                       std::string reason = "backendError") {
  FaultRule rule;
  rule.path_pattern = "/gmail/v1/users/me/*";
  rule.kind = kind;
  rule.status = status;
  rule.reason = std::move(reason);
  rule.times = 0;
  rule.probability = probability;
  if (kind == FaultRule::Kind::delay) rule.delay_ms = 3;
  return rule;
}

FaultRule canned(const std::string& path, const nlohmann::json& body, int times = 0) {
  FaultRule rule;
  rule.method = "GET";
  rule.path_pattern = path;
  rule.kind = FaultRule::Kind::canned;
  rule.status = 200;
  rule.body = body.dump();
  rule.times = times;
  return rule;
}

FaultRule rate_limit_once(const std::string& path) {
  FaultRule rule;
  rule.method = "GET";
  rule.path_pattern = path;
  rule.status = 429;
  rule.reason = "rateLimitExceeded";
  return rule;
}

std::size_t answered_with(const SyncRig& rig, int status) {
  const auto requests = rig.server.fake.requests();
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                [status](const auto& request) { return request.status == status; }));
}

// The page-spacing pauses among everything the clock was asked to wait: the pauses of a whole
// page's cost (80.1 seconds at the normal rate, doubled per slow-down step).
std::vector<std::int64_t> spacing_pauses(const std::vector<std::int64_t>& pauses) {
  std::vector<std::int64_t> spacing;
  for (auto pause : pauses) {
    if (pause % 80'100 == 0 && pause > 0) spacing.push_back(pause);
  }
  return spacing;
}

// Ids of the fake's mailbox, newest first.
std::vector<std::string> newest_first(SyncRig& rig) {
  std::vector<std::string> ids;
  rig.server.fake.with_mailbox([&ids](fake_google::Mailbox& mailbox) {
    for (const auto& [date, id] : mailbox.order()) ids.push_back(id);
  });
  return ids;
}

// A reply into the conversation of `message_id` (a Gmail id), as another participant sends it.
std::string reply_into(SyncRig& rig, const std::string& message_id, const std::string& body) {
  std::string subject;
  std::string rfc_id;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    const auto* message = mailbox.find(message_id);
    subject = message->summary.subject;
    rfc_id = message->summary.message_id;
  });
  return fake_google::testing::mail("guest@example.org", "Re: " + subject, body,
                                    "In-Reply-To: <" + rfc_id + ">\r\nReferences: <" + rfc_id + ">\r\n");
}

std::string fake_thread(SyncRig& rig, const std::string& message_id) {
  std::string thread;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    if (const auto* message = mailbox.find(message_id)) thread = message->thread_id;
  });
  return thread;
}

// Up to `count` inbox messages (not drafts, spam or trash) from different conversations.
std::vector<std::string> inbox_messages_in_distinct_threads(SyncRig& rig, std::size_t count) {
  std::vector<std::string> picked;
  std::set<std::string> threads;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto& [date, id] : mailbox.order()) {
      const auto* message = mailbox.find(id);
      const auto& labels = message->labels;
      if (!labels.contains("INBOX") || labels.contains("DRAFT") || labels.contains("SPAM") ||
          labels.contains("TRASH") || message->summary.message_id.empty()) {
        continue;
      }
      if (!threads.insert(message->thread_id).second) continue;
      picked.push_back(id);
      if (picked.size() == count) break;
    }
  });
  return picked;
}

// Records every write to a thread row, by a trigger, so a test sees which threads were rebuilt.
void watch_thread_writes(SyncRig& rig) {
  rig.execute({
      {"CREATE TABLE thread_writes (id TEXT)", {}},
      {"CREATE TRIGGER thread_inserted AFTER INSERT ON threads BEGIN INSERT INTO thread_writes VALUES (NEW.id); END",
       {}},
      {"CREATE TRIGGER thread_updated AFTER UPDATE ON threads BEGIN INSERT INTO thread_writes VALUES (NEW.id); END",
       {}},
      {"CREATE TRIGGER thread_deleted AFTER DELETE ON threads BEGIN INSERT INTO thread_writes VALUES (OLD.id); END",
       {}},
  });
}

std::set<std::string> written_threads(SyncRig& rig) {
  std::set<std::string> threads;
  for (const auto& row : rig.rows("SELECT DISTINCT id FROM thread_writes")) threads.insert(row.text("id"));
  rig.execute({{"DELETE FROM thread_writes", {}}});
  return threads;
}

// The size of the generated mailbox of the convergence test.
constexpr std::int64_t kConvergenceMailbox = 5000;

TEST(MirrorContractTest, ConvergesAfterABackfillAndOneSyncWithATenthOfRequestsFailing) {
  SyncRig rig(rig_fake_options(kConvergenceMailbox, 11));
  // About one request in ten fails: rate limits, server errors, dropped connections, slow answers.
  rig.server.fake.add_fault(random_fault(FaultRule::Kind::status, 0.026, 429, "rateLimitExceeded"));
  rig.server.fake.add_fault(random_fault(FaultRule::Kind::status, 0.026, 503));
  rig.server.fake.add_fault(random_fault(FaultRule::Kind::drop_before_applying, 0.026));
  rig.server.fake.add_fault(random_fault(FaultRule::Kind::delay, 0.026));

  // Halfway through the walk the mailbox changes elsewhere: new mail, a reply, label changes and
  // deletions, of messages already stored and of messages not yet reached.
  const auto ids = newest_first(rig);
  bool changed = false;
  std::vector<std::string> delivered;
  auto change_midway = [&]() {
    if (changed || rig.count("GET", "/gmail/v1/users/me/messages/*") < kConvergenceMailbox / 2) return false;
    changed = true;
    for (int index = 0; index < 3; ++index) {
      auto id = rig.server.fake.deliver(
          fake_google::testing::mail("late@example.org", "Late " + std::to_string(index), "arrived mid-walk"));
      if (id.ok()) delivered.push_back(id.value());
    }
    auto answer = rig.server.fake.deliver(reply_into(rig, ids[1], "a reply mid-walk"));
    if (answer.ok()) delivered.push_back(answer.value());
    for (std::size_t index = 0; index < ids.size(); index += ids.size() / 6) {
      rig.server.fake.change_labels(ids[index], {"STARRED", "IMPORTANT"}, {"INBOX", "UNREAD"});
    }
    rig.server.fake.delete_message(ids[2]);
    rig.server.fake.delete_message(ids[ids.size() - 3]);
    return true;
  };

  auto backfill = rig.run(rig.engine.backgroundBackfill(), change_midway);
  ASSERT_TRUE(backfill.ok()) << backfill.error().message();
  ASSERT_TRUE(changed);
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  auto sync = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(sync.ok()) << sync.error().message();
  EXPECT_EQ(rig.mirror(), "");

  // The faults did happen, each kind many times.
  EXPECT_GT(answered_with(rig, 429), 20u);
  EXPECT_GT(answered_with(rig, 503), 20u);
  EXPECT_GT(answered_with(rig, 0), 20u);
}

TEST(MirrorContractTest, OnePollAfterChangesElsewhereTheMirrorHoldsAndOnlyChangedThreadsWereRebuilt) {
  SyncRig rig(rig_fake_options(400, 3));
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  ASSERT_TRUE(rig.run(rig.engine.storeRepairs()).ok());  // the one-time repairs rebuild threads of their own
  ASSERT_EQ(rig.mirror(), "");
  watch_thread_writes(rig);
  ASSERT_TRUE(rig.run(rig.store.kvSet("my_address", "alex.rivera@example.com")).ok());

  std::vector<std::vector<std::string>> reported;
  auto poll_once = [&rig, &reported]() {
    rig.engine.startPolling(
        kPollInterval, [&reported](std::vector<std::string> threads) { reported.push_back(std::move(threads)); },
        [](std::string) {});
    auto stopped = rig.run(rig.engine.stopPollingAndWait());
    ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  };
  auto sorted = [](std::vector<std::string> threads) {
    std::sort(threads.begin(), threads.end());
    return std::set<std::string>(threads.begin(), threads.end());
  };

  // New mail, a reply into a stored conversation, an archive, a star, a deletion, and a draft
  // reply written on another device, each in a conversation of its own.
  const auto picked = inbox_messages_in_distinct_threads(rig, 5);
  ASSERT_EQ(picked.size(), 5u);
  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("new@example.org", "Hello", "fresh"));
  auto answer = rig.server.fake.deliver(reply_into(rig, picked[0], "an answer"));
  ASSERT_TRUE(fresh.ok() && answer.ok());
  rig.server.fake.change_labels(picked[1], {}, {"INBOX"});
  rig.server.fake.change_labels(picked[2], {"STARRED"}, {});
  rig.server.fake.delete_message(picked[3]);
  const std::string draft_thread = fake_thread(rig, picked[4]);
  std::string draft_id;
  {
    auto raw = reply_into(rig, picked[4], "my draft");
    auto created = rig.run(rig.gmail.create_draft(fake_google::base64url_encode(raw), draft_thread));
    ASSERT_TRUE(created.ok()) << created.error().message();
    draft_id = created.value()["id"].get<std::string>();
    ASSERT_EQ(created.value()["message"]["threadId"], draft_thread);
  }
  std::set<std::string> expected = {fake_thread(rig, answer.value()),
                                    fake_thread(rig, picked[1]),
                                    fake_thread(rig, picked[2]),
                                    rig.thread_of(picked[3]),
                                    draft_thread,
                                    fake_thread(rig, fresh.value())};
  ASSERT_EQ(fake_thread(rig, answer.value()), fake_thread(rig, picked[0]));
  ASSERT_EQ(expected.size(), 6u);

  poll_once();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(sorted(reported[0]), expected);
  EXPECT_EQ(written_threads(rig), expected);
  EXPECT_EQ(rig.mirror(), "");

  // The draft is deleted on the other device: one poll later only its thread is rebuilt.
  rig.server.fake.delete_draft(draft_id);
  poll_once();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(sorted(reported[1]), std::set<std::string>{draft_thread});
  EXPECT_EQ(written_threads(rig), std::set<std::string>{draft_thread});
  EXPECT_EQ(rig.mirror(), "");
}

// The fake charges Gmail's 5 units for reading a message where the engine counts 20, so a page
// costs the fake 1005 units against the 4005 the engine plans with. A quota of 1500 units a minute
// is the same squeeze as 6000 at the engine's prices: one paced page a minute fits, two do not.
constexpr std::int64_t kTightQuota = 1500;

// A mailbox of five pages, almost all of it outside the inbox, so the unpaced inbox pass is small.
void five_pages_mostly_archived(SyncRig& rig) {
  for (int index = 0; index < 1000; ++index) {
    auto labels = index % 25 == 0 ? std::vector<std::string>{"INBOX"} : std::vector<std::string>{"CATEGORY_UPDATES"};
    auto id = rig.server.fake.deliver(
        fake_google::testing::mail("news@example.org", "Issue " + std::to_string(index), "text"), labels);
    ASSERT_TRUE(id.ok());
  }
}

TEST(MirrorQuotaTest, ABackgroundBackfillAtMultiplierOneDrawsNoRateLimit) {
  auto options = rig_fake_options();
  options.quota_units_per_minute = kTightQuota;
  SyncRig rig(options);
  five_pages_mostly_archived(rig);
  auto backfill = rig.run(rig.engine.backgroundBackfill());
  ASSERT_TRUE(backfill.ok()) << backfill.error().message();
  EXPECT_EQ(rig.mirror(), "");
  EXPECT_EQ(answered_with(rig, 429), 0u);
  const auto spacing = spacing_pauses(rig.driver.clock.pauses);
  ASSERT_GE(spacing.size(), 4u);
  EXPECT_TRUE(std::all_of(spacing.begin(), spacing.end(), [](auto pause) { return pause == 80'100; }));
}

TEST(MirrorQuotaTest, AfterARateLimitTheBackfillSlowsByTheMultiplierAndAUserFetchIsNotSpaced) {
  auto options = rig_fake_options();
  options.quota_units_per_minute = kTightQuota;
  SyncRig rig(options);
  five_pages_mostly_archived(rig);
  ASSERT_TRUE(rig.run(rig.engine.inboxPass()).ok());
  // One rate-limit answer on the first page: the multiplier is 2 for the next ten minutes.
  rig.server.fake.add_fault(rate_limit_once(kMessages));
  rig.driver.clock.pauses.clear();
  auto backfill = rig.run(rig.engine.backgroundBackfill());
  ASSERT_TRUE(backfill.ok()) << backfill.error().message();
  EXPECT_EQ(rig.mirror(), "");
  EXPECT_EQ(answered_with(rig, 429), 1u);
  const auto spacing = spacing_pauses(rig.driver.clock.pauses);
  ASSERT_GE(spacing.size(), 5u);
  // 160.2 seconds while the hit is younger than ten minutes (four pauses of 160.2 s and the
  // minute's pause fit), then the normal 80.1 seconds again.
  EXPECT_EQ(spacing.front(), 160'200);
  EXPECT_EQ(spacing.back(), 80'100);
  EXPECT_TRUE(
      std::all_of(spacing.begin(), spacing.end(), [](auto pause) { return pause == 160'200 || pause == 80'100; }));

  // The user scrolls past the end while the slow-down is on: the fetch walks the listing again
  // without a single page spacing and without waiting for sorting.
  rig.server.fake.add_fault(rate_limit_once(kMessages));
  rig.engine.setSortingBusy([] { return true; });
  rig.driver.clock.pauses.clear();
  const auto listings_before = rig.count("GET", kMessages);
  auto older = rig.run(rig.engine.fetchOlderMail(10));
  ASSERT_TRUE(older.ok()) << older.error().message();
  EXPECT_GE(rig.count("GET", kMessages) - listings_before, 5u);
  EXPECT_TRUE(spacing_pauses(rig.driver.clock.pauses).empty());
  EXPECT_EQ(std::count(rig.driver.clock.pauses.begin(), rig.driver.clock.pauses.end(), 1'000), 0);
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  EXPECT_FALSE(rig.engine.userFetchRunning());
}

// Answers Gmail should never give. The run goes on where it can, and what it wrote agrees with
// itself: no half-written message, no thread row that disagrees with its messages.
struct BadInputTest : ::testing::Test {
  void SetUp() override {
    ids = rig.deliver_plain(6);
    ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
    ASSERT_EQ(rig.mirror(), "");
  }
  SyncRig rig;
  std::vector<std::string> ids;
};

TEST_F(BadInputTest, HistoryWithUnknownRecordTypesAndIdsThatAreGoneIsDigestedForWhatItKnows) {
  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("new@example.org", "Hello", "fresh"));
  ASSERT_TRUE(fresh.ok());
  std::string thread;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { thread = mailbox.find(fresh.value())->thread_id; });
  const std::string history_id = std::to_string(std::stoll(rig.kv("history_id")) + 50);
  nlohmann::json page = {
      {"history",
       {{{"id", "1"},
         {"messages", {{{"id", fresh.value()}}}},
         {"messagesAdded", {{{"message", {{"id", fresh.value()}, {"threadId", thread}, {"labelIds", {"INBOX"}}}}}}},
         {"messagesArchived", {{{"message", {{"id", ids[0]}}}}}},
         {"labelsAdded", {{{"message", {{"id", "gone-1"}, {"threadId", "gone-t1"}}}, {"labelIds", {"STARRED"}}}}}},
        {{"id", "2"},
         {"messagesAdded", {{{"message", {{"id", "gone-2"}, {"threadId", "gone-t2"}, {"labelIds", {"INBOX"}}}}}}},
         {"somethingNew", 42}},
        "not a record"}},
      {"historyId", history_id}};
  rig.server.fake.add_fault(canned("/gmail/v1/users/me/history", page, 1));
  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  EXPECT_EQ(rig.mirror(), "");
  EXPECT_EQ(rig.kv("history_id"), history_id);
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/gone-2"), 1u);
  auto changed = changes.value().changed;
  std::sort(changed.begin(), changed.end());
  std::vector<std::string> expected = {"gone-t1", "gone-t2", thread};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed, expected);
}

TEST_F(BadInputTest, AHistoryPageTokenThatRepeatsEndsThePaging) {
  const std::string history_id = rig.kv("history_id");
  rig.server.fake.add_fault(
      canned("/gmail/v1/users/me/history", {{"history", nlohmann::json::array()}, {"nextPageToken", "again"}}));
  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/history"), 2u);
  EXPECT_EQ(rig.kv("history_id"), history_id);  // no page carried one
  EXPECT_EQ(rig.mirror(), "");
}

TEST_F(BadInputTest, AListingTokenThatRepeatsOrAnEmptyPageWithATokenEndsTheWalk) {
  struct Case {
    const char* what;
    nlohmann::json page;
  };
  const std::vector<Case> cases = {
      {"a token that repeats", {{"messages", {{{"id", ids[0]}}, {{"id", ids[1]}}}}, {"nextPageToken", "same"}}},
      {"an empty page with a token", {{"resultSizeEstimate", 0}, {"nextPageToken", "more"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk starts over, and the listing answers `page` for every page.
    ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_complete", "")).ok());
    ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_cursor", "same")).ok());
    rig.server.fake.add_fault(canned(kMessages, c.page));
    const auto listings_before = rig.count("GET", kMessages);
    auto walk = rig.run(rig.engine.backgroundBackfill());
    rig.server.fake.clear_faults();
    ASSERT_TRUE(walk.ok()) << walk.error().message();
    EXPECT_LE(rig.count("GET", kMessages) - listings_before, 2u);
    EXPECT_EQ(rig.kv("backfill_cursor"), "");
    EXPECT_EQ(rig.kv("backfill_complete"), "1");
    EXPECT_EQ(rig.mirror(), "");
  }
}

TEST_F(BadInputTest, AProfileWithoutMessagesTotalLeavesTheTotalUnknown) {
  ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_complete", "")).ok());
  rig.server.fake.add_fault(
      canned("/gmail/v1/users/me/profile", {{"emailAddress", "alex.rivera@example.com"}, {"historyId", "1"}}));
  std::vector<SyncProgress> seen;
  auto unsubscribe = rig.engine.subscribeProgress([&seen](const SyncProgress& progress) { seen.push_back(progress); });
  auto run = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
  unsubscribe();
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const SyncProgress& p) { return p.total == 0; }));
  EXPECT_FALSE(seen.back().error.has_value());
  EXPECT_NE(rig.kv("history_id"), "1");  // not a first run: the stored history id stays
  EXPECT_EQ(rig.mirror(), "");

  // With the count in the profile, the same run publishes it.
  rig.server.fake.clear_faults();
  seen.clear();
  ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_complete", "")).ok());
  unsubscribe = rig.engine.subscribeProgress([&seen](const SyncProgress& progress) { seen.push_back(progress); });
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  unsubscribe();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SyncProgress& p) { return p.total == 6; }));
}

TEST_F(BadInputTest, AMessageThatCanNeverBeReadIsLoggedOnceAndTheRestOfItsPageIsStored) {
  FaultRule not_json;
  not_json.method = "GET";
  not_json.kind = FaultRule::Kind::non_json;
  not_json.status = 200;
  not_json.times = 0;
  const std::vector<std::pair<const char*, FaultRule>> cases = {
      {"a resource without an id", canned("", {{"threadId", "t"}, {"labelIds", {"X"}}})},
      {"an answer that is not JSON", not_json},
  };
  for (auto [what, fault] : cases) {
    SCOPED_TRACE(what);
    // A new page of three messages; Gmail serves the middle one unreadable, every time.
    std::vector<std::string> page;
    for (int index = 0; index < 3; ++index) {
      auto id = rig.server.fake.deliver(
          fake_google::testing::mail("x@example.org", std::string(what) + " " + std::to_string(index), "x"),
          {"CATEGORY_UPDATES"});
      ASSERT_TRUE(id.ok());
      page.push_back(id.value());
    }
    const std::string bad = std::string(kMessages) + "/" + page[1];
    fault.path_pattern = bad;
    rig.server.fake.add_fault(fault);
    const std::size_t logged_before = rig.logged("sync:unstorable").size();

    // The background loop, which used to retry such a page every minute for ever, finishes.
    ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_complete", "")).ok());
    auto run = rig.run(rig.engine.backgroundBackfill());
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(rig.kv("backfill_complete"), "1");
    EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages WHERE id IN ($1, $2)", {page[0], page[2]}), 2);
    EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages WHERE id = $1", {page[1]}), 0);
    const auto logged = rig.logged("sync:unstorable");
    ASSERT_EQ(logged.size(), logged_before + 1);
    EXPECT_NE(logged.back().find(page[1] + ": "), std::string::npos) << logged.back();

    // A walk from the start does not fetch it again, nor log it again.
    ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_complete", "")).ok());
    ASSERT_TRUE(rig.run(rig.store.kvSet("backfill_cursor", "")).ok());
    ASSERT_TRUE(rig.run(rig.engine.backgroundBackfill()).ok());
    EXPECT_EQ(rig.count("GET", bad), 1u);
    EXPECT_EQ(rig.logged("sync:unstorable").size(), logged_before + 1);
    EXPECT_FALSE(rig.engine.progress().error.has_value());

    // Apart from that one message, the mirror is exact.
    rig.server.fake.clear_faults();
    rig.server.fake.delete_message(page[1]);
    EXPECT_EQ(rig.mirror(), "");
  }
}

}  // namespace
}  // namespace veltrin::sync
