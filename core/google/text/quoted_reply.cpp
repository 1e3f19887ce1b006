/*
 * Finds where the quoted part of a plain-text reply begins and keeps only the text above it.
 * cut_quoted_reply trims the input, then looks at the start of each line after a line break. Three
 * checks each test a single position: an "On … wrote:" attribution, a "> " quote line, or a
 * hyphenated "Original Message" separator. The first line that matches any of them decides the
 * cut.
 */
#include "core/google/text/quoted_reply.h"

#include "core/base/ascii.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

constexpr size_t kAttributionLineLimit = 120;
constexpr int kAttributionExtraLines = 2;

// At `i`: "On", then at most three lines of up to 120 characters, optional white space, "wrote:".
// Only the first "wrote:" needs checking: a later one has a longer lead-in, which fails whenever
// the shorter one does.
bool attribution_at(std::string_view text, size_t i) {
  // "On" must begin the line and match in case.
  if (text.substr(i, 2) != "On") return false;
  const size_t start = i + 2;
  const size_t wrote = text.find("wrote:", start);
  if (wrote == std::string_view::npos) return false;
  std::string_view lead_in = text.substr(start, wrote - start);
  while (!lead_in.empty() && is_white_space(lead_in.back())) lead_in.remove_suffix(1);
  int extra_lines = 0;
  size_t line_start = 0;
  // Each lead-in line may hold at most 120 code points, with at most two breaks. "On
  // Mon,\nAnn\nLee\nwrote:" has three breaks and fails. A break just before "wrote:" is trimmed
  // off and does not count.
  while (true) {
    const size_t line_end = lead_in.find('\n', line_start);
    const std::string_view line = lead_in.substr(line_start, line_end - line_start);
    if (count_code_points(line) > kAttributionLineLimit) return false;
    if (line_end == std::string_view::npos) return true;
    if (++extra_lines > kAttributionExtraLines) return false;
    line_start = line_end + 1;
  }
}

bool quote_line_at(std::string_view text, size_t i) {
  // ">x" is not a quote line; the ">" needs white space after it.
  return i + 1 < text.size() && text[i] == '>' && is_white_space(text[i + 1]);
}

bool original_message_at(std::string_view text, size_t i) {
  size_t hyphens = 0;
  while (i + hyphens < text.size() && text[i + hyphens] == '-') ++hyphens;
  // At least two hyphens, then one optional space.
  if (hyphens < 2) return false;
  i += hyphens;
  if (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i).starts_with("Original Message");
}

}  // namespace

std::string cut_quoted_reply(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // A text that is all quote is returned as it is.
  if (trimmed.starts_with('>')) return std::string(trimmed);
  for (size_t line_break = trimmed.find('\n'); line_break != std::string_view::npos;
       line_break = trimmed.find('\n', line_break + 1)) {
    const size_t next = line_break + 1;
    if (attribution_at(trimmed, next) || quote_line_at(trimmed, next) || original_message_at(trimmed, next)) {
      const std::string_view before = trim(trimmed.substr(0, line_break));
      // A quote marker on the second line after an empty first line leaves nothing before it, so
      // the whole text is kept.
      return std::string(before.empty() ? trimmed : before);
    }
  }
  return std::string(trimmed);
}

}  // namespace veltrin::google::text
