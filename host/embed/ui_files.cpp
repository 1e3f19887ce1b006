/*
 * Serves the interface's files from the table built into the program: one leading slash is
 * dropped, the path is matched exactly, any miss falls back to index.html, and the entry is
 * inflated to its recorded size. A missing index.html or a damaged entry aborts the process.
 */
#include "host/ui_files.h"

#include <cstdio>
#include <cstdlib>

#include "host/embed/embedded_files.h"
#include "host/embed/zlib_codec.h"

namespace veltrin::host {
namespace {

const embedded::EmbeddedFile* find_file(std::string_view path) {
  for (std::size_t index = 0; index < embedded::kFileCount; ++index) {
    if (embedded::kFiles[index].path == path) return &embedded::kFiles[index];
  }
  return nullptr;
}

}  // namespace

UiFile ui_file(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  const embedded::EmbeddedFile* file = find_file(path);
  // Any unknown path, such as "/inbox" or "//app.js" (only one slash is removed), gets index.html.
  if (file == nullptr) file = find_file("index.html");
  if (file == nullptr) {
    // The generator refuses a folder without index.html, so this is a broken build.
    std::fputs("veltrin: the embedded interface has no index.html\n", stderr);
    std::abort();
  }
  auto body = inflate_bytes({reinterpret_cast<const char*>(file->compressed), file->compressed_size}, file->size);
  if (!body) {
    std::fprintf(stderr, "veltrin: the embedded file %.*s is damaged\n", static_cast<int>(file->path.size()),
                 file->path.data());
    std::abort();
  }
  return UiFile{std::string(file->path), std::string(file->mime_type), std::move(*body)};
}

std::string_view ui_content_security_policy() {
  return embedded::kContentSecurityPolicy;
}

}  // namespace veltrin::host
