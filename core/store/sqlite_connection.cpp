/*
 * Wraps one SQLite handle so that every store statement is prepared once, kept in a cache keyed by
 * its SQL text, bound from a positional argument list, stepped to completion and reset for reuse.
 * `query` and `run` share one path: fault hook, then `prepare`, `bind` and `step_all`. `batch` and
 * `batch_made` wrap `run` calls in `in_transaction`. `open` installs a counting busy handler and
 * tunes the file, and `Row` reads columns back by name.
 */
#include "core/store/sqlite_connection.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>

#include "core/store/placeholders.h"

namespace veltrin::store {
namespace {

// A cache past this size is emptied rather than managed: the stores use a few dozen statements,
// so only a caller building SQL text with literal values could grow it, and that caller gains
// nothing from caching.
constexpr std::size_t kStatementCacheLimit = 512;

// Returned by reference for a missing column in `Row::get` and for a missing argument in `bind`,
// so it must outlive every row and statement.
const SqlValue kNull{};

// The argument position a parameter names: `$3` → 2, `?` (nameless) → its own index − 1.
std::optional<std::size_t> argument_position(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_bind_parameter_name(statement, index);
  if (name == nullptr) return static_cast<std::size_t>(index - 1);
  std::string_view text(name);
  // Any name that is not a prefix followed by digits, such as `:name`, makes `bind` fail with
  // "unsupported parameter".
  if (text.size() < 2 || (text[0] != '$' && text[0] != '?' && text[0] != ':' && text[0] != '@')) return std::nullopt;
  std::size_t number = 0;
  auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
  // `$0` and trailing characters such as `$1x` are refused; `$3` maps to argument 2.
  if (error != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  return number - 1;
}

}  // namespace

const SqlValue& Row::get(std::string_view name) const {
  // A linear scan by name; with duplicate column names the first one wins.
  for (std::size_t index = 0; index < names_->size(); ++index) {
    if ((*names_)[index] == name) return values_[index];
  }
  return kNull;
}

std::string Row::text(std::string_view name) const {
  const SqlValue& value = get(name);
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  // `std::to_string` prints six decimals, so 1.5 reads as "1.500000".
  if (auto* real = std::get_if<double>(&value)) return std::to_string(*real);
  return {};
}

std::int64_t Row::integer(std::string_view name, std::int64_t fallback) const {
  const SqlValue& value = get(name);
  if (auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  // Text that is not a number parses as 0, not `fallback`; only null or a missing column yields
  // `fallback`.
  if (auto* text = std::get_if<std::string>(&value)) return std::strtoll(text->c_str(), nullptr, 10);
  return fallback;
}

Result<std::shared_ptr<Connection>> Connection::open(const std::filesystem::path& file, ConnectionOptions options) {
  sqlite3* handle = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, which relies on each connection being used by
  // one thread at a time.
  int flags =
      SQLITE_OPEN_NOMUTEX | (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int code = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    // Cleans up whatever handle SQLite left behind on failure.
    sqlite3_close_v2(handle);
    return Error("cannot open " + file.filename().string() + ": " + message);
  }
  std::shared_ptr<Connection> connection(new Connection(handle, file));
  sqlite3_extended_result_codes(handle, 1);
  connection->busy_timeout_ms_ = options.busy_timeout_ms;
  // The raw pointer stays valid because the handle, and with it the handler, is closed only in
  // this connection's destructor.
  sqlite3_busy_handler(handle, on_busy, connection.get());
  // SQLite opens a write-protected file read-only without saying so; a store that cannot be
  // written must refuse to open instead of failing later half-way through a write.
  if (!options.read_only && sqlite3_db_readonly(handle, "main") == 1) {
    // Returning drops `connection`, whose destructor closes the handle.
    return Error("cannot open " + file.filename().string() + ": the file is read-only");
  }
  // The first read of the header: a file that is not a database fails here, before anything is
  // written to it.
  auto mode = connection->query(options.read_only ? "PRAGMA schema_version" : "PRAGMA journal_mode=WAL");
  if (!mode.ok()) return Error("cannot open " + file.filename().string() + ": " + mode.error().message());
  if (!options.read_only) {
    // A first sync writes pages of 200 messages with their full-text rows; with SQLite's default
    // checkpoint every 1,000 pages and a 2 MB page cache, every page of mail was followed by a
    // checkpoint that wrote the same index pages again and synced them. A 40 MB write-ahead log
    // and a 16 MB cache take the insert rate from about 3,000 to about 5,000 messages a second.
    VELTRIN_TRY(connection->execute_script(
        "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=10000; PRAGMA cache_size=-16384"));
  }
  return connection;
}

// Rebuilds the time already waited from the pause schedule, then sleeps for the next pause, capped
// at what remains of `busy_timeout_ms_`. With 50 ms the pauses are 1, 2, 5, 10 and 15, then 17 (50
// − 33). At try 6, 50 ms have been waited, so it returns 0 and SQLite reports "database is
// locked".
int Connection::on_busy(void* context, int tries) {
  auto* connection = static_cast<Connection*>(context);
  // The pauses SQLite's own busy timeout takes, in milliseconds, the last one repeating.
  static constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kCount = static_cast<int>(std::size(kPauses));
  int waited = 0;
  for (int index = 0; index < std::min(tries, kCount); ++index) waited += kPauses[index];
  // Past the table, every extra try is assumed to have waited the last pause, 100 ms.
  if (tries > kCount) waited += (tries - kCount) * kPauses[kCount - 1];
  int pause = kPauses[std::min(tries, kCount - 1)];
  pause = std::min(pause, connection->busy_timeout_ms_ - waited);
  // Zero tells SQLite to stop retrying; a zero timeout therefore fails at the first busy call
  // without counting a wait.
  if (pause <= 0) return 0;
  connection->busy_waits_.fetch_add(1, std::memory_order_relaxed);
  sqlite3_sleep(pause);
  return 1;
}

Connection::~Connection() {
  // Cached statements must be finalized before the close, or SQLite keeps the connection open.
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(handle_);
}

Error Connection::last_error() const {
  return Error(sqlite3_errmsg(handle_));
}

std::optional<Error> Connection::injected_fault(std::string_view sql) const {
  if (!fault_hook_) return std::nullopt;
  if (auto message = fault_hook_(sql)) return Error(*message);
  return std::nullopt;
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  // A hit returns the statement as `step_all` left it: reset and with its bindings cleared.
  if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(handle_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK) {
    return last_error();
  }
  // SQL made only of whitespace or comments prepares to no statement.
  if (statement == nullptr) return Error("empty statement");
  // Every cached statement is finalized at once. No statement is mid-step here, because each
  // earlier one was reset when it finished.
  if (cache_.size() >= kStatementCacheLimit) {
    for (auto& [text, cached] : cache_) sqlite3_finalize(cached);
    cache_.clear();
  }
  cache_.emplace(std::move(key), statement);
  return statement;
}

Result<void> Connection::bind(sqlite3_stmt* statement, const std::vector<SqlValue>& args) {
  // Parameters are walked by SQLite index, so arguments with no parameter are ignored and a
  // parameter with no argument binds null.
  int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    auto position = argument_position(statement, index);
    if (!position) return Error(std::string("unsupported parameter ") + sqlite3_bind_parameter_name(statement, index));
    const SqlValue& value = *position < args.size() ? args[*position] : kNull;
    int code = SQLITE_OK;
    if (auto* integer = std::get_if<std::int64_t>(&value)) {
      code = sqlite3_bind_int64(statement, index, *integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      code = sqlite3_bind_double(statement, index, *real);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so `args` may go away after `bind`.
      code = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      code = sqlite3_bind_null(statement, index);
    }
    if (code != SQLITE_OK) return last_error();
  }
  return {};
}

Result<Rows> Connection::step_all(sqlite3_stmt* statement, bool collect) {
  Rows rows;
  std::shared_ptr<std::vector<std::string>> names;
  while (true) {
    int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) {
      Error error = last_error();
      // Reset and clearing bindings on the error path too leaves the cached statement ready for
      // its next use.
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      return error;
    }
    if (!collect) continue;
    int columns = sqlite3_column_count(statement);
    // Column names are read once, from the first row, and shared by every row; an empty result
    // never builds them.
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int column = 0; column < columns; ++column) names->emplace_back(sqlite3_column_name(statement, column));
    }
    std::vector<SqlValue> values;
    values.reserve(columns);
    for (int column = 0; column < columns; ++column) {
      switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: values.emplace_back(std::int64_t(sqlite3_column_int64(statement, column))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(statement, column)); break;
        case SQLITE_NULL: values.emplace_back(); break;
        // Blobs also land here and are read as their raw bytes.
        default: {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
          values.emplace_back(std::string(text, sqlite3_column_bytes(statement, column)));
        }
      }
    }
    rows.emplace_back(names, std::move(values));
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rows;
}

