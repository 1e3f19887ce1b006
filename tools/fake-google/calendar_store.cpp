/*
 * Keeps each user's calendars and their events in memory for the calendar routes. Each calendar
 * has a change counter; every insert, patch or cancel advances it through touch and stamps the
 * event, and sync tokens are compared against these numbers. expire_sync_tokens moves the oldest
 * valid change forward. A recurring event is stored once and expanded only by instances, using a
 * small RRULE reader, and an edit to one occurrence is kept as an exception on the series under
 * that instance's id. The RFC 3339 parsing and formatting used by the routes lives here too.
 */
#include "tools/fake-google/calendar_store.h"

#include "tools/fake-google/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace veltrin::fake_google {

namespace {

constexpr std::int64_t day_ms = 86400000LL;
// Caps the occurrences walked per series, even when a rule has no COUNT or UNTIL.
constexpr int instance_limit = 2000;

struct Rule {
  std::string frequency;  // DAILY, WEEKLY, MONTHLY, YEARLY
  int interval = 1;
  int count = 0;           // 0: unbounded
  std::int64_t until = 0;  // 0: unbounded
};

// Uses the first RRULE line that has a FREQ and ignores other parts such as BYDAY. An INTERVAL
// below 1 or non-numeric becomes 1, and a COUNT of 0 or non-numeric means no count limit. UNTIL
// reads only its first eight characters as year, month and day.
std::optional<Rule> read_rule(const nlohmann::json& resource) {
  if (!resource.contains("recurrence") || !resource["recurrence"].is_array()) return std::nullopt;
  for (const auto& line : resource["recurrence"]) {
    if (!line.is_string()) continue;
    std::string text = line.get<std::string>();
    if (text.rfind("RRULE:", 0) != 0) continue;
    Rule rule;
    std::size_t start = 6;
    while (start < text.size()) {
      std::size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(start, end - start);
      std::size_t equals = part.find('=');
      std::string name = part.substr(0, equals);
      std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
      if (name == "FREQ") rule.frequency = value;
      if (name == "INTERVAL") rule.interval = std::max(1, std::atoi(value.c_str()));
      if (name == "COUNT") rule.count = std::atoi(value.c_str());
      if (name == "UNTIL" && value.size() >= 8) {
        std::tm parts{};
        parts.tm_year = std::atoi(value.substr(0, 4).c_str()) - 1900;
        parts.tm_mon = std::atoi(value.substr(4, 2).c_str()) - 1;
        parts.tm_mday = std::atoi(value.substr(6, 2).c_str());
        // timegm gives midnight of that UTC day. Adding a day minus 1 ms makes the whole day
        // count, so an occurrence at 23:59:59.999 that day is still included.
        rule.until = static_cast<std::int64_t>(timegm(&parts)) * 1000 + day_ms - 1;
      }
      start = end + 1;
    }
    if (!rule.frequency.empty()) return rule;
  }
  return std::nullopt;
}

// Adds months through timegm normalisation, so month overflow rolls into the year, and the
// millisecond part is kept. A day the target month lacks rolls over: the 31st plus one month in a
// 30-day month lands on the following 1st.
std::int64_t add_months(std::int64_t ms, int months) {
  std::time_t seconds = ms / 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  parts.tm_mon += months;
  return static_cast<std::int64_t>(timegm(&parts)) * 1000 + ms % 1000;
}

// Builds the compact UTC stamp used in instance ids: YYYYMMDD for all-day series, otherwise
// YYYYMMDDTHHMMSSZ.
std::string compact_utc(std::int64_t ms, bool all_day) {
  std::time_t seconds = ms / 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  if (all_day) {
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
  } else {
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  }
  return text;
}

// Builds a start or end object shaped like the series' own. All-day series get a date; others get
// a UTC dateTime with the series' timeZone copied.
nlohmann::json time_object(std::int64_t ms, bool all_day, const nlohmann::json& like) {
  nlohmann::json time;
  if (all_day) {
    time["date"] = format_date(ms);
  } else {
    time["dateTime"] = format_rfc3339(ms);
    if (like.contains("timeZone")) time["timeZone"] = like["timeZone"];
  }
  return time;
}

}  // namespace

