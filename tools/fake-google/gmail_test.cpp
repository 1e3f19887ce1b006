// Gmail v1 against the fake, in-process: listing, reading in every format, history, sending with
// threading, drafts, labels, settings and the per-user quota.
#include <gtest/gtest.h>

#include <set>

#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::call;
using testing::mail;
const std::string gmail = "/gmail/v1/users/me/";

class GmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.clock().freeze_at(1796000000000);  // December 2026
    token = fake.grant_access_token();
  }
  std::string deliver(const std::string& raw, std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
    fake.clock().advance(60000);
    auto id = fake.deliver(raw, std::move(labels));
    EXPECT_TRUE(id.ok());
    return id.value();
  }
  testing::Answer get(const std::string& path) { return call(fake, "GET", gmail + path, token); }
  testing::Answer post(const std::string& path, const nlohmann::json& body) {
    return call(fake, "POST", gmail + path, token, body.dump());
  }
  std::uint64_t history_id() { return std::stoull(get("profile").json["historyId"].get<std::string>()); }

  FakeGoogle fake;
  std::string token;
};

const std::string with_attachment =
    "From: Maya <maya@northwind.example>\r\nTo: alex.rivera@example.com\r\nSubject: Report\r\n"
    "Message-ID: <report-1@northwind.example>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
    "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Voil=E0 the report & more.\r\n--b1\r\nContent-Type: application/pdf; name=\"q3.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"q3.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQK\r\n--b1--\r\n";

TEST_F(GmailTest, ListsNewestFirstInPagesAndKeepsSpamAndTrashApart) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(deliver(mail("a@x.example", "Note " + std::to_string(i), "text")));
  std::string spam = deliver(mail("s@spam.example", "Win", "now"), {"SPAM"});

  std::vector<std::string> listed;
  std::string page_token;
  int pages = 0;
  do {
    auto page = get("messages?maxResults=2" + (page_token.empty() ? "" : "&pageToken=" + page_token));
    ASSERT_EQ(page.status, 200);
    for (const auto& item : page.json["messages"]) listed.push_back(item["id"]);
    page_token = page.json.value("nextPageToken", "");
    ++pages;
  } while (!page_token.empty());
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(listed, std::vector<std::string>(ids.rbegin(), ids.rend()));

  auto everything = get("messages?includeSpamTrash=true");
  EXPECT_EQ(everything.json["messages"][0]["id"], spam);
  EXPECT_EQ(get("messages?labelIds=SPAM").json["messages"].size(), 1u);
  auto none = get("messages?q=nothing-matches-this");
  EXPECT_EQ(none.json["resultSizeEstimate"], 0);
  EXPECT_FALSE(none.json.contains("messages"));
  EXPECT_EQ(get("messages?maxResults=0").status, 400);
  EXPECT_EQ(get("messages?pageToken=garbage!").status, 400);
}

TEST_F(GmailTest, GetGivesEveryFormatAndAttachments) {
  std::string id = deliver(with_attachment);
  auto full = get("messages/" + id);
  ASSERT_EQ(full.status, 200);
  const auto& payload = full.json["payload"];
  EXPECT_EQ(payload["mimeType"], "multipart/mixed");
  EXPECT_EQ(payload["partId"], "");
  ASSERT_EQ(payload["parts"].size(), 2u);
  const auto& text = payload["parts"][0];
  EXPECT_EQ(text["partId"], "0");
  std::string decoded;
  ASSERT_TRUE(base64url_decode(text["body"]["data"], decoded));
  EXPECT_EQ(decoded, "Voil\xE0 the report & more.") << "text comes out in its declared charset, as Gmail gives it";
  EXPECT_EQ(text["body"]["size"], decoded.size());
  const auto& pdf = payload["parts"][1];
  EXPECT_EQ(pdf["filename"], "q3.pdf");
  EXPECT_FALSE(pdf["body"].contains("data"));
  EXPECT_EQ(full.json["snippet"], "Voil\xC3\xA0 the report &amp; more.");
  EXPECT_EQ(full.json["threadId"], id);
  EXPECT_EQ(full.json["internalDate"], std::to_string(1796000060000));

  auto attachment = get("messages/" + id + "/attachments/" + pdf["body"]["attachmentId"].get<std::string>());
  ASSERT_EQ(attachment.status, 200);
  ASSERT_TRUE(base64url_decode(attachment.json["data"], decoded));
  EXPECT_EQ(decoded, "%PDF-1.4\n");
  EXPECT_EQ(attachment.json["size"], pdf["body"]["size"]);

  auto metadata = get("messages/" + id + "?format=metadata&metadataHeaders=Subject&metadataHeaders=from");
  ASSERT_EQ(metadata.json["payload"]["headers"].size(), 2u);
  EXPECT_EQ(metadata.json["payload"]["headers"][1]["value"], "Report");
  auto minimal = get("messages/" + id + "?format=minimal");
  EXPECT_FALSE(minimal.json.contains("payload"));
  EXPECT_EQ(minimal.json["labelIds"], nlohmann::json({"INBOX", "UNREAD"}));
  auto raw = get("messages/" + id + "?format=raw");
  ASSERT_TRUE(base64url_decode(raw.json["raw"], decoded));
  EXPECT_EQ(decoded, with_attachment);

  EXPECT_EQ(get("messages/" + id + "?format=weird").status, 400);
  EXPECT_EQ(get("messages/ffffffffffffffff").status, 404);
  EXPECT_EQ(get("messages/ffffffffffffffff").json["error"]["errors"][0]["reason"], "notFound");
}

