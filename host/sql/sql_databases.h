// The host's table of open SQLite databases, keyed by the connection text `sqlite:<file>` (file
// names are relative to the data folder), and the `sql_batch` command that runs a list of
// statements on one of them in a single transaction.
//
// The store reaches its files through `database_access()`, so its reads and `sql_batch` share one
// connection per file and one `last_insert_rowid()`; the store's writes go through a second
// connection of the store writer's, which is not in the table.
//
// Threading: core loop only (the store's reads and `sql_batch` run there).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/store/database_access.h"
#include "core/store/sqlite_connection.h"
#include "host/command_table.h"

namespace veltrin::host {

class SqlDatabases {
 public:
  explicit SqlDatabases(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}

  static std::string connection_text(const std::string& file) { return "sqlite:" + file; }

  // Opens `file` once and answers its connection text.
  Result<std::string> load(const std::string& file);
  // The open database under a connection text, or nothing.
  std::shared_ptr<store::Connection> find(const std::string& connection_text) const;
  void close(const std::string& file);

  store::DatabaseAccess database_access();

 private:
  Result<std::shared_ptr<store::Connection>> open(const std::string& file);

  std::filesystem::path data_folder_;
  std::map<std::string, std::shared_ptr<store::Connection>> open_;
};

// A JSON parameter as SQLite receives it: null → NULL, string → TEXT, a whole number → INTEGER
// (exact over the full 64-bit range), any other number → REAL, and booleans, arrays and objects →
// TEXT holding their compact JSON.
store::SqlValue sql_value_from_json(const nlohmann::json& value);

// Runs `sql_batch` on `databases`: one transaction, answers `last_insert_rowid()` from inside it.
Result<nlohmann::json> run_sql_batch(SqlDatabases& databases, const nlohmann::json& arguments);

// Registers `sql_batch`.
void register_sql_commands(CommandTable& table, std::shared_ptr<SqlDatabases> databases);

}  // namespace veltrin::host
