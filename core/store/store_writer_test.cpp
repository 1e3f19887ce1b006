#include "core/store/store_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/store/testing/store_fixture.h"

namespace veltrin::store {
namespace {

// The program's arrangement: the store's writes on the writer thread.
struct StoreFixture : testing::StoreFixture {
  StoreFixture() : testing::StoreFixture(testing::Writes::kOnTheWriterThread) {}
};

// Runs the fixture's loop until `done` holds or five seconds pass.
template <class Done>
bool run_until(testing::StoreFixture& fixture, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  fixture.context.restart();
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (fixture.context.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fixture.context.restart();
  }
  return true;
}

// Lets a held writer go on; runs at the latest when the test ends, before the store is closed.
struct Release {
  void operator()() {
    if (!done) {
      done = true;
      promise.set_value();
    }
  }
  ~Release() { (*this)(); }
  std::promise<void> promise;
  std::shared_future<void> released = promise.get_future().share();
  bool done = false;
};

TEST(StoreWriter, WritesRunOnTheWritersThreadInOrderAndTheLoopReadsEachCommitAtOnce) {
  StoreFixture fixture;
  std::atomic<bool> wrote_elsewhere = false;
  const auto loop_thread = std::this_thread::get_id();
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("INSERT") && std::this_thread::get_id() != loop_thread) wrote_elsewhere = true;
    return std::nullopt;
  };
  fixture.bind("a1");
  ASSERT_NE(fixture.store.writer(), nullptr);

  // Made one after another without waiting: they land in the order they were made.
  int finished = 0;
  for (std::int64_t index = 0; index < 20; ++index) {
    auto write = [](Store& store, std::int64_t index, int& finished) -> Task<void> {
      std::string sql = "INSERT INTO errors (ts, scope, message) VALUES ($1, 'order', 'm')";
      std::vector<SqlValue> args = {index};
      auto written = co_await store.run(std::move(sql), std::move(args));
      EXPECT_TRUE(written.ok());
      ++finished;
    };
    boost::asio::co_spawn(fixture.context, write(fixture.store, index, finished), boost::asio::detached);
  }
  ASSERT_TRUE(run_until(fixture, [&] { return finished == 20; }));
  EXPECT_TRUE(wrote_elsewhere) << "the writes ran on the loop";
  EXPECT_EQ(fixture.store.writerJobs(), 0);
  auto rows = fixture.run(fixture.store.all("SELECT ts FROM errors WHERE scope = 'order' ORDER BY id")).value();
  ASSERT_EQ(rows.size(), 20u);
  for (std::size_t index = 0; index < rows.size(); ++index) EXPECT_EQ(rows[index].integer("ts"), std::int64_t(index));

  // Each write is seen by the very next read on the loop's connection, with the thread version
  // moved by the write that touched threads.
  const std::string before = fixture.store.threadVersion();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(fixture
                    .run(fixture.store.batch(
                        {{"INSERT OR REPLACE INTO threads (id, unread) VALUES ('t', $1)", {std::int64_t(round)}}}))
                    .ok());
    auto unread = fixture.run(fixture.store.one("SELECT unread FROM threads WHERE id = 't'")).value();
    ASSERT_TRUE(unread.has_value());
    EXPECT_EQ(unread->integer("unread"), round);
    ASSERT_TRUE(fixture.run(fixture.store.kvSet("round", std::to_string(round))).ok());
    EXPECT_EQ(fixture.run(fixture.store.kvGet("round")).value(), std::to_string(round));
  }
  EXPECT_NE(fixture.store.threadVersion(), before);
  EXPECT_EQ(fixture.store.threadVersion(), "1:3");
}

TEST(StoreWriter, TheLoopKeepsReadingWhileAWriteIsHeldAndSeesItOnceCommitted) {
  StoreFixture fixture;
  fixture.bind("a1");
  ASSERT_TRUE(fixture.run(fixture.store.kvSet("earlier", "1")).ok());
  Release release;
  std::atomic<bool> holding = false;
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (sql.find("'held'") != std::string_view::npos) {
      holding = true;
      release.released.wait();
    }
    return std::nullopt;
  };
  std::optional<Result<std::int64_t>> held_write;
  auto write = [&]() -> Task<void> {
    std::vector<Statement> statements = {{"INSERT INTO kv (k, v) VALUES ('held', 'x')", {}},
                                         {"INSERT OR REPLACE INTO threads (id) VALUES ('t-held')", {}}};
    held_write = co_await fixture.store.batch(std::move(statements));
  };
  boost::asio::co_spawn(fixture.context, write(), boost::asio::detached);
  ASSERT_TRUE(run_until(fixture, [&] { return holding.load(); }));

  // The writer is inside its transaction; the loop answers reads from the last commit.
  EXPECT_EQ(fixture.store.writerJobs(), 1);
  EXPECT_EQ(fixture.run(fixture.store.kvGet("earlier")).value(), "1");
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("held")).value().has_value());
  EXPECT_EQ(fixture.store.threadVersion(), "1:0");
  EXPECT_FALSE(held_write.has_value());

  release();
  ASSERT_TRUE(run_until(fixture, [&] { return held_write.has_value(); }));
  ASSERT_TRUE(held_write->ok()) << held_write->error().message();
  EXPECT_EQ(fixture.run(fixture.store.kvGet("held")).value(), "x");
  EXPECT_EQ(fixture.store.threadVersion(), "1:1");
  EXPECT_EQ(fixture.store.writerJobs(), 0);
}

