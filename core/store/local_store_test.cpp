/*
 * Drives the local store end to end against a temporary folder: opening and migrating the file,
 * busy back-off, account binding and the epoch guard, the two wipes, the error log and the
 * start-up repairs. Each test builds a fresh fixture, binds an account, and runs store calls to
 * completion with `fixture.run`. Tests inject failures through the fixture's `fault` callback,
 * which receives the SQL of each statement and may answer an error message for it. The fixture
 * clock records back-off pauses in `pauses` rather than sleeping, and `on_sleep` and `stall` let a
 * test act during or hold a pause.
 */
#include "core/store/local_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/store/key_catalog.h"
#include "core/store/schema.h"
#include "core/store/startup_repairs.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::store {
namespace {

// The store as the program has it: writes on the writer thread and its own connection.
struct StoreFixture : testing::StoreFixture {
  // Most tests want writes on the writer thread, as the program runs them; the busy-retry test
  // builds `testing::StoreFixture` directly so it can cover the loop mode too.
  StoreFixture() : testing::StoreFixture(testing::Writes::kOnTheWriterThread) {}
};

std::vector<std::string> columns_of(Connection& db, const std::string& table) {
  std::vector<std::string> names;
  auto rows = db.query("PRAGMA table_info(" + table + ")");
  for (const Row& row : rows.value()) names.push_back(row.text("name"));
  return names;
}

// The query must alias its count as `n`. A failed read throws rather than yielding a number, so a
// broken store cannot pass as an empty table.
std::int64_t count(StoreFixture& fixture, const std::string& sql) {
  auto rows = fixture.run(fixture.store.all(sql));
  if (!rows.ok()) throw std::runtime_error(rows.error().message());
  return rows.value().at(0).integer("n");
}

// --- opening --------------------------------------------------------------------------------------

TEST(LocalStoreOpen, ANewFileGetsEveryTableWithMigratedColumnsInOrder) {
  StoreFixture fixture;
  fixture.bind("a1");
  // `db()` opens the bound file on first use; the file name comes from the account record bound
  // just before.
  auto db = fixture.run(fixture.store.db()).value();
  EXPECT_TRUE(std::filesystem::exists(fixture.folder.path() / "veltrin.db"));
  EXPECT_TRUE(fixture.store.ftsAvailable());
  auto messages = columns_of(*db, "messages");
  // The five migrated columns of `messages` must close its column list, in this order, which shows
  // that each `ADD COLUMN` ran once and in sequence.
  std::vector<std::string> tail(messages.end() - 5, messages.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"has_attach", "reply_to", "labels_at", "list_unsub", "list_unsub_post"}));
  auto errors = columns_of(*db, "errors");
  EXPECT_EQ(errors, (std::vector<std::string>{"id", "ts", "scope", "message", "n", "first_ts"}));
  EXPECT_EQ(columns_of(*db, "events").back(), "event_type");
}

TEST(LocalStoreOpen, AnOlderFileIsMigratedAndItsRowsKept) {
  StoreFixture fixture;
  {
    // Builds a file as an older build would have left it: an `errors` table without `n` and
    // `first_ts`, an `attachments` table without `inline`, one error row to keep, and an index
    // named `messages_from_v2` that the open is expected to drop.
    auto old = Connection::open(fixture.folder.path() / "veltrin.db").value();
    ASSERT_TRUE(old->execute_script("CREATE TABLE errors (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, "
                                    "scope TEXT NOT NULL, message TEXT NOT NULL);"
                                    "INSERT INTO errors (ts, scope, message) VALUES (5, 'old', 'kept');"
                                    "CREATE TABLE attachments (message_id TEXT NOT NULL, part_id TEXT NOT NULL, "
                                    "filename TEXT NOT NULL, mime TEXT, size INTEGER NOT NULL DEFAULT 0, "
                                    "PRIMARY KEY(message_id, part_id));"
                                    "CREATE INDEX messages_from_v2 ON errors(scope);")
                    .ok());
  }
  fixture.bind("a1");
  auto db = fixture.run(fixture.store.db()).value();
  EXPECT_EQ(columns_of(*db, "errors"), (std::vector<std::string>{"id", "ts", "scope", "message", "n", "first_ts"}));
  EXPECT_EQ(columns_of(*db, "attachments").back(), "inline");
  // The kept row picks up the migrated defaults: `n` becomes 1 and `first_ts` stays null, so old
  // rows read as single occurrences.
  auto kept = fixture.run(fixture.store.one("SELECT message, n, first_ts FROM errors")).value();
  EXPECT_EQ(kept->text("message"), "kept");
  EXPECT_EQ(kept->integer("n"), 1);
  EXPECT_TRUE(kept->is_null("first_ts"));
  EXPECT_TRUE(db->query("SELECT name FROM sqlite_master WHERE name = 'messages_from_v2'").value().empty());

  // Opening again, with every column already there, swallows the duplicate-column errors.
  fixture.store.closeAccount();
  // After `closeAccount` the next `db()` opens the same file again, and every `ADD COLUMN` now
  // hits a column that already exists.
  EXPECT_TRUE(fixture.run(fixture.store.db()).ok());
}