TEST_F(GmailTest, HistoryRecordsEveryChangeInOrderAndExpires) {
  std::uint64_t start = history_id();
  std::string first = deliver(mail("a@x.example", "One", "text"));
  std::string second = deliver(mail("b@x.example", "Two", "text"));
  EXPECT_EQ(post("messages/" + first + "/modify", {{"addLabelIds", {"STARRED"}}, {"removeLabelIds", {"UNREAD"}}})
                .json["labelIds"],
            nlohmann::json({"INBOX", "STARRED"}));
  post("messages/" + second + "/trash", {});
  EXPECT_EQ(call(fake, "DELETE", gmail + "messages/" + second, token).status, 204);

  auto history = get("history?startHistoryId=" + std::to_string(start));
  ASSERT_EQ(history.status, 200);
  std::vector<std::string> kinds;
  std::uint64_t previous = start;
  for (const auto& record : history.json["history"]) {
    for (const char* kind : {"messagesAdded", "messagesDeleted", "labelsAdded", "labelsRemoved"}) {
      if (record.contains(kind)) kinds.push_back(kind);
    }
    std::uint64_t id = std::stoull(record["id"].get<std::string>());
    EXPECT_GT(id, previous) << "history ids only grow";
    previous = id;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"messagesAdded", "messagesAdded", "labelsAdded", "labelsRemoved",
                                             "labelsAdded", "messagesDeleted"}));
  EXPECT_EQ(history.json["history"][2]["labelsAdded"][0]["labelIds"], nlohmann::json({"STARRED"}));
  EXPECT_EQ(history.json["historyId"], std::to_string(history_id()));

  auto added_only = get("history?startHistoryId=" + std::to_string(start) + "&historyTypes=messageAdded");
  EXPECT_EQ(added_only.json["history"].size(), 2u);
  auto paged = get("history?startHistoryId=" + std::to_string(start) + "&maxResults=4");
  EXPECT_EQ(paged.json["history"].size(), 4u);
  auto rest = get("history?startHistoryId=" + std::to_string(start) +
                  "&pageToken=" + paged.json["nextPageToken"].get<std::string>());
  EXPECT_EQ(rest.json["history"].size(), 2u);
  EXPECT_FALSE(rest.json.contains("nextPageToken"));

  fake.expire_history_and_sync_tokens();
  EXPECT_EQ(get("history?startHistoryId=" + std::to_string(start)).status, 404);
  EXPECT_EQ(get("history?startHistoryId=" + std::to_string(history_id())).status, 200)
      << "a fresh history id from the profile works again";
  EXPECT_EQ(get("history").status, 400);
}

TEST_F(GmailTest, SendThreadsRepliesOnlyWhenHeadersAndSubjectAgree) {
  std::string original = deliver(
      mail("Maya <maya@northwind.example>", "Lunch?", "Thursday?", "Message-ID: <lunch-1@northwind.example>\r\n"));
  auto reply = [&](const std::string& subject, const std::string& thread_id, const std::string& to) {
    std::string raw =
        "From: alex.rivera@example.com\r\nTo: " + to + "\r\nSubject: " + subject +
        "\r\nIn-Reply-To: <lunch-1@northwind.example>\r\nReferences: <lunch-1@northwind.example>\r\n\r\nYes\r\n";
    return post("messages/send", {{"raw", base64url_encode(raw)}, {"threadId", thread_id}});
  };
  auto threaded = reply("Re: Lunch?", original, "maya@northwind.example");
  ASSERT_EQ(threaded.status, 200);
  EXPECT_EQ(threaded.json["threadId"], original);
  EXPECT_EQ(threaded.json["labelIds"], nlohmann::json({"SENT"}));
  auto thread = get("threads/" + original);
  EXPECT_EQ(thread.json["messages"].size(), 2u);

  auto other_subject = reply("Something else", original, "maya@northwind.example");
  EXPECT_NE(other_subject.json["threadId"], original);
  auto to_self = reply("Re: Lunch?", original, "alex.rivera@example.com");
  EXPECT_EQ(to_self.json["labelIds"], nlohmann::json({"INBOX", "SENT", "UNREAD"}));

  EXPECT_EQ(reply("Re: Lunch?", original, "").status, 400) << "no recipients";
  EXPECT_EQ(post("messages/send", {{"threadId", original}}).status, 400) << "no raw";
  // The sent copy got a Message-ID from the server.
  auto sent = get("messages/" + threaded.json["id"].get<std::string>() + "?format=metadata&metadataHeaders=Message-ID");
  EXPECT_EQ(sent.json["payload"]["headers"].size(), 1u);
}

