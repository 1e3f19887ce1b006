#include "core/google/compose/reply.h"

#include <array>
#include <cstdio>

#include "core/base/ascii.h"
#include "core/google/compose/strip_remote.h"
#include "core/google/text/html_to_text.h"
#include "core/google/text/remote_content.h"

namespace veltrin::google::compose {
namespace {

constexpr std::string_view kForwardHeader = "---------- Forwarded message ----------";
constexpr std::string_view kQuoteStyle = "margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

std::string quote_lines(std::string_view text) {
  std::string out;
  for (auto line : lines_of(text)) {
    if (!out.empty()) out.push_back('\n');
    out += "> ";
    out += line;
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  return text.substr(0, end);
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// `<local@domain>`: angle brackets, exactly one "@" with text on both sides, no white space and no
// further brackets.
bool is_message_id(std::string_view id) {
  if (id.size() < 5 || id.front() != '<' || id.back() != '>') return false;
  const std::string_view inner = id.substr(1, id.size() - 2);
  size_t at_signs = 0;
  for (char c : inner) {
    if (is_white_space(c) || c == '<' || c == '>') return false;
    if (c == '@') ++at_signs;
  }
  const size_t at = inner.find('@');
  return at_signs == 1 && at > 0 && at + 1 < inner.size();
}

bool begins_with_prefix(std::string_view subject, std::string_view word) {
  if (!starts_with_ignoring_case(subject, word)) return false;
  size_t i = word.size();
  while (i < subject.size() && is_space_or_tab(subject[i])) ++i;
  return i < subject.size() && subject[i] == ':';
}

}  // namespace

std::string format_message_time(std::int64_t epoch_ms, int utc_offset_minutes) {
  static constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t minutes = epoch_ms / 60000 - (epoch_ms % 60000 < 0 ? 1 : 0) + utc_offset_minutes;
  std::int64_t days = minutes / 1440;
  std::int64_t minute_of_day = minutes % 1440;
  if (minute_of_day < 0) {
    minute_of_day += 1440;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  const auto weekday = static_cast<size_t>(((days % 7) + 7) % 7);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %s %u, %lld, %02d:%02d", kWeekdays[weekday], kMonths[month - 1], day,
                static_cast<long long>(year), static_cast<int>(minute_of_day / 60),
                static_cast<int>(minute_of_day % 60));
  return buffer;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string text_to_html(std::string_view text) {
  std::string out = "<div>";
  bool first = true;
  for (auto line : lines_of(text)) {
    if (!first) out += "<br>";
    out += escape_html(line);
    first = false;
  }
  return out + "</div>";
}

std::string attribution_line(const DecodedMessage& quoted, const TimeFormatter& format_time) {
  const bool named = !quoted.from_name.empty() && quoted.from_name != quoted.from_addr;
  const std::string sender = named ? quoted.from_name + " <" + quoted.from_addr + ">" : quoted.from_addr;
  return "On " + format_time(quoted.ts) + ", " + sender + " wrote:";
}

ComposedBody reply_body(const ReplyInput& input, const TimeFormatter& format_time) {
  ComposedBody body;
  body.text = std::string(trim_end(input.text));
  body.html = input.rich_html ? *input.rich_html : text_to_html(body.text);
  if (input.gmail_signature) {
    body.text += "\n\n" + std::string(trim(text::html_to_text(*input.gmail_signature)));
    body.html += "<br><div>" + *input.gmail_signature + "</div>";
  }
  if (input.quoted == nullptr) return body;
  const DecodedMessage& quoted = *input.quoted;
  const std::string attribution = attribution_line(quoted, format_time);
  body.text += "\n\n" + attribution + "\n" + quote_lines(quoted.body_text);
  const std::string quoted_html =
      quoted.body_html.empty()
          ? text_to_html(quoted.body_text)
          : remove_data_images(strip_remote_content(remove_document_tags(quoted.body_html), false));
  body.html += "<br><div class=\"gmail_quote\">" + escape_html(attribution) +
               "<br><blockquote class=\"gmail_quote\" style=\"" + std::string(kQuoteStyle) + "\">" + quoted_html +
               "</blockquote></div>";
  return body;
}

ForwardBlock forward_block(const std::vector<DecodedMessage>& messages, const TimeFormatter& format_time) {
  ForwardBlock block;
  block.count = messages.size();
  std::string texts;
  std::string htmls;
  for (const auto& message : messages) {
    const std::string line = "--- " + (message.from_name.empty() ? message.from_addr : message.from_name) + " (" +
                             format_time(message.ts) + ")";
    if (!texts.empty()) texts += "\n\n";
    texts += line + "\n" + message.body_text;
    if (!htmls.empty()) htmls += "<br><br>";
    htmls += "<div class=\"gmail_attr\">" + escape_html(line) + "</div>";
    htmls += message.body_html.empty() ? text_to_html(message.body_text)
                                       : strip_remote_content(remove_document_tags(message.body_html), true);
  }
  block.text = "\n\n" + std::string(kForwardHeader) + "\n" + texts;
  block.html = "<div class=\"gmail_quote\">" + escape_html(kForwardHeader) + "<br><br>" + htmls + "</div>";
  block.hasRemote = text::has_remote_content(block.html);
  return block;
}

ComposedBody append_block(const ComposedBody& body, const std::optional<ComposedBody>& block) {
  if (!block) return body;
  return {body.text + block->text, body.html + "<br>" + block->html};
}

std::optional<ThreadingHeaders> threading_headers(const DecodedMessage& message) {
  if (!message.message_id) return std::nullopt;
  const std::string_view id = trim(*message.message_id);
  if (!is_message_id(id)) return std::nullopt;
  return ThreadingHeaders{std::string(id), std::string(id)};
}

std::string subject_with_prefix(std::string_view subject, SubjectPrefix prefix) {
  const std::string_view trimmed = trim(subject);
  const std::string_view word = prefix == SubjectPrefix::reply ? "Re" : "Fwd";
  if (trimmed.empty()) return std::string(word) + ":";
  const bool present = prefix == SubjectPrefix::reply
                           ? begins_with_prefix(trimmed, "re")
                           : begins_with_prefix(trimmed, "fwd") || begins_with_prefix(trimmed, "fw");
  if (present) return std::string(subject);
  return std::string(word) + ": " + std::string(trimmed);
}

std::string subject_for_new_message(std::string_view subject) {
  return trim(subject).empty() ? "(no subject)" : std::string(subject);
}

}  // namespace veltrin::google::compose