// Accepts YYYY-MM-DD alone, meaning midnight UTC, or a date-time with an optional fraction and a Z
// or ±HH:MM zone. The offset is subtracted to reach UTC, so 10:00+02:00 gives 08:00 UTC. Fraction
// digits past the third add nothing because scale reaches 0. ms is written only on success.
bool parse_rfc3339(const std::string& text, std::int64_t& ms) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return false;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  std::int64_t offset_seconds = 0;
  std::int64_t fraction_ms = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != 't') return false;
    if (std::sscanf(text.c_str() + 11, "%2d:%2d:%2d", &hour, &minute, &second) != 3) return false;
    std::size_t position = 19;
    if (position < text.size() && text[position] == '.') {
      std::size_t digits = position + 1;
      int scale = 100;
      while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        fraction_ms += (text[digits] - '0') * scale;
        scale /= 10;
        ++digits;
      }
      position = digits;
    }
    // A time with no zone designator is rejected.
    if (position >= text.size()) return false;
    char zone = text[position];
    if (zone == '+' || zone == '-') {
      int offset_hours = 0, offset_minutes = 0;
      if (std::sscanf(text.c_str() + position + 1, "%2d:%2d", &offset_hours, &offset_minutes) != 2) {
        return false;
      }
      offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (zone == '+' ? 1 : -1);
    } else if (zone != 'Z' && zone != 'z') {
      return false;
    }
  }
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  ms = (static_cast<std::int64_t>(timegm(&parts)) - offset_seconds) * 1000 + fraction_ms;
  return true;
}

// Always UTC, with three fraction digits and a Z.
std::string format_rfc3339(std::int64_t ms) {
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, ".%03dZ", static_cast<int>(ms % 1000));
  return format_utc(ms, "%Y-%m-%dT%H:%M:%S") + milliseconds;
}

std::string format_date(std::int64_t ms) {
  return format_utc(ms, "%Y-%m-%d");
}

// Prefers dateTime over date. Both go through parse_rfc3339, so a date means midnight UTC.
bool event_time(const nlohmann::json& time, std::int64_t& ms) {
  if (!time.is_object()) return false;
  if (time.contains("dateTime") && time["dateTime"].is_string()) {
    return parse_rfc3339(time["dateTime"].get<std::string>(), ms);
  }
  if (time.contains("date") && time["date"].is_string()) {
    return parse_rfc3339(time["date"].get<std::string>(), ms);
  }
  return false;
}

// Every store starts with the owner's primary calendar, whose id is the owner's email.
CalendarStore::CalendarStore(std::string owner_email) : owner_(std::move(owner_email)) {
  add_calendar(owner_, owner_, "owner", "#9fe1e7", true);
}

CalendarData* CalendarStore::find(const std::string& calendar_id) {
  // primary is an alias for the owner's calendar.
  auto found = calendars_.find(calendar_id == "primary" ? owner_ : calendar_id);
  return found == calendars_.end() ? nullptr : &found->second;
}

CalendarData& CalendarStore::add_calendar(const std::string& id, const std::string& summary,
                                          const std::string& access_role, const std::string& color, bool primary) {
  // operator[] means an existing id keeps its events, gets a freshly built entry and is appended
  // to order_ again.
  CalendarData& calendar = calendars_[id];
  calendar.entry = {{"kind", "calendar#calendarListEntry"},
                    {"etag", "\"" + std::to_string(1700000000000 + order_.size()) + "\""},
                    {"id", id},
                    {"summary", summary},
                    {"timeZone", "UTC"},
                    {"colorId", std::to_string(order_.size() + 1)},
                    {"backgroundColor", color},
                    {"foregroundColor", "#000000"},
                    {"selected", true},
                    {"accessRole", access_role},
                    {"defaultReminders", nlohmann::json::array()}};
  if (primary) calendar.entry["primary"] = true;
  order_.push_back(id);
  return calendar;
}

// Builds ids of 26 characters from the 32-symbol alphabet, computed only from the per-store
// counter. The same sequence of inserts therefore always yields the same ids.
std::string CalendarStore::new_event_id() {
  // Google's event ids use the base32hex alphabet in lower case.
  static const char* alphabet = "0123456789abcdefghijklmnopqrstuv";
  std::uint64_t value = 0x9e3779b97f4a7c15ULL * next_event_number_++;
  std::string id;
  for (int i = 0; i < 26; ++i) {
    id.push_back(alphabet[value % 32]);
    value = value / 32 + (i * 0x2545F4914F6CDD1DULL);
  }
  return id;
}

// Each write takes the calendar's next change number, and the etag and updated time follow from
// it. A sync token with change n then includes this event only when n is below its number.
void CalendarStore::touch(CalendarData& calendar, StoredEvent& event, std::int64_t now_ms) {
  event.change = ++calendar.change;
  event.resource["updated"] = format_rfc3339(now_ms);
  event.resource["etag"] = "\"" + std::to_string(3000000000000ULL + event.change) + "\"";
}