TEST(LocalStoreOpen, AMigrationFailingOtherwiseFailsTheOpenAndTheNextCallTriesAgain) {
  StoreFixture fixture;
  // Only the `draft_cc` migration fails, and with an error other than a duplicate column, so the
  // open must report it instead of swallowing it.
  fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
    if (sql.find("ADD COLUMN draft_cc") != std::string_view::npos) return "disk I/O error";
    return std::nullopt;
  };
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
  auto failed = fixture.run(fixture.store.db());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "disk I/O error");
  // Clearing the fault shows the failed open is not remembered: the next `db()` runs the whole
  // open again and succeeds.
  fixture.fault = nullptr;
  EXPECT_TRUE(fixture.run(fixture.store.db()).ok());
}

TEST(LocalStoreOpen, WithoutFts5TheStoreOpensAndTheWipeSkipsTheFullTextRows) {
  StoreFixture fixture;
  std::vector<std::string> seen;
  // Records every statement the connections run, so the test can check afterwards that nothing
  // touched the full-text table once the module was missing.
  fixture.fault = [&seen](std::string_view sql) -> std::optional<std::string> {
    seen.emplace_back(sql);
    if (sql.starts_with("CREATE VIRTUAL TABLE")) return "no such module: fts5";
    return std::nullopt;
  };
  fixture.bind("a1");
  EXPECT_FALSE(fixture.store.ftsAvailable());
  // Without FTS5 the open does not store the `fts_lookup_v1` gate, since there is no index to
  // record.
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("fts_lookup_v1")).value().has_value());
  // `wipe_statements` gets the store's own flag, so the wipe it builds must leave `messages_fts`
  // out; a statement naming it would fail on this file.
  auto statements = wipe_statements(WipeKind::kDerived, fixture.store.ftsAvailable());
  EXPECT_TRUE(fixture.run(fixture.store.resetMailbox(statements)).ok());
  for (const std::string& sql : seen) {
    // The failed `CREATE VIRTUAL TABLE` is the one statement allowed to name `messages_fts`.
    if (sql.starts_with("CREATE VIRTUAL TABLE")) continue;
    EXPECT_EQ(sql.find("messages_fts"), std::string::npos) << "an FTS statement ran: " << sql;
  }
}

TEST(LocalStoreOpen, AnFtsFailureOtherThanAMissingModuleFailsTheOpen) {
  StoreFixture fixture;
  // A malformed-image error is not the missing-module case, so the open fails with that message
  // instead of carrying on without full text.
  fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("CREATE VIRTUAL TABLE")) return "database disk image is malformed";
    return std::nullopt;
  };
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
  auto failed = fixture.run(fixture.store.db());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "database disk image is malformed");
}

TEST(LocalStoreOpen, AnExistingFullTextIndexIsRecordedInFtsRowsOnce) {
  StoreFixture fixture;
  {
    auto old = Connection::open(fixture.folder.path() / "veltrin.db").value();
    // A file whose full-text index already holds rows 7 and 9 but has no `fts_rows` entries for
    // them.
    ASSERT_TRUE(old->run(kCreateMessagesFts).ok());
    ASSERT_TRUE(old->execute_script("INSERT INTO messages_fts (rowid, id, thread_id, subject, people, body_text) "
                                    "VALUES (7, 'm7', 't', 's', 'p', 'b'), (9, 'm9', 't', 's', 'p', 'b')")
                    .ok());
  }
  fixture.bind("a1");
  // The open copies each index rowid and id into `fts_rows` and then stores the `fts_lookup_v1`
  // gate as "1".
  auto rows = fixture.run(fixture.store.all("SELECT fts_rowid, id FROM fts_rows ORDER BY fts_rowid")).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].integer("fts_rowid"), 7);
  EXPECT_EQ(rows[1].text("id"), "m9");
  EXPECT_EQ(fixture.run(fixture.store.kvGet("fts_lookup_v1")).value(), "1");

  // With the gate stored, a later open does not fill the table again.
  ASSERT_TRUE(fixture.run(fixture.store.run("DELETE FROM fts_rows")).ok());
  fixture.store.closeAccount();
  ASSERT_TRUE(fixture.run(fixture.store.db()).ok());
  // The gate is present, so the second open skips the fill and the table stays empty.
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM fts_rows"), 0);
}

// Statements the fixture's connections ran, with the thread that ran each.
struct SeenStatements {
  // The open runs on the writer's thread while the loop reads on the test's thread, so both may
  // call `note` at once.
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, std::string>> seen;
  void note(std::string_view sql) {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::this_thread::get_id(), std::string(sql));
  }
};

bool writes_or_changes_schema(const std::string& sql) {
  for (std::string_view start : {"CREATE", "ALTER", "INSERT", "UPDATE", "DELETE", "BEGIN", "DROP"}) {
    if (sql.starts_with(start)) return true;
  }
  return false;
}

