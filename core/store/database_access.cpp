#include "core/store/database_access.h"

#include "core/store/writer_connections.h"

#include <map>

namespace veltrin::store {

DatabaseAccess folder_database_access(std::filesystem::path folder, std::function<void(Connection&)> prepare) {
  auto open_files = std::make_shared<std::map<std::string, std::shared_ptr<Connection>>>();
  DatabaseAccess access;
  access.open = [open_files, folder, prepare](const std::string& file) -> Result<std::shared_ptr<Connection>> {
    if (auto found = open_files->find(file); found != open_files->end()) return found->second;
    auto connection = VELTRIN_TRY(Connection::open(folder / file));
    if (prepare) prepare(*connection);
    open_files->emplace(file, connection);
    return connection;
  };
  access.close = [open_files](const std::string& file) { open_files->erase(file); };
  return access;
}

DatabaseAccess with_writer_connections(DatabaseAccess access, std::filesystem::path folder,
                                       std::function<void(Connection&)> prepare) {
  access.open_writer = [folder, prepare](const std::string& file) -> Result<std::shared_ptr<Connection>> {
    auto connection = VELTRIN_TRY(Connection::open(folder / file));
    if (prepare) prepare(*connection);
    return connection;
  };
  return access;
}

}  // namespace veltrin::store
