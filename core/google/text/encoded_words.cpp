#include "core/google/text/encoded_words.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "core/google/text/ascii.h"
#include "core/google/text/base64url.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

struct EncodedWord {
  size_t end = 0;  // just after "?="
  std::string text;
};

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::string decode_q(std::string_view encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 && hex_value(encoded[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The encoded word starting at `position` ("=?"), or nothing when the text there is not one.
std::optional<EncodedWord> read_encoded_word(std::string_view text, size_t position) {
  if (text.substr(position, 2) != "=?") return std::nullopt;
  const size_t charset_end = text.find('?', position + 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() || text[charset_end + 2] != '?') {
    return std::nullopt;
  }
  const char encoding = ascii_lower(text[charset_end + 1]);
  if (encoding != 'q' && encoding != 'b') return std::nullopt;
  const size_t data_start = charset_end + 3;
  const size_t data_end = text.find("?=", data_start);
  if (data_end == std::string_view::npos) return std::nullopt;
  const std::string_view data = text.substr(data_start, data_end - data_start);
  if (data.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  std::string_view charset = text.substr(position + 2, charset_end - position - 2);
  if (charset.empty()) return std::nullopt;
  if (const size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  const std::string bytes = encoding == 'q' ? decode_q(data) : base64url_decode(data);
  return EncodedWord{data_end + 2, convert_to_utf8(bytes, charset)};
}

// Names mail software writes that iconv knows under another name (or as a superset).
std::string iconv_charset_name(std::string_view charset) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"iso-8859-8-i", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-8859-6-i", "ISO-8859-6"},
      {"iso-8859-6-e", "ISO-8859-6"}, {"ks_c_5601-1987", "CP949"},    {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"gb2312", "GB18030"},          {"x-sjis", "SHIFT_JIS"},
  };
  for (const auto& [alias, name] : kAliases) {
    if (equals_ignoring_case(charset, alias)) return std::string(name);
  }
  return std::string(charset);
}

}  // namespace

std::string convert_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name = iconv_charset_name(charset);
  if (equals_ignoring_case(name, "utf-8") || equals_ignoring_case(name, "us-ascii")) return to_valid_utf8(bytes);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return to_valid_utf8(bytes);
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out_pointer = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(converter, &in, &in_left, &out_pointer, &out_left);
    out.append(buffer, static_cast<size_t>(out_pointer - buffer));
    if (result != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // An invalid or truncated sequence: mark it and go on with the next byte.
    out.append("\xEF\xBF\xBD");
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  char* out_pointer = buffer;
  size_t out_left = sizeof buffer;
  iconv(converter, nullptr, nullptr, &out_pointer, &out_left);
  out.append(buffer, static_cast<size_t>(out_pointer - buffer));
  iconv_close(converter);
  return to_valid_utf8(out);
}

std::string decode_encoded_words(std::string_view header_value) {
  std::string out;
  size_t i = 0;
  size_t previous_word_end = std::string_view::npos;
  while (i < header_value.size()) {
    if (header_value[i] == '=') {
      if (auto word = read_encoded_word(header_value, i)) {
        // White space between two encoded words belongs to the encoding, not to the text.
        if (previous_word_end != std::string_view::npos &&
            trim(header_value.substr(previous_word_end, i - previous_word_end)).empty()) {
          out.resize(out.size() - (i - previous_word_end));
        }
        out.append(word->text);
        i = previous_word_end = word->end;
        continue;
      }
    }
    out.push_back(header_value[i++]);
  }
  return out;
}

}  // namespace veltrin::google::text