Result<nlohmann::json> CalendarStore::insert(const std::string& calendar_id, nlohmann::json event, std::int64_t now_ms,
                                             bool create_conference) {
  CalendarData* calendar = find(calendar_id);
  // Errors use the status-first text that calendar_error in the routes splits apart.
  if (calendar == nullptr) return Error("404");
  std::int64_t start = 0, end = 0;
  if (!event.contains("start") || !event_time(event["start"], start)) return Error("400 Missing start time.");
  if (!event.contains("end") || !event_time(event["end"], end)) return Error("400 Missing end time.");
  // Zero-length events, where end equals start, are allowed.
  if (end < start) return Error("400 The specified time range is empty.");
  std::string id = event.value("id", std::string());
  if (id.empty()) id = new_event_id();
  // A caller-supplied id may reuse the id of a cancelled event, which is then replaced wholesale.
  if (calendar->events.count(id) && calendar->events[id].resource.value("status", "") != "cancelled") {
    return Error("409 The requested identifier already exists.");
  }
  event["id"] = id;
  event["kind"] = "calendar#event";
  if (!event.contains("iCalUID")) event["iCalUID"] = id + "@google.com";
  if (!event.contains("status")) event["status"] = "confirmed";
  if (!event.contains("eventType")) event["eventType"] = "default";
  if (!event.contains("organizer")) event["organizer"] = {{"email", owner_}, {"self", true}};
  if (!event.contains("creator")) event["creator"] = {{"email", owner_}, {"self", true}};
  if (!event.contains("reminders")) event["reminders"] = {{"useDefault", true}};
  if (!event.contains("sequence")) event["sequence"] = 0;
  event["created"] = format_rfc3339(now_ms);
  event["htmlLink"] = "https://calendar.google.com/calendar/event?eid=" + id;
  if (event.contains("attendees") && event["attendees"].is_array()) {
    for (auto& attendee : event["attendees"]) {
      if (!attendee.contains("responseStatus")) attendee["responseStatus"] = "needsAction";
      if (attendee.value("email", std::string()) == owner_) attendee["self"] = true;
    }
  }
  if (event.contains("conferenceData")) {
    const auto& request = event["conferenceData"].value("createRequest", nlohmann::json());
    // With version 1 and a createRequest object, a Meet conference is built. With version 1 but no
    // createRequest, the conference data is kept as sent.
    if (create_conference && request.is_object()) {
      // The code joins id characters 0-2, 3-6 and 7-9, so an id starting abcdefghij gives
      // abc-defg-hij.
      std::string code = id.substr(0, 3) + "-" + id.substr(3, 4) + "-" + id.substr(7, 3);
      std::string uri = "https://meet.google.com/" + code;
      event["conferenceData"] = {
          {"createRequest",
           {{"requestId", request.value("requestId", std::string())},
            {"conferenceSolutionKey", {{"type", "hangoutsMeet"}}},
            {"status", {{"statusCode", "success"}}}}},
          {"entryPoints",
           nlohmann::json::array({{{"entryPointType", "video"}, {"uri", uri}, {"label", "meet.google.com/" + code}}})},
          {"conferenceSolution",
           {{"key", {{"type", "hangoutsMeet"}}},
            {"name", "Google Meet"},
            {"iconUri",
             "https://fonts.gstatic.com/s/i/productlogos/meet_2020q4/v6/web-512dp/"
             "logo_meet_2020q4_color_2x_web_512dp.png"}}},
          {"conferenceId", code}};
      event["hangoutLink"] = uri;
    } else if (!create_conference) {
      // Without conferenceDataVersion=1 Google ignores conference data on writes.
      event.erase("conferenceData");
    }
  }
  // Resetting the slot drops the exceptions and change number left by any cancelled event with
  // this id.
  StoredEvent& stored = calendar->events[id];
  stored = StoredEvent{};
  stored.resource = std::move(event);
  touch(*calendar, stored, now_ms);
  return stored.resource;
}

std::vector<nlohmann::json> CalendarStore::instances(const StoredEvent& series, std::int64_t from_ms,
                                                     std::int64_t to_ms) const {
  std::vector<nlohmann::json> result;
  auto rule = read_rule(series.resource);
  std::int64_t start = 0, end = 0;
  // Non-recurring events, rules with no FREQ and unreadable start or end times all yield no
  // instances.
  if (!rule || !event_time(series.resource["start"], start) || !event_time(series.resource["end"], end)) {
    return result;
  }
  bool all_day = series.resource["start"].contains("date");
  std::int64_t length = end - start;
  std::int64_t occurrence = start;
  for (int index = 0; index < instance_limit; ++index) {
    if (rule->count > 0 && index >= rule->count) break;
    if (rule->until > 0 && occurrence > rule->until) break;
    if (occurrence >= to_ms) break;
    // An occurrence is included when it ends after from_ms, so one overlapping the window's start
    // counts. The first occurrence starting at or after to_ms ends the walk, as do COUNT, UNTIL
    // and the instance cap.
    if (occurrence + length > from_ms) {
      std::string id = series.resource["id"].get<std::string>() + "_" + compact_utc(occurrence, all_day);
      // A stored exception replaces the generated instance, including a cancelled one; callers
      // decide whether to filter it.
      auto exception = series.exceptions.find(id);
      if (exception != series.exceptions.end()) {
        result.push_back(exception->second);
      } else {
        nlohmann::json instance = series.resource;
        instance.erase("recurrence");
        instance["id"] = id;
        instance["recurringEventId"] = series.resource["id"];
        instance["originalStartTime"] = time_object(occurrence, all_day, series.resource["start"]);
        instance["start"] = time_object(occurrence, all_day, series.resource["start"]);
        instance["end"] = time_object(occurrence + length, all_day, series.resource["end"]);
        result.push_back(std::move(instance));
      }
    }
    const std::string& frequency = rule->frequency;
    // DAILY and WEEKLY add fixed milliseconds. MONTHLY and YEARLY recompute from the series start
    // each time, so a month-end rollover does not build up across occurrences. An unknown
    // frequency stops after the first occurrence.
    if (frequency == "DAILY")
      occurrence += day_ms * rule->interval;
    else if (frequency == "WEEKLY")
      occurrence += 7 * day_ms * rule->interval;
    else if (frequency == "MONTHLY")
      occurrence = add_months(start, (index + 1) * rule->interval);
    else if (frequency == "YEARLY")
      occurrence = add_months(start, 12 * (index + 1) * rule->interval);
    else
      break;
  }
  return result;
}

