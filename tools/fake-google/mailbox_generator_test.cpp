// The generated mailbox: the same seed gives the same mailbox, every kind of message it promises
// is there and parses, invitations have their events, and real-world messages import.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::call;

// Options for a generated mailbox of `messages` messages from `seed`, with a fixed frozen_at_ms so
// that two fakes built from the same seed start from the same instant and can be compared message
// by message.
FakeGoogleOptions generated(std::uint64_t seed, std::int64_t messages) {
  FakeGoogleOptions options;
  options.seed = seed;
  options.messages = messages;
  options.frozen_at_ms = 1796000000000;
  return options;
}

// Pages through the whole message list, up to 500 ids at a time, following nextPageToken until a
// page comes back without one. Spam and trash are included so that every generated message is
// counted, and ids are kept in list order, which the determinism test compares directly.
std::vector<std::string> all_ids(FakeGoogle& fake, const std::string& token) {
  std::vector<std::string> ids;
  std::string page_token;
  do {
    auto page = call(fake, "GET",
                     "/gmail/v1/users/me/messages?includeSpamTrash=true&maxResults=500" +
                         (page_token.empty() ? "" : "&pageToken=" + page_token),
                     token);
    for (const auto& item : page.json["messages"]) ids.push_back(item["id"]);
    page_token = page.json.value("nextPageToken", "");
  } while (!page_token.empty());
  return ids;
}

// The first header whose name matches `name` exactly, case included, or an empty string when there
// is none, so callers treat a missing header and an empty one alike.
std::string header(const nlohmann::json& part, const std::string& name) {
  for (const auto& item : part["headers"]) {
    if (item["name"] == name) return item["value"];
  }
  return {};
}

// Walks a payload part tree depth first, counting each mimeType it sees and, among parts whose
// body holds an attachmentId instead of inline data, those with a filename and those without.
// Nameless attachment ids come from parts that are not text and carry no filename.
void collect_types(const nlohmann::json& part, std::map<std::string, int>& types, int& named, int& nameless) {
  types[part["mimeType"]]++;
  if (part["body"].contains("attachmentId")) {
    if (part["filename"] == "")
      ++nameless;
    else
      ++named;
  }
  // Leaf parts have no "parts" key, so value() falls back to an empty array and the recursion
  // stops there.
  for (const auto& child : part.value("parts", nlohmann::json::array())) collect_types(child, types, named, nameless);
}

TEST(MailboxGeneratorTest, SameSeedSameMailboxDifferentSeedDifferentMailbox) {
  FakeGoogle first(generated(7, 300)), second(generated(7, 300)), other(generated(8, 300));
  std::string t1 = first.grant_access_token(), t2 = second.grant_access_token(), t3 = other.grant_access_token();
  auto ids = all_ids(first, t1);
  ASSERT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids, all_ids(second, t2));
  // Spot-checks every 37th message in raw form (indexes 0, 37, …, 296, nine of the 300), so the
  // rebuilt text must be identical too, not just the ids.
  for (std::size_t i = 0; i < ids.size(); i += 37) {
    auto a = call(first, "GET", "/gmail/v1/users/me/messages/" + ids[i] + "?format=raw", t1);
    auto b = call(second, "GET", "/gmail/v1/users/me/messages/" + ids[i] + "?format=raw", t2);
    EXPECT_EQ(a.json, b.json);
  }
  auto subject_of = [](FakeGoogle& fake, const std::string& token, const std::string& id) {
    return header(call(fake, "GET", "/gmail/v1/users/me/messages/" + id + "?format=metadata", token).json["payload"],
                  "Subject");
  };
  // A different seed only has to differ somewhere: the first 20 subjects are compared by list
  // position, and at least one must differ.
  int differing = 0;
  auto other_ids = all_ids(other, t3);
  for (std::size_t i = 0; i < 20; ++i)
    differing += subject_of(first, t1, ids[i]) != subject_of(other, t3, other_ids[i]);
  EXPECT_GT(differing, 0);
}

