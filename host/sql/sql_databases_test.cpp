/*
 * Runs `run_sql_batch` against a real SQLite file in a temporary folder. `BatchFixture` loads
 * `veltrin.db`, creates table `t`, and offers `run`, which adds the connection text, and `select`,
 * which reads rows through the shared connection as JSON. The tests cover parameter binding,
 * rollback, `last_insert_rowid()`, unknown names, connection sharing with the store, and lock
 * failures.
 */
#include "host/sql/sql_databases.h"

#include <gtest/gtest.h>

#include "core/base/testing/temporary_folder.h"

namespace veltrin::host {
namespace {

using nlohmann::json;

struct BatchFixture {
  // `folder` is declared before `databases`, so it is already constructed when `folder.path()` is
  // read here.
  BatchFixture() : databases(folder.path()) {
    connection_text = databases.load("veltrin.db").value();
    auto created =
        run({{{"query", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, v)"}, {"values", json::array()}}});
    if (!created.ok()) throw std::runtime_error(created.error().message());
  }
  Result<json> run(json statements) {
    return run_sql_batch(databases, json{{"db", connection_text}, {"statements", std::move(statements)}});
  }
  json select(const std::string& sql) {
    json rows = json::array();
    auto result = databases.find(connection_text)->query(sql);
    for (const auto& row : result.value()) {
      json record;
      for (std::size_t index = 0; index < row.names().size(); ++index) {
        // SQL NULL comes back as `std::monostate` and becomes JSON null. Every other alternative
        // converts to JSON directly.
        std::visit(
            [&](const auto& value) {
              using V = std::decay_t<decltype(value)>;
              if constexpr (std::is_same_v<V, std::monostate>) {
                record[row.names()[index]] = nullptr;
              } else {
                record[row.names()[index]] = value;
              }
            },
            row.values()[index]);
      }
      rows.push_back(record);
    }
    return rows;
  }

  TemporaryFolder folder;
  SqlDatabases databases;
  std::string connection_text;
};

json insert(const std::string& name, json value = nullptr) {
  // `$1` and `$2` bind the two entries of `values` in order.
  return {{"query", "INSERT INTO t (name, v) VALUES ($1, $2)"}, {"values", {name, value}}};
}

TEST(SqlBatch, ValuesBindByTheirJsonType) {
  BatchFixture fixture;
  // nlohmann parses non-negative integers as unsigned and negative ones as signed, so both integer
  // branches run. 9007199254740993 is 2^53+1, which a double cannot hold, so getting it back
  // exactly as INTEGER shows no REAL round trip.
  json values = json::parse(R"([1, 1.5, "a", null, true, {"k":1}, [1,2], 9007199254740993, -9007199254740993])");
  json statements = json::array();
  for (std::size_t index = 0; index < values.size(); ++index)
    statements.push_back(insert("n" + std::to_string(index), values[index]));
  ASSERT_TRUE(fixture.run(statements).ok());
  json rows = fixture.select("SELECT v, typeof(v) AS type FROM t ORDER BY id");
  std::vector<std::pair<json, std::string>> expected = {
      {1, "integer"},
      {1.5, "real"},
      {"a", "text"},
      {nullptr, "null"},
      {"true", "text"},
      {R"({"k":1})", "text"},
      {"[1,2]", "text"},
      {9007199254740993LL, "integer"},
      {-9007199254740993LL, "integer"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(rows[index]["v"], expected[index].first) << index;
    EXPECT_EQ(rows[index]["type"], expected[index].second) << index;
  }
}

TEST(SqlBatch, AFailingStatementRollsBackTheWholeBatch) {
  BatchFixture fixture;
  // The second `a` breaks `UNIQUE`, and the table ends empty, so the first insert is undone as
  // well.
  auto failed = fixture.run({insert("a"), insert("a"), insert("b")});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "UNIQUE constraint failed: t.name");
  EXPECT_TRUE(fixture.select("SELECT * FROM t").empty());
}

TEST(SqlBatch, AnswersTheLastInsertRowidInsideTheTransaction) {
  BatchFixture fixture;
  // Nothing has been inserted on this connection yet, so the empty batch answers 0.
  EXPECT_EQ(fixture.run(json::array()).value(), 0);
  EXPECT_EQ(fixture.run({insert("a"), insert("b")}).value(), 2);
  json update = {{"query", "UPDATE t SET v = 1"}, {"values", json::array()}};
  // An UPDATE does not change `last_insert_rowid()`, so the id 2 from the previous batch is still
  // answered.
  EXPECT_EQ(fixture.run({update}).value(), 2) << "a batch of updates answers the earlier insert";
  // The full-text pattern: the second statement reads the id the first one produced.
  json lookup = {{"query", "INSERT INTO t (name, v) VALUES ('c', last_insert_rowid())"}, {"values", json::array()}};
  // `x` gets id 3, so `lookup` stores 3 in `v` and is itself row 4.
  EXPECT_EQ(fixture.run({insert("x"), lookup}).value(), 4);
  EXPECT_EQ(fixture.select("SELECT v FROM t WHERE name = 'c'")[0]["v"], 3);
}

TEST(SqlBatch, AnUnknownDatabaseIsNotLoaded) {
  BatchFixture fixture;
  auto failed = run_sql_batch(fixture.databases, json{{"db", "sqlite:other.db"}, {"statements", json::array()}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "sqlite:other.db is not loaded");
  // `find` only looks in the table, so the unknown name leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(fixture.folder.path() / "other.db"));
}

TEST(SqlBatch, TheStoreAndTheBatchShareOneConnection) {
  BatchFixture fixture;
  auto access = fixture.databases.database_access();
  auto through_store = access.open("veltrin.db").value();
  EXPECT_EQ(through_store.get(), fixture.databases.find(fixture.connection_text).get());
  ASSERT_TRUE(through_store->run("INSERT INTO t (name) VALUES ('from store')").ok());
  // The store's insert is row 1, and an empty batch on the same connection reports it.
  EXPECT_EQ(fixture.run(json::array()).value(), 1);
  // The store writer's connection is its own and stays out of the table; what it commits, the
  // shared connection reads at once.
  auto writer = access.open_writer("veltrin.db").value();
  EXPECT_NE(writer.get(), through_store.get());
  EXPECT_EQ(fixture.databases.find(fixture.connection_text).get(), through_store.get());
  ASSERT_TRUE(writer->run("INSERT INTO t (name) VALUES ('from the writer')").ok());
  // Two rows: the one from the store connection and the one the writer committed.
  EXPECT_EQ(through_store->query("SELECT count(*) AS n FROM t").value().at(0).integer("n"), 2);
  access.close("veltrin.db");
  EXPECT_FALSE(fixture.run(json::array()).ok()) << "a closed database is no longer loaded";
}

TEST(SqlBatch, ALockHeldByAnotherConnectionFailsWithDatabaseIsLocked) {
  BatchFixture fixture;
  auto other = store::Connection::open(fixture.folder.path() / "veltrin.db").value();
  // `BEGIN IMMEDIATE` takes the write lock. `run_sql_batch` called directly has no retry, so it
  // fails once SQLite's own wait runs out.
  ASSERT_TRUE(other->run("BEGIN IMMEDIATE").ok());
  auto failed = fixture.run({insert("a")});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("database is locked"), std::string::npos);
  ASSERT_TRUE(other->run("COMMIT").ok());
  // Once the lock is released, the same insert succeeds.
  EXPECT_TRUE(fixture.run({insert("a")}).ok());
}

}  // namespace
}  // namespace veltrin::host
