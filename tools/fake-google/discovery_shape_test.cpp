// Every kind of answer the fake gives is checked against Google's discovery documents: each field
// must be one the schema names, with the JSON type the schema gives it. The documents are read in
// place from the shared folder beside the clone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::call;

// Returns null when the file cannot be opened. Parsing with exceptions off turns malformed JSON
// into a discarded value, which is not an object, so the is_object asserts in SetUp catch both
// cases.
nlohmann::json load(const std::string& name) {
  std::ifstream input(std::string(VELTRIN_SHARED_DIR) + "/google-api/" + name);
  if (!input) return nullptr;
  return nlohmann::json::parse(input, nullptr, false);
}

// "gmail.users.messages.get" -> the method's response schema name.
std::string response_schema(const nlohmann::json& document, const std::string& method_id) {
  // Splits on dots, e.g. "gmail.users.messages.get" → gmail, users, messages, get. The `<=` bound
  // makes sure the segment after the last dot is pushed too.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= method_id.size()) {
    std::size_t end = method_id.find('.', start);
    if (end == std::string::npos) end = method_id.size();
    parts.push_back(method_id.substr(start, end - start));
    start = end + 1;
  }
  const nlohmann::json* node = &document;
  // Skips the API name (first part) and the method name (last part). For "calendar.events.list"
  // this walks only resources.events.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) node = &(*node)["resources"][parts[i]];
  const auto& method = (*node)["methods"][parts.back()];
  // Gives an empty name for a method without a response. expect_shape reports that, and
  // check_named then fails its schema lookup.
  return method.contains("response") ? method["response"]["$ref"].get<std::string>() : std::string();
}

// Walks a value and its schema side by side, collecting every mismatch as a path-prefixed message
// rather than stopping at the first.
class ShapeChecker {
 public:
  explicit ShapeChecker(const nlohmann::json& document) : document_(document) {}

  void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& where,
             std::vector<std::string>& problems) const {
    // A $ref is resolved against the document's top-level schemas and checked in place of this
    // node.
    if (schema.contains("$ref")) {
      check(document_["schemas"][schema["$ref"].get<std::string>()], value, where, problems);
      return;
    }
    // A schema without a type counts as "any" and matches none of the branches below, so any value
    // passes. The format is only quoted in the message and never validated.
    std::string type = schema.value("type", "any");
    std::string format = schema.value("format", "");
    auto wrong = [&](const std::string& expected) {
      problems.push_back(where + ": expected " + expected + ", got " + value.dump().substr(0, 60));
    };
    if (type == "string") {
      if (!value.is_string()) wrong("string" + (format.empty() ? "" : " (" + format + ")"));
    } else if (type == "integer") {
      if (!value.is_number_integer()) wrong("integer");
    } else if (type == "number") {
      if (!value.is_number()) wrong("number");
    } else if (type == "boolean") {
      if (!value.is_boolean()) wrong("boolean");
    } else if (type == "array") {
      // Returning here skips the element checks, since indexing a non-array would fail.
      if (!value.is_array()) return wrong("array");
      for (std::size_t i = 0; i < value.size(); ++i) {
        check(schema["items"], value[i], where + "[" + std::to_string(i) + "]", problems);
      }
    } else if (type == "object") {
      if (!value.is_object()) return wrong("object");
      // Each key must be a named property or be covered by additionalProperties, otherwise it is
      // reported. Fields the schema lists but the value lacks are not reported.
      for (const auto& [key, item] : value.items()) {
        if (schema.contains("properties") && schema["properties"].contains(key)) {
          check(schema["properties"][key], item, where + "." + key, problems);
        } else if (schema.contains("additionalProperties")) {
          check(schema["additionalProperties"], item, where + "." + key, problems);
        } else {
          problems.push_back(where + "." + key + ": not in the schema");
        }
      }
    }
  }

  // ASSERT inside a void helper returns only from this function, not from the test. Each collected
  // problem becomes its own non-fatal failure, labelled with the call.
  void check_named(const std::string& schema_name, const nlohmann::json& value, const std::string& label) const {
    ASSERT_TRUE(document_["schemas"].contains(schema_name)) << schema_name;
    ASSERT_TRUE(value.is_object()) << label << ": " << value.dump().substr(0, 200);
    std::vector<std::string> problems;
    check(document_["schemas"][schema_name], value, schema_name, problems);
    for (const auto& problem : problems) ADD_FAILURE() << label << ": " << problem;
  }

 private:
  // A reference to the document, which must outlive the checker; expect_shape uses a temporary
  // checker over a fixture member.
  const nlohmann::json& document_;
};

class DiscoveryShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path folder = std::filesystem::path(VELTRIN_SHARED_DIR) / "google-api";
    // Skips the whole test when the folder is absent. If the folder exists but a document is
    // missing or unreadable, the asserts below fail instead.
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no discovery documents at " << folder;
    gmail_document = load("gmail-v1.discovery.json");
    calendar_document = load("calendar-v3.discovery.json");
    ASSERT_TRUE(gmail_document.is_object()) << "discovery documents belong in " VELTRIN_SHARED_DIR "/google-api";
    ASSERT_TRUE(calendar_document.is_object());
    // 400 generated messages with a fixed seed, so the format loop below sees a wide range of
    // payload trees.
    FakeGoogleOptions options;
    options.messages = 400;
    options.seed = 11;
    fake = std::make_unique<FakeGoogle>(options);
    token = fake->grant_access_token();
  }
  // Calls the fake and checks the answer against the response schema of `method_id`.
  nlohmann::json expect_shape(const nlohmann::json& document, const std::string& method_id, const std::string& verb,
                              const std::string& target, const nlohmann::json& body = nullptr) {
    // A null body is sent as an empty string.
    auto answer = call(*fake, verb, target, token, body.is_null() ? "" : body.dump());
    // A wrong status is non-fatal, so an error answer is still shape-checked and its stray fields
    // show up as problems too.
    EXPECT_EQ(answer.status, 200) << method_id << " " << target << ": " << answer.response.body.substr(0, 300);
    std::string schema = response_schema(document, method_id);
    EXPECT_FALSE(schema.empty()) << method_id;
    ShapeChecker(document).check_named(schema, answer.json, method_id + " " + target);
    return answer.json;
  }

  nlohmann::json gmail_document;
  nlohmann::json calendar_document;
  std::unique_ptr<FakeGoogle> fake;
  std::string token;
};

TEST_F(DiscoveryShapeTest, GmailAnswersMatchTheirSchemas) {
  const std::string me = "/gmail/v1/users/me/";
  const auto& doc = gmail_document;
  // The profile's historyId arrives as a string; it is parsed so it can start the history walk
  // that covers every change made below.
  std::uint64_t start =
      std::stoull(expect_shape(doc, "gmail.users.getProfile", "GET", me + "profile")["historyId"].get<std::string>());
  expect_shape(doc, "gmail.users.labels.list", "GET", me + "labels");
  auto label = expect_shape(doc, "gmail.users.labels.create", "POST", me + "labels",
                            {{"name", "Shape"},
                             {"labelListVisibility", "labelShow"},
                             {"messageListVisibility", "show"},
                             {"color", {{"textColor", "#000000"}, {"backgroundColor", "#ffffff"}}}});
  expect_shape(doc, "gmail.users.labels.get", "GET", me + "labels/" + label["id"].get<std::string>());
  // Besides the user label just created, a system label must also match the Label schema.
  expect_shape(doc, "gmail.users.labels.get", "GET", me + "labels/INBOX");
  auto listed =
      expect_shape(doc, "gmail.users.messages.list", "GET", me + "messages?maxResults=500&includeSpamTrash=true");
  // A query that matches nothing checks the shape of an empty listing.
  expect_shape(doc, "gmail.users.messages.list", "GET", me + "messages?q=nothing-at-all-matches");
  // Every generated message in every format: the whole variety of payload trees.
  for (const auto& item : listed["messages"]) {
    std::string id = item["id"];
    for (const char* format : {"full", "metadata", "minimal", "raw"}) {
      auto message = expect_shape(doc, "gmail.users.messages.get", "GET", me + "messages/" + id + "?format=" + format);
      if (std::string(format) != "full") continue;
      // Walks the payload tree depth-first with an explicit stack, fetching every part whose body
      // carries an attachmentId.
      std::vector<nlohmann::json> parts = {message["payload"]};
      while (!parts.empty()) {
        auto part = parts.back();
        parts.pop_back();
        for (const auto& child : part.value("parts", nlohmann::json::array())) parts.push_back(child);
        if (part["body"].contains("attachmentId")) {
          expect_shape(doc, "gmail.users.messages.attachments.get", "GET",
                       me + "messages/" + id + "/attachments/" + part["body"]["attachmentId"].get<std::string>());
        }
      }
    }
  }
  // The first listed message takes the modify, trash and untrash calls that follow.
  std::string first = listed["messages"][0]["id"];
  std::string thread = listed["messages"][0]["threadId"];
  expect_shape(doc, "gmail.users.threads.get", "GET", me + "threads/" + thread);
  expect_shape(doc, "gmail.users.messages.modify", "POST", me + "messages/" + first + "/modify",
               {{"addLabelIds", {"STARRED", label["id"]}}, {"removeLabelIds", {"UNREAD"}}});
  expect_shape(doc, "gmail.users.messages.trash", "POST", me + "messages/" + first + "/trash");
  expect_shape(doc, "gmail.users.messages.untrash", "POST", me + "messages/" + first + "/untrash");
  // A minimal message with CRLF line endings, base64url-encoded as the raw field expects.
  std::string raw = base64url_encode("To: sam@example.org\r\nSubject: Shape\r\n\r\nbody\r\n");
  expect_shape(doc, "gmail.users.messages.send", "POST", me + "messages/send", {{"raw", raw}});
  auto draft = expect_shape(doc, "gmail.users.drafts.create", "POST", me + "drafts", {{"message", {{"raw", raw}}}});
  std::string draft_id = draft["id"];
  expect_shape(doc, "gmail.users.drafts.update", "PUT", me + "drafts/" + draft_id,
               {{"id", draft_id}, {"message", {{"raw", raw}}}});
  expect_shape(doc, "gmail.users.drafts.get", "GET", me + "drafts/" + draft_id);
  expect_shape(doc, "gmail.users.drafts.list", "GET", me + "drafts");
  expect_shape(doc, "gmail.users.drafts.send", "POST", me + "drafts/send", {{"id", draft_id}});
  // Creates a draft and deletes its message without a shape check, only so the history holds a
  // messagesDeleted record.
  auto doomed = call(*fake, "POST", me + "drafts", token, nlohmann::json{{"message", {{"raw", raw}}}}.dump()).json;
  call(*fake, "DELETE", me + "messages/" + doomed["message"]["id"].get<std::string>(), token);
  auto history =
      expect_shape(doc, "gmail.users.history.list", "GET", me + "history?startHistoryId=" + std::to_string(start));
  std::set<std::string> kinds;
  for (const auto& record : history["history"]) {
    for (const auto& [key, value] : record.items()) kinds.insert(key);
  }
  // The calls above add messages, delete one and add and remove labels, so history from `start`
  // must hold all four record kinds.
  for (const char* kind : {"messagesAdded", "messagesDeleted", "labelsAdded", "labelsRemoved"}) {
    EXPECT_TRUE(kinds.count(kind)) << "the history walk covers " << kind;
  }
  expect_shape(doc, "gmail.users.settings.getVacation", "GET", me + "settings/vacation");
  expect_shape(doc, "gmail.users.settings.updateVacation", "PUT", me + "settings/vacation",
               {{"enableAutoReply", true}, {"responseSubject", "Away"}, {"startTime", "1796000000000"}});
  expect_shape(doc, "gmail.users.settings.sendAs.list", "GET", me + "settings/sendAs");
}

