// The local store of the active mailbox: one SQLite file per account, bound to this process by
// `bindAccount` and opened on first use with its schema, column migrations and full-text index.
//
// Every read and write goes through this object so that three guards hold:
// - the account epoch grows at each bind and each wipe; a call that started under one epoch and
//   sees another fails with `AccountChangedError` instead of touching the next account's file;
// - while an account switch or a wipe is under way, every call fails at once;
// - writes in flight are counted exactly, so the wipe never deletes underneath a write.
//
// Threading: core loop only. Reads run synchronously on the shared connection; every write (`run`,
// `batch`, the key-value writes, the wipe, the error log) is handed to the store writer's thread
// (store_writer.h) and awaited, one at a time in the order they were made, so a long write never
// holds the loop. Besides those, the store awaits only for busy back-off, for a pending bind and for
// writes to drain. Without a writer connection in its `DatabaseAccess`, the store writes on the loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/store/busy_retry.h"
#include "core/store/database_access.h"
#include "core/store/global_store.h"
#include "core/store/store_writer.h"

namespace veltrin::store {

inline constexpr std::string_view kAccountChangedMessage = "the originating mailbox is no longer active";
inline constexpr std::string_view kSwitchingMessage =
    "the mailbox is being switched — this read belongs to the account being left";
inline constexpr std::string_view kNotBoundMessage =
    "no mailbox is bound — bindAccount() must run before any store read";
inline constexpr std::string_view kWritesDidNotStopMessage =
    "database writes did not stop in time — the index was left untouched";
inline constexpr std::chrono::milliseconds kWipeDrainLimit{20'000};
inline constexpr std::size_t kErrorMessageLimit = 500;
inline constexpr int kErrorRowsPerScope = 40;
inline constexpr int kErrorRowsInAll = 200;

// The error raised when work outlives the account it started for. Callers drop the result.
Error AccountChangedError();
bool is_account_changed(const Error& error);

// Writes one line to the host's log file; failures are the writer's to swallow.
using LogFileWriter = std::function<void(std::string line)>;

struct KvFrom {
  std::optional<std::string> file;  // nothing when the binding changed during the read
  std::optional<std::string> v;
};

class AccountScope;

class Store {
 public:
  Store(boost::asio::any_io_executor executor, DatabaseAccess access, StoreClock& clock, LogFileWriter log_file);

  // Binding.
  Result<void> bindAccount(const AccountRecord& account);
  void closeAccount();
  void expectBind();
  void abandonBind();
  void beginSwitch() { switching_ = true; }
  void endSwitch() { switching_ = false; }
  const std::optional<AccountRecord>& activeAccount() const { return active_account_; }
  std::int64_t accountEpoch() const { return epoch_; }
  AccountScope accountScope();

  // Caches built from the outbox or from thread rows compare these to know when to refresh.
  void bumpOutbox() { ++outbox_version_; }
  std::int64_t outboxVersion() const { return outbox_version_; }
  std::string threadVersion() const;

  // The open local store (opened on first use). `ftsAvailable` is meaningful once it is open.
  Task<Result<std::shared_ptr<Connection>>> db();
  bool ftsAvailable() const { return fts_available_; }
  // Whether every full-text rowid follows its message's time, so a newest-first search may walk
  // the index by rowid (see fts_index.h). Meaningful once the store is open.
  bool ftsTimeRowids() const { return fts_time_rowids_; }
  int writesInFlight() const { return counts_->writes_in_flight; }
  // Jobs handed to the writer whose results have not come back to the loop yet. Test drivers that
  // move a manual clock when nothing is ready wait for these as for a request on the wire.
  int writerJobs() const { return counts_->writer_jobs; }
  // The open writer, or null (benchmarks read its thread and checkpoints).
  const StoreWriter* writer() const { return writer_.get(); }

  Task<Result<Rows>> all(std::string sql, std::vector<SqlValue> args = {});
  Task<Result<std::optional<Row>>> one(std::string sql, std::vector<SqlValue> args = {});
  Task<Result<RunResult>> run(std::string sql, std::vector<SqlValue> args = {}, int attempts = kDefaultAttempts);
  // All statements in one transaction; answers the last insert rowid. An empty list does nothing.
  Task<Result<std::int64_t>> batch(std::vector<Statement> statements, int attempts = kDefaultAttempts);
  // A batch whose statements `make` builds inside the transaction, on the writer's thread when there
  // is one, reading through the writer's connection as it needs: work that would otherwise hold the
  // loop (building a page of statements, reading the rows a write is derived from). `make` must
  // touch nothing of the loop's, and it runs again when the database was busy.
  Task<Result<std::int64_t>> batchMade(BatchMaker make, int attempts = kDefaultAttempts);

  Task<Result<std::optional<std::string>>> kvGet(std::string key);
  Task<Result<KvFrom>> kvGetFrom(std::string key);
  Task<Result<void>> kvSet(std::string key, std::string value, int attempts = kDefaultAttempts);
  Task<Result<void>> kvDelete(std::string key, int attempts = kDefaultAttempts);

  // The wipe: stops every store call, waits for writes to drain (at most 20 s), then runs the
  // statements as one batch. On success the store stays stopped until the interface reloads.
  Task<Result<void>> resetMailbox(std::vector<Statement> statements, int attempts = kDefaultAttempts);

  // Error log: folds repeats, caps the table, writes the log-file line. Never fails.
  Task<void> logError(std::string scope, std::string message);
  void logFile(const std::string& scope, const std::string& message);
  // Runs `work` without waiting for it; a failure is recorded with `logError` under `scope`.
  void unattended(std::string scope, Task<Result<void>> work);

  StoreClock& clock() { return clock_; }

 private:
  friend class AccountScope;
  Result<void> usable() const;
  Task<Result<void>> wait_for_bind();
  // Opens the bound file once; concurrent first callers share one open.
  Task<Result<std::shared_ptr<Connection>>> open_local();
  Result<std::shared_ptr<Connection>> open_on_loop();
  Task<Result<std::shared_ptr<Connection>>> open_on_writer();
  Result<void> check_epoch(std::optional<std::int64_t> noted) const;
  std::optional<std::int64_t> note_epoch() const;
  void note_writes(const std::vector<Statement>& statements);
  // Whether a batch may run while an account switch or a wipe has the store: only the wipe's own.
  enum class DuringSwitch { kRefuse, kRun };
  // One attempt of a write, on the writer when there is one.
  Task<Result<RunResult>> write_once(std::string sql, std::vector<SqlValue> args);
  Task<Result<std::int64_t>> write_batch_once(std::vector<Statement> statements);
  Task<Result<std::int64_t>> write_made_once(BatchMaker make);
  Task<Result<std::int64_t>> batch_with_retry(std::vector<Statement> statements, int attempts,
                                              std::optional<std::int64_t> noted, DuringSwitch during_switch);

  boost::asio::any_io_executor executor_;
  DatabaseAccess access_;
  StoreClock& clock_;
  LogFileWriter log_file_;

  std::optional<std::string> bound_file_;
  std::optional<AccountRecord> active_account_;
  std::shared_ptr<Connection> connection_;
  // Jobs in flight hold it too, so closing the store while one runs does not block the loop.
  std::shared_ptr<StoreWriter> writer_;
  // The open under way, if any; its waiters hold it and read its answer when `done` is cancelled.
  struct Opening {
    explicit Opening(boost::asio::any_io_executor executor)
        : done(std::move(executor), boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer done;
    std::optional<Result<std::shared_ptr<Connection>>> result;
  };
  std::shared_ptr<Opening> opening_;
  // Grows at each close, so an open that outlived a close drops what it opened.
  std::int64_t closes_ = 0;
  bool fts_available_ = false;
  bool fts_time_rowids_ = false;
  std::int64_t epoch_ = 0;
  bool switching_ = false;
  // Writes under way, and jobs of theirs out on the writer. Held by the writes themselves too: a
  // write suspended when the loop is torn down after the store still has its counts to leave.
  struct WriteCounts {
    int writes_in_flight = 0;
    int writer_jobs = 0;
  };
  std::shared_ptr<WriteCounts> counts_ = std::make_shared<WriteCounts>();
  std::int64_t thread_writes_ = 0;
  std::int64_t outbox_version_ = 0;
  // Readers wait on this timer while a bind is expected; the bind cancels it to wake them.
  std::unique_ptr<boost::asio::steady_timer> pending_bind_;
};

// A view of the store for one piece of work, fixed to the epoch current when it was made. Each
// call checks the epoch before and after, so nothing learned about one account is written into
// another.
class AccountScope {
 public:
  AccountScope(Store& store, std::int64_t epoch) : store_(&store), epoch_(epoch) {}
  std::int64_t epoch() const { return epoch_; }
  Result<void> check() const;

  Task<Result<Rows>> all(std::string sql, std::vector<SqlValue> args = {});
  Task<Result<std::optional<Row>>> one(std::string sql, std::vector<SqlValue> args = {});
  Task<Result<RunResult>> run(std::string sql, std::vector<SqlValue> args = {}, int attempts = kDefaultAttempts);
  Task<Result<std::int64_t>> batch(std::vector<Statement> statements, int attempts = kDefaultAttempts);
  Task<Result<std::int64_t>> batchMade(BatchMaker make, int attempts = kDefaultAttempts);
  Task<Result<std::optional<std::string>>> kvGet(std::string key);
  Task<Result<void>> kvSet(std::string key, std::string value, int attempts = kDefaultAttempts);

 private:
  Store* store_;
  std::int64_t epoch_;
};

// `YYYY-MM-DDTHH:MM:SS.mmmZ` for epoch milliseconds.
std::string iso8601_utc(std::int64_t epoch_ms);
// The first `limit` characters (code points) of UTF-8 `text`.
std::string first_characters(std::string_view text, std::size_t limit);

}  // namespace veltrin::store
