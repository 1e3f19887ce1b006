// Writer connections (store_writer.h) for files in a folder. The program's registry of open
// databases opens its own; tests and benchmarks that want the store's writes on the writer thread,
// as the program has them, add these to a `folder_database_access`.
#pragma once

#include <filesystem>
#include <functional>

#include "core/store/database_access.h"

namespace veltrin::store {

// `access` whose `open_writer` opens a fresh connection to the file in `folder`, with `prepare`
// run on it as on the shared ones.
DatabaseAccess with_writer_connections(DatabaseAccess access, std::filesystem::path folder,
                                       std::function<void(Connection&)> prepare = nullptr);

}  // namespace veltrin::store
