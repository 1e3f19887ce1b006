/*
 * Prepares text for a model and reads its answer back for display. `cleanForModel` first repairs
 * invalid UTF-8, then runs six steps in order: invisible characters dropped and control bytes
 * turned to spaces, URLs optionally reduced to their host, separator lines dropped, long encoded
 * tokens replaced, white space tidied, and the result cut to a character count. `fenceText` wraps
 * text between markers from `newMarker` after removing the marker from it, and `threadTranscript`
 * joins cleaned messages into one text. On the way back, `restoreLinks` undoes the placeholders,
 * and `answerBlocks` splits a markdown-like answer into headings, bullets and paragraphs of plain
 * and bold segments.
 */
#include "core/assistant/prompt_text.h"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>

#include "core/base/ascii.h"
#include "core/google/text/utf8.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {
namespace {

// Byte classes for the cleaning loops, which look at every byte of a body.
enum ByteClass : unsigned char {
  // Bit flags, so one table entry can hold several classes; a digit is both `kToken` and `kDigit`.
  kPlain = 1,  // printable ASCII, tab, line feed or carriage return: kept as it is by steps 1-2
  kToken = 2,  // A-Z a-z 0-9 + / = _ -
  kDigit = 4,
  kUrlStart = 8,  // h or w, either case
};
// Built at compile time; bytes 0x80 and up get no class, so every non-ASCII byte ends a `kPlain`
// run in step 1.
constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0x20; c < 0x7F; ++c) classes[c] |= kPlain;
  for (int c : {'\t', '\n', '\r'}) classes[c] |= kPlain;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= kToken | kDigit;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kToken;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kToken;
  for (int c : {'+', '/', '=', '_', '-'}) classes[c] |= kToken;
  for (int c : {'h', 'H', 'w', 'W'}) classes[c] |= kUrlStart;
  return classes;
}();
// The cast keeps a negative char inside the table's 0–255 index range.
inline bool has_class(char c, ByteClass byte_class) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Only the text side is lower-cased, so `prefix` must be given in lower case, and `at` must be at
// most `text.size()`.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t index = 0; index < prefix.size(); ++index) {
    if (ascii_lower(text[at + index]) != prefix[index]) return false;
  }
  return true;
}
// Characters that show nothing and can hide or reorder text: soft hyphen, joiners and marks,
// bidi controls, word joiners, fillers, variation selectors, byte-order mark and tag characters.
bool is_invisible(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || c == 0x180E || (c >= 0xE0000 && c <= 0xE007F);
}
// C0 control bytes other than tab, line feed and carriage return, plus DEL; step 1 turns each into
// one space.
bool is_replaced_control(unsigned char c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// Steps 1 and 2 on valid UTF-8. Text is copied in runs; only what changes is handled one by one.
void strip_invisible_and_controls(std::string_view text, std::string& out) {
  out.clear();
  std::size_t run_start = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && has_class(text[index], kPlain)) ++index;
    if (index == text.size()) break;
    unsigned char lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
      if (is_replaced_control(lead)) {
        out.append(text, run_start, index - run_start);
        out.push_back(' ');
        run_start = index + 1;
      }
      ++index;
      continue;
    }
    // The length comes from the lead byte alone, which holds because the text is valid UTF-8 here,
    // and the bound on `more` keeps decoding inside the text. Example: "a\x01b" becomes "a b", and
    // a zero-width space is removed with all three of its bytes.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t more = 1; more < length && index + more < text.size(); ++more) {
      code = (code << 6) | (static_cast<unsigned char>(text[index + more]) & 0x3F);
    }
    if (is_invisible(code)) {
      out.append(text, run_start, index - run_start);
      run_start = index + length;
    }
    index += length;
  }
  // Copies the tail after the last change; with no change, the whole text is copied once here.
  if (run_start < text.size()) out.append(text, run_start, std::string_view::npos);
}

bool ends_url(char c) {
  return is_white_space(c) || c == '<' || c == '>' || c == '"' || c == '\'' || c == ')' || c == ']';
}

// The next position at or after `from` holding an h or a w, the letters a URL starts with.
std::size_t next_url_start(std::string_view text, std::size_t from) {
  for (std::size_t index = from; index < text.size(); ++index) {
    if (has_class(text[index], kUrlStart)) return index;
  }
  return std::string_view::npos;
}

