#include "core/store/fts_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/store/schema.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::store {
namespace {

using testing::StoreFixture;

// A bound local store with helpers that write messages the way the sync does: the message row and
// its index statements in one batch.
struct IndexFixture : StoreFixture {
  IndexFixture() {
    bind("a1");
    db = run(store.db()).value();
  }

  void put(const std::string& id, std::int64_t ts, const std::string& body, const std::string& labels = "[\"INBOX\"]") {
    std::vector<Statement> statements{
        {"INSERT OR REPLACE INTO messages (id, thread_id, ts, subject, body_text, labels) VALUES ($1, $2, $3, $4, $5, "
         "$6)",
         {id, "t-" + id, ts, "subject " + id, body, labels}}};
    for (auto& statement : fts_index_statements(
             {id, "t-" + id, ts, "subject " + id, fts_people("Ana", "ana@example.com", "me", ""), body}))
      statements.push_back(std::move(statement));
    auto done = db->batch(statements);
    if (!done.ok()) throw std::runtime_error(done.error().message());
  }

  void remove(const std::string& id) {
    auto statements = fts_remove_statements(id);
    statements.push_back({"DELETE FROM messages WHERE id = $1", {id}});
    auto done = db->batch(statements);
    if (!done.ok()) throw std::runtime_error(done.error().message());
  }

  std::vector<std::string> search(const std::string& match, bool time_rowids, std::int64_t limit = 50) {
    auto statement = fts_search_statement(match, limit, time_rowids);
    auto rows = db->query(statement.sql, statement.args);
    if (!rows.ok()) throw std::runtime_error(rows.error().message());
    std::vector<std::string> ids;
    for (const Row& row : rows.value()) ids.push_back(row.text("id"));
    return ids;
  }

  std::int64_t number(const std::string& sql, const std::vector<SqlValue>& args = {}) {
    auto rows = db->query(sql, args);
    if (!rows.ok()) throw std::runtime_error(rows.error().message());
    return rows.value().at(0).integer("n");
  }

  // Every FTS row is listed in fts_rows under its own message id, and nothing else is.
  void expect_lookup_complete() {
    EXPECT_EQ(number("SELECT count(*) AS n FROM messages_fts"), number("SELECT count(*) AS n FROM fts_rows"));
    EXPECT_EQ(
        number("SELECT count(*) AS n FROM messages_fts f JOIN fts_rows r ON r.fts_rowid = f.rowid AND r.id = f.id"),
        number("SELECT count(*) AS n FROM fts_rows"));
  }

  std::shared_ptr<Connection> db;
};

TEST(FtsIndex, PeopleAreJoinedBySingleSpaces) {
  EXPECT_EQ(fts_people("Ana Lima", "ana@example.com", "me@example.com", "bo@example.com"),
            "Ana Lima ana@example.com me@example.com bo@example.com");
}

TEST(FtsIndex, ReindexingReplacesTheMessagesRowAndRemovingFindsItById) {
  IndexFixture fixture;
  fixture.put("m1", 1'700'000'000'000, "alpha words");
  fixture.put("m2", 1'700'000'000'001, "alpha other");
  fixture.put("m1", 1'700'000'000'000, "beta words");  // the same message again, with new text

  EXPECT_EQ(fixture.search("alpha", true), std::vector<std::string>{"m2"});
  EXPECT_EQ(fixture.search("beta", true), std::vector<std::string>{"m1"});
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM fts_rows WHERE id = 'm1'"), 1);
  fixture.expect_lookup_complete();

  fixture.remove("m1");
  EXPECT_TRUE(fixture.search("beta", true).empty());
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM messages_fts WHERE id = 'm1'"), 0);
  EXPECT_EQ(fixture.search("alpha", true), std::vector<std::string>{"m2"});
  fixture.expect_lookup_complete();
}

TEST(FtsIndex, ABatchOfManyMessagesBecomesOneSegmentWithTheLastEntryOfAnIdKept) {
  IndexFixture fixture;
  fixture.put("m0", 1'700'000'000'000, "stale words");
  // Without merging, every write-out of the index stays visible as its own segment.
  ASSERT_TRUE(fixture.db->run("INSERT INTO messages_fts (messages_fts, rank) VALUES ('automerge', 0)").ok());
  auto segments = [&] { return fixture.number("SELECT count(DISTINCT segid) AS n FROM messages_fts_idx"); };
  auto index = [&](int first, int last, std::vector<FtsEntry> extra = {}) {
    // Newest first, as a listing gives them.
    std::vector<FtsEntry> entries;
    for (int i = last; i >= first; --i) {
      auto id = "m" + std::to_string(i);
      entries.push_back({id, "t", 1'700'000'000'000 + i * 1000, "subject", "people", "fresh words of " + id});
    }
    for (auto& entry : extra) entries.push_back(std::move(entry));
    std::vector<Statement> batch;
    fts_index_many(entries, batch);
    ASSERT_TRUE(fixture.db->batch(batch).ok());
  };

  // New messages: one segment for the whole batch.
  auto before = segments();
  index(21, 40);
  EXPECT_EQ(segments(), before + 1);
  // Messages indexed again, m7 given twice: the removals of their old rows make a second one.
  before = segments();
  index(0, 20, {{"m7", "t", 1'700'000'007'000, "subject", "people", "the later copy"}});
  EXPECT_EQ(segments(), before + 2);

  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM messages_fts"), 41);
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM fts_rows"), 41);
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM messages_fts WHERE messages_fts MATCH 'stale'"), 0);
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM messages_fts WHERE id = 'm7' AND body_text = 'the later copy'"),
            1);
  // Every fts_rows entry names the row that holds its message.
  EXPECT_EQ(fixture.number(
                "SELECT count(*) AS n FROM fts_rows r JOIN messages_fts f ON f.rowid = r.fts_rowid AND f.id = r.id"),
            41);
}

