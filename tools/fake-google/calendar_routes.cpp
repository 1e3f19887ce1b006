// Calendar v3: the calendar list and events (list with sync tokens, get, insert, patch, delete,
// instances), answered from the user's CalendarStore.
#include <algorithm>

#include "tools/fake-google/calendar_store.h"
#include "tools/fake-google/fake_state.h"
#include "tools/fake-google/google_error.h"
#include "tools/fake-google/mime_resource.h"

namespace veltrin::fake_google {

namespace {

constexpr std::int64_t day_ms = 86400000LL;

// A sync token is base64url of s:<change>:<calendar id>, tying the change counter to one calendar.
// For example, change 7 on calendar c encodes s:7:c.
std::string sync_token(const std::string& calendar_id, std::uint64_t change) {
  return base64url_encode("s:" + std::to_string(change) + ":" + calendar_id);
}

// Rejects tokens that do not decode, that lack the s: prefix or that name another calendar. The id
// is everything after the first colon past the prefix, so an id containing colons is still
// compared whole. A non-numeric change makes stoull throw, and that is reported as invalid.
bool read_sync_token(const std::string& token, const std::string& calendar_id, std::uint64_t& change) {
  std::string text;
  if (!base64url_decode(token, text) || text.rfind("s:", 0) != 0) return false;
  std::size_t colon = text.find(':', 2);
  if (colon == std::string::npos || text.substr(colon + 1) != calendar_id) return false;
  try {
    change = std::stoull(text.substr(2, colon - 2));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A page token carries the offset into the sorted list and the change snapshot taken on the first
// page. Later pages therefore report the same etag and end with the same sync token.
std::string page_token(std::size_t offset, std::uint64_t change) {
  return base64url_encode("o:" + std::to_string(offset) + ":" + std::to_string(change));
}

// Expects o:<offset>:<change> and needs both numbers to parse.
bool read_page_token(const std::string& token, std::size_t& offset, std::uint64_t& change) {
  std::string text;
  if (!base64url_decode(token, text) || text.rfind("o:", 0) != 0) return false;
  return std::sscanf(text.c_str(), "o:%zu:%lu", &offset, &change) == 2;
}

// Store errors put the HTTP status in their first three characters and the message after a space.
// "409 The requested identifier already exists." becomes 409 duplicate with that message. A bare
// "404" becomes not found, "400 ..." becomes invalid, and any other code becomes 400 badRequest.
HttpResponse calendar_error(const Error& error) {
  const std::string& text = error.message();
  int code = std::atoi(text.substr(0, 3).c_str());
  if (code == 404) return not_found();
  if (code == 410) return error_response({410, "Resource has been deleted", "deleted"});
  std::string message = text.size() > 4 ? text.substr(4) : "Bad Request";
  if (code == 409) return error_response({409, message, "duplicate"});
  return error_response({400, message, code == 400 ? "invalid" : "badRequest"});
}

bool read_json(const HttpRequest& request, nlohmann::json& body) {
  // An empty body parses as an empty object. Parsing runs without exceptions, so malformed JSON is
  // discarded, and non-objects such as arrays are rejected too.
  body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
  return !body.is_discarded() && body.is_object();
}

// A missing or unparsable start counts as 0, the epoch, which sorts such events first.
std::int64_t start_of(const nlohmann::json& event) {
  std::int64_t ms = 0;
  if (event.contains("start")) event_time(event["start"], ms);
  return ms;
}

std::int64_t end_of(const nlohmann::json& event) {
  std::int64_t ms = 0;
  if (event.contains("end")) event_time(event["end"], ms);
  return ms;
}

HttpResponse list_events(FakeGoogle::State& state, CalendarStore& store, CalendarData& calendar,
                         const HttpRequest& request) {
  const std::string calendar_id = calendar.entry["id"].get<std::string>();
  // These flags are on only for the exact string true.
  bool single_events = request.param("singleEvents").value_or("false") == "true";
  bool show_deleted = request.param("showDeleted").value_or("false") == "true";
  // Defaults to 250 per page. maxResults below 1 is rejected, including non-numeric text, which
  // atoi turns into 0, and values above 2500 are capped.
  int page_size = 250;
  if (auto text = request.param("maxResults")) {
    page_size = std::atoi(text->c_str());
    if (page_size < 1) return bad_request("Invalid value for maxResults", "invalid");
    page_size = std::min(page_size, 2500);
  }
  std::int64_t now = state.clock->now_ms();
  std::optional<std::uint64_t> since;
  // An empty syncToken counts as absent. A sync token restricts the results to events changed
  // after it and cannot be combined with time, order or text filters.
  if (auto token = request.param("syncToken"); token && !token->empty()) {
    if (request.param("timeMin") || request.param("timeMax") || request.param("orderBy") || request.param("q") ||
        request.param("updatedMin")) {
      return bad_request("Sync token cannot be used with other filtering parameters.", "invalid");
    }
    std::uint64_t change = 0;
    if (!read_sync_token(*token, calendar_id, change)) return bad_request("Invalid sync token value.", "invalid");
    // A token older than the last expire_sync_tokens call gets 410 fullSyncRequired, forcing a
    // full listing.
    if (change < calendar.oldest_valid_change) {
      return error_response({410, "Sync token is no longer valid, a full sync is required.", "fullSyncRequired"});
    }
    since = change;
  }
  std::int64_t time_min = INT64_MIN, time_max = INT64_MAX;
  if (auto text = request.param("timeMin"); text && !parse_rfc3339(*text, time_min)) {
    return bad_request("Bad Request", "badRequest");
  }
  if (auto text = request.param("timeMax"); text && !parse_rfc3339(*text, time_max)) {
    return bad_request("Bad Request", "badRequest");
  }
  if (request.param("orderBy").value_or("") == "startTime" && !single_events) {
    return bad_request("The requested ordering is not available for the particular query.", "badRequest");
  }
  // The snapshot defaults to the calendar's current change counter, and a page token replaces it.
  // Every page of one listing thus shares the etag and the final sync token, while the items
  // themselves are rebuilt from the live events each time.
  std::uint64_t snapshot = calendar.change;
  std::size_t offset = 0;
  if (auto token = request.param("pageToken"); token && !token->empty()) {
    if (!read_page_token(*token, offset, snapshot)) return bad_request("Invalid page token.", "invalid");
  }
  // Series are expanded over a bounded window when the caller gives none.
  std::int64_t expand_from = time_min == INT64_MIN ? now - 366 * day_ms : time_min;
  // With neither bound given, series expand from 366 days before now to 400 days after it. With
  // now at day 1000, that covers days 634 to 1400.
  std::int64_t expand_to = time_max == INT64_MAX ? now + 400 * day_ms : time_max;
  std::vector<nlohmann::json> items;
  for (const auto& [id, event] : calendar.events) {
    // In an incremental listing, only events whose change number is above the token's pass.
    if (since && event.change <= *since) continue;
    const nlohmann::json& resource = event.resource;
    bool cancelled = resource.value("status", std::string()) == "cancelled";
    // Cancelled events are returned in incremental listings and with showDeleted; otherwise they
    // are dropped.
    bool include_cancelled = since.has_value() || show_deleted;
    // With singleEvents, a series is replaced by its instances inside the expansion window. A
    // cancelled series marks every instance cancelled. Instance exceptions live on the series, so
    // an edit to one occurrence makes the whole series pass the since filter.
    if (single_events && resource.contains("recurrence")) {
      for (auto& instance : store.instances(event, expand_from, expand_to)) {
        bool instance_cancelled = cancelled || instance.value("status", std::string()) == "cancelled";
        if (instance_cancelled && !include_cancelled) continue;
        if (cancelled) instance["status"] = "cancelled";
        items.push_back(std::move(instance));
      }
      continue;
    }
    if (cancelled && !include_cancelled) continue;
    // A non-recurring event is kept only if it overlaps [timeMin, timeMax). A sync token skips
    // this time filter, and unexpanded series are kept whatever their times.
    if (!since && !resource.contains("recurrence") &&
        (end_of(resource) <= time_min || start_of(resource) >= time_max)) {
      continue;
    }
    items.push_back(resource);
  }
  // Stable order by start time with ties broken by id. While the events are unchanged, each offset
  // in a page token points at the same item.
  std::stable_sort(items.begin(), items.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    std::int64_t start_a = start_of(a), start_b = start_of(b);
    if (start_a != start_b) return start_a < start_b;
    return a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  nlohmann::json page = nlohmann::json::array();
  // Copies at most page_size items from the token's offset onward. An offset past the end gives an
  // empty page.
  for (std::size_t i = offset; i < items.size() && static_cast<int>(page.size()) < page_size; ++i) {
    page.push_back(items[i]);
  }
  nlohmann::json answer = {{"kind", "calendar#events"},
                           {"etag", "\"" + std::to_string(snapshot) + "\""},
                           {"summary", calendar.entry["summary"]},
                           {"updated", format_rfc3339(now)},
                           {"timeZone", calendar.entry["timeZone"]},
                           {"accessRole", calendar.entry["accessRole"]},
                           {"defaultReminders", nlohmann::json::array()},
                           {"items", page}};
  // Only the last page carries nextSyncToken. With 600 items and 250 per page, the offsets are 0,
  // 250 and 500, and the third page's 100 items reach 600, which ends the list.
  if (offset + page.size() < items.size()) {
    answer["nextPageToken"] = page_token(offset + page.size(), snapshot);
  } else {
    answer["nextSyncToken"] = sync_token(calendar_id, snapshot);
  }
  return HttpResponse::json(200, answer);
}

// The path is users/me/calendarList with an optional fourth segment naming one calendar, where
// primary resolves through find. The list follows the store's insertion order.
HttpResponse calendar_list(CalendarStore& store, const std::vector<std::string>& path) {
  if (path.size() == 3) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& id : store.order()) items.push_back(store.find(id)->entry);
    return HttpResponse::json(200, {{"kind", "calendar#calendarList"},
                                    {"etag", "\"calendar-list\""},
                                    {"nextSyncToken", "calendar-list"},
                                    {"items", items}});
  }
  CalendarData* calendar = store.find(path[3]);
  if (calendar == nullptr) return not_found();
  return HttpResponse::json(200, calendar->entry);
}

}  // namespace

HttpResponse handle_calendar(FakeGoogle::State& state, UserState& user, const std::string& rest,
                             const HttpRequest& request) {
  CalendarStore& store = *user.calendar;
  std::vector<std::string> path = split_path(rest);
  const std::string& method = request.method;
  std::int64_t now = state.clock->now_ms();
  // The calendar-list routes accept only GET on three or four segments. Anything else falls
  // through to the events routes and ends in not found.
  if (path.size() >= 3 && path[0] == "users" && path[1] == "me" && path[2] == "calendarList" && path.size() <= 4 &&
      method == "GET") {
    return calendar_list(store, path);
  }
  // The remaining routes are calendars/<id>/events, optionally followed by /<eventId> and then
  // /instances.
  if (path.size() < 3 || path[0] != "calendars" || path[2] != "events") return not_found();
  CalendarData* calendar = store.find(path[1]);
  if (calendar == nullptr) return not_found();
  // Keeps the id exactly as given in the path, possibly primary; each store call maps it again.
  const std::string& calendar_id = path[1];
  if (path.size() == 3 && method == "GET") return list_events(state, store, *calendar, request);
  if (path.size() == 3 && method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return bad_request("Parse Error", "parseError");
    // A conference is created only with conferenceDataVersion=1.
    bool conference = request.param("conferenceDataVersion").value_or("0") == "1";
    auto inserted = store.insert(calendar_id, body, now, conference);
    if (!inserted.ok()) return calendar_error(inserted.error());
    // Each successful write appends calendar/event plus the sendUpdates value, false by default,
    // to sent_invitations.
    state.sent_invitations.push_back(calendar_id + "/" + inserted.value()["id"].get<std::string>() + ": " +
                                     request.param("sendUpdates").value_or("false"));
    return HttpResponse::json(200, inserted.value());
  }
  if (path.size() < 4) return not_found();
  const std::string& event_id = path[3];
  if (path.size() == 5 && path[4] == "instances" && method == "GET") {
    auto found = calendar->events.find(event_id);
    if (found == calendar->events.end()) return not_found();
    // The default window is unbounded in the past and ends 730 days after now. An unparsable
    // timeMin or timeMax leaves its default, because parse_rfc3339 writes only on success.
    std::int64_t from = INT64_MIN, to = now + 730 * day_ms;
    if (auto text = request.param("timeMin")) parse_rfc3339(*text, from);
    if (auto text = request.param("timeMax")) parse_rfc3339(*text, to);
    nlohmann::json items = nlohmann::json::array();
    for (auto& instance : store.instances(found->second, from, to)) {
      // Cancelled instances, including cancelled exceptions, are always left out here.
      if (instance.value("status", std::string()) != "cancelled") items.push_back(instance);
    }
    return HttpResponse::json(200, {{"kind", "calendar#events"}, {"items", items}});
  }
  if (path.size() != 4) return not_found();
  if (method == "GET") {
    // get also resolves instance ids of the form <series>_<time>.
    auto event = store.get(calendar_id, event_id);
    if (!event) return not_found();
    return HttpResponse::json(200, *event);
  }
  // PUT is handled like PATCH: the given top-level fields replace the stored ones and all others
  // stay.
  if (method == "PATCH" || method == "PUT") {
    nlohmann::json body;
    if (!read_json(request, body)) return bad_request("Parse Error", "parseError");
    auto patched = store.patch(calendar_id, event_id, body, now);
    if (!patched.ok()) return calendar_error(patched.error());
    state.sent_invitations.push_back(calendar_id + "/" + event_id + ": " +
                                     request.param("sendUpdates").value_or("false"));
    return HttpResponse::json(200, patched.value());
  }
  if (method == "DELETE") {
    // Delete is a cancel. The event stays stored with status cancelled and the answer is 204 with
    // an empty body; deleting it again gives 410.
    auto cancelled = store.cancel(calendar_id, event_id, now);
    if (!cancelled.ok()) return calendar_error(cancelled.error());
    state.sent_invitations.push_back(calendar_id + "/" + event_id + ": " +
                                     request.param("sendUpdates").value_or("false"));
    return HttpResponse::text(204, "application/json; charset=UTF-8", "");
  }
  return not_found();
}

// Returns the scope names for the route: list scopes or general calendar scopes for calendar-list
// paths, read-only or event scopes for event reads, and only write scopes for other methods.
std::vector<std::string> calendar_scopes_for(const std::string& rest, const std::string& method) {
  if (rest.rfind("users/me/calendarList", 0) == 0) {
    return {"calendar.calendarlist.readonly", "calendar.calendarlist", "calendar.readonly", "calendar"};
  }
  if (method == "GET") {
    return {"calendar.events", "calendar.events.readonly", "calendar.readonly", "calendar"};
  }
  return {"calendar.events", "calendar"};
}

}  // namespace veltrin::fake_google