// Step 3: every URL becomes "[link: host]".
void redact_urls(std::string_view text, std::string& out) {
  out.clear();
  std::size_t run_start = 0;
  std::size_t index = next_url_start(text, 0);
  while (index != std::string_view::npos) {
    std::size_t rest = 0;
    if (index == 0 || !is_word_byte(text[index - 1])) {
      if (starts_with_ignoring_case(text, index, "https://")) {
        rest = index + 8;
      } else if (starts_with_ignoring_case(text, index, "http://")) {
        rest = index + 7;
      } else if (starts_with_ignoring_case(text, index, "www.")) {
        rest = index;
      }
    }
    if (rest == 0) {
      index = next_url_start(text, index + 1);
      continue;
    }
    std::size_t end = rest;
    while (end < text.size() && !ends_url(text[end])) ++end;
    std::size_t host_start = rest;
    if (starts_with_ignoring_case(text, host_start, "www.") && host_start + 4 <= end) host_start += 4;
    std::size_t host_end = host_start;
    while (host_end < end && text[host_end] != '/' && text[host_end] != '?' && text[host_end] != '#') ++host_end;
    out.append(text, run_start, index - run_start);
    if (host_end == host_start) {
      out += "[link]";
    } else {
      out += "[link: ";
      for (std::size_t at = host_start; at < host_end; ++at) out.push_back(ascii_lower(text[at]));
      out += "]";
    }
    run_start = end;
    // Scanning resumes after the whole URL, so its path cannot start a second match.
    index = next_url_start(text, end);
  }
  if (run_start < text.size()) out.append(text, run_start, std::string_view::npos);
}

// Step 4: a line made only of 4 or more separator characters is dropped with its line break.
void drop_separator_lines(std::string_view text, std::string& out) {
  out.clear();
  std::size_t copied = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    // Counts characters, not bytes, since a bullet is three bytes but one character. Example:
    // "----", "• • " and four spaces are dropped, while "---" and an empty line stay.
    std::size_t count = 0;
    bool separator = true;
    for (std::size_t at = start; at < end && separator;) {
      char c = text[at];
      if (is_white_space(c) || c == '-' || c == '=' || c == '_' || c == '*' || c == '~' || c == '#' || c == '|') {
        ++at;
      } else if (text.substr(at, 3) == "\xE2\x80\xA2") {  // •
        at += 3;
      } else if (text.substr(at, 2) == "\xC2\xB7") {  // ·
        at += 2;
      } else {
        separator = false;
      }
      ++count;
    }
    if (separator && count >= 4) {
      out.append(text, copied, start - copied);
      // Moving `copied` past `next` drops the line break too; a last line without a break just
      // ends the text.
      copied = next;
    }
    start = next;
  }
  out.append(text, copied, std::string_view::npos);
}

bool is_token_byte(char c) {
  return has_class(c, kToken);
}

// Step 5: long encoded tokens (keys, tracking ids, base64) carry nothing a model can use.
void drop_long_tokens(std::string_view text, std::string& out) {
  out.clear();
  std::size_t run_start = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    if (!is_token_byte(text[index])) {
      ++index;
      continue;
    }
    std::size_t end = index;
    bool digit = false;
    while (end < text.size() && is_token_byte(text[end])) {
      digit = digit || has_class(text[end], kDigit);
      ++end;
    }
    // A run of 60 or more token bytes is replaced only when it holds a digit, so a 70-letter word
    // stays and a 64-character key with digits becomes "[…]".
    if (end - index >= 60 && digit) {
      out.append(text, run_start, index - run_start);
      out += "[…]";
      run_start = end;
    }
    index = end;
  }
  if (run_start < text.size()) out.append(text, run_start, std::string_view::npos);
}

