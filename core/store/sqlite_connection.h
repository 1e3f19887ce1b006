// One open SQLite database: the thin layer every store statement goes through. It prepares and
// caches statements, binds positional parameters (`$1`, `$2`, … or `?`), returns rows keyed by
// column name and runs statement lists as one `BEGIN IMMEDIATE` transaction.
//
// Threading: a connection is used by one thread at a time. The loop's connection to a file is shared
// by the store's reads and the host's `sql_batch`; the store's writes run on a second connection
// owned by the store writer's thread (store_writer.h).
//
// A fault hook, consulted before each statement runs, lets tests make the SQLite boundary fail the
// way a real build or a real competitor would (a missing FTS5 module, a locked database).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace veltrin::store {

// A value bound to or read from SQLite. Blobs are not used by the stores.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline SqlValue sql_null() {
  return SqlValue(std::monostate{});
}

struct Statement {
  std::string sql;
  std::vector<SqlValue> args;
};

// One result row. Column names are shared by all rows of one result.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  // The value of column `name`, or null when the row has no such column.
  const SqlValue& get(std::string_view name) const;
  bool is_null(std::string_view name) const { return std::holds_alternative<std::monostate>(get(name)); }
  // Text of the column; numbers are formatted, null is empty.
  std::string text(std::string_view name) const;
  // Integer value of the column; reals are truncated, texts parsed, null is `fallback`.
  std::int64_t integer(std::string_view name, std::int64_t fallback = 0) const;
  const std::vector<std::string>& names() const { return *names_; }
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<SqlValue> values_;
};

using Rows = std::vector<Row>;

struct RunResult {
  std::int64_t changes = 0;
  std::int64_t last_insert_id = 0;
};

class Connection;

// Makes the statements of a batch inside its transaction, reading through the connection as it
// needs (see `Connection::batch_made`).
using BatchMaker = std::function<Result<std::vector<Statement>>(Connection& connection)>;

// Returns an error message to make the statement fail with it instead of running, or nothing.
using FaultHook = std::function<std::optional<std::string>(std::string_view sql)>;

struct ConnectionOptions {
  bool read_only = false;
  // SQLite's own wait for a lock held by another connection. Kept short because statements run on
  // the core loop; longer waits belong to the store's asynchronous busy retry.
  int busy_timeout_ms = 50;
};

class Connection {
 public:
  // Opens (creating when allowed) the file, switches it to WAL and checks that it is a database.
  static Result<std::shared_ptr<Connection>> open(const std::filesystem::path& file, ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::filesystem::path& file() const { return file_; }

  Result<Rows> query(std::string_view sql, const std::vector<SqlValue>& args = {});
  Result<RunResult> run(std::string_view sql, const std::vector<SqlValue>& args = {});
  // Runs `statements` in order inside one `BEGIN IMMEDIATE` transaction and answers
  // `last_insert_rowid()` read inside it. Any failure rolls the whole list back.
  Result<std::int64_t> batch(const std::vector<Statement>& statements);
  // The same for the statements `make` answers once the transaction has begun: what it reads is
  // what the statements will change, with no other write in between. A failure of `make` rolls
  // back too.
  Result<std::int64_t> batch_made(const BatchMaker& make);
  // Runs one or more statements without parameters (schema text).
  Result<void> execute_script(std::string_view sql);

  void set_fault_hook(FaultHook hook) { fault_hook_ = std::move(hook); }
  // How often SQLite has paused this connection for a lock another connection held (its busy
  // handler's calls). Statements on the loop's connection should never add to it.
  std::int64_t busy_waits() const { return busy_waits_.load(std::memory_order_relaxed); }
  // For what the wrapper does not cover: the store writer's log hook and checkpoints.
  sqlite3* native_handle() { return handle_; }

 private:
  Connection(sqlite3* handle, std::filesystem::path file) : handle_(handle), file_(std::move(file)) {}
  // SQLite's own busy timeout, counting each pause.
  static int on_busy(void* context, int tries);
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  Result<void> bind(sqlite3_stmt* statement, const std::vector<SqlValue>& args);
  Result<Rows> step_all(sqlite3_stmt* statement, bool collect);
  Result<void> run_each(const std::vector<Statement>& statements);
  // Runs `body` inside `BEGIN IMMEDIATE` … `COMMIT`, rolling back when it fails.
  Result<std::int64_t> in_transaction(const std::function<Result<void>()>& body);
  Error last_error() const;
  std::optional<Error> injected_fault(std::string_view sql) const;

  sqlite3* handle_;
  std::filesystem::path file_;
  FaultHook fault_hook_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  int busy_timeout_ms_ = 0;
  std::atomic<std::int64_t> busy_waits_{0};
};

}  // namespace veltrin::store