TEST(FtsIndex, RowidsFollowTimeAndNeverCollide) {
  IndexFixture fixture;
  constexpr std::int64_t kTs = 1'700'000'000'123;
  // Three messages of one millisecond, one just before and one just after it, written out of order.
  fixture.put("same1", kTs, "x");
  fixture.put("after", kTs + 1, "x");
  fixture.put("same2", kTs, "x");
  fixture.put("before", kTs - 1, "x");
  fixture.put("same3", kTs, "x");
  auto rowid = [&](const std::string& id) {
    return fixture.number("SELECT fts_rowid AS n FROM fts_rows WHERE id = $1", {id});
  };
  EXPECT_EQ(rowid("same1"), kTs * kFtsSlotsPerMs);
  EXPECT_EQ(rowid("same2"), kTs * kFtsSlotsPerMs + 1);
  EXPECT_EQ(rowid("same3"), kTs * kFtsSlotsPerMs + 2);
  EXPECT_EQ(rowid("before"), (kTs - 1) * kFtsSlotsPerMs);
  EXPECT_EQ(rowid("after"), (kTs + 1) * kFtsSlotsPerMs);
  // Reindexing the middle one leaves a gap and takes a free slot, not a neighbour's.
  fixture.put("same2", kTs, "y");
  EXPECT_EQ(rowid("same2"), kTs * kFtsSlotsPerMs + 3);
  fixture.expect_lookup_complete();

  // Times at and beyond the ends of the range stay integers and keep their order.
  fixture.put("zero", 0, "x");
  fixture.put("negative", -5, "x");
  fixture.put("far", std::int64_t{1} << 60, "x");
  fixture.put("farther", std::int64_t{1} << 61, "x");
  EXPECT_EQ(rowid("zero"), 0);
  EXPECT_EQ(rowid("negative"), -5 * kFtsSlotsPerMs);
  EXPECT_LT(rowid("far"), rowid("farther"));  // both clamped: one range, two slots
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM fts_rows WHERE typeof(fts_rowid) <> 'integer'"), 0);
  EXPECT_EQ(fixture.search("x", true).front(), "farther");
}

TEST(FtsIndex, AFullMillisecondSendsTheNextRowAboveEveryOther) {
  IndexFixture fixture;
  constexpr std::int64_t kTs = 1'600'000'000'000;
  fixture.put("later", kTs + 5, "x");
  // The rule only reads fts_rows, so filling the millisecond's range there is enough.
  ASSERT_TRUE(fixture.db
                  ->run("WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 1022) "
                        "INSERT INTO fts_rows (fts_rowid, id) SELECT $1 + n, 'filler' FROM k",
                        {kTs * kFtsSlotsPerMs})
                  .ok());
  fixture.put("last-slot", kTs, "x");
  EXPECT_EQ(fixture.number("SELECT fts_rowid AS n FROM fts_rows WHERE id = 'last-slot'"), kTs * kFtsSlotsPerMs + 1023);
  fixture.put("overflow", kTs, "x");
  EXPECT_EQ(fixture.number("SELECT fts_rowid AS n FROM fts_rows WHERE id = 'overflow'"),
            (kTs + 5) * kFtsSlotsPerMs + 1);
  EXPECT_EQ(fixture.number("SELECT count(*) AS n FROM messages_fts"), 3);
}