Result<Rows> Connection::query(std::string_view sql, const std::vector<SqlValue>& args) {
  if (auto fault = injected_fault(sql)) return *fault;
  sqlite3_stmt* statement = VELTRIN_TRY(prepare(sql));
  VELTRIN_TRY(bind(statement, args));
  return step_all(statement, true);
}

Result<RunResult> Connection::run(std::string_view sql, const std::vector<SqlValue>& args) {
  if (auto fault = injected_fault(sql)) return *fault;
  sqlite3_stmt* statement = VELTRIN_TRY(prepare(sql));
  VELTRIN_TRY(bind(statement, args));
  // `collect` is false: rows a write might return are stepped through and dropped.
  VELTRIN_TRY(step_all(statement, false));
  return RunResult{sqlite3_changes64(handle_), sqlite3_last_insert_rowid(handle_)};
}

Result<void> Connection::execute_script(std::string_view sql) {
  if (auto fault = injected_fault(sql)) return *fault;
  // Copied to get the terminating NUL `sqlite3_exec` needs; script statements are not cached.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error(message != nullptr ? message : sqlite3_errmsg(handle_));
    sqlite3_free(message);
    return error;
  }
  return {};
}

Result<std::int64_t> Connection::batch(const std::vector<Statement>& statements) {
  return in_transaction([&]() -> Result<void> { return run_each(statements); });
}