// Falls back to instance ids. The part before the last underscore names the series, which is
// searched for a stored exception and then regenerated from the epoch onward to find a matching
// instance.
std::optional<nlohmann::json> CalendarStore::get(const std::string& calendar_id, const std::string& event_id) {
  CalendarData* calendar = find(calendar_id);
  if (calendar == nullptr) return std::nullopt;
  auto found = calendar->events.find(event_id);
  if (found != calendar->events.end()) return found->second.resource;
  std::size_t underscore = event_id.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  auto series = calendar->events.find(event_id.substr(0, underscore));
  if (series == calendar->events.end()) return std::nullopt;
  auto exception = series->second.exceptions.find(event_id);
  if (exception != series->second.exceptions.end()) return exception->second;
  for (auto& instance : instances(series->second, 0, INT64_MAX)) {
    if (instance["id"] == event_id) return instance;
  }
  return std::nullopt;
}

Result<nlohmann::json> CalendarStore::patch(const std::string& calendar_id, const std::string& event_id,
                                            const nlohmann::json& patch, std::int64_t now_ms) {
  CalendarData* calendar = find(calendar_id);
  if (calendar == nullptr) return Error("404");
  auto apply = [&](nlohmann::json& resource) {
    for (const auto& [key, value] : patch.items()) {
      // id, kind, etag and created cannot be overwritten; any other top-level field given replaces
      // the stored one whole.
      if (key == "id" || key == "kind" || key == "etag" || key == "created") continue;
      resource[key] = value;
    }
  };
  auto found = calendar->events.find(event_id);
  if (found != calendar->events.end()) {
    apply(found->second.resource);
    // Moving start or end bumps the sequence of a stored event; exceptions keep the sequence they
    // had.
    if (patch.contains("start") || patch.contains("end")) {
      found->second.resource["sequence"] = found->second.resource.value("sequence", 0) + 1;
    }
    touch(*calendar, found->second, now_ms);
    return found->second.resource;
  }
  // For an instance id, the patch is applied to its current form and saved as an exception on the
  // series. Touching the series advances its change number, so incremental listings return it
  // again.
  auto current = get(calendar_id, event_id);
  if (!current) return Error("404");
  // get succeeds here only for instances or exceptions, and both carry recurringEventId naming
  // their series.
  auto& series = calendar->events[current->value("recurringEventId", std::string())];
  apply(*current);
  series.exceptions[event_id] = *current;
  touch(*calendar, series, now_ms);
  // The exception takes the updated time that touch just gave the series.
  series.exceptions[event_id]["updated"] = series.resource["updated"];
  return series.exceptions[event_id];
}

Result<void> CalendarStore::cancel(const std::string& calendar_id, const std::string& event_id, std::int64_t now_ms) {
  auto current = get(calendar_id, event_id);
  if (!current) return Error("404");
  // Cancelling an already cancelled event gives 410. Otherwise it is a patch to status cancelled,
  // so a series instance becomes a cancelled exception.
  if (current->value("status", std::string()) == "cancelled") return Error("410");
  auto patched = patch(calendar_id, event_id, {{"status", "cancelled"}}, now_ms);
  if (!patched.ok()) return patched.error();
  return {};
}

// Invalidates every sync token issued so far, across all calendars.
void CalendarStore::expire_sync_tokens() {
  for (auto& [id, calendar] : calendars_) {
    // Moving the counter on first lets a token issued right after this stay valid.
    calendar.oldest_valid_change = ++calendar.change;
  }
}

}  // namespace veltrin::fake_google
