// The table the generator (embed_main.cpp) writes at build time and ui_files.cpp reads.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltrin::host::embedded {

struct EmbeddedFile {
  std::string_view path;  // relative, with "/" separators
  std::string_view mime_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // after inflating
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
extern const std::string_view kContentSecurityPolicy;

}  // namespace veltrin::host::embedded
