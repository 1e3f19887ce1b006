#include "core/assistant/streams.h"

#include <nlohmann/json.hpp>

namespace veltrin::assistant {

std::string_view streamName(int index) {
  if (index < 0 || index >= kStreamCount) return {};
  return STREAMS[static_cast<std::size_t>(index)].name;
}

std::string streamCatalogueTypeScript() {
  // JSON string literals are valid TypeScript string literals.
  auto literal = [](std::string_view text) { return nlohmann::json(std::string(text)).dump(); };
  std::string names;
  std::string icons;
  for (const StreamEntry& stream : STREAMS) {
    names += "  " + literal(stream.name) + ",\n";
    icons += "  " + literal(stream.icon) + ",\n";
  }
  return "// Written by the stream_catalogue program from core/assistant/streams.h; do not edit by hand.\n"
         "// The nine streams, index 0 to 8 (`threads.stream`), in sidebar and key order.\n\n"
         "export const STREAM_NAMES = [\n" +
         names +
         "] as const;\n\n"
         "// One line drawing per stream, in a 16 × 16 box, stroked (never filled).\n"
         "export const STREAM_ICON: readonly string[] = [\n" +
         icons + "];\n";
}

}  // namespace veltrin::assistant