Result<std::int64_t> Connection::batch_made(const BatchMaker& make) {
  // `make` runs after BEGIN IMMEDIATE, so its reads see the write lock already held; an error from
  // it rolls back like a failed statement.
  return in_transaction([&]() -> Result<void> {
    const std::vector<Statement> statements = VELTRIN_TRY(make(*this));
    return run_each(statements);
  });
}

Result<void> Connection::run_each(const std::vector<Statement>& statements) {
  for (const Statement& statement : statements) VELTRIN_TRY(run(statement.sql, statement.args));
  return {};
}

Result<std::int64_t> Connection::in_transaction(const std::function<Result<void>()>& body) {
  // IMMEDIATE takes the write lock up front, so a locked database fails here through the busy
  // handler, before any statement of the body runs.
  VELTRIN_TRY(run("BEGIN IMMEDIATE"));
  auto committed = [&]() -> Result<std::int64_t> {
    VELTRIN_TRY(body());
    // Read before COMMIT so the answer is this connection's rowid at that moment: the batch's last
    // insert, or an earlier one if the batch inserted nothing.
    Rows rows = VELTRIN_TRY(query("SELECT last_insert_rowid() AS id"));
    std::int64_t id = rows.empty() ? 0 : rows.front().integer("id");
    VELTRIN_TRY(run("COMMIT"));
    return id;
  };
  auto result = committed();
  // Some errors end the transaction inside SQLite; autocommit tells whether one is still open to
  // roll back.
  if (!result.ok() && sqlite3_get_autocommit(handle_) == 0) {
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return result;
}

// Numbers count from `first`: `placeholders(3, 3)` is "$3, $4, $5", and a count of 0 gives an
// empty string.
std::string placeholders(std::size_t first, std::size_t count) {
  std::string list;
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) list += ", ";
    list += "$" + std::to_string(first + index);
  }
  return list;
}

}  // namespace veltrin::store