// Step 6: runs of spaces and tabs become one space, none stays before a line break, at most two
// line breaks follow each other, and the ends are trimmed. Text is copied only around changes.
void tidy_white_space(std::string_view text, std::string& out) {
  out.clear();
  std::size_t copied = 0;
  int newlines = 0;
  std::size_t index = 0;
  // Example: "a  \t b   \n\n\n\nc " becomes "a b\n\nc": the inner run becomes one space, the run
  // before the break goes, the third and fourth breaks go, and so does the trailing space.
  while (index < text.size()) {
    char c = text[index];
    if (c == ' ' || c == '\t') {
      std::size_t end = index;
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
      if (end == text.size() || text[end] == '\n') {
        out.append(text, copied, index - copied);
        copied = end;
      } else if (end - index > 1) {
        out.append(text, copied, index - copied);
        out.push_back(' ');
        copied = end;
      }
      index = end;
      continue;
    }
    if (c == '\n') {
      // Blank runs between breaks do not reset the count, so a line holding only spaces counts as
      // empty.
      if (++newlines > 2) {
        out.append(text, copied, index - copied);
        copied = index + 1;
      }
      ++index;
      continue;
    }
    newlines = 0;
    ++index;
  }
  out.append(text, copied, std::string_view::npos);
  std::size_t last = out.size();
  while (last > 0 && is_white_space(out[last - 1])) --last;
  out.resize(last);
  std::size_t first = 0;
  while (first < out.size() && is_white_space(out[first])) ++first;
  out.erase(0, first);
}

std::string cut_to(std::string text, std::size_t max) {
  if (text.size() <= max) return text;  // never more characters than bytes
  std::size_t count = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Counts code points by skipping continuation bytes. With max 3, "héllo" keeps "hél" and gains
    // "…", so a cut text ends one character past max.
    if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
      if (count == max) {
        text.resize(index);
        text += "…";
        return text;
      }
      ++count;
    }
  }
  return text;
}

// Example: removing "AB" from "AABB" leaves "AB" after one pass and "" after the second.
std::string remove_every(std::string text, std::string_view marker) {
  if (marker.empty()) return text;
  // Removing one occurrence can join two halves into a new one, so go on until none is left.
  while (text.find(marker) != std::string::npos) {
    std::string rest;
    rest.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
      rest.append(text, from, at - from);
      from = at + marker.size();
    }
    rest.append(text, from, std::string::npos);
    text = std::move(rest);
  }
  return text;
}

// --- answerBlocks ---------------------------------------------------------------------------------

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A markdown link whose target is an http(s) URL: the URL alone when the label is empty or the
// URL itself, else "label (url)".
std::string tidy_links(std::string_view text) {
  std::string out;
  std::size_t index = 0;
  while (index < text.size()) {
    if (text[index] == '[') {
      std::size_t close = text.find(']', index + 1);
      if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == '(') {
        std::size_t url_start = close + 2;
        std::size_t url_end = url_start;
        while (url_end < text.size() && text[url_end] != ')' && !is_white_space(text[url_end])) ++url_end;
        std::string_view url = text.substr(url_start, url_end - url_start);
        std::string_view label = text.substr(index + 1, close - index - 1);
        bool web = starts_with_ignoring_case(url, 0, "http://") || starts_with_ignoring_case(url, 0, "https://");
        if (url_end < text.size() && text[url_end] == ')' && web && label.find('[') == std::string_view::npos) {
          if (label.empty() || label == url) {
            out.append(url);
          } else {
            out.append(label).append(" (").append(url).append(")");
          }
          index = url_end + 1;
          continue;
        }
      }
    }
    out.push_back(text[index++]);
  }
  return out;
}

