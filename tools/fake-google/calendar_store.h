// One user's Google Calendar state: the calendar list and each calendar's events, with recurring
// events expanded into instances on demand, a change counter per calendar behind the sync tokens,
// and instance exceptions (a patched or cancelled occurrence of a series).
//
// Threading rule: not thread-safe; FakeGoogle guards it with its one state mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace veltrin::fake_google {

struct StoredEvent {
  nlohmann::json resource;                           // as Google shows the event (a series keeps its recurrence)
  std::uint64_t change = 0;                          // the calendar's change counter at its last change
  std::map<std::string, nlohmann::json> exceptions;  // instance id -> changed or cancelled instance
};

struct CalendarData {
  nlohmann::json entry;  // the calendarList entry
  std::map<std::string, StoredEvent> events;
  std::uint64_t change = 0;
  std::uint64_t oldest_valid_change = 0;  // sync tokens older than this are expired
};

class CalendarStore {
 public:
  explicit CalendarStore(std::string owner_email);

  const std::string& owner() const { return owner_; }
  const std::vector<std::string>& order() const { return order_; }
  // "primary" names the owner's calendar.
  CalendarData* find(const std::string& calendar_id);
  CalendarData& add_calendar(const std::string& id, const std::string& summary, const std::string& access_role,
                             const std::string& color, bool primary);

  // Inserts an event; fills id, iCalUID, timestamps, organizer and the rest Google adds. With
  // `create_conference`, a conferenceData.createRequest becomes a Meet conference.
  Result<nlohmann::json> insert(const std::string& calendar_id, nlohmann::json event, std::int64_t now_ms,
                                bool create_conference);
  // Google's patch semantics: the given top-level fields replace the stored ones. Works on series,
  // single events and single instances of a series. Errors carry the HTTP status in front ("404").
  Result<nlohmann::json> patch(const std::string& calendar_id, const std::string& event_id, const nlohmann::json& patch,
                               std::int64_t now_ms);
  Result<void> cancel(const std::string& calendar_id, const std::string& event_id, std::int64_t now_ms);
  // The event or instance as GET answers it; nullopt when unknown.
  std::optional<nlohmann::json> get(const std::string& calendar_id, const std::string& event_id);

  // Instances of a series overlapping [from, to), exceptions applied; cancelled ones included.
  std::vector<nlohmann::json> instances(const StoredEvent& series, std::int64_t from_ms, std::int64_t to_ms) const;

  void expire_sync_tokens();

 private:
  std::string new_event_id();
  void touch(CalendarData& calendar, StoredEvent& event, std::int64_t now_ms);

  std::string owner_;
  std::vector<std::string> order_;
  std::map<std::string, CalendarData> calendars_;
  std::uint64_t next_event_number_ = 1;
};

// RFC 3339 date-times and all-day dates.
bool parse_rfc3339(const std::string& text, std::int64_t& ms);
std::string format_rfc3339(std::int64_t ms);
std::string format_date(std::int64_t ms);
// The start (or end) of an event's {date | dateTime} object in ms; false when unreadable.
bool event_time(const nlohmann::json& time, std::int64_t& ms);

}  // namespace veltrin::fake_google