TEST(LocalStoreOpen, EveryFirstCallerSharesOneOpenAndTheFileIsPreparedOffTheLoop) {
  StoreFixture fixture;
  SeenStatements statements;
  fixture.fault = [&statements](std::string_view sql) -> std::optional<std::string> {
    statements.note(sql);
    return std::nullopt;
  };
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
  // Three callers arrive before the first open has come back from the writer.
  std::vector<std::future<Result<std::shared_ptr<Connection>>>> callers;
  for (int caller = 0; caller < 3; ++caller) {
    // All three `db()` calls start before the context runs, so each finds no connection yet and
    // they must share the one open under way; `use_future` lets the test collect their answers
    // after `run` returns.
    callers.push_back(boost::asio::co_spawn(fixture.context, fixture.store.db(), boost::asio::use_future));
  }
  // `io_context::run` stops once it runs out of work, and a stopped context must be restarted
  // before it runs again.
  fixture.context.restart();
  fixture.context.run();
  std::set<Connection*> connections;
  for (auto& caller : callers) {
    auto opened = caller.get();
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    connections.insert(opened.value().get());
  }
  // One `Connection` pointer across all three callers means the open happened once.
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_TRUE(fixture.store.ftsAvailable());

  // The schema's first statement marks each pass over the schema; seeing it once confirms one
  // open.
  const std::string first_table(local_schema().front());
  int schema_runs = 0;
  for (const auto& [thread, sql] : statements.seen) {
    if (sql == first_table) ++schema_runs;
    if (writes_or_changes_schema(sql)) {
      // The test thread is the loop, so any write during the open must have come from another
      // thread, the writer's.
      EXPECT_NE(thread, std::this_thread::get_id()) << "the loop's connection wrote at open: " << sql;
    }
  }
  EXPECT_EQ(schema_runs, 1);
  // The file is ready for the loop's reads.
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM messages"), 0);
}

TEST(LocalStoreOpen, AnOpenOutlivedByACloseIsDroppedAndTheNextBindOpensItsOwnFile) {
  StoreFixture fixture;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  const std::string first_table(local_schema().front());
  // Blocks the first schema pass on the writer's thread until `release` fires. `holding.exchange`
  // makes only the first pass wait, so the open for `a2` runs freely.
  fixture.fault = [&, released](std::string_view sql) -> std::optional<std::string> {
    // The first open's schema waits on the writer's thread until the test lets it go.
    if (sql == first_table && !holding.exchange(true)) released.wait();
    return std::nullopt;
  };
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
  auto stale = boost::asio::co_spawn(fixture.context, fixture.store.db(), boost::asio::use_future);
  fixture.context.restart();
  while (!holding.load()) fixture.context.run_one_for(std::chrono::milliseconds(1));

  // Closing and binding `a2` while the `a1` open is held; the held open finishes only afterwards,
  // and the close count it started under no longer matches.
  fixture.store.closeAccount();
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a2")).ok());
  release.set_value();
  while (stale.wait_for(std::chrono::seconds(0)) != std::future_status::ready) fixture.context.run_one();
  auto dropped = stale.get();
  ASSERT_FALSE(dropped.ok());
  // The late open is dropped with the account-changed error rather than installed as `a2`'s
  // connection.
  EXPECT_TRUE(is_account_changed(dropped.error()));

  auto opened = fixture.run(fixture.store.db());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // A fresh open is needed, and it targets `a2`'s file, not the file the dropped open had
  // prepared.
  EXPECT_EQ(opened.value()->file().filename(), fixture.account("a2").db_file);
  ASSERT_TRUE(fixture.run(fixture.store.kvSet("k", "a2")).ok());
  EXPECT_EQ(fixture.run(fixture.store.kvGet("k")).value(), "a2");
}

TEST(LocalStoreOpen, NothingOpensBeforeABind) {
  StoreFixture fixture;
  // No bind and no `expectBind`, so the read fails at once rather than waiting.
  auto failed = fixture.run(fixture.store.all("SELECT 1"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), kNotBoundMessage);
}

TEST(LocalStoreOpen, AForeignFileIsNeverOverwritten) {
  StoreFixture fixture;
  // 8192 bytes that carry no SQLite header; the open must refuse the file.
  std::string contents(8192, 'x');
  std::ofstream(fixture.folder.path() / "veltrin.db") << contents;
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
  auto failed = fixture.run(fixture.store.db());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "cannot open veltrin.db: file is not a database");
  // An unchanged size shows the open wrote nothing into the foreign file, not even a schema.
  EXPECT_EQ(std::filesystem::file_size(fixture.folder.path() / "veltrin.db"), contents.size());
}

// --- busy retry -----------------------------------------------------------------------------------

TEST(BusyRetry, BackOffDoublesFromOneHundredAndStopsAtFourSeconds) {
  std::vector<std::int64_t> delays;
  // Attempt n waits 100 ms doubled n-1 times, capped at 4000: attempt 6 is 3200 ms, attempt 7
  // would be 6400 and is cut to 4000.
  for (int attempt = 1; attempt <= 9; ++attempt) delays.push_back(busy_backoff(attempt).count());
  EXPECT_EQ(delays, (std::vector<std::int64_t>{100, 200, 400, 800, 1600, 3200, 4000, 4000, 4000}));
}

TEST(BusyRetry, BusyMessagesAreRecognisedByTheirWording) {
  // Matching ignores case and accepts the `SQLITE_BUSY` wording; constraint and I/O errors are not
  // busy and must not be retried.
  EXPECT_TRUE(is_busy_error("database is locked"));
  EXPECT_TRUE(is_busy_error("Database Table Is Locked"));
  EXPECT_TRUE(is_busy_error("SQLITE_BUSY: try later"));
  EXPECT_FALSE(is_busy_error("UNIQUE constraint failed: kv.k"));
  EXPECT_FALSE(is_busy_error("disk I/O error"));
}

