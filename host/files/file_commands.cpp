/*
 * Registers the four file commands with the command table and turns their JSON arguments into
 * calls. save_download runs as a blocking handler while the other three are coroutines;
 * read_document and resolve_host share a pointer to the loop's pool, so the loop must outlive any
 * call of those handlers. The open and read scratch folders are fixed under data_folder at
 * registration, but the download folder is looked up from the process environment on every save.
 */
#include "host/files/file_commands.h"

#include <cstdlib>

#include "host/files/downloads.h"
#include "host/files/read_document.h"
#include "host/files/resolve_host.h"

namespace veltrin::host {
namespace {

// An absent key and an explicit JSON null both mean "not given", so the page may leave optional
// arguments out.
std::optional<std::string> optional_text(const Json& arguments, const char* name) {
  auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::uint64_t> optional_unsigned(const Json& arguments, const char* name) {
  auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Success answers JSON null; a refusal passes open_download's error through unchanged.
Task<Result<Json>> open_download_command(std::filesystem::path open_folder, std::string path) {
  auto opened = co_await open_download(std::move(open_folder), std::move(path), open_with_default_application);
  if (!opened) co_return std::move(opened).error();
  co_return Json(nullptr);
}

Task<Result<Json>> read_document_command(boost::asio::thread_pool& pool, std::filesystem::path read_folder,
                                         Json arguments) {
  auto text = co_await read_document(pool, std::move(read_folder), arguments["how"].get<std::string>(),
                                     arguments["name"].get<std::string>(), arguments["dataB64"].get<std::string>());
  if (!text) co_return std::move(text).error();
  co_return Json(std::move(text).value());
}

Task<Result<Json>> resolve_host_command(boost::asio::thread_pool& pool, std::string host) {
  auto addresses = co_await resolve_host(pool, std::move(host));
  if (!addresses) co_return std::move(addresses).error();
  co_return Json(std::move(addresses).value());
}

}  // namespace

void register_file_commands(CommandTable& table, const std::filesystem::path& data_folder, CoreLoop& loop) {
  // The lambda calls user_download_folder with getenv each time it runs, so a change to HOME or
  // XDG_DOWNLOAD_DIR after registration still takes effect on the next save.
  DownloadFolders folders{.open = data_folder / "open", .downloads = [] {
                            return user_download_folder([](const char* name) { return std::getenv(name); });
                          }};
  table.register_handler("save_download", BlockingHandler([folders](const Json& arguments) -> Result<Json> {
                           SaveRequest request{.name = arguments["name"].get<std::string>(),
                                               .data_b64 = arguments["dataB64"].get<std::string>(),
                                               .expected_size = optional_unsigned(arguments, "expectedSize"),
                                               .dest = optional_text(arguments, "dest"),
                                               .mime = optional_text(arguments, "mime")};
                           // The saved path becomes the command's JSON string answer.
                           return Json(VELTRIN_TRY(save_download(folders, request)));
                         }));
  auto open_folder = data_folder / "open";
  table.register_handler("open_download", AsyncHandler([open_folder](Json arguments) -> Task<Result<Json>> {
                           return open_download_command(open_folder, arguments["path"].get<std::string>());
                         }));
  // Only the pool's address is captured; the handlers dereference it when they run.
  auto* pool = &loop.pool();
  auto read_folder = data_folder / "read";
  table.register_handler("read_document", AsyncHandler([pool, read_folder](Json arguments) -> Task<Result<Json>> {
                           return read_document_command(*pool, read_folder, std::move(arguments));
                         }));
  table.register_handler("resolve_host", AsyncHandler([pool](Json arguments) -> Task<Result<Json>> {
                           return resolve_host_command(*pool, arguments["host"].get<std::string>());
                         }));
}

}  // namespace veltrin::host
