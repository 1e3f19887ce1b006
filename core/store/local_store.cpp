/*
 * Binds the store to one account's local SQLite file and opens it lazily, either directly on the
 * core loop or through a StoreWriter that prepares the file and runs writes off the loop. An epoch
 * counter is raised by each bind and each wipe. Reads and writes note it before they suspend and
 * check it after, so work begun for an earlier binding fails with an account-changed error. Writes
 * are retried on busy errors and counted while in flight, so resetMailbox can wait for them to
 * drain. Writes that touch the threads table raise a counter that feeds threadVersion.
 * AccountScope wraps the calls with an epoch fixed when the scope is made.
 */
#include "core/store/local_store.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <ctime>

#include "core/base/ascii.h"
#include "core/store/fts_index.h"
#include "core/store/schema.h"

namespace veltrin::store {
namespace {

// Whether `text` at `at` holds `word` (lower case), ignoring case.
bool holds_at(std::string_view text, std::size_t at, std::string_view word) {
  // Only the text is lowered, so word must already be lower case. Example: "UPDATE" at 0 holds
  // "update".
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool is_word_character(char c) {
  // std::isalnum needs a value representable as unsigned char, hence the cast before the call.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether a statement changes the `threads` table: a write statement naming the table as a word.
// Thread caches only need to hear of changes; an occasional false positive costs one refresh.
bool writes_threads_table(std::string_view sql) {
  // Statements are checked on every write, so without copying them.
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  // An empty or whitespace-only statement is not a write.
  if (start == std::string_view::npos) return false;
  // Only the leading keyword is checked, so statements that start with SELECT or WITH never count
  // as thread writes.
  if (!holds_at(sql, start, "insert") && !holds_at(sql, start, "update") && !holds_at(sql, start, "delete") &&
      !holds_at(sql, start, "replace")) {
    return false;
  }
  // Example: "UPDATE threads SET …" matches. "UPDATE threads_meta" does not, because _ continues
  // the word. "INSERT INTO fts_threads" does not either, because _ precedes it.
  for (std::size_t at = start; at < sql.size(); ++at) {
    if (!holds_at(sql, at, "threads")) continue;
    bool starts_word = at == 0 || !is_word_character(sql[at - 1]);
    // 7 is the length of "threads".
    std::size_t end = at + 7;
    bool ends_word = end == sql.size() || !is_word_character(sql[end]);
    if (starts_word && ends_word) return true;
  }
  return false;
}

// Counts a write as in flight for as long as the coroutine holding it lives.
class WriteInFlight {
 public:
  // The count rises on construction and falls on destruction, so a coroutine that ends by any
  // path, errors included, stops being counted.
  WriteInFlight(std::shared_ptr<void> owner, int& count) : owner_(std::move(owner)), count_(count) { ++count_; }
  ~WriteInFlight() { --count_; }
  // A copy would decrement the count twice, so copying is removed.
  WriteInFlight(const WriteInFlight&) = delete;
  WriteInFlight& operator=(const WriteInFlight&) = delete;

 private:
  std::shared_ptr<void> owner_;  // keeps `count_` alive
  int& count_;
};

}  // namespace

Error AccountChangedError() {
  return Error(std::string(kAccountChangedMessage), ErrorKind::kAccountChanged);
}

bool is_account_changed(const Error& error) {
  return error.kind() == ErrorKind::kAccountChanged;
}

std::string iso8601_utc(std::int64_t epoch_ms) {
  // Division is floored for negative times so that millis stays between 0 and 999. Example: -1
  // gives seconds -1 and millis 999, and -1000 gives seconds -1 and millis 0.
  std::int64_t seconds = epoch_ms >= 0 ? epoch_ms / 1000 : (epoch_ms - 999) / 1000;
  int millis = static_cast<int>(epoch_ms - seconds * 1000);
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r is the POSIX re-entrant form, which writes into parts instead of a shared buffer.
  gmtime_r(&time, &parts);
  char text[96];  // room for any int the compiler cannot rule out
  // Example: 0 gives 1970-01-01T00:00:00.000Z.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

// Cuts at a whole UTF-8 character, never inside one. Example: "héllo" with a limit of 2 returns
// "hé", the first 3 bytes.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // A byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
      // The cut is made when the character after the limit begins, so the trailing continuation
      // bytes of the last kept character stay.
      if (count == limit) return std::string(text.substr(0, index));
      ++count;
    }
  }
  return std::string(text);
}

Store::Store(boost::asio::any_io_executor executor, DatabaseAccess access, StoreClock& clock, LogFileWriter log_file)
    : executor_(std::move(executor)), access_(std::move(access)), clock_(clock), log_file_(std::move(log_file)) {}

// --- binding ------------------------------------------------------------------------------------

Result<void> Store::bindAccount(const AccountRecord& account) {
  // A bind is refused only while a connection is open on a different file. Binding the same file
  // again, or any file while closed, is allowed.
  if (connection_ && bound_file_ && *bound_file_ != account.db_file) {
    return Error("the store is already open on " + *bound_file_ + "; " + account.db_file +
                 " cannot be bound to this process");
  }
  bound_file_ = account.db_file;
  active_account_ = account;
  // Raising the epoch makes every read or write that noted the old epoch fail its next check.
  ++epoch_;
  ++outbox_version_;
  if (pending_bind_) {
    // Cancelling wakes the coroutines blocked in wait_for_bind, and resetting the timer lets their
    // loop end.
    pending_bind_->cancel();
    pending_bind_.reset();
  }
  return {};
}

void Store::closeAccount() {
  // open_on_writer compares this count before and after it suspends, so an open running across a
  // close is reported as stale.
  ++closes_;
  // Coroutines already waiting keep their shared Opening and still get its result. A later
  // open_local starts a fresh open.
  opening_.reset();
  writer_.reset();
  if (connection_ && bound_file_ && access_.close) access_.close(*bound_file_);
  // bound_file_ is kept, so the next db() reopens the same file. The epoch is not raised.
  connection_.reset();
  fts_available_ = false;
  fts_time_rowids_ = false;
}

void Store::expectBind() {
  if (!pending_bind_) {
    // The expiry is the largest time point, so the timer never fires on its own. Only bindAccount
    // or abandonBind wakes its waiters, by cancelling it.
    pending_bind_ =
        std::make_unique<boost::asio::steady_timer>(executor_, boost::asio::steady_timer::time_point::max());
  }
}

void Store::abandonBind() {
  if (pending_bind_) {
    pending_bind_->cancel();
    pending_bind_.reset();
  }
}

std::string Store::threadVersion() const {
  // Example: epoch 3 after 12 thread writes gives "3:12", so either a rebind or a thread write
  // changes the string.
  return std::to_string(epoch_) + ":" + std::to_string(thread_writes_);
}

AccountScope Store::accountScope() {
  return AccountScope(*this, epoch_);
}

// --- opening ------------------------------------------------------------------------------------

Result<void> Store::usable() const {
  // switching_ is set by resetMailbox while it drains and runs a wipe.
  if (switching_) return Error(std::string(kSwitchingMessage));
  return {};
}

Task<Result<void>> Store::wait_for_bind() {
  // The loop checks again after each wake, because expectBind may have made a new timer before
  // this coroutine resumed. The error code is ignored, since cancelling is the expected wake.
  while (pending_bind_) {
    boost::system::error_code ignored;
    co_await pending_bind_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  co_return Result<void>();
}

namespace {

// What preparing a file found out about it.
struct PreparedFile {
  bool fts = false;
  bool fts_time_rowids = false;
};

// The schema, the column migrations and the full-text index on `connection`, which writes.
Result<PreparedFile> prepare_local_file(Connection& connection) {
  // Schema errors are fatal. A migration that fails with "duplicate column" means the column
  // already exists, so reapplying migrations to an existing file passes.
  for (std::string_view statement : local_schema()) VELTRIN_TRY(connection.run(statement));
  for (std::string_view statement : local_column_migrations()) {
    auto done = connection.run(statement);
    if (!done.ok() && to_ascii_lower(done.error().message()).find("duplicate column") == std::string::npos) {
      return std::move(done).error();
    }
  }
  PreparedFile prepared;
  prepared.fts = true;
  // A build without fts5 reports "no such module: fts5". The file is then used without full-text
  // search instead of failing.
  if (auto created = connection.run(kCreateMessagesFts); !created.ok()) {
    if (to_ascii_lower(created.error().message()).find("no such module: fts5") == std::string::npos) {
      return std::move(created).error();
    }
    prepared.fts = false;
  }
  if (!prepared.fts) return prepared;
  auto gate = VELTRIN_TRY(connection.query("SELECT v FROM kv WHERE k = 'fts_lookup_v1'"));
  // The fts_lookup_v1 key gates this copy, so it runs once per file. Later opens find the key and
  // skip it.
  if (gate.empty()) {
    // Files indexed before the lookup table existed: record every full-text row once.
    VELTRIN_TRY(connection.batch({
        {"INSERT OR REPLACE INTO fts_rows (fts_rowid, id) SELECT rowid, id FROM messages_fts", {}},
        {"INSERT OR REPLACE INTO kv (k, v) VALUES ('fts_lookup_v1', '1')", {}},
    }));
  }
  prepared.fts_time_rowids = VELTRIN_TRY(note_fts_time_rowids(connection));
  return prepared;
}

}  // namespace

Task<Result<std::shared_ptr<Connection>>> Store::open_local() {
  // A cached connection is returned at once, before any bind or opening check.
  if (connection_) co_return connection_;
  if (!bound_file_) co_return Error(std::string(kNotBoundMessage));
  // One open at a time: callers arriving while it runs wait for its answer.
  if (opening_) {
    std::shared_ptr<Opening> opening = opening_;
    // The loop ends only once a result is published, since waking from the timer alone does not
    // guarantee it.
    while (!opening->result) {
      boost::system::error_code ignored;
      co_await opening->done.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    co_return *opening->result;
  }
  auto opening = std::make_shared<Opening>(executor_);
  opening_ = opening;
  // This placeholder error is always replaced by one of the branches below.
  Result<std::shared_ptr<Connection>> opened = Error("not opened");
  if (access_.open_writer) {
    opened = co_await open_on_writer();
  } else {
    opened = open_on_loop();
  }
  // closeAccount may have cleared opening_ and a newer open may have replaced it, so only this
  // open's own entry is removed.
  if (opening_ == opening) opening_.reset();
  // The result is stored before cancelling, so every woken waiter finds it.
  opening->result.emplace(opened);
  opening->done.cancel();
  co_return opened;
}

Result<std::shared_ptr<Connection>> Store::open_on_loop() {
  auto connection = VELTRIN_TRY(access_.open(*bound_file_));
  auto prepared = prepare_local_file(*connection);
  if (!prepared.ok()) {
    // A failed open must not leave a half-prepared connection behind: the next call opens again.
    if (access_.close) access_.close(*bound_file_);
    return std::move(prepared).error();
  }
  connection_ = connection;
  fts_available_ = prepared.value().fts;
  fts_time_rowids_ = prepared.value().fts_time_rowids;
  return connection;
}

Task<Result<std::shared_ptr<Connection>>> Store::open_on_writer() {
  // The file and the close count are copied before the first suspension, for the staleness check
  // once the writer answers.
  const std::string file = *bound_file_;
  const std::int64_t closes = closes_;
  // The writer creates the file, switches it to the write-ahead log and brings its schema up to
  // date; the loop's connection, opened after, finds it ready and only reads.
  auto writer = std::make_shared<StoreWriter>();
  auto prepared = std::make_shared<PreparedFile>();
  // The opener captures open_writer and the file by value, so it does not reach back into the
  // Store.
  ConnectionOpener opener = [open_writer = access_.open_writer, file] { return open_writer(file); };
  // The setup runs on the writer, so its findings go into a shared PreparedFile that is read back
  // here after the writer answers.
  ConnectionSetup setup = [prepared](Connection& connection) -> Result<void> {
    *prepared = VELTRIN_TRY(prepare_local_file(connection));
    return {};
  };
  Result<void> ready = Error("not opened");
  {
    // The scope ends right after the open, so the writer job is counted only while it runs.
    WriteInFlight on_writer(counts_, counts_->writer_jobs);
    ready = co_await writer->open(std::move(opener), std::move(setup));
  }
  // Closed, or bound to another file, while the writer opened: this open is stale.
  if (closes != closes_ || bound_file_ != file) co_return AccountChangedError();
  VELTRIN_CO_TRY(std::move(ready));
  // The loop's connection is opened only after the writer has prepared the file.
  auto connection = VELTRIN_CO_TRY(access_.open(file));
  // Checkpoints are the writer's, off the loop (store_writer.h), and so is the one SQLite would run
  // when the loop's connection is the file's last to close.
  sqlite3_wal_autocheckpoint(connection->native_handle(), 0);
  sqlite3_db_config(connection->native_handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Writer, connection and full-text flags are set together, only after every step above has
  // succeeded.
  writer_ = std::move(writer);
  connection_ = connection;
  fts_available_ = prepared->fts;
  fts_time_rowids_ = prepared->fts_time_rowids;
  co_return connection;
}

Task<Result<std::shared_ptr<Connection>>> Store::db() {
  // usable is checked again after the wait, because a wipe may have started while this coroutine
  // waited for a bind.
  VELTRIN_CO_TRY(usable());
  auto bound = co_await wait_for_bind();
  VELTRIN_CO_TRY(std::move(bound));
  VELTRIN_CO_TRY(usable());
  auto opened = co_await open_local();
  co_return opened;
}

// --- reads and writes ---------------------------------------------------------------------------

std::optional<std::int64_t> Store::note_epoch() const {
  // With no account bound, nothing is noted and check_epoch always passes.
  if (!active_account_) return std::nullopt;
  return epoch_;
}

Result<void> Store::check_epoch(std::optional<std::int64_t> noted) const {
  if (noted && *noted != epoch_) return AccountChangedError();
  return {};
}

// At most one increment per batch: the first statement that writes threads ends the scan.
void Store::note_writes(const std::vector<Statement>& statements) {
  for (const Statement& statement : statements) {
    if (writes_threads_table(statement.sql)) {
      ++thread_writes_;
      return;
    }
  }
}

Task<Result<Rows>> Store::all(std::string sql, std::vector<SqlValue> args) {
  // The epoch is noted before opening, so a rebind during the open fails this read.
  auto noted = note_epoch();
  auto opened = co_await db();
  auto connection = VELTRIN_CO_TRY(std::move(opened));
  VELTRIN_CO_TRY(check_epoch(noted));
  VELTRIN_CO_TRY(usable());
  auto rows = VELTRIN_CO_TRY(connection->query(sql, args));
  // The second check catches a rebind that happened while the query ran.
  VELTRIN_CO_TRY(check_epoch(noted));
  co_return rows;
}

Task<Result<std::optional<Row>>> Store::one(std::string sql, std::vector<SqlValue> args) {
  auto found = co_await all(std::move(sql), std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(found));
  Result<std::optional<Row>> first{std::optional<Row>{}};
  // Only the first row is kept, and an empty result gives an empty optional rather than an error.
  if (!rows.empty()) first.value().emplace(std::move(rows.front()));
  co_return first;
}

Task<Result<RunResult>> Store::write_once(std::string sql, std::vector<SqlValue> args) {
  // Opened again on every attempt: the store may have been closed while a write waited.
  auto opened = co_await open_local();
  auto connection = VELTRIN_CO_TRY(std::move(opened));
  // Without a writer the statement runs on the loop's own connection.
  if (!writer_) co_return connection->run(sql, args);
  // A local copy keeps the writer alive even if closeAccount resets writer_ while this write
  // waits.
  std::shared_ptr<StoreWriter> writer = writer_;
  WriteInFlight on_writer(counts_, counts_->writer_jobs);
  auto ran = co_await writer->run(std::move(sql), std::move(args));
  co_return ran;
}

Task<Result<std::int64_t>> Store::write_batch_once(std::vector<Statement> statements) {
  auto opened = co_await open_local();
  auto connection = VELTRIN_CO_TRY(std::move(opened));
  if (!writer_) co_return connection->batch(statements);
  std::shared_ptr<StoreWriter> writer = writer_;
  WriteInFlight on_writer(counts_, counts_->writer_jobs);
  auto committed = co_await writer->batch(std::move(statements));
  co_return committed;
}

Task<Result<std::int64_t>> Store::write_made_once(BatchMaker make) {
  auto opened = co_await open_local();
  auto connection = VELTRIN_CO_TRY(std::move(opened));
  if (!writer_) co_return connection->batch_made(make);
  std::shared_ptr<StoreWriter> writer = writer_;
  WriteInFlight on_writer(counts_, counts_->writer_jobs);
  auto committed = co_await writer->batch_made(std::move(make));
  co_return committed;
}

Task<Result<RunResult>> Store::run(std::string sql, std::vector<SqlValue> args, int attempts) {
  // The count covers the whole call, retries included, so resetMailbox waits for it to finish.
  WriteInFlight in_flight(counts_, counts_->writes_in_flight);
  auto noted = note_epoch();
  auto opened = co_await db();
  VELTRIN_CO_TRY(std::move(opened));
  // Run before each attempt, so a wipe or a rebind that happens between retries stops the write
  // before it reaches the file.
  std::function<Result<void>()> before_attempt = [this, noted]() -> Result<void> {
    VELTRIN_TRY(usable());
    return check_epoch(noted);
  };
  // sql and args live in this coroutine's frame for the whole retry, so capturing them by
  // reference holds.
  auto attempt_once = [this, &sql, &args] { return write_once(sql, args); };
  auto result = co_await with_busy_retry<RunResult>(clock_, attempts, before_attempt, attempt_once);
  if (result.ok()) {
    if (writes_threads_table(sql)) ++thread_writes_;
    // The write has been committed by then, but the caller still receives the account-changed
    // error if the binding moved during it.
    VELTRIN_CO_TRY(check_epoch(noted));
  }
  co_return result;
}

Task<Result<std::int64_t>> Store::batch_with_retry(std::vector<Statement> statements, int attempts,
                                                   std::optional<std::int64_t> noted, DuringSwitch during_switch) {
  std::function<Result<void>()> before_attempt = [this, noted, during_switch]() -> Result<void> {
    // kRun lets the wipe's own batch through while switching_ is set. Every other caller uses
    // kRefuse.
    if (during_switch == DuringSwitch::kRefuse) VELTRIN_TRY(usable());
    return check_epoch(noted);
  };
  auto attempt_once = [this, &statements] { return write_batch_once(statements); };
  auto result = co_await with_busy_retry<std::int64_t>(clock_, attempts, before_attempt, attempt_once);
  if (result.ok()) {
    note_writes(statements);
    VELTRIN_CO_TRY(check_epoch(noted));
  }
  co_return result;
}

Task<Result<std::int64_t>> Store::batchMade(BatchMaker make, int attempts) {
  WriteInFlight in_flight(counts_, counts_->writes_in_flight);
  auto noted = note_epoch();
  auto opened = co_await db();
  VELTRIN_CO_TRY(std::move(opened));
  // Whether the statements made wrote thread rows is seen where they are made.
  auto wrote_threads = std::make_shared<std::atomic<bool>>(false);
  // The statements exist only inside the maker, so the wrapper records whether they touch threads.
  // The flag is overwritten on each attempt, so the statements of the last attempt decide.
  BatchMaker noting = [make = std::move(make),
                       wrote_threads](Connection& connection) -> Result<std::vector<Statement>> {
    auto made = make(connection);
    if (made.ok()) {
      const auto& statements = made.value();
      wrote_threads->store(std::any_of(statements.begin(), statements.end(),
                                       [](const Statement& statement) { return writes_threads_table(statement.sql); }));
    }
    return made;
  };
  std::function<Result<void>()> before_attempt = [this, noted]() -> Result<void> {
    VELTRIN_TRY(usable());
    return check_epoch(noted);
  };
  auto attempt_once = [this, &noting] { return write_made_once(noting); };
  auto result = co_await with_busy_retry<std::int64_t>(clock_, attempts, before_attempt, attempt_once);
  if (result.ok()) {
    if (wrote_threads->load()) ++thread_writes_;
    VELTRIN_CO_TRY(check_epoch(noted));
  }
  co_return result;
}

Task<Result<std::int64_t>> Store::batch(std::vector<Statement> statements, int attempts) {
  WriteInFlight in_flight(counts_, counts_->writes_in_flight);
  auto noted = note_epoch();
  auto opened = co_await db();
  VELTRIN_CO_TRY(std::move(opened));
  // An empty batch returns 0 without writing, but only after db() has opened the file.
  if (statements.empty()) co_return std::int64_t(0);
  auto done = co_await batch_with_retry(std::move(statements), attempts, noted, DuringSwitch::kRefuse);
  co_return done;
}

Task<Result<std::optional<std::string>>> Store::kvGet(std::string key) {
  // g++ 12 mishandles literals converted to by-value arguments inside `co_await`: name them first.
  std::string sql = "SELECT v FROM kv WHERE k = $1";
  std::vector<SqlValue> args = {std::move(key)};
  auto found = co_await one(std::move(sql), std::move(args));
  auto row = VELTRIN_CO_TRY(std::move(found));
  if (!row || row->is_null("v")) co_return std::optional<std::string>();
  co_return std::optional<std::string>(row->text("v"));
}

Task<Result<KvFrom>> Store::kvGetFrom(std::string key) {
  // The file and the epoch are copied before the read suspends.
  auto file = bound_file_;
  auto epoch = epoch_;
  auto value = co_await kvGet(std::move(key));
  KvFrom result;
  result.v = VELTRIN_CO_TRY(std::move(value));
  // The file is reported only when no bind or wipe happened during the read. Otherwise it stays
  // unset, so the caller can tell a value read from a file that is no longer bound.
  if (epoch == epoch_) result.file = file;
  co_return result;
}

Task<Result<void>> Store::kvSet(std::string key, std::string value, int attempts) {
  std::string sql = "INSERT INTO kv (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";
  std::vector<SqlValue> args = {std::move(key), std::move(value)};
  auto done = co_await run(std::move(sql), std::move(args), attempts);
  VELTRIN_CO_TRY(std::move(done));
  co_return Result<void>();
}

Task<Result<void>> Store::kvDelete(std::string key, int attempts) {
  std::string sql = "DELETE FROM kv WHERE k = $1";
  std::vector<SqlValue> args = {std::move(key)};
  auto done = co_await run(std::move(sql), std::move(args), attempts);
  VELTRIN_CO_TRY(std::move(done));
  co_return Result<void>();
}

// --- the wipe -----------------------------------------------------------------------------------

Task<Result<void>> Store::resetMailbox(std::vector<Statement> statements, int attempts) {
  // An empty wipe changes nothing, not even the epoch or the switching flag.
  if (statements.empty()) co_return Result<void>();
  auto opened = co_await db();
  VELTRIN_CO_TRY(std::move(opened));
  // From here new reads and writes are refused by usable, and raising the epoch fails running work
  // at its next check.
  switching_ = true;
  ++epoch_;
  // Writes already running finish their current attempt or fail their next epoch check; polling
  // keeps the wait on the store's clock, so tests drive it without real time.
  std::int64_t started = clock_.now_ms();
  // Example: with a 50 ms poll, writes still in flight after kWipeDrainLimit end the wipe with an
  // error and clear the switch.
  while (counts_->writes_in_flight > 0) {
    if (clock_.now_ms() - started >= kWipeDrainLimit.count()) {
      switching_ = false;
      co_return Error(std::string(kWritesDidNotStopMessage));
    }
    co_await clock_.sleep(std::chrono::milliseconds(50));
  }
  // No epoch is noted, because this batch runs under the epoch it just raised.
  auto done = co_await batch_with_retry(std::move(statements), attempts, std::nullopt, DuringSwitch::kRun);
  if (!done.ok()) {
    switching_ = false;
    co_return std::move(done).error();
  }
  // On success switching_ is left set, so usable keeps refusing until something else clears it.
  co_return Result<void>();
}

// --- error log ----------------------------------------------------------------------------------

void Store::logFile(const std::string& scope, const std::string& message) {
  // With no log writer set, nothing is written.
  if (!log_file_) return;
  try {
    // Example line: 1970-01-01T00:00:00.000Z  sync  text, with the fields separated by two spaces.
    log_file_(iso8601_utc(clock_.now_ms()) + "  " + scope + "  " + message);
  } catch (...) {
    // The log file is best effort; nothing here may reach the caller.
  }
}

Task<void> Store::logError(std::string scope, std::string message) {
  // Truncating before comparing lets long messages that differ only past the limit fold into one
  // row.
  std::string text = first_characters(message, kErrorMessageLimit);
  std::int64_t now = clock_.now_ms();
  // The file log is written first, so it gets the line even when the database step below fails.
  logFile(scope, text);
  std::string newest_sql = "SELECT id, message FROM errors WHERE scope = $1 ORDER BY id DESC LIMIT 1";
  std::vector<SqlValue> newest_args = {scope};
  auto newest = co_await one(std::move(newest_sql), std::move(newest_args));
  if (!newest.ok()) co_return;
  // Only the newest row of the same scope is compared, so a repeat of an older message starts a
  // new row.
  if (newest.value() && newest.value()->text("message") == text) {
    // The fold raises n and moves ts to now. COALESCE keeps first_ts at the first occurrence,
    // filling it from ts only when it is still NULL.
    std::string fold_sql = "UPDATE errors SET n = n + 1, first_ts = COALESCE(first_ts, ts), ts = $1 WHERE id = $2";
    std::vector<SqlValue> fold_args = {now, newest.value()->integer("id")};
    auto folded = co_await run(std::move(fold_sql), std::move(fold_args));
    (void)folded;
    co_return;
  }
  // The insert is followed by trimming: the scope keeps its newest kErrorRowsPerScope rows, then
  // the whole table keeps its newest kErrorRowsInAll.
  std::vector<Statement> insert = {
      {"INSERT INTO errors (ts, scope, message) VALUES ($1, $2, $3)", {now, scope, text}},
      {"DELETE FROM errors WHERE scope = $1 AND id NOT IN "
       "(SELECT id FROM errors WHERE scope = $1 ORDER BY id DESC LIMIT $2)",
       {scope, std::int64_t(kErrorRowsPerScope)}},
      {"DELETE FROM errors WHERE id NOT IN (SELECT id FROM errors ORDER BY id DESC LIMIT $1)",
       {std::int64_t(kErrorRowsInAll)}},
  };
  // Failures are dropped, so logging never raises an error of its own.
  auto inserted = co_await batch(std::move(insert));
  (void)inserted;
}

void Store::unattended(std::string scope, Task<Result<void>> work) {
  // The store is held by a raw pointer, so it must outlive the detached work.
  auto watch = [](Store* store, std::string scope, Task<Result<void>> work) -> Task<void> {
    auto result = co_await std::move(work);
    if (!result.ok()) co_await store->logError(scope, result.error().message());
  };
  // The result is detached: a failure reaches only the error log, never the caller.
  boost::asio::co_spawn(executor_, watch(this, std::move(scope), std::move(work)), boost::asio::detached);
}

// --- account scope ------------------------------------------------------------------------------

Result<void> AccountScope::check() const {
  // The epoch is fixed when the scope is made, so a scope made before a bind or a wipe fails every
  // later call.
  if (store_->epoch_ != epoch_) return AccountChangedError();
  return {};
}

Task<Result<Rows>> AccountScope::all(std::string sql, std::vector<SqlValue> args) {
  // The check runs before and after, because Store itself skips epoch checks when no account was
  // bound at call time, while a scope always checks.
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->all(std::move(sql), std::move(args));
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<std::optional<Row>>> AccountScope::one(std::string sql, std::vector<SqlValue> args) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->one(std::move(sql), std::move(args));
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<RunResult>> AccountScope::run(std::string sql, std::vector<SqlValue> args, int attempts) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->run(std::move(sql), std::move(args), attempts);
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<std::int64_t>> AccountScope::batch(std::vector<Statement> statements, int attempts) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->batch(std::move(statements), attempts);
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<std::int64_t>> AccountScope::batchMade(BatchMaker make, int attempts) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->batchMade(std::move(make), attempts);
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<std::optional<std::string>>> AccountScope::kvGet(std::string key) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->kvGet(std::move(key));
  VELTRIN_CO_TRY(check());
  co_return result;
}

Task<Result<void>> AccountScope::kvSet(std::string key, std::string value, int attempts) {
  VELTRIN_CO_TRY(check());
  auto result = co_await store_->kvSet(std::move(key), std::move(value), attempts);
  VELTRIN_CO_TRY(check());
  co_return result;
}

}  // namespace veltrin::store