TEST(BusyRetry, WritesRetryBusyFailuresOnTheClock) {
  // Each case: how many busy failures to inject, the attempt budget, whether the write should
  // succeed, the expected pauses and the tries made. With the default budget, five busy failures
  // exhaust it after five tries and four pauses, since none follows the last try.
  struct Case {
    int busy_failures;
    int attempts;
    bool succeeds;
    std::vector<std::int64_t> pauses;
    int tries;
  } cases[] = {
      {4, kDefaultAttempts, true, {100, 200, 400, 800}, 5},
      {5, kDefaultAttempts, false, {100, 200, 400, 800}, 5},
      {7, kPatientAttempts, true, {100, 200, 400, 800, 1600, 3200, 4000}, 8},
      {0, kDefaultAttempts, true, {}, 1},
  };
  for (const Case& c : cases) {
    // Each case runs four ways: a single key-value write or a batch, with writes on the writer
    // thread or on the loop.
    for (auto [as_batch, writes] :
         {std::pair{false, testing::Writes::kOnTheWriterThread}, std::pair{true, testing::Writes::kOnTheWriterThread},
          std::pair{false, testing::Writes::kOnTheLoop}, std::pair{true, testing::Writes::kOnTheLoop}}) {
      testing::StoreFixture fixture(writes);
      fixture.bind("a1");
      int tries = 0;
      fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
        // A batch fails at its `BEGIN` and a single write at its `INSERT`. Only those statements
        // count, so `tries` equals the attempts made.
        if (!sql.starts_with(as_batch ? "BEGIN" : "INSERT INTO kv")) return std::nullopt;
        ++tries;
        if (tries <= c.busy_failures) return "database is locked";
        return std::nullopt;
      };
      Result<void> outcome;
      if (as_batch) {
        auto done = fixture.run(fixture.store.batch({{"INSERT INTO kv (k, v) VALUES ('a', 'b')", {}}}, c.attempts));
        if (!done.ok()) outcome = done.error();
      } else {
        outcome = fixture.run(fixture.store.kvSet("a", "b", c.attempts));
      }
      SCOPED_TRACE(::testing::Message() << c.busy_failures << " busy failures, batch " << as_batch << ", on the loop "
                                        << (writes == testing::Writes::kOnTheLoop));
      EXPECT_EQ(outcome.ok(), c.succeeds);
      if (!c.succeeds) {
        EXPECT_EQ(outcome.error().message(), "database is locked");
      }
      // The clock's recorded pauses match the back-off table exactly, in both thread modes.
      EXPECT_EQ(fixture.clock.pauses, c.pauses);
      EXPECT_EQ(tries, c.tries);
      // The in-flight count is released whether the write succeeds or runs out of attempts.
      EXPECT_EQ(fixture.store.writesInFlight(), 0);
    }
  }
}

TEST(BusyRetry, OtherFailuresReachTheCallerAtOnce) {
  StoreFixture fixture;
  fixture.bind("a1");
  ASSERT_TRUE(fixture.run(fixture.store.run("INSERT INTO labels (id, name) VALUES ('x', 'X')")).ok());
  // A second insert of the same id breaks the primary key, a failure that is not busy, so it
  // reaches the caller unchanged after one try.
  auto failed = fixture.run(fixture.store.run("INSERT INTO labels (id, name) VALUES ('x', 'Y')"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "UNIQUE constraint failed: labels.id");
  // No pause was taken, so non-busy failures are never retried.
  EXPECT_TRUE(fixture.clock.pauses.empty());
}

// --- binding and the account epoch ----------------------------------------------------------------

TEST(AccountBinding, AScopedWriteAfterASwitchFailsAndLandsNowhere) {
  StoreFixture fixture;
  fixture.bind("a1");
  // The scope is fixed to `a1`'s epoch, 1 here.
  auto scope = fixture.store.accountScope();
  ASSERT_TRUE(fixture.run(scope.kvSet("history_id", "1")).ok());

  // While switching, even a plain read fails at once with `kSwitchingMessage`.
  fixture.store.beginSwitch();
  auto during = fixture.run(fixture.store.kvGet("history_id"));
  ASSERT_FALSE(during.ok());
  EXPECT_EQ(during.error().message(), kSwitchingMessage);
  fixture.store.closeAccount();
  ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a2")).ok());
  fixture.store.endSwitch();

  // The scope still holds `a1`'s epoch while the store has moved on to `a2`, so the write is
  // refused before it runs.
  auto late = fixture.run(scope.kvSet("history_id", "99"));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(is_account_changed(late.error()));
  EXPECT_EQ(late.error().message(), "the originating mailbox is no longer active");
  EXPECT_FALSE(scope.check().ok());
  // `a2` has no `history_id`, so the refused write never reached the new file.
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("history_id")).value().has_value()) << "the write reached a2";
  EXPECT_TRUE(std::filesystem::exists(fixture.folder.path() / "veltrin-a2.db"));
}

