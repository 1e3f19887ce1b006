/*
 * Tests the connection against real database files in a temporary folder. They cover parameter
 * numbering, batch atomicity and the rowid it answers, refusal of foreign and write-protected
 * files, busy waits against a second connection, and the fault hook. `open_or_die` throws instead
 * of returning an error, so setup failures end a test.
 */
#include "core/store/sqlite_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/base/testing/temporary_folder.h"
#include "core/store/placeholders.h"

namespace veltrin::store {
namespace {

std::shared_ptr<Connection> open_or_die(const std::filesystem::path& file) {
  auto connection = Connection::open(file);
  if (!connection.ok()) throw std::runtime_error(connection.error().message());
  return connection.value();
}

TEST(SqliteConnection, PositionalParametersBindByTheirNumberNotTheirOrder) {
  TemporaryFolder folder;
  auto db = open_or_die(folder.path() / "t.db");
  // `$2` and `$1` reuse arguments by number, and `?` takes SQLite index 3, which maps to a third
  // argument that is not given.
  auto rows = db->query("SELECT $2 AS second, $1 AS first, $2 || '!' AS again, ? AS nameless",
                        {std::string("a"), std::int64_t(7)});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  const Row& row = rows.value().at(0);
  EXPECT_EQ(row.integer("second"), 7);
  EXPECT_EQ(row.text("first"), "a");
  EXPECT_EQ(row.text("again"), "7!");
  EXPECT_TRUE(row.is_null("nameless")) << "a third parameter without a third value binds null";
}

TEST(SqliteConnection, PlaceholdersNumberTheParametersFromTheFirstGiven) {
  EXPECT_EQ(placeholders(1, 0), "");
  EXPECT_EQ(placeholders(1, 1), "$1");
  EXPECT_EQ(placeholders(3, 3), "$3, $4, $5");
  TemporaryFolder folder;
  auto db = open_or_die(folder.path() / "t.db");
  // `placeholders(2, 2)` gives "$2, $3", so `'x' IN ('w', 'x')` is 1, while `$1` stays free for
  // "a".
  auto rows = db->query("SELECT $1 AS first, 'x' IN (" + placeholders(2, 2) + ") AS listed",
                        {std::string("a"), std::string("w"), std::string("x")});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows.value().at(0).text("first"), "a");
  EXPECT_EQ(rows.value().at(0).integer("listed"), 1);
}

TEST(SqliteConnection, BatchIsAllOrNothingAndAnswersTheLastInsertRowid) {
  TemporaryFolder folder;
  auto db = open_or_die(folder.path() / "t.db");
  ASSERT_TRUE(db->run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)").ok());

  // The second insert breaks UNIQUE, so the first, already run, must be rolled back.
  auto failed = db->batch({{"INSERT INTO t (name) VALUES ($1)", {std::string("x")}},
                           {"INSERT INTO t (name) VALUES ($1)", {std::string("x")}},
                           {"INSERT INTO t (name) VALUES ($1)", {std::string("y")}}});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("UNIQUE constraint failed"), std::string::npos) << failed.error().message();
  EXPECT_TRUE(db->query("SELECT * FROM t").value().empty()) << "a failed batch left rows behind";

  auto inserted =
      db->batch({{"INSERT INTO t (id, name) VALUES (41, 'a')", {}}, {"INSERT INTO t (name) VALUES ('b')", {}}});
  ASSERT_TRUE(inserted.ok());
  EXPECT_EQ(inserted.value(), 42);
  // A batch of updates only answers the connection's earlier insert.
  auto updated = db->batch({{"UPDATE t SET name = 'c' WHERE id = 41", {}}});
  EXPECT_EQ(updated.value(), 42);
  EXPECT_EQ(db->batch({}).value(), 42) << "an empty batch answers the current last row id";

  auto fresh = open_or_die(folder.path() / "u.db");
  // A new connection has inserted nothing, so its rowid is 0.
  EXPECT_EQ(fresh->batch({}).value(), 0);
}

