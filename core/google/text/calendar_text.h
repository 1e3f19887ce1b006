// The two facts the mail view needs from an invitation's iCalendar text: which event it is about
// and what the sender asks (request, reply, cancel).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::google::text {

struct CalendarText {
  std::optional<std::string> uid;
  std::optional<std::string> method;
  bool operator==(const CalendarText&) const = default;
};

// Unfolds continuation lines (a line break followed by a space or tab), then takes the trimmed
// rest of the first line beginning "UID:" and of the first beginning "METHOD:"; empty counts as
// absent.
CalendarText parse_calendar_text(std::string_view text);

}  // namespace veltrin::google::text
