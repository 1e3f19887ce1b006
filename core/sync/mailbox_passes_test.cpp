// The snooze wake-up pass and the muted-thread pass against a real store: which threads wake,
// which snoozes are dropped, and which label ops are queued for them.
#include "core/sync/mailbox_passes.h"

#include <gtest/gtest.h>

#include "core/store/testing/store_fixture.h"

namespace veltrin::sync {
namespace {

using store::testing::StoreFixture;

TEST(SnoozeDecision, WakesOnTimeOrOnSomeoneElsesReplyAndDropsWhatIsGone) {
  const std::int64_t now = 10'000;
  struct Case {
    const char* name;
    SnoozeFacts facts;
    SnoozeDecision decision;
  };
  const std::vector<Case> cases = {
      {"due", {10'000, 1'000, 500, false, false}, SnoozeDecision::kWake},
      {"not due, quiet", {20'000, 1'000, 900, false, false}, SnoozeDecision::kWait},
      {"reply from someone", {20'000, 1'000, 1'500, false, false}, SnoozeDecision::kWake},
      {"reply from me", {20'000, 1'000, 1'500, true, false}, SnoozeDecision::kWait},
      {"no set time: compared with until", {20'000, std::nullopt, 15'000, false, false}, SnoozeDecision::kWait},
      {"no set time, later than until", {20'000, std::nullopt, 25'000, false, false}, SnoozeDecision::kWake},
      {"gone, even when due", {5'000, 1'000, 500, false, true}, SnoozeDecision::kDrop},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_snooze(c.facts, now), c.decision) << c.name;
}

struct Queued {
  std::string thread_id;
  LabelList add;
  LabelList remove;
  bool operator==(const Queued&) const = default;
};

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.bind("a1");
    fixture.clock.now = 100'000;
  }
  void exec(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    auto done = fixture.run(fixture.store.run(sql, std::move(args)));
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  void thread(const std::string& id, std::int64_t last_ts, const std::string& from, const std::string& labels) {
    exec("INSERT INTO threads (id, last_ts, from_addr, labels) VALUES ($1, $2, $3, $4)", {id, last_ts, from, labels});
  }
  void snooze(const std::string& id, std::int64_t until, std::int64_t set) {
    exec("INSERT INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, 'later', $3)", {id, until, set});
  }
  QueueLabelsOp recorder() {
    return [this](std::string thread_id, LabelList add, LabelList remove) -> Task<Result<void>> {
      queued.push_back({std::move(thread_id), std::move(add), std::move(remove)});
      co_return Result<void>();
    };
  }
  std::vector<std::string> snoozed_left() {
    std::vector<std::string> ids;
    auto rows = fixture.run(fixture.store.all("SELECT thread_id FROM snoozed ORDER BY thread_id"));
    for (const auto& row : rows.value()) ids.push_back(row.text("thread_id"));
    return ids;
  }

  StoreFixture fixture;
  std::vector<Queued> queued;
};

TEST_F(PassTest, SnoozePassWakesDropsAndWaits) {
  exec("INSERT INTO kv (k, v) VALUES ('my_address', ' Me@Example.com ')");
  exec("INSERT INTO labels (id, name, type) VALUES ('Label_7', 'Snoozed', 'user')");
  thread("due", 50'000, "ann@example.com", R"(["Label_7"])");
  thread("answered", 60'000, "bob@example.com", R"(["Label_7"])");
  thread("mine", 60'000, "me@example.com", R"(["Label_7"])");
  thread("spam", 10'000, "x@example.com", R"(["SPAM","Label_7"])");
  thread("trash", 10'000, "x@example.com", R"(["TRASH","Label_7"])");
  snooze("due", 90'000, 40'000);
  snooze("answered", 200'000, 55'000);
  snooze("mine", 200'000, 55'000);
  snooze("spam", 200'000, 5'000);
  snooze("trash", 200'000, 5'000);
  snooze("no-row", 1, 1);

  auto woken = fixture.run(snoozeWakeUpPass(fixture.store, fixture.clock, recorder()));
  ASSERT_TRUE(woken.ok()) << woken.error().message();
  EXPECT_EQ(woken.value(), (std::vector<std::string>{"due", "answered"}));
  EXPECT_EQ(queued, (std::vector<Queued>{{"due", {"INBOX"}, {}},
                                         {"due", {}, {"Label_7"}},
                                         {"answered", {"INBOX"}, {}},
                                         {"answered", {}, {"Label_7"}},
                                         {"spam", {}, {"Label_7"}}}));
  EXPECT_EQ(snoozed_left(), (std::vector<std::string>{"mine", "no-row"}));
}

TEST_F(PassTest, SnoozePassWithoutASnoozedLabelOnlyBringsThreadsBack) {
  thread("due", 50'000, "ann@example.com", "[]");
  thread("spam", 10'000, "x@example.com", R"(["SPAM"])");
  snooze("due", 90'000, 40'000);
  snooze("spam", 200'000, 5'000);
  auto woken = fixture.run(snoozeWakeUpPass(fixture.store, fixture.clock, recorder()));
  ASSERT_TRUE(woken.ok()) << woken.error().message();
  EXPECT_EQ(queued, (std::vector<Queued>{{"due", {"INBOX"}, {}}}));
  EXPECT_TRUE(snoozed_left().empty());
}

TEST_F(PassTest, MutedPassArchivesMutedThreadsBackInTheInboxUnlessALabelOpIsOutstanding) {
  thread("back", 1, "a@x", R"(["INBOX","UNREAD"])");
  thread("archived", 1, "a@x", R"(["UNREAD"])");
  thread("failed-op", 1, "a@x", R"(["INBOX"])");
  thread("old-op", 1, "a@x", R"(["INBOX"])");
  thread("send-only", 1, "a@x", R"(["INBOX"])");
  thread("not-muted", 1, "a@x", R"(["INBOX"])");
  for (const char* id : {"back", "archived", "failed-op", "old-op", "send-only", "gone"})
    exec("INSERT INTO muted_threads (thread_id, since) VALUES ($1, 1)", {std::string(id)});
  exec("INSERT INTO ops (kind, payload, state, created, thread_id) VALUES ('labels', '{}', 'failed', 0, 'failed-op')");
  exec(R"(INSERT INTO ops (kind, payload, state, created) VALUES ('trash', '{"threadId":"old-op"}', 'pending', 0))");
  exec("INSERT INTO ops (kind, payload, state, created) VALUES ('labels', 'not json', 'pending', 0)");
  exec("INSERT INTO ops (kind, payload, state, created, thread_id) VALUES ('send', '{}', 'pending', 0, 'send-only')");

  auto done = fixture.run(mutedThreadPass(fixture.store, recorder()));
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(queued, (std::vector<Queued>{{"back", {}, {"INBOX"}}, {"send-only", {}, {"INBOX"}}}));
}

}  // namespace
}  // namespace veltrin::sync
