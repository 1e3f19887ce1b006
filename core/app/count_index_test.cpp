// The counts kept by triggers against a full recount: after every write of a long random sequence
// of thread, label, draft and snooze changes (replaces of snoozes included), the two agree.
#include "core/app/count_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/app/list_conditions.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::app {
namespace {

// Renders every field in a fixed order, labels in map order, so a failed ASSERT_EQ shows both
// sides as readable text.
std::string describe(const MailboxCounts& counts) {
  std::string text = "streams";
  for (auto n : counts.streams) text += " " + std::to_string(n);
  text += " unsorted " + std::to_string(counts.unsorted) + " unread " + std::to_string(counts.unread) + " starred " +
          std::to_string(counts.starred) + " snoozed " + std::to_string(counts.snoozed) + " sent " +
          std::to_string(counts.sent) + " drafts " + std::to_string(counts.drafts) + " archive " +
          std::to_string(counts.archive) + " spam " + std::to_string(counts.spam) + " trash " +
          std::to_string(counts.trash) + " labels";
  for (const auto& [id, n] : counts.labels) text += " " + id + "=" + std::to_string(n);
  return text;
}

class CountIndexTest : public ::testing::Test {
 protected:
  CountIndexTest() { stores.bind("a1"); }

  // A failed ASSERT here returns only from exec; callers that must stop check HasFatalFailure.
  void exec(std::string sql, std::vector<store::SqlValue> args = {}) {
    auto ran = stores.run(stores.store.run(std::move(sql), std::move(args)));
    ASSERT_TRUE(ran.ok()) << ran.error().message();
  }

  // Compares the index-based counts against the full recount from the same account scope; `after`
  // names the write that broke them.
  void expect_exact(const std::string& after) {
    auto scope = stores.store.accountScope();
    auto indexed = stores.run(readCounts(scope));
    auto full = stores.run(recountFully(scope));
    ASSERT_TRUE(indexed.ok()) << indexed.error().message();
    ASSERT_TRUE(full.ok()) << full.error().message();
    ASSERT_EQ(describe(indexed.value()), describe(full.value())) << "after " << after;
  }

