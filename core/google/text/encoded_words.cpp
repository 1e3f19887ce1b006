#include "core/google/text/encoded_words.h"

#include <optional>

#include "core/base/ascii.h"
#include "core/google/text/base64url.h"
#include "core/google/text/charset.h"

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

// Where the data of an encoded word starting at `from` stops: the first "?=" or white space at
// or after `from`, or the end of the text. The last answer is remembered: every later start up to
// that stop shares it, so a long header full of unclosed "=?" openings is read in linear time.
class DataEndFinder {
 public:
  size_t find(std::string_view text, size_t from) {
    if (last_from_ != std::string_view::npos && from >= last_from_ && from <= last_stop_) return last_stop_;
    size_t stop = from;
    while (stop < text.size() && !is_white_space(text[stop]) && text.substr(stop, 2) != "?=") ++stop;
    last_from_ = from;
    last_stop_ = stop;
    return stop;
  }

 private:
  size_t last_from_ = std::string_view::npos;
  size_t last_stop_ = 0;
};

// The encoded word starting at `position` ("=?"), or nothing when the text there is not one.
std::optional<EncodedWord> read_encoded_word(std::string_view text, size_t position, DataEndFinder& data_ends) {
  if (text.substr(position, 2) != "=?") return std::nullopt;
  const size_t charset_end = text.find('?', position + 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() || text[charset_end + 2] != '?') {
    return std::nullopt;
  }
  const char encoding = ascii_lower(text[charset_end + 1]);
  if (encoding != 'q' && encoding != 'b') return std::nullopt;
  const size_t data_start = charset_end + 3;
  // The data ends at "?="; white space before it means this is no encoded word.
  const size_t data_end = data_ends.find(text, data_start);
  if (data_end >= text.size() || is_white_space(text[data_end])) return std::nullopt;
  const std::string_view data = text.substr(data_start, data_end - data_start);
  std::string_view charset = text.substr(position + 2, charset_end - position - 2);
  if (charset.empty()) return std::nullopt;
  if (const size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  const std::string bytes = encoding == 'q' ? decode_q(data) : base64url_decode(data);
  return EncodedWord{data_end + 2, convert_to_utf8(bytes, charset)};
}

}  // namespace

std::string decode_encoded_words(std::string_view header_value) {
  std::string out;
  size_t i = 0;
  size_t previous_word_end = std::string_view::npos;
  DataEndFinder data_ends;
  while (i < header_value.size()) {
    if (header_value[i] == '=') {
      if (auto word = read_encoded_word(header_value, i, data_ends)) {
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