TEST(AccountBinding, AWriteWaitingOutABusyPauseFailsWhenTheAccountChangesMeanwhile) {
  StoreFixture fixture;
  fixture.bind("a1");
  bool busy = true;
  fixture.fault = [&busy](std::string_view sql) -> std::optional<std::string> {
    if (busy && sql.starts_with("BEGIN")) return "database is locked";
    return std::nullopt;
  };
  // Runs during the first busy pause: the pause is ended and the account switched to `a2`, so the
  // retry after the pause must find the epoch changed.
  fixture.clock.on_sleep = [&] {
    busy = false;
    fixture.store.closeAccount();
    ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a2")).ok());
  };
  auto late = fixture.run(fixture.store.batch({{"INSERT INTO kv (k, v) VALUES ('cycle', 'a1')", {}}}));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(is_account_changed(late.error()));
  fixture.clock.on_sleep = nullptr;
  // The retry did not run, so `a2`'s file has no `cycle` key.
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("cycle")).value().has_value());
}

TEST(AccountBinding, AnOpenStoreRefusesAnotherFile) {
  StoreFixture fixture;
  fixture.bind("a1");
  // The store is open on `a1`'s file, so binding a different file is refused and the active
  // account stays `a1`.
  auto refused = fixture.store.bindAccount(fixture.account("a2"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "the store is already open on veltrin.db; veltrin-a2.db cannot be bound to this process");
  EXPECT_EQ(fixture.store.activeAccount()->id, "a1");
  EXPECT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok()) << "binding the same file again is allowed";
}

TEST(AccountBinding, EpochOutboxAndThreadVersionsMove) {
  StoreFixture fixture;
  // The epoch is 0 before any bind and grows to 1 at the first.
  EXPECT_EQ(fixture.store.accountEpoch(), 0);
  fixture.bind("a1");
  EXPECT_EQ(fixture.store.accountEpoch(), 1);
  EXPECT_EQ(fixture.store.outboxVersion(), 1);
  fixture.store.bumpOutbox();
  EXPECT_EQ(fixture.store.outboxVersion(), 2);
  // Only the count after the colon moves in this test; it counts writes to the `threads` table,
  // while reads and writes to other tables leave it alone.
  EXPECT_EQ(fixture.store.threadVersion(), "1:0");
  ASSERT_TRUE(fixture.run(fixture.store.run("UPDATE messages SET ts = 1")).ok());
  ASSERT_TRUE(fixture.run(fixture.store.all("SELECT * FROM threads")).ok());
  EXPECT_EQ(fixture.store.threadVersion(), "1:0") << "reads and other tables leave it alone";
  ASSERT_TRUE(fixture.run(fixture.store.run("INSERT INTO threads (id) VALUES ('t')")).ok());
  EXPECT_EQ(fixture.store.threadVersion(), "1:1");
  // A batch statement that updates `threads` counts as well, taking the count from 1 to 2.
  ASSERT_TRUE(fixture.run(fixture.store.batch({{"UPDATE threads SET unread = 1", {}}})).ok());
  EXPECT_EQ(fixture.store.threadVersion(), "1:2");
  // Any case and spacing counts; a table whose name only begins with the word does not.
  ASSERT_TRUE(fixture.run(fixture.store.run("\n  upDate THREADS set unread = 0")).ok());
  EXPECT_EQ(fixture.store.threadVersion(), "1:3");
  // `threads_seen` only starts with the word `threads`, so neither its creation nor its insert
  // moves the count.
  ASSERT_TRUE(fixture.run(fixture.store.run("CREATE TABLE threads_seen (id TEXT)")).ok());
  ASSERT_TRUE(fixture.run(fixture.store.run("INSERT INTO threads_seen (id) VALUES ('t')")).ok());
  EXPECT_EQ(fixture.store.threadVersion(), "1:3");
}

TEST(AccountBinding, ReadsWaitForAnExpectedBind) {
  for (bool abandon : {false, true}) {
    StoreFixture fixture;
    // With a bind expected, reads park on the pending-bind timer instead of failing with
    // `kNotBoundMessage`.
    fixture.store.expectBind();
    std::optional<Result<Rows>> answer;
    auto read = [&]() -> Task<void> {
      std::string sql = "SELECT 1 AS n";
      answer = co_await fixture.store.all(std::move(sql));
    };
    boost::asio::co_spawn(fixture.context, read(), boost::asio::detached);
    // Twenty real milliseconds of running with no answer show the read is parked rather than
    // failed.
    fixture.context.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answer.has_value()) << "the read did not wait";
    if (abandon) {
      // Abandoning wakes the parked read, which then fails as unbound; a bind instead wakes it and
      // the read proceeds.
      fixture.store.abandonBind();
    } else {
      ASSERT_TRUE(fixture.store.bindAccount(fixture.account("a1")).ok());
    }
    fixture.context.restart();
    fixture.context.run();
    ASSERT_TRUE(answer.has_value());
    if (abandon) {
      EXPECT_EQ(answer->error().message(), kNotBoundMessage);
    } else {
      EXPECT_EQ(answer->value().at(0).integer("n"), 1);
    }
  }
}

// --- the wipes ------------------------------------------------------------------------------------

