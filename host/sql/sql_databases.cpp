/*
 * Keeps one shared connection per data file in `open_`, made on first `open` and handed out again
 * to `load`, to the store through `database_access`, and to `sql_batch` through `find`. `open` and
 * `close` take file names, while `find` takes the `sqlite:`-prefixed text that `load` answers.
 * `run_sql_batch` turns the command's JSON into statements and passes them to that connection's
 * `batch`. `register_sql_commands` wraps it in a busy retry.
 */
#include "host/sql/sql_databases.h"

#include <limits>

#include "core/base/clock.h"
#include "core/store/busy_retry.h"

namespace veltrin::host {

Result<std::shared_ptr<store::Connection>> SqlDatabases::open(const std::string& file) {
  auto key = connection_text(file);
  // A repeat open of the same file answers the cached connection, so every caller shares one
  // handle and one `last_insert_rowid()`.
  if (auto found = open_.find(key); found != open_.end()) return found->second;
  // Folder creation errors are ignored here; if the folder cannot exist, `Connection::open` fails
  // and that error is what the caller sees.
  std::error_code ignored;
  std::filesystem::create_directories(data_folder_, ignored);
  auto connection = VELTRIN_TRY(store::Connection::open(data_folder_ / file));
  open_.emplace(key, connection);
  return connection;
}

Result<std::string> SqlDatabases::load(const std::string& file) {
  VELTRIN_TRY(open(file));
  return connection_text(file);
}

std::shared_ptr<store::Connection> SqlDatabases::find(const std::string& connection_text) const {
  auto found = open_.find(connection_text);
  return found == open_.end() ? nullptr : found->second;
}

void SqlDatabases::close(const std::string& file) {
  // Erasing drops only the table's reference; anyone still holding the `shared_ptr` keeps a
  // working connection. An unknown file is a no-op.
  open_.erase(connection_text(file));
}

store::DatabaseAccess SqlDatabases::database_access() {
  store::DatabaseAccess access;
  access.open = [this](const std::string& file) { return open(file); };
  access.close = [this](const std::string& file) { close(file); };
  // The store writer's own connection stays out of the table: `sql_batch` addresses the shared one.
  access.open_writer = [this](const std::string& file) { return store::Connection::open(data_folder_ / file); };
  return access;
}

store::SqlValue sql_value_from_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return store::sql_null();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      // Values up to INT64_MAX stay INTEGER; anything above, e.g. 18446744073709551615, goes
      // through the REAL branch below.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case nlohmann::json::value_t::number_float: return value.get<double>();
    // Covers booleans, arrays and objects: `dump()` gives compact JSON text, so `true` binds as
    // the TEXT "true".
    default: return value.dump();
  }
}

Result<nlohmann::json> run_sql_batch(SqlDatabases& databases, const nlohmann::json& arguments) {
  // `at` and `get_ref` throw nlohmann exceptions when `db` is missing or not a string.
  const auto& db = arguments.at("db").get_ref<const std::string&>();
  auto connection = databases.find(db);
  // An unloaded name fails without opening anything, so no file is created for it.
  if (!connection) return Error(db + " is not loaded");
  std::vector<store::Statement> statements;
  for (const auto& entry : arguments.at("statements")) {
    store::Statement statement{entry.at("query").get<std::string>(), {}};
    // `values` is optional; without it the statement is bound with no arguments.
    if (auto values = entry.find("values"); values != entry.end()) {
      for (const auto& value : *values) statement.args.push_back(sql_value_from_json(value));
    }
    statements.push_back(std::move(statement));
  }
  auto id = VELTRIN_TRY(connection->batch(statements));
  return nlohmann::json(id);
}

void register_sql_commands(CommandTable& table, std::shared_ptr<SqlDatabases> databases) {
  table.register_handler("sql_batch", AsyncHandler([databases](Json arguments) -> Task<Result<Json>> {
                           // The store writer may hold the file's write lock for a while; past
                           // SQLite's short wait, the batch tries again after a pause on a timer.
                           static SystemClock clock;
                           std::function<Result<void>()> no_check_first;
                           // Each attempt reruns `run_sql_batch` from the start, looking the
                           // connection up again and rebuilding the statements.
                           auto attempt = [&databases, &arguments] { return run_sql_batch(*databases, arguments); };
                           auto answered = co_await store::with_busy_retry<Json>(clock, store::kDefaultAttempts,
                                                                                 no_check_first, attempt);
                           co_return answered;
                         }));
}

}  // namespace veltrin::host