TEST_F(GmailTest, DraftsCanBeCreatedUpdatedSentAndDeleted) {
  auto raw = [](const std::string& body) {
    return base64url_encode("To: sam@example.org\r\nSubject: Plan\r\n\r\n" + body + "\r\n");
  };
  auto created = post("drafts", {{"message", {{"raw", raw("first")}}}});
  ASSERT_EQ(created.status, 200);
  std::string draft_id = created.json["id"];
  std::string first_message = created.json["message"]["id"];
  EXPECT_EQ(created.json["message"]["labelIds"], nlohmann::json({"DRAFT"}));

  auto updated = call(fake, "PUT", gmail + "drafts/" + draft_id, token,
                      nlohmann::json{{"id", draft_id}, {"message", {{"raw", raw("second")}}}}.dump());
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.json["id"], draft_id);
  EXPECT_NE(updated.json["message"]["id"], first_message);
  EXPECT_EQ(get("messages/" + first_message).status, 404);
  EXPECT_EQ(get("drafts/" + draft_id).json["message"]["snippet"], "second");
  auto listed = get("drafts");
  ASSERT_EQ(listed.json["drafts"].size(), 1u);
  EXPECT_EQ(listed.json["drafts"][0]["message"]["id"], updated.json["message"]["id"]);

  auto sent = post("drafts/send", {{"id", draft_id}});
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.json["labelIds"], nlohmann::json({"SENT"}));
  EXPECT_EQ(get("drafts/" + draft_id).status, 404);
  EXPECT_FALSE(get("drafts").json.contains("drafts"));

  auto doomed = post("drafts", {{"message", {{"raw", raw("bye")}}}});
  EXPECT_EQ(call(fake, "DELETE", gmail + "drafts/" + doomed.json["id"].get<std::string>(), token).status, 204);
  EXPECT_EQ(get("messages/" + doomed.json["message"]["id"].get<std::string>()).status, 404);

  auto elsewhere = post("drafts", {{"message", {{"raw", raw("other device")}}}});
  fake.delete_draft(elsewhere.json["id"]);
  EXPECT_EQ(get("drafts/" + elsewhere.json["id"].get<std::string>()).status, 404);
}

TEST_F(GmailTest, LabelsSettingsAndSendAs) {
  auto created = post(
      "labels", {{"name", "Projects/Alpha"}, {"labelListVisibility", "labelShow"}, {"messageListVisibility", "show"}});
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.json["type"], "user");
  EXPECT_EQ(post("labels", {{"name", "projects/alpha"}}).status, 409);
  EXPECT_EQ(post("labels", {{"name", "INBOX"}}).status, 409);
  std::string id = deliver(mail("a@x.example", "Tagged", "x"));
  EXPECT_EQ(post("messages/" + id + "/modify", {{"addLabelIds", {"Label_404"}}}).status, 400);
  post("messages/" + id + "/modify", {{"addLabelIds", {created.json["id"]}}});
  auto counts = get("labels/" + created.json["id"].get<std::string>());
  EXPECT_EQ(counts.json["messagesTotal"], 1);
  EXPECT_EQ(counts.json["messagesUnread"], 1);
  std::set<std::string> names;
  auto labels = get("labels");
  for (const auto& label : labels.json["labels"]) names.insert(label["id"]);
  for (const char* system : {"INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "UNREAD", "STARRED", "IMPORTANT"}) {
    EXPECT_TRUE(names.count(system)) << system;
  }

  EXPECT_EQ(get("settings/vacation").json["enableAutoReply"], false);
  auto put = call(
      fake, "PUT", gmail + "settings/vacation", token,
      nlohmann::json{{"enableAutoReply", true}, {"responseSubject", "Away"}, {"responseBodyHtml", "<p>Back Monday</p>"}}
          .dump());
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(get("settings/vacation").json["responseSubject"], "Away");
  auto send_as = get("settings/sendAs").json["sendAs"];
  ASSERT_EQ(send_as.size(), 1u);
  EXPECT_EQ(send_as[0]["isPrimary"], true);
  EXPECT_FALSE(send_as[0]["signature"].get<std::string>().empty());
}

TEST_F(GmailTest, QuotaPerUserPerMinute) {
  fake.set_quota(12);  // a listing costs 5 units
  EXPECT_EQ(get("messages").status, 200);
  EXPECT_EQ(get("messages").status, 200);
  auto limited = get("messages");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.json["error"]["errors"][0]["reason"], "rateLimitExceeded");
  EXPECT_EQ(get("profile").status, 200) << "a cheaper call still fits";
  fake.clock().advance(60000);
  EXPECT_EQ(get("messages").status, 200) << "the next minute brings a fresh budget";
}

}  // namespace
}  // namespace veltrin::fake_google