void fill_every_class(StoreFixture& fixture) {
  // One row in each table class the wipes treat differently, plus key-value rows, so each wipe's
  // keep-or-delete choice shows up table by table.
  std::vector<Statement> fill = {
      {"INSERT INTO threads (id) VALUES ('t1')", {}},
      {"INSERT INTO messages (id, thread_id) VALUES ('m1', 't1')", {}},
      {"INSERT INTO messages_fts (id, thread_id, subject, people, body_text) VALUES ('m1', 't1', 's', 'p', 'b')", {}},
      {"INSERT INTO fts_rows (fts_rowid, id) VALUES (last_insert_rowid(), 'm1')", {}},
      {"INSERT INTO labels (id, name) VALUES ('INBOX', 'Inbox')", {}},
      {"INSERT INTO ops (kind, payload, created) VALUES ('send', '{}', 1)", {}},
      {"INSERT INTO snoozed (thread_id, until_ts) VALUES ('t1', 5)", {}},
      {"INSERT INTO muted (addr, since) VALUES ('x@example.com', 1)", {}},
      {"INSERT INTO errors (ts, scope, message) VALUES (1, 's', 'm')", {}},
  };
  // Besides real keys, `digestX3` and `cal_tokenZ` only resemble prefixed keys; they must survive
  // both wipes, which checks that the prefix patterns match literally.
  for (const char* key :
       {"history_id", "backfill_cursor", "my_address", "compose_open", "kv_dead_swept", "pref:tone", "prefs",
        "cal_token:primary", "digest_3", "taskmodel:claude:Ask", "digestX3", "cal_tokenZ", "update_ready"}) {
    fill.push_back({"INSERT INTO kv (k, v) VALUES ($1, 'v')", {std::string(key)}});
  }
  ASSERT_TRUE(fixture.run(fixture.store.batch(fill)).ok());
}

std::vector<std::string> surviving_keys(const std::filesystem::path& file) {
  // Opens its own connection because after a successful wipe the store refuses every call until
  // the interface reloads.
  auto db = Connection::open(file).value();
  std::vector<std::string> keys;
  // The full-text gates are the store's own and outlive both wipes: an emptied index still has its
  // lookup, and every row written after a wipe follows time.
  auto rows = db->query("SELECT k FROM kv WHERE k NOT IN ('fts_lookup_v1', 'fts_time_rowids') ORDER BY k");
  for (const Row& row : rows.value()) {
    keys.push_back(row.text("k"));
  }
  return keys;
}

std::int64_t rows_in(const std::filesystem::path& file, const std::string& table) {
  auto db = Connection::open(file).value();
  return db->query("SELECT count(*) AS n FROM " + table).value().at(0).integer("n");
}

TEST(Wipe, TheRebuildKeepsTheOutboxSnoozesMutesAndKeptKeys) {
  StoreFixture fixture;
  fixture.bind("a1");
  fill_every_class(fixture);
  // The derived wipe, with the full-text index present.
  ASSERT_TRUE(fixture.run(fixture.store.resetMailbox(wipe_statements(WipeKind::kDerived, true))).ok());
  auto file = fixture.folder.path() / "veltrin.db";
  EXPECT_EQ(surviving_keys(file),
            (std::vector<std::string>{"cal_tokenZ", "compose_open", "digestX3", "kv_dead_swept", "my_address",
                                      "pref:tone", "prefs", "taskmodel:claude:Ask", "update_ready"}));
  for (const char* table : {"threads", "messages", "messages_fts", "fts_rows", "labels"}) {
    EXPECT_EQ(rows_in(file, table), 0) << table;
  }
  // The outbox, snoozes, mutes and the error log keep their single row each.
  for (const char* table : {"ops", "snoozed", "muted", "errors"}) EXPECT_EQ(rows_in(file, table), 1) << table;
  auto after = fixture.run(fixture.store.all("SELECT 1"));
  ASSERT_FALSE(after.ok()) << "the store stays stopped until the interface reloads";
  EXPECT_EQ(after.error().message(), kSwitchingMessage);
}

TEST(Wipe, TheDisconnectEmptiesTheFileButKeepsAccountNeutralKeys) {
  StoreFixture fixture;
  fixture.bind("a1");
  fill_every_class(fixture);
  // The full wipe removes more: `my_address`, `pref:tone` and the model key also go, and the
  // outbox, snoozes, mutes and errors are emptied.
  ASSERT_TRUE(fixture.run(fixture.store.resetMailbox(wipe_statements(WipeKind::kFull, true))).ok());
  auto file = fixture.folder.path() / "veltrin.db";
  EXPECT_EQ(surviving_keys(file), (std::vector<std::string>{"cal_tokenZ", "compose_open", "digestX3", "kv_dead_swept",
                                                            "prefs", "update_ready"}));
  for (const char* table : {"threads", "messages", "messages_fts", "ops", "snoozed", "muted", "errors"}) {
    EXPECT_EQ(rows_in(file, table), 0) << table;
  }
}

TEST(Wipe, LikePrefixesEscapeTheirWildcards) {
  // `_`, `%` and the backslash itself are each preceded by a backslash, then `%` is appended:
  // `a%b\` becomes `a\%b\\%`.
  EXPECT_EQ(like_prefix_pattern("digest_"), "digest\\_%");
  EXPECT_EQ(like_prefix_pattern("a%b\\"), "a\\%b\\\\%");
}

