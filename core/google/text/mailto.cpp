/*
 * Parses mailto: URLs into cleaned fields. The text after "mailto:" is cut at "#" and split into a
 * recipient path and "&"-separated query items. Every value is percent-decoded, then cleaned as
 * one line or as a body. Recipients from the path and from to, cc and bcc keys collect in lists
 * and are joined under a character cap. Only the first subject and the first body count, and both
 * are truncated to code-point limits after cleaning.
 */
#include "core/google/text/mailto.h"

#include <vector>

#include "core/base/ascii.h"
#include "core/google/text/address.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

// Returns 0 to 15, or -1 for a non-hex character; 'B' lowers to 'b' and gives 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Needs two characters after "%": a "%4" at the end of the text is not an escape.
bool is_percent_escape(std::string_view text, size_t i) {
  return i + 2 < text.size() && text[i] == '%' && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0;
}

// Decodes every valid %XX; `complete` is false when a "%" starts no valid escape.
std::string decode_escapes(std::string_view text, bool& complete) {
  std::string out;
  complete = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (is_percent_escape(text, i)) {
        // "%C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
        out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
        i += 2;
        continue;
      }
      // A stray "%" is copied literally but marks the decoding incomplete.
      complete = false;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Code points of valid UTF-8 text, for the line and control character rules.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone; "€" (E2 82 AC) has length 3 and builds
    // 0x02, then 0x82, then 0x20AC. The loop and substr stop at the end of a truncated sequence.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code_point = length == 1   ? lead
                          : length == 2 ? (lead & 0x1F)
                          : length == 3 ? (lead & 0x0F)
                                        : (lead & 0x07);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    visit(code_point, text.substr(i, length));
    i += length;
  }
}

// C0 controls, DEL and the C1 range.
bool is_control(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// CR LF and lone CR first become LF, so the control filter keeps every line break: "a\r\nb\rc"
// becomes "a\nb\nc". Tab and LF survive; other controls are dropped.
std::string clean_body(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else {
      out.push_back(text[i]);
    }
  }
  std::string cleaned;
  for_each_code_point(out, [&](uint32_t code_point, std::string_view bytes) {
    if (code_point == '\n' || code_point == '\t' || !is_control(code_point)) cleaned.append(bytes);
  });
  return cleaned;
}

void add_recipients(std::vector<std::string>& list, std::string_view encoded) {
  // A comma inside a quoted name (`"Doe, Jane" <j@x.org>`) does not end a recipient.
  for (auto& item : split_address_items(clean_one_line(percent_decode(encoded)))) list.push_back(std::move(item));
}

// Each recipient costs its code points plus 2 for ", ", the first one included. The first
// recipient over the cap ends the list, so shorter ones after it are dropped too. Twenty-character
// addresses cost 22: 45 use 990, and the 46th would reach 1012.
std::string join_recipients(const std::vector<std::string>& list) {
  std::string joined;
  size_t total = 0;
  for (const auto& recipient : list) {
    total += count_code_points(recipient) + 2;
    if (total > kMailtoRecipientsLimit) break;
    if (!joined.empty()) joined.append(", ");
    joined.append(recipient);
  }
  return joined;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  bool complete = false;
  std::string whole = decode_escapes(text, complete);
  // The whole-value decoding is used only when every "%" was a valid escape and the bytes form
  // valid UTF-8.
  if (complete && is_valid_utf8(whole)) return whole;
  // Decode each run of escapes on its own; a run that is not valid UTF-8 stays as written.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_percent_escape(text, i)) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (is_percent_escape(text, end)) end += 3;
    const std::string_view run = text.substr(i, end - i);
    bool run_complete = false;
    std::string decoded = decode_escapes(run, run_complete);
    if (is_valid_utf8(decoded)) {
      out.append(decoded);
    } else {
      out.append(run);
    }
    i = end;
  }
  // Bytes outside the escapes were copied raw and may still be invalid UTF-8.
  return to_valid_utf8(out);
}

// "x\r\nBcc:" becomes "x Bcc:": one space per line break, whatever its form, and other controls
// vanish.
std::string clean_one_line(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  bool after_carriage_return = false;
  for_each_code_point(valid, [&](uint32_t code_point, std::string_view bytes) {
    const bool carriage_return = code_point == '\r';
    if (code_point == '\n' && after_carriage_return) {
      // The line feed of a CR LF pair: the pair is one line break, already a space.
    } else if (carriage_return || code_point == '\n' || code_point == 0x2028 || code_point == 0x2029) {
      out.push_back(' ');
    } else if (!is_control(code_point)) {
      out.append(bytes);
    }
    // The flag is reset on every code point, so only an LF directly after a CR is swallowed.
    after_carriage_return = carriage_return;
  });
  return std::string(trim(out));
}

std::optional<Mailto> parse_mailto(std::string_view url) {
  size_t start = 0;
  while (start < url.size() && url[start] == ' ') ++start;
  url.remove_prefix(start);
  if (!starts_with_ignoring_case(url, "mailto:")) return std::nullopt;
  url.remove_prefix(7);
  if (const size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const size_t question = url.find('?');
  const std::string_view path = url.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);

  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  add_recipients(to, path);
  size_t item_start = 0;
  // item_start may equal the query size, so a trailing "&" yields one final empty item, which
  // matches no key. An empty query is skipped.
  while (item_start <= query.size() && !query.empty()) {
    size_t ampersand = query.find('&', item_start);
    if (ampersand == std::string_view::npos) ampersand = query.size();
    const std::string_view item = query.substr(item_start, ampersand - item_start);
    item_start = ampersand + 1;
    const size_t equals = item.find('=');
    // Keys are decoded, trimmed and lowered, so "%73ubject" and "To" match.
    const std::string key = to_ascii_lower(trim(percent_decode(item.substr(0, equals))));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if (key == "to") {
      add_recipients(to, value);
    } else if (key == "cc") {
      add_recipients(cc, value);
    } else if (key == "bcc") {
      add_recipients(bcc, value);
    } else if (key == "subject" && !subject) {
      // Decode, clean, then cap, so the limit counts code points of the cleaned text.
      subject = std::string(first_code_points(clean_one_line(percent_decode(value)), kMailtoSubjectLimit));
    } else if (key == "body" && !body) {
      body = std::string(first_code_points(clean_body(percent_decode(value)), kMailtoBodyLimit));
    }
  }
  return Mailto{join_recipients(to), join_recipients(cc), join_recipients(bcc), subject.value_or(""),
                body.value_or("")};
}

}  // namespace veltrin::google::text
