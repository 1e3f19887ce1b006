// Calendar v3 against the fake: listing with expansion and paging, sync tokens and their expiry,
// inserting with a conference, answering an invitation, deleting, and series instances.
#include <gtest/gtest.h>

#include <set>

#include "tools/fake-google/calendar_store.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::call;
// Milliseconds per day (24 × 60 × 60 × 1000); each event time below is `now` plus or minus whole
// days.
constexpr std::int64_t day = 86400000;
// All tests freeze the fake's clock here, so event times, listing windows and timestamps are fixed
// offsets and never depend on the real clock.
constexpr std::int64_t now = 1796000000000;
const std::string events = "/calendar/v3/calendars/primary/events";

// Each test gets a fresh FakeGoogle with its clock frozen and one access token, so no state
// carries over between tests.
class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Freezing comes before any event exists, so creation timestamps and the listing windows are
    // measured from the same instant.
    fake.clock().freeze_at(now);
    token = fake.grant_access_token();
  }
  // Builds a timed event body whose end is start + minutes × 60000; with the 15 used for the
  // standup, the end is 900000 ms after the start.
  nlohmann::json timed(const std::string& summary, std::int64_t start, std::int64_t minutes = 60) {
    return {{"summary", summary},
            {"start", {{"dateTime", format_rfc3339(start)}}},
            {"end", {{"dateTime", format_rfc3339(start + minutes * 60000)}}}};
  }
  // Every item of a listing, following pages; returns the last page's sync token.
  std::string list_all(const std::string& query, std::vector<nlohmann::json>& items, int* pages = nullptr) {
    // An empty page token on the first pass means no pageToken parameter is sent; each later
    // request carries the previous page's token.
    std::string page_token;
    std::string sync;
    int count = 0;
    do {
      auto page =
          call(fake, "GET", events + "?" + query + (page_token.empty() ? "" : "&pageToken=" + page_token), token);
      EXPECT_EQ(page.status, 200) << page.response.body;
      for (const auto& item : page.json["items"]) items.push_back(item);
      page_token = page.json.value("nextPageToken", "");
      // Exactly one of nextPageToken and nextSyncToken may appear on each page: a page that points
      // to another page has no sync token, and the last page has one.
      EXPECT_NE(page_token.empty(), !page.json.contains("nextSyncToken")) << "sync token only on the last page";
      // Overwritten on every page, so the caller gets only the last page's token, or an empty
      // string if that page lacked one.
      sync = page.json.value("nextSyncToken", "");
      ++count;
    } while (!page_token.empty());
    if (pages) *pages = count;
    return sync;
  }

  FakeGoogle fake;
  std::string token;
};