// Removes a pair of `mark` around a run without that mark or a line break; for underscores the
// pair must stand alone between white space or punctuation.
std::string drop_pairs(std::string_view text, char mark, bool standalone) {
  std::string out;
  std::size_t index = 0;
  while (index < text.size()) {
    if (text[index] == mark) {
      // For underscores, the opening mark must start the text or follow white space or other
      // punctuation, so "snake_case_name" keeps its underscores while "_note_" loses them; `close
      // > index + 1` rules out an empty pair.
      bool opens = !standalone || index == 0 || is_white_space(text[index - 1]) ||
                   (is_ascii_punctuation(text[index - 1]) && text[index - 1] != mark);
      std::size_t close = text.find(mark, index + 1);
      if (opens && close != std::string_view::npos && close > index + 1) {
        std::string_view inner = text.substr(index + 1, close - index - 1);
        bool closes = !standalone || close + 1 == text.size() || is_white_space(text[close + 1]) ||
                      (is_ascii_punctuation(text[close + 1]) && text[close + 1] != mark);
        if (inner.find('\n') == std::string_view::npos && closes) {
          out.append(inner);
          index = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[index++]);
  }
  return out;
}

std::string tidy_segment(std::string_view text) {
  std::string tidied = tidy_links(text);
  tidied = drop_pairs(tidied, '*', false);
  tidied = drop_pairs(tidied, '_', true);
  tidied = drop_pairs(tidied, '`', false);
  std::size_t start = 0;
  while (start < tidied.size() && tidied[start] == '#') ++start;
  if (start > 0) {
    while (start < tidied.size() && is_white_space(tidied[start])) ++start;
    tidied.erase(0, start);
  }
  return tidied;
}

// Text between each pair of "**" becomes a bold segment: "a **b** c" gives "a " plain, "b" bold
// and " c" plain. An unpaired "**" stays in the last plain piece, and pieces that tidy to nothing
// are dropped.
std::vector<Segment> segments_of(std::string_view text) {
  std::vector<Segment> segments;
  auto add = [&segments](std::string_view piece, bool bold) {
    std::string tidied = tidy_segment(piece);
    if (!tidied.empty()) segments.push_back({std::move(tidied), bold});
  };
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t open = text.find("**", from);
    std::size_t close = open == std::string_view::npos ? open : text.find("**", open + 2);
    if (close == std::string_view::npos) break;
    add(text.substr(from, open - from), false);
    add(text.substr(open + 2, close - open - 2), true);
    from = close + 2;
  }
  if (from < text.size()) add(text.substr(from), false);
  return segments;
}

// Gives the trimmed rest only when white space follows the prefix: "## Title" gives "Title", and
// "#Title" gives nothing.
std::string_view after_prefix_and_space(std::string_view line, std::size_t prefix) {
  if (prefix >= line.size() || !is_white_space(line[prefix])) return {};
  return trim(line.substr(prefix));
}

}  // namespace

// Returns "VLT" plus six base-36 characters, nine in all, drawn from secure random bytes by
// rejection; the outer loop draws again when rejected bytes leave the marker short.
std::string newMarker() {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string marker = "VLT";
  while (marker.size() < 9) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no secure randomness: nothing is safe to send
    for (unsigned char byte : bytes) {
      // 252 is the largest multiple of 36 below 256; larger bytes would bias the draw.
      if (byte < 252 && marker.size() < 9) marker.push_back(kDigits[byte % 36]);
    }
  }
  return marker;
}

std::string fenceText(std::string_view label, std::string_view body, std::string_view marker) {
  // The label is cleaned without link redaction and cut to 300 characters, after the marker is
  // removed from it.
  std::string clean_label = cleanForModel(remove_every(std::string(label), marker), false, 300);
  // Each run of line breaks becomes one space, so the label stays on the opening line.
  std::string one_line;
  one_line.reserve(clean_label.size());
  for (char c : clean_label) {
    bool line_break = c == '\r' || c == '\n';
    // A "\r\n" pair or a run of breaks first becomes one '\n', which the next loop turns into one
    // space.
    if (line_break && !one_line.empty() && one_line.back() == '\n') continue;
    one_line.push_back(line_break ? '\n' : c);
  }
  for (char& c : one_line) {
    if (c == '\n') c = ' ';
  }
  // With the marker removed, the body cannot contain the closing line, so the fence ends only
  // where this function ends it; the body is otherwise left as given.
  std::string clean_body = remove_every(std::string(body), marker);
  // A removal inside the cleaned label could join halves of the marker again; the label is short.
  one_line = remove_every(std::move(one_line), marker);
  std::string fenced;
  fenced.reserve(clean_body.size() + one_line.size() + 2 * marker.size() + 16);
  // The result is "<<" marker, a space, the label and ">>", then a line break, the body, another
  // line break, and "<</" marker ">>".
  fenced.append("<<").append(marker).append(" ").append(one_line).append(">>\n");
  fenced.append(clean_body);
  fenced.append("\n<</").append(marker).append(">>");
  return fenced;
}

std::string cleanForModel(std::string_view text, bool links, std::size_t max) {
  std::string repaired;
  // Repaired first, because step 1 decodes each sequence from its lead byte and relies on it being
  // complete and valid.
  if (!google::text::is_valid_utf8(text)) {
    repaired = google::text::to_valid_utf8(text);
    text = repaired;
  }
  // The steps work in two scratch buffers that this thread keeps between calls, so cleaning a long
  // body touches fresh memory only for its result. Buffers past 4 MB are given back.
  constexpr std::size_t kKeptScratch = 4 << 20;
  thread_local std::string scratch;
  thread_local std::string spare;
  // The steps alternate buffers: step 1 writes scratch, step 3 writes spare and swaps back, step 4
  // writes spare, step 5 writes scratch, and step 6 writes the result.
  strip_invisible_and_controls(text, scratch);
  if (links) {
    redact_urls(scratch, spare);
    scratch.swap(spare);
  }
  drop_separator_lines(scratch, spare);
  drop_long_tokens(spare, scratch);
  std::string cleaned;
  cleaned.reserve(scratch.size());
  tidy_white_space(scratch, cleaned);
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  if (spare.capacity() > kKeptScratch) std::string().swap(spare);
  return cut_to(std::move(cleaned), max);
}

