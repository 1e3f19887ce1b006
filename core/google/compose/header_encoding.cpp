#include "core/google/compose/header_encoding.h"

#include "core/base/ascii.h"
#include "core/google/compose/base64.h"

namespace veltrin::google::compose {
namespace {

// An encoded word may be 75 characters long; "=?UTF-8?B?" and "?=" take 12 of them, which leaves 63
// base64 characters, so 45 bytes (60 characters, no padding inside the run) per word.
constexpr size_t kBytesPerEncodedWord = 45;
constexpr size_t kFoldWidth = 78;

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters that end or split a display name unless it is quoted.
bool needs_quoting(std::string_view name) {
  for (char c : name) {
    if (std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Removes one pair of surrounding double quotes and the backslashes of quoted pairs inside them.
std::string unquote(std::string_view name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  const std::string_view inner = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out.push_back(inner[i]);
  }
  return out;
}

// `name <address>`: the item ends in ">" and the last "<" before it has no bracket after it.
bool split_name_and_address(std::string_view item, std::string_view& name, std::string_view& address) {
  if (item.empty() || item.back() != '>') return false;
  const size_t open = item.rfind('<');
  if (open == std::string_view::npos) return false;
  address = item.substr(open + 1, item.size() - open - 2);
  if (address.find_first_of("<>") != std::string_view::npos) return false;
  name = trim(item.substr(0, open));
  return true;
}

}  // namespace

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string clean_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') {
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (value[i] == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(value[i]);
    }
  }
  return std::string(trim(out));
}

bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string encode_header_text(std::string_view text) {
  if (is_printable_ascii(text)) return std::string(text);
  return encode_as_words(text);
}

std::string encode_as_words(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kBytesPerEncodedWord);
    if (end < text.size()) {
      // Never split a character: a decoder converts each word on its own. Prefer a length that is a
      // multiple of three, so the word's base64 has no padding: some readers join the base64 of
      // adjacent words before decoding and stop at the first "=".
      size_t cut = end;
      while (cut > at && (is_utf8_continuation(text[cut]) || (cut - at) % 3 != 0)) --cut;
      if (cut == at) {
        cut = end;
        while (cut > at + 1 && is_utf8_continuation(text[cut])) --cut;
      }
      end = cut;
    }
    if (!out.empty()) out.push_back(' ');
    out += "=?UTF-8?B?" + base64_encode(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::vector<std::string> split_address_list(std::string_view list) {
  std::vector<std::string> items;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (i < list.size() && list[i] == '"') quoted = !quoted;
    if (i == list.size() || (list[i] == ',' && !quoted)) {
      const std::string_view item = trim(list.substr(start, i - start));
      if (!item.empty()) items.emplace_back(item);
      start = i + 1;
    }
  }
  return items;
}

std::string encode_address_list(std::string_view list) {
  if (is_printable_ascii(list)) return std::string(list);
  std::string out;
  for (const auto& item : split_address_list(list)) {
    if (!out.empty()) out += ", ";
    std::string_view name;
    std::string_view address;
    if (!split_name_and_address(item, name, address)) {
      out += item;
      continue;
    }
    const std::string plain = unquote(name);
    if (plain.empty()) {
      out += "<" + std::string(address) + ">";
    } else if (is_printable_ascii(plain)) {
      out += (needs_quoting(plain) ? quoted_string(plain) : plain) + " <" + std::string(address) + ">";
    } else {
      out += encode_header_text(plain) + " <" + std::string(address) + ">";
    }
  }
  return out;
}

std::string format_mailbox(std::string_view name, std::string_view address) {
  const std::string_view plain_name = trim(name);
  if (plain_name.empty() || equals_ignoring_case(plain_name, trim(address))) return std::string(trim(address));
  const std::string shown = needs_quoting(plain_name) ? quoted_string(plain_name) : std::string(plain_name);
  return shown + " <" + std::string(trim(address)) + ">";
}

std::string fold_header(std::string_view name, std::string_view value, FoldAt fold_at) {
  std::string out = std::string(name) + ": ";
  size_t line_length = out.size();
  size_t at = 0;
  bool first = true;
  // Whether the text so far ends inside a quoted string: a comma there (`"Doe, Jane"`) is part of a
  // name, not the end of a list item.
  bool quoted = false;
  while (at <= value.size()) {
    size_t space = value.find(' ', at);
    if (space == std::string_view::npos) space = value.size();
    const std::string_view word = value.substr(at, space - at);
    if (!first) {
      // Break before the space only when the word is not empty: a continuation line must hold more
      // than white space.
      const bool between_items = !quoted && value.substr(0, at - 1).ends_with(",");
      const bool may_break = fold_at == FoldAt::any_space || between_items ||
                             (value.substr(0, at - 1).ends_with("?=") && word.starts_with("=?"));
      if (line_length + 1 + word.size() > kFoldWidth && !word.empty() && may_break) {
        out += "\r\n";
        line_length = 0;
      }
      out.push_back(' ');
      ++line_length;
    }
    out += word;
    line_length += word.size();
    for (size_t i = 0; i < word.size(); ++i) {
      if (quoted && word[i] == '\\') {
        ++i;
      } else if (word[i] == '"') {
        quoted = !quoted;
      }
    }
    first = false;
    if (space == value.size()) break;
    at = space + 1;
  }
  return out;
}

}  // namespace veltrin::google::compose