TEST_F(CalendarTest, ListsSingleEventsInPagesThenSyncsIncrementally) {
  for (int i = 0; i < 5; ++i) fake.put_event("primary", timed("Meeting " + std::to_string(i), now + i * day));
  // Ten daily 15-minute instances from 7 days back run to 2 days ahead, all inside the listing
  // window.
  auto series = timed("Standup", now - 7 * day, 15);
  series["recurrence"] = {"RRULE:FREQ=DAILY;COUNT=10"};
  std::string series_id = fake.put_event("primary", series);
  // 500 days back is before timeMin (365 days back), so this event must not be listed.
  fake.put_event("primary", timed("Long ago", now - 500 * day));

  std::vector<nlohmann::json> items;
  int pages = 0;
  // With maxResults=4, the 15 expected items come back on 4 pages (4 + 4 + 4 + 3).
  std::string window = "singleEvents=true&maxResults=4&timeMin=" + format_rfc3339(now - 365 * day) +
                       "&timeMax=" + format_rfc3339(now + 180 * day);
  std::string sync = list_all(window, items, &pages);
  EXPECT_EQ(items.size(), 15u) << "5 single events and 10 instances; the old one is outside the window";
  EXPECT_EQ(pages, 4);
  std::set<std::string> ids;
  for (const auto& item : items) ids.insert(item["id"]);
  // A set as large as the item list shows that no item repeats across page boundaries.
  EXPECT_EQ(ids.size(), items.size());
  EXPECT_TRUE(ids.count(items[0]["id"]));
  int instances = 0;
  // Counts instances by recurringEventId, which must equal the series id that put_event returned.
  for (const auto& item : items) instances += item.value("recurringEventId", "") == series_id;
  EXPECT_EQ(instances, 10);

  // Changes from elsewhere show up in the next incremental listing, cancellations included.
  fake.put_event("primary", timed("New one", now + 2 * day));
  std::string meeting;
  for (const auto& item : items) {
    if (item["summary"] == "Meeting 0") meeting = item["id"];
  }
  fake.cancel_event("primary", meeting);
  std::vector<nlohmann::json> changes;
  // The incremental listing must hold exactly the two changes made since the full listing: the new
  // event (confirmed) and Meeting 0 (cancelled).
  std::string next_sync = list_all("singleEvents=true&syncToken=" + sync, changes);
  ASSERT_EQ(changes.size(), 2u);
  std::set<std::string> statuses;
  for (const auto& change : changes) statuses.insert(change["status"]);
  EXPECT_EQ(statuses, (std::set<std::string>{"confirmed", "cancelled"}));
  std::vector<nlohmann::json> nothing;
  // A second sync right away, with no changes in between, must return no items.
  list_all("singleEvents=true&syncToken=" + next_sync, nothing);
  EXPECT_TRUE(nothing.empty());

  // A sync token combined with timeMin is rejected with 400.
  EXPECT_EQ(call(fake, "GET", events + "?syncToken=" + next_sync + "&timeMin=" + format_rfc3339(now), token).status,
            400);
  // After expiry the old token gets 410 fullSyncRequired. A new full listing then yields a token
  // that works again.
  fake.expire_history_and_sync_tokens();
  auto gone = call(fake, "GET", events + "?singleEvents=true&syncToken=" + next_sync, token);
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.json["error"]["errors"][0]["reason"], "fullSyncRequired");
  std::vector<nlohmann::json> again;
  std::string fresh = list_all(window, again);
  EXPECT_EQ(call(fake, "GET", events + "?singleEvents=true&syncToken=" + fresh, token).status, 200)
      << "a token from a full listing after the expiry works";
}

TEST_F(CalendarTest, InsertPatchAndDeleteLikeTheClientDoes) {
  auto body = timed("Design review", now + day);
  body["attendees"] = {{{"email", "maya@northwind.example"}}};
  // This createRequest only becomes a Meet conference because of conferenceDataVersion=1. The same
  // body sent without it comes back with no conferenceData.
  body["conferenceData"] = {{"createRequest", {{"requestId", "veltrin-1-abc123"}}}};
  auto created = call(fake, "POST", events + "?sendUpdates=all&conferenceDataVersion=1", token, body.dump());
  ASSERT_EQ(created.status, 200) << created.response.body;
  std::string id = created.json["id"];
  EXPECT_EQ(created.json["status"], "confirmed");
  // Insert fills the organizer with the fake's owner account and gives each attendee needsAction.
  EXPECT_EQ(created.json["organizer"]["email"], "alex.rivera@example.com");
  EXPECT_EQ(created.json["attendees"][0]["responseStatus"], "needsAction");
  EXPECT_EQ(created.json["conferenceData"]["createRequest"]["status"]["statusCode"], "success");
  EXPECT_EQ(created.json["hangoutLink"].get<std::string>().rfind("https://meet.google.com/", 0), 0u);
  auto without_version = call(fake, "POST", events, token, body.dump());
  EXPECT_FALSE(without_version.json.contains("conferenceData"));
  // A body with only a summary, with no start or end, is rejected with 400.
  EXPECT_EQ(call(fake, "POST", events, token, nlohmann::json{{"summary", "x"}}.dump()).status, 400);

  // Answering an invitation: the organizer is someone else and we are an attendee.
  auto invitation = timed("Offsite", now + 3 * day);
  // An invitation organized by another account, with the owner as the second attendee, so the
  // owner can only answer it.
  invitation["organizer"] = {{"email", "maya@northwind.example"}};
  invitation["attendees"] = {{{"email", "maya@northwind.example"}, {"responseStatus", "accepted"}},
                             {{"email", "alex.rivera@example.com"}}};
  std::string invited = fake.put_event("primary", invitation);
  auto mine = call(fake, "GET", events + "/" + invited, token).json;
  // Changes the owner's own entry on a fetched copy and patches the whole attendees array, because
  // patch replaces top-level fields as a whole.
  mine["attendees"][1]["responseStatus"] = "accepted";
  auto answered = call(fake, "PATCH", events + "/" + invited + "?sendUpdates=all", token,
                       nlohmann::json{{"attendees", mine["attendees"]}}.dump());
  ASSERT_EQ(answered.status, 200);
  EXPECT_EQ(answered.json["attendees"][1]["responseStatus"], "accepted");
  // The fake marks the owner's attendee entry with self: true.
  EXPECT_EQ(answered.json["attendees"][1]["self"], true);

  EXPECT_EQ(call(fake, "DELETE", events + "/" + id + "?sendUpdates=all", token).status, 204);
  // A second delete of the same event gets 410, not 404. The event stays readable through GET with
  // status cancelled.
  EXPECT_EQ(call(fake, "DELETE", events + "/" + id, token).status, 410);
  EXPECT_EQ(call(fake, "GET", events + "/" + id, token).json["status"], "cancelled");
  EXPECT_EQ(call(fake, "DELETE", events + "/nosuchevent", token).status, 404);
  // A calendar id the store does not know gets 404.
  EXPECT_EQ(call(fake, "GET", "/calendar/v3/calendars/nobody@example.com/events", token).status, 404);
}