TEST(Wipe, ItWaitsForWritesInFlightAndGivesUpAfterTwentySeconds) {
  StoreFixture fixture;
  fixture.bind("a1");
  fill_every_class(fixture);
  // A write held up in its busy back-off for longer than the limit keeps the wipe from running.
  fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("INSERT INTO kv")) return "database is locked";
    return std::nullopt;
  };
  bool held = true;
  // Holds every back-off pause of 100 ms or more while `held` is set, so the busy write stays
  // parked in its first pause and keeps its in-flight count.
  fixture.clock.stall = [&held](std::chrono::milliseconds pause) { return held && pause.count() >= 100; };
  std::optional<Result<void>> stuck;
  auto write = [&]() -> Task<void> {
    std::string key = "late", value = "x";
    // A budget of 100 attempts means the write cannot give up by itself while the wipe waits.
    stuck = co_await fixture.store.kvSet(std::move(key), std::move(value), 100);
  };
  boost::asio::co_spawn(fixture.context, write(), boost::asio::detached);
  fixture.context.restart();
  // Steps the loop just far enough for the write to fail once and enter its held pause.
  for (int step = 0; step < 50; ++step) fixture.context.poll_one();  // into its held pause
  ASSERT_EQ(fixture.store.writesInFlight(), 1);

  std::int64_t started = fixture.clock.now;
  auto wiped = fixture.run(fixture.store.resetMailbox(wipe_statements(WipeKind::kDerived, true)));
  ASSERT_FALSE(wiped.ok());
  EXPECT_EQ(wiped.error().message(), "database writes did not stop in time — the index was left untouched");
  // The wipe gave up only after the fixture clock had moved by at least the 20-second drain limit.
  EXPECT_GE(fixture.clock.now - started, 20'000);
  held = false;
  fixture.context.restart();
  fixture.context.run();
  ASSERT_TRUE(stuck.has_value());
  // Once released, the stuck write's retry finds the epoch moved by the wipe and fails instead of
  // writing.
  EXPECT_TRUE(is_account_changed(stuck->error())) << "the epoch moved under the stuck write";
  fixture.fault = nullptr;
  // The `m1` row from the fill is still there, and the store answers reads again, so the failed
  // wipe deleted nothing and did not leave the store stopped.
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM messages"), 1) << "nothing may be deleted";
}

// --- error log ------------------------------------------------------------------------------------

TEST(ErrorLog, RepeatsFoldIntoOneRowAndADifferentMessageStartsANewOne) {
  StoreFixture fixture;
  fixture.bind("a1");
  std::int64_t first = fixture.clock.now;
  // Two reports of the same scope and message fold into one row; the `other` row in between does
  // not break the fold.
  fixture.run(fixture.store.logError("poll:history", "boom"));
  fixture.clock.now += 10;
  fixture.run(fixture.store.logError("poll:history", "boom"));
  fixture.clock.now += 10;
  fixture.run(fixture.store.logError("other", "boom"));
  fixture.run(fixture.store.logError("poll:history", "boom"));
  auto rows = fixture.run(fixture.store.all("SELECT scope, message, n, ts, first_ts FROM errors ORDER BY id")).value();
  ASSERT_EQ(rows.size(), 2u);
  // Three reports give `n` 3, with `first_ts` kept from the first and `ts` from the last, 20 ms
  // later.
  EXPECT_EQ(rows[0].integer("n"), 3);
  EXPECT_EQ(rows[0].integer("first_ts"), first);
  EXPECT_EQ(rows[0].integer("ts"), first + 20);

  fixture.run(fixture.store.logError("poll:history", "bang"));
  fixture.run(fixture.store.logError("poll:history", "boom"));
  // "bang" starts a new row and the next "boom" another, so folding joins only the newest row of a
  // scope: boom (n 3), bang, boom gives 3 rows.
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM errors WHERE scope = 'poll:history'"), 3);
}

TEST(ErrorLog, RowsAreCappedPerScopeAndInAll) {
  StoreFixture fixture;
  fixture.bind("a1");
  // The 41st row in scope `s` pushes out the oldest, `e1`, leaving 40 rows with `e2` first.
  for (int index = 1; index <= 41; ++index) fixture.run(fixture.store.logError("s", "e" + std::to_string(index)));
  auto oldest = fixture.run(fixture.store.one("SELECT message FROM errors WHERE scope = 's' ORDER BY id")).value();
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM errors WHERE scope = 's'"), 40);
  EXPECT_EQ(oldest->text("message"), "e2");
  for (int scope = 0; scope < 6; ++scope) {
    for (int index = 0; index < 40; ++index) {
      fixture.run(fixture.store.logError("t" + std::to_string(scope), std::to_string(index)));
    }
  }
  // 40 rows of `s` plus 240 new rows make 280; the cap of 200 removes the oldest 80, which are all
  // of `s` and then the first 40 of `t0`.
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM errors"), 200);
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM errors WHERE scope = 's'"), 0) << "the oldest rows go first";
}

