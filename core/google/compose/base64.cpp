#include "core/google/compose/base64.h"

namespace veltrin::google::compose {
std::vector<std::string_view> wrap_lines(std::string_view text, size_t width) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size(); at += width) lines.push_back(text.substr(at, width));
  return lines;
}

}  // namespace veltrin::google::compose