  store::testing::StoreFixture stores;
};

TEST_F(CountIndexTest, TriggerCountsEqualAFullRecountThroughRandomWrites) {
  // The set mixes plain folders, user labels, trash and spam combinations, and one invalid JSON
  // string that both sides must read as no labels.
  static const std::vector<std::string> kLabelSets = {"[]",
                                                      "[\"INBOX\"]",
                                                      "[\"INBOX\",\"UNREAD\"]",
                                                      "[\"INBOX\",\"Label_1\"]",
                                                      "[\"SENT\"]",
                                                      "[\"SENT\",\"INBOX\"]",
                                                      "[\"TRASH\",\"Label_2\"]",
                                                      "[\"SPAM\"]",
                                                      "[\"DRAFT\"]",
                                                      "[\"Label_1\",\"Label_2\"]",
                                                      "not json",
                                                      "[\"INBOX\",\"SPAM\",\"Label_1\"]"};
  // Rows that exist before the index is installed are counted by the install.
  for (int index = 0; index < 20; ++index) {
    // Index 0 gets a NULL stream, labels "[]", starred 1 and unread 0. Index 5 gets stream 5,
    // labels '["SENT","INBOX"]', starred 0 and unread 1.
    exec("INSERT INTO threads (id, last_ts, labels, stream, starred, unread) VALUES ($1, $2, $3, $4, $5, $6)",
         {"pre" + std::to_string(index), std::int64_t{index},
          kLabelSets[static_cast<std::size_t>(index) % kLabelSets.size()],
          index % 3 == 0 ? store::sql_null() : store::SqlValue(std::int64_t{index % 9}), std::int64_t{index % 4 == 0},
          std::int64_t{index % 2}});
  }
  auto scope = stores.store.accountScope();
  auto installed = stores.run(ensureCountIndex(scope));
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  expect_exact("install");

  // A fixed seed repeats the same write sequence on every run, so a failure names a reproducible
  // step.
  std::mt19937 random(20261216);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // With only 40 ids, upserts, deletes and snoozes keep landing on rows that exist, and on ones
  // that do not.
  for (int step = 0; step < 600; ++step) {
    const std::string id = "t" + std::to_string(pick(40));
    const auto labels = kLabelSets[static_cast<std::size_t>(pick(static_cast<int>(kLabelSets.size())))];
    std::string what;
    // Eight choices: cases 0 and 1 both upsert, which doubles their share, and the default covers
    // 7.
    switch (pick(8)) {
      case 0:
      case 1:
        what = "upsert " + id + " " + labels;
        // On conflict the stream and draft columns are kept; a new row starts with a NULL stream.
        exec(
            "INSERT INTO threads (id, last_ts, labels, unread, starred) VALUES ($1, $2, $3, $4, $5) "
            "ON CONFLICT(id) DO UPDATE SET labels = excluded.labels, unread = excluded.unread, "
            "starred = excluded.starred, last_ts = excluded.last_ts",
            {id, std::int64_t{step}, labels, std::int64_t{pick(2)}, std::int64_t{pick(2)}});
        break;
      case 2:
        what = "stream " + id;
        // About one pick in four sets the stream back to NULL.
        exec("UPDATE threads SET stream = $2 WHERE id = $1",
             {id, pick(4) == 0 ? store::sql_null() : store::SqlValue(std::int64_t{pick(9)})});
        break;
      case 3:
        what = "delete " + id;
        exec("DELETE FROM threads WHERE id = $1", {id});
        break;
      case 4:
        what = "snooze " + id;
        // INSERT OR REPLACE also replaces an existing snooze, the case the read-time subtraction
        // must survive.
        exec("INSERT OR REPLACE INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, 5, 'x', 1)", {id});
        break;
      case 5:
        what = "unsnooze " + id;
        exec("DELETE FROM snoozed WHERE thread_id = $1", {id});
        break;
      case 6:
        what = "draft " + id;
        exec("UPDATE threads SET draft_body = $2, draft_id = $3 WHERE id = $1",
             {id, pick(2) ? store::SqlValue(std::string("text")) : store::SqlValue(std::string("")),
              pick(3) == 0 ? store::SqlValue(std::string("r1")) : store::sql_null()});
        break;
      default:
        what = "batch relabel";
        // Two ids at once, possibly the same or absent; 1 - unread flips the flag, so one
        // statement fires several update triggers.
        exec("UPDATE threads SET labels = $1, unread = 1 - unread WHERE id IN ($2, $3)",
             {labels, "t" + std::to_string(pick(40)), "t" + std::to_string(pick(40))});
        break;
    }
    expect_exact(what);
    // The first mismatch ends the test, so later steps do not bury it.
    if (HasFatalFailure()) return;
  }
}

TEST_F(CountIndexTest, InstallingAgainRebuildsTotalsThatWentWrong) {
  exec("INSERT INTO threads (id, labels, stream) VALUES ('a', '[\"INBOX\"]', 2)");
  auto scope = stores.store.accountScope();
  ASSERT_TRUE(stores.run(ensureCountIndex(scope)).ok());
  // Corrupts every total, then drops the stamp so the next ensureCountIndex must reinstall.
  exec("UPDATE thread_counts SET n = 99");
  exec("DELETE FROM kv WHERE k = 'count_index'");
  ASSERT_TRUE(stores.run(ensureCountIndex(scope)).ok());
  auto counts = stores.run(readCounts(scope));
  ASSERT_TRUE(counts.ok());
  // The single INBOX thread on stream 2 is counted again after the reinstall, not left at 99.
  EXPECT_EQ(counts.value().streams[2], 1);
  EXPECT_EQ(counts.value().inbox(), 1);
  expect_exact("reinstall");
}

// The install also creates the index the list's attachment count reads: the count stays exact
// (inline parts and other threads' files left out) and the list query reads the message ids from
// the index alone.
TEST_F(CountIndexTest, ListAttachmentCountsAreExactAndReadFromTheIndex) {
  // Thread c has no INBOX label, yet it still appears in the list query.
  exec("INSERT INTO threads (id, labels) VALUES ('a', '[\"INBOX\"]'), ('b', '[\"INBOX\"]'), ('c', '[]')");
  exec(
      "INSERT INTO messages (id, thread_id, ts) VALUES ('a1', 'a', 1), ('a2', 'a', 2), ('b1', 'b', 3), ('c1', 'c', 4)");
  exec(
      "INSERT INTO attachments (message_id, part_id, filename, inline) VALUES "
      "('a1', '1', 'x.pdf', 0), ('a1', '2', 'logo.png', 1), ('a2', '1', 'y.pdf', 0), ('a2', '2', 'z.pdf', 0), "
      "('b1', '1', 'sig.png', 1), ('c1', '1', 'c.pdf', 0)");
  auto scope = stores.store.accountScope();
  ASSERT_TRUE(stores.run(ensureCountIndex(scope)).ok());

  const std::string sql = std::string(kListColumns) + "ORDER BY t.id";
  auto rows = stores.run(stores.store.all(sql));
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::map<std::string, std::int64_t> counts;
  for (const auto& row : rows.value()) counts[row.text("id")] = row.integer("attach_count");
  // a counts x.pdf, y.pdf and z.pdf but not the inline logo; b has only an inline part; c has its
  // own file.
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 0}, {"c", 1}}));

  auto plan = stores.run(stores.store.all("EXPLAIN QUERY PLAN " + sql));
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  std::string steps;
  for (const auto& row : plan.value()) steps += row.text("detail") + "\n";
  // The plan must read message ids from messages_thread_ids alone, without visiting message rows.
  EXPECT_NE(steps.find("COVERING INDEX messages_thread_ids"), std::string::npos) << steps;
}

}  // namespace
}  // namespace veltrin::app