TEST(SqliteConnection, AForeignFileIsRefusedAndLeftAsItWas) {
  TemporaryFolder folder;
  auto file = folder.path() / "veltrin.db";
  std::string contents = "these are notes, not a database\n" + std::string(5000, 'n');
  std::ofstream(file) << contents;

  auto opened = Connection::open(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message().find("file is not a database"), std::string::npos) << opened.error().message();
  std::stringstream after;
  after << std::ifstream(file).rdbuf();
  EXPECT_EQ(after.str(), contents);
  // No WAL file shows that the switch to WAL never wrote anything.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "veltrin.db-wal"));
}

TEST(SqliteConnection, AReadOnlyFileIsRefusedWithAClearError) {
  // Root ignores file permissions, so the file would open for writing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TemporaryFolder folder;
  auto file = folder.path() / "veltrin.db";
  {
    auto db = open_or_die(file);
    ASSERT_TRUE(db->run("CREATE TABLE kept (v TEXT)").ok());
    ASSERT_TRUE(db->run("INSERT INTO kept VALUES ('still here')").ok());
  }
  ::chmod(file.c_str(), 0444);
  auto opened = Connection::open(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "cannot open veltrin.db: the file is read-only");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(open_or_die(file)->query("SELECT v FROM kept").value().at(0).text("v"), "still here");
}

TEST(SqliteConnection, AWriteLockHeldElsewhereFailsTheBatchAfterCountedPausesWhileReadsGoOn) {
  TemporaryFolder folder;
  auto file = folder.path() / "t.db";
  auto db = open_or_die(file);
  ASSERT_TRUE(db->run("CREATE TABLE t (v INTEGER)").ok());
  auto other = open_or_die(file);
  // `other` holds the write lock until its COMMIT.
  ASSERT_TRUE(other->run("BEGIN IMMEDIATE").ok());

  ASSERT_TRUE(other->run("INSERT INTO t VALUES (7)").ok());

  // A read does not wait for the writer: it answers from the log's last commit.
  auto read = db->query("SELECT count(*) AS n FROM t");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value().at(0).integer("n"), 0);
  // WAL readers take no lock that conflicts with the writer, so the busy handler never runs.
  EXPECT_EQ(db->busy_waits(), 0);

  // A write waits out the busy timeout in counted pauses, then fails.
  auto blocked = db->batch({{"INSERT INTO t VALUES (1)", {}}});
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().message().find("database is locked"), std::string::npos) << blocked.error().message();
  EXPECT_EQ(db->busy_waits(), 6) << "pauses of 1, 2, 5, 10, 15 and 17 ms make the default 50 ms";
  EXPECT_EQ(other->busy_waits(), 0);

  // Without a timeout, the write fails at once.
  ConnectionOptions impatient;
  // With a zero timeout, the first busy call gets a pause of min(1, 0 − 0), which is 0, so it
  // fails without a pause.
  impatient.busy_timeout_ms = 0;
  auto third = Connection::open(file, impatient).value();
  EXPECT_FALSE(third->batch({{"INSERT INTO t VALUES (2)", {}}}).ok());
  EXPECT_EQ(third->busy_waits(), 0);

  ASSERT_TRUE(other->run("COMMIT").ok());
  EXPECT_TRUE(db->batch({{"INSERT INTO t VALUES (1)", {}}}).ok()) << "the connection is usable after a busy failure";
}

TEST(SqliteConnection, TheFaultHookFailsTheStatementBeforeItRuns) {
  TemporaryFolder folder;
  auto db = open_or_die(folder.path() / "t.db");
  ASSERT_TRUE(db->run("CREATE TABLE t (v INTEGER)").ok());
  db->set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("INSERT")) return "database is locked";
    return std::nullopt;
  });
  // The UPDATE runs and the faulted INSERT ends the batch, so the UPDATE is rolled back.
  auto failed = db->batch({{"UPDATE t SET v = 2", {}}, {"INSERT INTO t VALUES (1)", {}}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "database is locked");
  db->set_fault_hook(nullptr);
  EXPECT_TRUE(db->query("SELECT * FROM t").value().empty());
}

}  // namespace
}  // namespace veltrin::store
