/*
 * Turns file names that come from outside into names fit for a folder by walking them as UTF-8 one
 * code point at a time. safe_name keeps only the text after the last slash or backslash, drops
 * controls, colons and bidirectional controls, trims Unicode white space at both ends, puts
 * "attachment" before an empty or dot-led name, then shortens anything over kMaxFileNameBytes on a
 * character boundary, keeping an extension of up to 16 bytes. One decoder serves every pass; it
 * maps each malformed byte to U+FFFD with length 1, so every loop always advances.
 */
#include "host/files/safe_name.h"

#include <array>
#include <cstdint>

namespace veltrin::host {
namespace {

// Decodes the UTF-8 sequence at `position`; returns its code point and length, or a length of 1
// with code point U+FFFD for a byte that does not start a well-formed sequence.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Example: bytes C3 A9 give lead C3, length 2, value 0x03, then (0x03 << 6) | 0x29 = 0xE9, which
// is at least 0x80, so the result is {U+00E9, 2}.
Decoded decode_at(std::string_view text, std::size_t position) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  unsigned char lead = byte(position);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text is malformed; this check also keeps the continuation
  // reads inside the text.
  if (position + length > text.size()) return {0xFFFD, 1};
  for (std::size_t index = 1; index < length; ++index) {
    unsigned char continuation = byte(position + index);
    if ((continuation & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (continuation & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
  // the UTF-16 surrogate range.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

// Below 0x20 covers the C0 controls including tab and newline; 0x200E and 0x200F are the
// directional marks, 0x202A to 0x202E the embeddings and overrides, 0x2066 to 0x2069 the isolates.
bool is_removed(char32_t c) {
  return c < 0x20 || c == ':' || c == 0x7F || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Unicode White_Space, so that a name padded with no-break or ideographic spaces is trimmed too.
bool is_white_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view last_component(std::string_view name) {
  // Both separators count, so a Windows-style path is cut too; a name ending in a separator gives
  // an empty component.
  auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string without_controls(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t position = 0; position < name.size();) {
    Decoded decoded = decode_at(name, position);
    // A malformed byte decodes as U+FFFD, which is not removed, so the original byte is copied as
    // it is; the output is not turned into valid UTF-8.
    if (!is_removed(decoded.code_point)) kept.append(name.substr(position, decoded.length));
    position += decoded.length;
  }
  return kept;
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded decoded = decode_at(text, begin);
    if (!is_white_space(decoded.code_point)) break;
    begin += decoded.length;
  }
  // end starts at begin, so a text made only of white space yields an empty view.
  std::size_t end = begin;
  for (std::size_t position = begin; position < text.size();) {
    Decoded decoded = decode_at(text, position);
    position += decoded.length;
    // end moves only past non-space characters, so trailing white space stays outside the result.
    if (!is_white_space(decoded.code_point)) end = position;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    Decoded decoded = decode_at(text, position);
    // Only a length-1 U+FFFD from a byte at or above 0x80 marks a decoding failure; ASCII never
    // decodes to U+FFFD, and a real encoded U+FFFD has length 3.
    if (decoded.code_point == 0xFFFD && decoded.length == 1 && static_cast<unsigned char>(text[position]) >= 0x80) {
      return false;
    }
    position += decoded.length;
  }
  return true;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

std::string safe_name(std::string_view name) {
  std::string cleaned(trimmed(without_controls(last_component(name))));
  // Trimming comes first, so "  .bashrc " becomes "attachment.bashrc"; an empty name becomes
  // "attachment" alone.
  if (cleaned.empty() || cleaned.front() == '.') cleaned.insert(0, "attachment");
  if (cleaned.size() <= kMaxFileNameBytes) return cleaned;

  // The name never begins with a dot here, so a dot after the first byte marks an extension.
  auto dot = cleaned.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string extension = cleaned.substr(dot + 1);
    // Only an extension of 1 to 16 bytes of valid UTF-8 is kept; otherwise the whole name is cut
    // plainly below.
    if (!extension.empty() && extension.size() <= 16 && is_valid_utf8(extension)) {
      // Room for the stem is 255 minus the dot minus the extension: with ".pdf" the stem keeps 251
      // bytes, for 255 in all.
      std::string stem = cleaned.substr(0, utf8_prefix_length(cleaned, kMaxFileNameBytes - 1 - extension.size()));
      return stem + "." + extension;
    }
  }
  // Example: "x." followed by 298 'b's has no extension worth keeping and is cut to its first 255
  // bytes.
  cleaned.resize(utf8_prefix_length(cleaned, kMaxFileNameBytes));
  return cleaned;
}

}  // namespace veltrin::host