TEST_F(DiscoveryShapeTest, CalendarAnswersMatchTheirSchemas) {
  const auto& doc = calendar_document;
  const std::string events = "/calendar/v3/calendars/primary/events";
  auto list = expect_shape(doc, "calendar.calendarList.list", "GET", "/calendar/v3/users/me/calendarList");
  expect_shape(doc, "calendar.calendarList.get", "GET",
               "/calendar/v3/users/me/calendarList/" + list["items"][0]["id"].get<std::string>());
  // showDeleted=true makes cancelled items part of the checked shapes. This listing's
  // nextSyncToken is reused after the delete below.
  auto all =
      expect_shape(doc, "calendar.events.list", "GET", events + "?singleEvents=true&maxResults=2500&showDeleted=true");
  expect_shape(doc, "calendar.events.list", "GET", events + "?maxResults=3");
  std::string series;
  // Keeps the last series id seen among the expanded instances; the assert requires the generated
  // calendar to hold at least one series.
  for (const auto& item : all["items"]) {
    if (item.contains("recurringEventId")) series = item["recurringEventId"];
  }
  ASSERT_FALSE(series.empty());
  expect_shape(doc, "calendar.events.instances", "GET", events + "/" + series + "/instances");
  nlohmann::json body = {{"summary", "Shape"},
                         {"start", {{"dateTime", "2026-12-20T10:00:00Z"}}},
                         {"end", {{"dateTime", "2026-12-20T11:00:00Z"}}},
                         {"attendees", {{{"email", "maya@northwind.example"}}}},
                         {"conferenceData", {{"createRequest", {{"requestId", "veltrin-1-abcdef"}}}}}};
  auto created =
      expect_shape(doc, "calendar.events.insert", "POST", events + "?sendUpdates=all&conferenceDataVersion=1", body);
  std::string id = created["id"];
  expect_shape(doc, "calendar.events.get", "GET", events + "/" + id);
  expect_shape(doc, "calendar.events.patch", "PATCH", events + "/" + id + "?sendUpdates=all",
               {{"attendees", {{{"email", "maya@northwind.example"}, {"responseStatus", "accepted"}}}}});
  auto sync = all["nextSyncToken"].get<std::string>();
  // The delete itself is not shape-checked. The sync listing that follows must report changes, so
  // it cannot be empty.
  call(*fake, "DELETE", events + "/" + id, token);
  auto changes = expect_shape(doc, "calendar.events.list", "GET", events + "?singleEvents=true&syncToken=" + sync);
  EXPECT_FALSE(changes["items"].empty());
}

}  // namespace
}  // namespace veltrin::fake_google