TEST(FtsIndex, BothSearchFormsGiveTheNewestMatchesWithoutTrashOrSpam) {
  IndexFixture fixture;
  std::mt19937_64 random(5);
  std::vector<std::pair<std::int64_t, std::string>> expected;
  for (int index = 0; index < 300; ++index) {
    std::int64_t ts = 1'500'000'000'000 + static_cast<std::int64_t>(random() % 1'000'000'000);
    std::string id = "m" + std::to_string(index);
    std::string labels = index % 10 == 0 ? "[\"TRASH\"]" : index % 10 == 1 ? "[\"SPAM\"]" : "[\"INBOX\"]";
    std::string body = index % 3 == 0 ? "common rare" : "common";
    fixture.put(id, ts, body, labels);
    if (index % 10 > 1) expected.emplace_back(ts, id);
  }
  std::sort(expected.rbegin(), expected.rend());
  std::vector<std::string> newest;
  for (std::size_t index = 0; index < 20; ++index) newest.push_back(expected[index].second);
  EXPECT_EQ(fixture.search("common", true, 20), newest);
  EXPECT_EQ(fixture.search("common", false, 20), newest);
  EXPECT_EQ(fixture.search("rare", true, 200), fixture.search("rare", false, 200));
  EXPECT_EQ(fixture.search("rare", true, 200).size(), 80u);  // 100 with the word, 20 of them in trash or spam
}

TEST(FtsIndex, ANewIndexIsMarkedAsFollowingTime) {
  IndexFixture fixture;
  EXPECT_TRUE(fixture.store.ftsTimeRowids());
  EXPECT_EQ(fixture.run(fixture.store.kvGet(std::string(kFtsTimeRowidsKey))).value(), "1");
}

// A file indexed before the rule: rowids in insertion order, newest message first.
TEST(FtsIndex, OlderRowidsAreFoundRemovedAndRenumbered) {
  StoreFixture fixture;
  {
    auto old = Connection::open(fixture.folder.path() / "veltrin.db").value();
    for (std::string_view statement : local_schema()) ASSERT_TRUE(old->run(statement).ok());
    ASSERT_TRUE(old->run(kCreateMessagesFts).ok());
    for (int index = 1; index <= 6; ++index) {
      std::string id = "m" + std::to_string(index);
      std::int64_t ts = 1'700'000'000'000 - index * 1000;  // m1 newest
      ASSERT_TRUE(
          old->run("INSERT INTO messages (id, thread_id, ts, labels) VALUES ($1, 't', $2, '[\"INBOX\"]')", {id, ts})
              .ok());
      ASSERT_TRUE(old->run("INSERT INTO messages_fts (rowid, id, thread_id, subject, people, body_text) "
                           "VALUES ($1, $2, 't', 's', 'p', 'word')",
                           {std::int64_t{index}, id})
                      .ok());
    }
  }
  fixture.bind("a1");
  EXPECT_FALSE(fixture.store.ftsTimeRowids());
  auto db = fixture.run(fixture.store.db()).value();
  auto search = [&](bool time_rowids) {
    auto statement = fts_search_statement("word", 3, time_rowids);
    std::vector<std::string> ids;
    auto rows = db->query(statement.sql, statement.args);
    for (const Row& row : rows.value()) ids.push_back(row.text("id"));
    return ids;
  };
  std::vector<std::string> newest{"m1", "m2", "m3"};
  EXPECT_EQ(search(false), newest);

  // Removing and reindexing find the old rows through the lookup filled at open.
  ASSERT_TRUE(db->batch(fts_remove_statements("m2")).ok());
  ASSERT_TRUE(db->run("DELETE FROM messages WHERE id = 'm2'").ok());
  auto reindex = fts_index_statements({"m3", "t", 1'700'000'000'000 - 3000, "s", "p", "word again"});
  ASSERT_TRUE(db->batch(reindex).ok());
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM messages_fts WHERE id IN ('m2', 'm3')").value()[0].integer("n"), 1);
  EXPECT_EQ(search(false), (std::vector<std::string>{"m1", "m3", "m4"}));

  // Renumbering in steps of two moves the rest; then the fast form agrees and the mark is kept.
  int steps = 0;
  while (!fts_renumber_step(*db, 2).value()) ASSERT_LT(++steps, 10);
  EXPECT_EQ(steps, 2);  // m1, m4, m5, m6 were out of place
  EXPECT_EQ(search(true), (std::vector<std::string>{"m1", "m3", "m4"}));
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM messages_fts").value()[0].integer("n"), 5);
  EXPECT_EQ(
      db->query("SELECT count(*) AS n FROM messages_fts f JOIN fts_rows r ON r.fts_rowid = f.rowid AND r.id = f.id")
          .value()[0]
          .integer("n"),
      5);
  fixture.store.closeAccount();
  ASSERT_TRUE(fixture.run(fixture.store.db()).ok());
  EXPECT_TRUE(fixture.store.ftsTimeRowids());
}

}  // namespace
}  // namespace veltrin::store
