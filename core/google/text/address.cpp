#include "core/google/text/address.h"

#include "core/google/text/ascii.h"

namespace veltrin::google::text {
namespace {

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

}  // namespace

ParsedAddress parse_address(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (!trimmed.empty() && trimmed.back() == '>') {
    const size_t open = trimmed.rfind('<');
    const std::string_view inside =
        open == std::string_view::npos ? std::string_view() : trimmed.substr(open + 1, trimmed.size() - open - 2);
    if (open != std::string_view::npos && inside.find_first_of("<>") == std::string_view::npos) {
      ParsedAddress parsed;
      parsed.addr = to_ascii_lower(inside);
      std::string_view name = trim(trimmed.substr(0, open));
      if (!name.empty() && is_quote(name.front())) name.remove_prefix(1);
      if (!name.empty() && is_quote(name.back())) name.remove_suffix(1);
      parsed.name = name.empty() ? parsed.addr : std::string(name);
      return parsed;
    }
  }
  return {std::string(trimmed), to_ascii_lower(trimmed)};
}

}  // namespace veltrin::google::text
