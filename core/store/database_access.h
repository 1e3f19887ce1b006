// How the store reaches database files. The program hands it the host's registry of open
// databases, so the store and the host's `sql_batch` command address one connection per file;
// tests hand it a plain opener over a temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/store/sqlite_connection.h"

namespace veltrin::store {

struct DatabaseAccess {
  // Opens the file (a name relative to the data folder, e.g. `veltrin.db`) once and returns the
  // shared connection; later calls for the same file return the same connection.
  std::function<Result<std::shared_ptr<Connection>>(const std::string& file)> open;
  // Closes the file's connection and forgets it; the next `open` opens it afresh.
  std::function<void(const std::string& file)> close;
  // Opens a second, unshared connection to the file for the store writer (store_writer.h). When
  // missing, the store writes on the shared connection on the loop.
  std::function<Result<std::shared_ptr<Connection>>(const std::string& file)> open_writer;
};

// Files in `folder`, one shared connection per file, with `prepare` run on each new connection
// (tests install fault hooks there). Writer connections: writer_connections.h.
DatabaseAccess folder_database_access(std::filesystem::path folder, std::function<void(Connection&)> prepare = nullptr);

}  // namespace veltrin::store