TEST(ErrorLog, MessagesAreCutTheLineIsWrittenAndFailuresAreSwallowed) {
  StoreFixture fixture;
  fixture.bind("a1");
  fixture.clock.now = 1'700'000'000'123;
  std::string long_message;
  // Each `é` takes two UTF-8 bytes, so 600 characters are 1200 bytes before the cut.
  for (int index = 0; index < 600; ++index) long_message += "é";
  fixture.run(fixture.store.logError("sync", long_message));
  auto stored = fixture.run(fixture.store.one("SELECT message FROM errors")).value()->text("message");
  EXPECT_EQ(stored.size(), 1000u) << "500 two-byte characters";
  ASSERT_EQ(fixture.log_lines.size(), 1u);
  // The log-file line is the ISO time with milliseconds, two spaces, the scope, two spaces, then
  // the message as stored, already cut.
  EXPECT_EQ(fixture.log_lines[0], "2023-11-14T22:13:20.123Z  sync  " + stored);

  // Every statement now fails, yet `logError` returns normally and the log-file line is still
  // written.
  fixture.fault = [](std::string_view) -> std::optional<std::string> { return "disk I/O error"; };
  fixture.run(fixture.store.logError("sync", "still fine"));  // must not throw or fail
  EXPECT_EQ(fixture.log_lines.size(), 2u);
}

TEST(ErrorLog, UnattendedWorkRecordsItsFailure) {
  StoreFixture fixture;
  fixture.bind("a1");
  auto failing = []() -> Task<Result<void>> { co_return Error("fetch failed"); };
  // `unattended` returns at once; the failure is logged only when the context runs the work.
  fixture.store.unattended("prefetch", failing());
  fixture.context.restart();
  fixture.context.run();
  auto row = fixture.run(fixture.store.one("SELECT scope, message FROM errors")).value();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->text("scope"), "prefetch");
  EXPECT_EQ(row->text("message"), "fetch failed");
}

// --- start-up repairs -----------------------------------------------------------------------------

TEST(StartupRepairs, EachRunsOnceUntilItsStampChanges) {
  StoreFixture fixture;
  fixture.bind("a1");
  // Seeds one case for each repair: a thread with a null stream and a needs-reply flag, one with a
  // stream, dead and live keys, and errors in a purged scope and a live one.
  ASSERT_TRUE(fixture
                  .run(fixture.store.batch({
                      {"INSERT INTO threads (id, stream, needs_reply, urgency) VALUES ('orphan', NULL, 1, 2)", {}},
                      {"INSERT INTO threads (id, stream, needs_reply) VALUES ('sorted', 3, 1)", {}},
                      {"INSERT INTO kv (k, v) VALUES ('theme', 'x'), ('dbg', 'y'), ('keep', 'z')", {}},
                      {"INSERT INTO errors (ts, scope, message) VALUES (1, 'frame', 'm'), (1, 'sync', 'm')", {}},
                  }))
                  .ok());
  fixture.run(runStartupRepairs(fixture.store, startup_repairs()));
  auto orphan = fixture.run(fixture.store.one("SELECT needs_reply, urgency FROM threads WHERE id = 'orphan'")).value();
  // The orphan thread loses its needs-reply flag and its urgency drops to 0, while the thread with
  // a stream keeps its flag.
  EXPECT_TRUE(orphan->is_null("needs_reply"));
  EXPECT_EQ(orphan->integer("urgency"), 0);
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM threads WHERE needs_reply = 1"), 1);
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM kv WHERE k IN ('theme', 'dbg', 'keep')"), 1);
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM errors"), 1);
  // Each repair stores a stamp of what it covered, here the dead-key list joined by commas and the
  // purged scopes; a repair runs again only when its stamp differs.
  EXPECT_EQ(fixture.run(fixture.store.kvGet("kv_dead_swept")).value(),
            "theme,dbg,update_dismissed,cal_window,cal_version,key_probe,key_probe2");
  EXPECT_EQ(fixture.run(fixture.store.kvGet("errors_swept")).value(), "frame");

  // Same stamps: nothing runs. A longer dead list: that repair runs again, once.
  ASSERT_TRUE(
      fixture.run(fixture.store.run("INSERT INTO kv (k, v) VALUES ('theme', 'back'), ('newly_dead', '1')")).ok());
  // The stamps are unchanged, so the re-added `theme` row survives this run.
  fixture.run(runStartupRepairs(fixture.store, startup_repairs()));
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM kv WHERE k = 'theme'"), 1);
  auto dead = dead_keys();
  dead.push_back("newly_dead");
  // Adding `newly_dead` changes the dead-key stamp, so that repair runs again and removes both
  // keys.
  fixture.run(runStartupRepairs(fixture.store, startup_repairs(dead, kPurgedErrorScopes)));
  EXPECT_EQ(count(fixture, "SELECT count(*) AS n FROM kv WHERE k IN ('theme', 'newly_dead')"), 0);
}

TEST(StartupRepairs, AFailedRepairIsLoggedAndLeavesItsGate) {
  StoreFixture fixture;
  fixture.bind("a1");
  fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
    // Only the orphan repair's `UPDATE threads` fails; the other repairs run against a working
    // store.
    if (sql.starts_with("UPDATE threads")) return "disk I/O error";
    return std::nullopt;
  };
  fixture.run(runStartupRepairs(fixture.store, startup_repairs()));
  fixture.fault = nullptr;
  // The failed repair wrote no gate, so it runs again on the next start.
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("unsort_orphans_swept")).value().has_value());
  auto logged = fixture.run(fixture.store.one("SELECT scope, message FROM errors")).value();
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->text("scope"), "repair:orphans");
  EXPECT_EQ(logged->text("message"), "disk I/O error");
  EXPECT_TRUE(fixture.run(fixture.store.kvGet("kv_dead_swept")).value().has_value()) << "later repairs still run";
}

}  // namespace
}  // namespace veltrin::store
