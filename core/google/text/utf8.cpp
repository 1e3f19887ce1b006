/*
 * Validates, repairs and encodes UTF-8. valid_sequence_length checks one sequence at a time
 * against the well-formed byte ranges, including the narrowed second-byte ranges. to_valid_utf8
 * and is_valid_utf8 walk the input with it; to_valid_utf8 replaces each bad stretch with U+FFFD.
 * The counting helpers assume valid input and just skip continuation bytes.
 */
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are invalid.
size_t valid_sequence_length(std::string_view bytes, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads C0 and C1 are refused because they could only encode ASCII in overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of input is invalid as a whole.
  if (i + length > bytes.size()) return 0;
  // Only the second byte has a narrowed range; E0 80 80 fails because 80 is below A0.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = valid_sequence_length(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    // Skip the continuation bytes that belong to the broken sequence so one fault gives one mark.
    ++i;
    // After a bad byte, the continuation bytes that follow are skipped. For E2 82 41, the sequence
    // fails at 41, one U+FFFD is written, 82 is skipped, and 41 is copied.
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
           valid_sequence_length(bytes, i) == 0) {
      ++i;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = valid_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, uint32_t code_point) {
  // Values above U+10FFFF and surrogates become U+FFFD. That includes the 0x110000 clamp used by
  // decode_reference.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // For U+00E9: 0xC0 | 0x03 = C3 and 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

size_t count_code_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    // Every byte that is not of the form 10xxxxxx starts a code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of code point limit + 1, so a multi-byte character is never split.
      // Text with fewer code points is returned whole.
      if (seen == limit) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace veltrin::google::text