TEST_F(CalendarTest, SeriesInstancesExceptionsAndBirthdays) {
  auto weekly = timed("Review", now, 30);
  // Four weekly instances, so the second one starts exactly 7 days after `now`.
  weekly["recurrence"] = {"RRULE:FREQ=WEEKLY;COUNT=4"};
  std::string series = fake.put_event("primary", weekly);
  auto instances = call(fake, "GET", events + "/" + series + "/instances", token).json["items"];
  ASSERT_EQ(instances.size(), 4u);
  std::string second = instances[1]["id"];
  EXPECT_EQ(instances[1]["recurringEventId"], series);
  std::int64_t start = 0;
  ASSERT_TRUE(event_time(instances[1]["start"], start));
  EXPECT_EQ(start, now + 7 * day);

  // Deleting an instance id cancels only that occurrence. The instances listing then omits it,
  // leaving 3 of 4.
  EXPECT_EQ(call(fake, "DELETE", events + "/" + second, token).status, 204);
  auto after = call(fake, "GET", events + "/" + series + "/instances", token).json["items"];
  EXPECT_EQ(after.size(), 3u) << "a cancelled occurrence drops out of the series";
  // Patching one instance changes only it; the next instance still shows the series summary.
  auto moved = call(fake, "PATCH", events + "/" + instances[2]["id"].get<std::string>(), token,
                    nlohmann::json{{"summary", "Review (moved)"}}.dump());
  EXPECT_EQ(moved.json["summary"], "Review (moved)");
  EXPECT_EQ(call(fake, "GET", events + "/" + instances[3]["id"].get<std::string>(), token).json["summary"], "Review");

  // A second fake with generated data: its calendar list has the primary calendar first, and its
  // events include birthday entries beside ordinary ones.
  FakeGoogleOptions options;
  options.messages = 50;
  FakeGoogle generated(options);
  std::string generated_token = generated.grant_access_token();
  auto list = call(generated, "GET", "/calendar/v3/users/me/calendarList", generated_token).json;
  EXPECT_GE(list["items"].size(), 2u);
  EXPECT_EQ(list["items"][0]["primary"], true);
  auto all = call(generated, "GET", events + "?singleEvents=true&maxResults=2500", generated_token).json;
  std::set<std::string> types;
  // Events without eventType count as "default".
  for (const auto& item : all["items"]) types.insert(item.value("eventType", "default"));
  EXPECT_TRUE(types.count("birthday"));
  EXPECT_TRUE(types.count("default"));
}

}  // namespace
}  // namespace veltrin::fake_google
