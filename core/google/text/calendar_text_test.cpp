#include "core/google/text/calendar_text.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {

void PrintTo(const CalendarText& calendar, std::ostream* out) {
  *out << "{uid=" << calendar.uid.value_or("(none)") << " method=" << calendar.method.value_or("(none)") << "}";
}

namespace {

TEST(ParseCalendarText, UnfoldsAndReadsUidAndMethod) {
  struct Case {
    std::string_view name;
    std::string_view text;
    CalendarText expected;
  };
  const Case cases[] = {
      {"invitation",
       "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:abc123@google.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       {"abc123@google.com", "REQUEST"}},
      {"folded uid", "METHOD:CANCEL\nUID:part-one\n  -part-two\n\tthree\n", {"part-one -part-twothree", "CANCEL"}},
      {"first line wins", "UID:first\nUID:second\n", {"first", std::nullopt}},
      {"empty values are absent", "UID:   \r\nMETHOD:\r\nUID:later\r\n", {std::nullopt, std::nullopt}},
      {"trimmed", "UID:  spaced  \rMETHOD: REPLY ", {"spaced", "REPLY"}},
      {"not at line start", "X-UID:nope\nDESCRIPTION:METHOD:nope\n", {std::nullopt, std::nullopt}},
      {"empty text", "", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_calendar_text(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace veltrin::google::text
