/*
 * Checks UTF-8 sequences one at a time. lossy_utf8 copies each well-formed sequence whole and
 * replaces each bad byte, and first_characters cuts after a number of characters by skipping
 * continuation bytes.
 */
#include "host/process/text.h"

namespace veltrin::host {
namespace {

// The length of the well-formed UTF-8 sequence at `position`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t position) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  unsigned char lead = byte(position);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Leads 0xC0 and 0xC1 reach the else branch because they could only begin overlong two-byte
  // forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This check comes before any continuation byte is read, so a sequence cut off by the end of the
  // text is refused instead of read past.
  if (position + length > text.size()) return 0;
  if (byte(position + 1) < low || byte(position + 1) > high) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if ((byte(position + index) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) {
    std::size_t length = sequence_length(bytes, position);
    if (length == 0) {
      // Only one byte is consumed per failure. A trailing E2 82 gives two replacements: one for
      // the lead that runs past the end and one for the stray continuation byte.
      text += "\xEF\xBF\xBD";
      ++position;
    } else {
      text.append(bytes.substr(position, length));
      position += length;
    }
  }
  return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t position = 0;
  for (std::size_t characters = 0; characters < count && position < text.size(); ++characters) {
    // Each character takes its first byte and then any continuation bytes, so "aé" with count 1 is
    // cut after one byte.
    ++position;
    while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) ++position;
  }
  return text.substr(0, position);
}

}  // namespace veltrin::host