TEST(StoreWriter, AMadeBatchIsReadAndBuiltInsideItsOwnTransactionOnTheWritersThread) {
  for (auto writes : {testing::Writes::kOnTheWriterThread, testing::Writes::kOnTheLoop}) {
    SCOPED_TRACE(writes == testing::Writes::kOnTheLoop ? "on the loop" : "on the writer");
    testing::StoreFixture fixture(writes);
    fixture.bind("a1");
    ASSERT_TRUE(fixture.run(fixture.store.kvSet("n", "1")).ok());
    const std::string version_before = fixture.store.threadVersion();
    const auto loop_thread = std::this_thread::get_id();
    std::atomic<int> made_elsewhere = 0;

    // Each job reads the counter and writes it one higher: made one after another without waiting,
    // each reads what the one before it wrote, so none is lost.
    BatchMaker count_up = [&](Connection& connection) -> Result<std::vector<Statement>> {
      if (std::this_thread::get_id() != loop_thread) ++made_elsewhere;
      auto rows = VELTRIN_TRY(connection.query("SELECT v FROM kv WHERE k = 'n'"));
      const std::int64_t next = rows.at(0).integer("v") + 1;
      return std::vector<Statement>{{"UPDATE kv SET v = $1 WHERE k = 'n'", {std::to_string(next)}},
                                    {"INSERT OR REPLACE INTO threads (id, unread) VALUES ('t', $1)", {next}}};
    };
    int finished = 0;
    for (int job = 0; job < 3; ++job) {
      auto write = [](Store& store, BatchMaker make, int& finished) -> Task<void> {
        auto written = co_await store.batchMade(std::move(make));
        EXPECT_TRUE(written.ok());
        ++finished;
      };
      boost::asio::co_spawn(fixture.context, write(fixture.store, count_up, finished), boost::asio::detached);
    }
    ASSERT_TRUE(run_until(fixture, [&] { return finished == 3; }));
    EXPECT_EQ(fixture.run(fixture.store.kvGet("n")).value(), "4");
    EXPECT_EQ(made_elsewhere.load(), writes == testing::Writes::kOnTheLoop ? 0 : 3);
    EXPECT_NE(fixture.store.threadVersion(), version_before) << "thread rows written by made statements count";

    // A maker that fails after writing through the connection leaves nothing behind.
    BatchMaker refuse = [](Connection& connection) -> Result<std::vector<Statement>> {
      VELTRIN_TRY(connection.run("UPDATE kv SET v = 'lost' WHERE k = 'n'"));
      return Error("cannot be made");
    };
    auto refused = fixture.run(fixture.store.batchMade(refuse));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "cannot be made");
    EXPECT_EQ(fixture.run(fixture.store.kvGet("n")).value(), "4");
  }
}

TEST(StoreWriter, OnlyTheWriterCheckpointsAndOnlyWhenTheLogHasGrownEnough) {
  StoreFixture fixture;
  fixture.bind("a1");
  auto loop_connection = fixture.run(fixture.store.db()).value();
  EXPECT_EQ(loop_connection->query("PRAGMA wal_autocheckpoint").value().at(0).integer("wal_autocheckpoint"), 0)
      << "the loop's connection must never checkpoint";

  struct Case {
    CheckpointRule rule;
    bool checkpoints;
  } cases[] = {
      {{1'000'000, 1'000'000}, false},
      {{64, 1'000'000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.idle_pages);
    const auto file = fixture.folder.path() / ("writer-" + std::to_string(c.rule.idle_pages) + ".db");
    auto reader = Connection::open(file).value();
    ASSERT_TRUE(reader->execute_script("CREATE TABLE notes (body TEXT)").ok());
    ASSERT_TRUE(reader->query("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    sqlite3_wal_autocheckpoint(reader->native_handle(), 0);
    const auto size_before = std::filesystem::file_size(file);
    {
      StoreWriter writer(Connection::open(file).value(), c.rule);
      for (int batch = 0; batch < 4; ++batch) {
        std::vector<Statement> statements;
        for (int row = 0; row < 100; ++row)
          statements.push_back({"INSERT INTO notes (body) VALUES ($1)", {std::string(2000, 'n')}});
        ASSERT_TRUE(fixture.run(writer.batch(std::move(statements))).ok());
        EXPECT_EQ(reader->query("SELECT count(*) AS n FROM notes").value().at(0).integer("n"), (batch + 1) * 100);
      }
      if (c.checkpoints) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (writer.checkpoints() == 0 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      // Leaving the scope waits for the writer's queue, checkpoints included.
    }
    const auto size_after = std::filesystem::file_size(file);
    if (c.checkpoints) {
      EXPECT_GT(size_after, size_before + 300 * 2000) << "the rows were copied into the database";
    } else {
      EXPECT_EQ(size_after, size_before) << "nothing but the writer may copy the log back";
    }
  }
}

}  // namespace
}  // namespace veltrin::store
