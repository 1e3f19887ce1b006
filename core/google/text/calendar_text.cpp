#include "core/google/text/calendar_text.h"

#include "core/base/ascii.h"

namespace veltrin::google::text {
namespace {

std::string unfold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    size_t break_length = 0;
    if (text.substr(i, 2) == "\r\n") {
      break_length = 2;
    } else if (text[i] == '\n' || text[i] == '\r') {
      break_length = 1;
    }
    if (break_length == 0) {
      out.push_back(text[i]);
      continue;
    }
    const size_t after = i + break_length;
    if (after < text.size() && is_space_or_tab(text[after])) {
      i = after;  // drop the break and the one white space character that marks the fold
    } else {
      out.push_back('\n');
      i = after - 1;
    }
  }
  return out;
}

}  // namespace

CalendarText parse_calendar_text(std::string_view text) {
  const std::string unfolded = unfold(text);
  CalendarText result;
  size_t line_start = 0;
  while (line_start < unfolded.size() && !(result.uid && result.method)) {
    size_t line_end = unfolded.find('\n', line_start);
    if (line_end == std::string::npos) line_end = unfolded.size();
    const std::string_view line = std::string_view(unfolded).substr(line_start, line_end - line_start);
    for (auto [prefix, field] :
         {std::pair{std::string_view("UID:"), &result.uid}, std::pair{std::string_view("METHOD:"), &result.method}}) {
      if (!*field && line.starts_with(prefix)) {
        const std::string_view value = trim(line.substr(prefix.size()));
        // The first such line decides, even when it is empty.
        *field = std::string(value);
      }
    }
    line_start = line_end + 1;
  }
  if (result.uid && result.uid->empty()) result.uid.reset();
  if (result.method && result.method->empty()) result.method.reset();
  return result;
}

}  // namespace veltrin::google::text