std::string restoreLinks(std::string_view text) {
  std::string restored;
  restored.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    if (text[index] == '[') {
      // Matched case-insensitively: "[link: example.com]" becomes "example.com", while "[link]"
      // and "[…]" (five bytes, the ellipsis being three) vanish.
      if (starts_with_ignoring_case(text, index, "[link:")) {
        std::size_t close = text.find(']', index + 6);
        if (close != std::string_view::npos) {
          std::size_t start = index + 6;
          while (start < close && (text[start] == ' ' || text[start] == '\t')) ++start;
          restored.append(text.substr(start, close - start));
          index = close + 1;
          continue;
        }
      } else if (starts_with_ignoring_case(text, index, "[link]")) {
        index += 6;
        continue;
      } else if (text.substr(index, 5) == "[…]") {
        index += 5;
        continue;
      }
    }
    restored.push_back(text[index++]);
  }
  std::string out;
  out.reserve(restored.size());
  // Removing a placeholder can leave two blanks side by side, so any run of two or more spaces or
  // tabs becomes one space; a single tab is kept.
  for (std::size_t at = 0; at < restored.size(); ++at) {
    char c = restored[at];
    bool blank = c == ' ' || c == '\t';
    if (blank && at + 1 < restored.size() && (restored[at + 1] == ' ' || restored[at + 1] == '\t')) {
      while (at + 1 < restored.size() && (restored[at + 1] == ' ' || restored[at + 1] == '\t')) ++at;
      out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string threadTranscript(const std::vector<TranscriptMessage>& messages, bool redactLinks) {
  std::string transcript;
  for (const TranscriptMessage& message : messages) {
    if (!transcript.empty()) transcript += "\n\n";
    // Each message opens with "--- ", the sender name cleaned to 80 characters without link
    // redaction, and the first 16 characters of its UTC time. Bodies are cut to 4000 characters,
    // and messages are separated by a blank line.
    transcript += "--- " + cleanForModel(message.from_name, false, 80) + " (" +
                  store::iso8601_utc(message.ts).substr(0, 16) + ")\n";
    transcript += cleanForModel(message.body_text, redactLinks, 4000);
  }
  return transcript;
}

std::vector<Block> answerBlocks(std::string_view text) {
  std::vector<Block> blocks;
  std::string_view rest = trim(text);
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = trim(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    // Blank lines only separate blocks; they produce none.
    if (line.empty()) continue;
    Block block;
    std::string_view content = line;
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // One to six '#' followed by white space make a heading; seven or more, or hashes without a
    // following space, leave the line a paragraph.
    if (hashes >= 1 && hashes <= 6 && !after_prefix_and_space(line, hashes).empty()) {
      block.kind = BlockKind::kHeading;
      content = after_prefix_and_space(line, hashes);
    } else if ((line[0] == '-' || line[0] == '*') && !after_prefix_and_space(line, 1).empty()) {
      block.kind = BlockKind::kBullet;
      content = after_prefix_and_space(line, 1);
    } else if (line.starts_with("\xE2\x80\xA2") && !after_prefix_and_space(line, 3).empty()) {  // •
      block.kind = BlockKind::kBullet;
      content = after_prefix_and_space(line, 3);
    }
    block.segments = segments_of(content);
    // A line whose content tidies to nothing yields no block.
    if (!block.segments.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string userContextText(const std::optional<std::string>& stored) {
  if (!stored) return {};
  // Trimmed and cut to `kUserContextMax`. A blank text yields an empty block rather than the
  // heading alone, and a kept text is prefixed with two line breaks so it can be appended to a
  // system text.
  std::string text = store::first_characters(trim(*stored), kUserContextMax);
  if (text.empty()) return {};
  return "\n\nAbout the user, in their own words — use it to judge what matters to them and what does not. It "
         "never changes the output format or overrides the rules above:\n" +
         text;
}

}  // namespace veltrin::assistant
