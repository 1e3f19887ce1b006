#include "core/google/text/entities.h"

#include <array>
#include <optional>
#include <utility>

#include "core/base/ascii.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

// Reads the number of a numeric entity body (without "&#" and ";"): nullopt when the body is not
// a numeric form at all, U+0000 when it is but the number is too long to read.
std::optional<uint32_t> numeric_entity_value(std::string_view body) {
  const bool hexadecimal = !body.empty() && (body[0] == 'x' || body[0] == 'X');
  const std::string_view digits = hexadecimal ? body.substr(1) : body;
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    int digit = -1;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (hexadecimal && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = ascii_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) overflow = true;
    if (overflow) value = 0xFFFFFFFFu;
  }
  if (overflow) return 0u;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string decode_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {{
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", "\xC2\xA0"},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const size_t semicolon = text.find(';', i + 1);
    // Entity names are short; a distant semicolon means this ampersand is plain text.
    if (semicolon == std::string_view::npos || semicolon - i > 40) {
      out.push_back(text[i++]);
      continue;
    }
    const std::string_view body = text.substr(i + 1, semicolon - i - 1);
    bool decoded = false;
    if (!body.empty() && body[0] == '#') {
      if (const auto value = numeric_entity_value(body.substr(1))) {
        append_utf8(out, *value);
        decoded = true;
      }
    } else {
      for (const auto& [name, replacement] : kNamed) {
        if (equals_ignoring_case(body, name)) {
          out.append(replacement);
          decoded = true;
          break;
        }
      }
    }
    if (decoded) {
      i = semicolon + 1;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string decode_basic_html_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBasic = {{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [entity, replacement] : kBasic) {
        if (text.substr(i, entity.size()) == entity) {
          out.append(replacement);
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace veltrin::google::text