TEST(MailboxGeneratorTest, CoversTheKindsOfMailAClientMeets) {
  FakeGoogle fake(generated(3, 1500));
  std::string token = fake.grant_access_token();
  std::map<std::string, int> types;
  int named = 0, nameless = 0, unsubscribe = 0, one_click = 0, japanese = 0, inline_cid = 0, drafts = 0;
  std::map<std::string, int> charsets;
  // oldest starts at the largest value and newest at 0, so the first message sets both.
  std::int64_t oldest = INT64_MAX, newest = 0;
  std::size_t longest_thread = 0;
  std::map<std::string, std::size_t> thread_sizes;
  for (const auto& id : all_ids(fake, token)) {
    auto message = call(fake, "GET", "/gmail/v1/users/me/messages/" + id, token).json;
    ASSERT_TRUE(message.contains("payload")) << id;
    collect_types(message["payload"], types, named, nameless);
    std::string raw_text;
    ASSERT_TRUE(base64url_decode(
        call(fake, "GET", "/gmail/v1/users/me/messages/" + id + "?format=raw", token).json["raw"], raw_text));
    // A charset counts only when written quoted, as charset="…", in the raw text.
    for (const char* charset : {"ISO-8859-1", "windows-1252", "ISO-2022-JP", "Shift_JIS"}) {
      if (raw_text.find(std::string("charset=\"") + charset) != std::string::npos) charsets[charset]++;
    }
    if (raw_text.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos) charsets["qp"]++;
    if (raw_text.find("Content-Transfer-Encoding: base64") != std::string::npos) charsets["base64"]++;
    if (raw_text.find("Content-ID: <") != std::string::npos) ++inline_cid;
    if (!header(message["payload"], "List-Unsubscribe").empty()) ++unsubscribe;
    if (header(message["payload"], "List-Unsubscribe-Post") == "List-Unsubscribe=One-Click") ++one_click;
    // Looks in the snippet rather than the raw text, so this passes only if a legacy Japanese body
    // was turned into UTF-8 on its way to the snippet.
    if (message["snippet"].get<std::string>().find("\xE3\x81") != std::string::npos) ++japanese;
    std::int64_t date = std::stoll(message["internalDate"].get<std::string>());
    oldest = std::min(oldest, date);
    newest = std::max(newest, date);
    // Each message adds one to its thread's tally, and the largest tally seen so far is kept, so
    // longest_thread ends as the size of the biggest thread.
    longest_thread = std::max(longest_thread, ++thread_sizes[message["threadId"]]);
    // Each DRAFT label adds one; the total must equal the length of the drafts list fetched at the
    // end.
    for (const auto& label : message["labelIds"]) drafts += label == "DRAFT";
  }
  for (const char* type :
       {"text/plain", "text/html", "multipart/alternative", "multipart/mixed", "multipart/related", "text/calendar",
        "application/pdf", "image/png", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/octet-stream", "application/ics"}) {
    EXPECT_GT(types[type], 0) << type;
  }
  for (const char* charset : {"ISO-8859-1", "windows-1252", "ISO-2022-JP", "Shift_JIS", "qp", "base64"}) {
    EXPECT_GT(charsets[charset], 0) << charset;
  }
  EXPECT_GT(named, 0);
  EXPECT_GT(nameless, 0);
  EXPECT_GT(inline_cid, 0);
  EXPECT_GT(unsubscribe, 0);
  // Only the counts are compared: as many messages carry the one-click post header as carry
  // List-Unsubscribe.
  EXPECT_EQ(unsubscribe, one_click);
  EXPECT_GT(japanese, 0) << "legacy Japanese charsets decode to UTF-8 text";
  EXPECT_GT(drafts, 0);
  EXPECT_GE(longest_thread, 10u);
  // Two years in milliseconds: 2 × 365 × 86,400,000 = 63,072,000,000.
  EXPECT_GT(newest - oldest, 2LL * 365 * 86400000) << "dates span years";
  auto listed_drafts = call(fake, "GET", "/gmail/v1/users/me/drafts", token).json;
  EXPECT_EQ(listed_drafts["drafts"].size(), static_cast<std::size_t>(drafts));
}

TEST(MailboxGeneratorTest, InvitationsHaveMatchingEvents) {
  FakeGoogle fake(generated(3, 800));
  std::string token = fake.grant_access_token();
  // The subject search also finds replies in the invitation threads; those have no calendar part
  // and are skipped below.
  auto invitations = call(fake, "GET", "/gmail/v1/users/me/messages?q=subject:invitation&maxResults=500", token).json;
  ASSERT_TRUE(invitations.contains("messages"));
  std::set<std::string> event_uids;
  int checked = 0;
  // Deleted events are listed as well, so an invitation whose event was deleted still finds its
  // UID.
  auto events = call(fake, "GET", "/calendar/v3/calendars/primary/events?showDeleted=true&maxResults=2500", token).json;
  for (const auto& event : events["items"]) event_uids.insert(event.value("iCalUID", ""));
  for (const auto& item : invitations["messages"]) {
    std::string raw_text;
    base64url_decode(
        call(fake, "GET", "/gmail/v1/users/me/messages/" + item["id"].get<std::string>() + "?format=raw", token)
            .json["raw"],
        raw_text);
    if (raw_text.find("BEGIN:VCALENDAR") == std::string::npos) continue;  // a reply in the thread
    ++checked;
    // Steps past the CRLF onto the U; the value starts after "UID:" and runs to the next CRLF. For
    // "\r\nUID:abc\r\n" found at 10: uid is 12, the value starts at 16, and its length is 19 − 12
    // − 4 = 3, giving "abc".
    std::size_t uid = raw_text.find("\r\nUID:") + 2;
    std::string value = raw_text.substr(uid + 4, raw_text.find("\r\n", uid) - uid - 4);
    EXPECT_TRUE(event_uids.count(value)) << value;
  }
  EXPECT_GT(checked, 0);
}

TEST(MailboxGeneratorTest, ImportsRealWorldMessagesFromAFolder) {
  // The corpus is optional; without it the test is skipped rather than failed.
  std::filesystem::path corpus = std::filesystem::path(VELTRIN_SHARED_DIR) / "corpora" / "mime";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  FakeGoogle fake;
  auto imported = fake.import_folder(corpus);
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  EXPECT_GE(imported.value(), 20u);
  std::string token = fake.grant_access_token();
  auto ids = all_ids(fake, token);
  // Each imported message must show up exactly once in the full listing.
  EXPECT_EQ(ids.size(), imported.value());
  for (const auto& id : ids) {
    auto message = call(fake, "GET", "/gmail/v1/users/me/messages/" + id, token);
    EXPECT_EQ(message.status, 200) << id;
    EXPECT_TRUE(message.json["payload"]["mimeType"].is_string()) << id;
  }
  // Expects at least one imported message to match has:attachment.
  auto invitation = call(fake, "GET", "/gmail/v1/users/me/messages?q=has:attachment", token);
  EXPECT_TRUE(invitation.json.contains("messages"));
}

}  // namespace
}  // namespace veltrin::fake_google
