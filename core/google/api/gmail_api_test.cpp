// Each Gmail operation's request as the fake received it, and the few that shape their results.
#include "core/google/api/gmail_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/google/api/testing/api_fixture.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::google {
namespace {

using testing::ApiRig;
using ::testing::SizeIs;

// Delivers a small message and returns its id.
std::string deliver(ApiRig& rig, const std::string& subject) {
  auto id = rig.server.fake.deliver(fake_google::testing::mail("sam@example.com", subject, "Hello."));
  if (!id.ok()) throw std::runtime_error(id.error().message());
  return id.value();
}

TEST(GmailApi, EachOperationSendsItsRequest) {
  ApiRig rig;
  const std::string message = deliver(rig, "First");
  std::string thread;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { thread = mailbox.find(message)->thread_id; });
  // From, To, Subject and a line of text, in base64url.
  const std::string raw =
      "RnJvbTogYWxleC5yaXZlcmFAZXhhbXBsZS5jb20NClRvOiBzYW1AZXhhbXBsZS5jb20NClN1YmplY3Q6IGhpDQoNCmhpDQo";

  std::string draft;
  std::string history;
  auto calls = [&]() -> Task<Result<void>> {
    ListMessagesQuery query;
    query.max_results = 50;
    query.include_spam_trash = true;
    query.q = "from:sam subject:(a&b)";
    query.label_ids = {"INBOX", "UNREAD"};
    auto listed = co_await rig.gmail.list_messages(query);
    VELTRIN_CO_TRY(std::move(listed));
    ListMessagesQuery next_page;
    next_page.page_token = "x1";
    auto listed_again = co_await rig.gmail.list_messages(next_page);
    (void)listed_again;  // an unknown page token: only the request's shape matters here
    auto step1 = co_await rig.gmail.get_message(message);
    VELTRIN_CO_TRY(std::move(step1));
    const std::string metadata = "metadata";
    auto step2 = co_await rig.gmail.get_message(message, metadata);
    VELTRIN_CO_TRY(std::move(step2));
    auto step3 = co_await rig.gmail.list_labels();
    VELTRIN_CO_TRY(std::move(step3));
    const std::string label_name = "Receipts";
    auto step4 = co_await rig.gmail.create_label(label_name);
    VELTRIN_CO_TRY(std::move(step4));
    auto profile_answer = co_await rig.gmail.profile();
    auto profile = VELTRIN_CO_TRY(std::move(profile_answer));
    history = profile["historyId"].get<std::string>();
    auto step5 = co_await rig.gmail.history_page(history);
    VELTRIN_CO_TRY(std::move(step5));
    const std::string second_page = "p2";
    auto continued = co_await rig.gmail.history_page(history, second_page);
    (void)continued;
    const std::vector<std::string> add = {"STARRED"};
    const std::vector<std::string> remove = {"UNREAD"};
    auto step6 = co_await rig.gmail.modify_message(message, add, remove);
    VELTRIN_CO_TRY(std::move(step6));
    auto step7 = co_await rig.gmail.trash_message(message);
    VELTRIN_CO_TRY(std::move(step7));
    auto step8 = co_await rig.gmail.untrash_message(message);
    VELTRIN_CO_TRY(std::move(step8));
    auto step9 = co_await rig.gmail.send_raw(raw);
    VELTRIN_CO_TRY(std::move(step9));
    auto step10 = co_await rig.gmail.send_raw(raw, thread);
    VELTRIN_CO_TRY(std::move(step10));
    auto created_answer = co_await rig.gmail.create_draft(raw, thread);
    auto created = VELTRIN_CO_TRY(std::move(created_answer));
    draft = created["id"].get<std::string>();
    auto step11 = co_await rig.gmail.update_draft(draft, raw);
    VELTRIN_CO_TRY(std::move(step11));
    auto step12 = co_await rig.gmail.send_draft(draft);
    VELTRIN_CO_TRY(std::move(step12));
    auto second_answer = co_await rig.gmail.create_draft(raw);
    auto second = VELTRIN_CO_TRY(std::move(second_answer));
    auto step13 = co_await rig.gmail.delete_draft(second["id"].get<std::string>());
    VELTRIN_CO_TRY(std::move(step13));
    auto step14 = co_await rig.gmail.list_drafts();
    VELTRIN_CO_TRY(std::move(step14));
    const std::string attachment_id = "att-1";
    auto attachment = co_await rig.gmail.get_attachment(message, attachment_id);
    (void)attachment;
    auto step15 = co_await rig.gmail.get_vacation();
    VELTRIN_CO_TRY(std::move(step15));
    nlohmann::json vacation = {{"enableAutoReply", true}, {"responseSubject", "Away"}};
    auto step16 = co_await rig.gmail.put_vacation(vacation);
    VELTRIN_CO_TRY(std::move(step16));
    auto step17 = co_await rig.gmail.signature();
    VELTRIN_CO_TRY(std::move(step17));
    co_return Result<void>();
  };
  auto done = rig.driver.run(calls());
  ASSERT_TRUE(done.ok()) << done.error().message();

  const std::string base = "/gmail/v1/users/me/";
  struct Expected {
    std::string method;
    std::string path;
    std::string query;
    nlohmann::json body;  // null: no body
  };
  const std::vector<Expected> expected = {
      {"GET", "messages", "maxResults=50&includeSpamTrash=true&q=from:sam subject:(a&b)&labelIds=INBOX&labelIds=UNREAD",
       nullptr},
      {"GET", "messages", "maxResults=500&includeSpamTrash=false&pageToken=x1", nullptr},
      {"GET", "messages/" + message, "format=full", nullptr},
      {"GET", "messages/" + message, "format=metadata", nullptr},
      {"GET", "labels", "", nullptr},
      {"POST",
       "labels",
       "",
       {{"name", "Receipts"}, {"labelListVisibility", "labelShow"}, {"messageListVisibility", "show"}}},
      {"GET", "profile", "", nullptr},
      {"GET", "history", "startHistoryId=" + history, nullptr},
      {"GET", "history", "startHistoryId=" + history + "&pageToken=p2", nullptr},
      {"POST", "messages/" + message + "/modify", "", {{"addLabelIds", {"STARRED"}}, {"removeLabelIds", {"UNREAD"}}}},
      {"POST", "messages/" + message + "/trash", "", nullptr},
      {"POST", "messages/" + message + "/untrash", "", nullptr},
      {"POST", "messages/send", "", {{"raw", raw}}},
      {"POST", "messages/send", "", {{"raw", raw}, {"threadId", thread}}},
      {"POST", "drafts", "", {{"message", {{"raw", raw}, {"threadId", thread}}}}},
      {"PUT", "drafts/" + draft, "", {{"id", draft}, {"message", {{"raw", raw}}}}},
      {"POST", "drafts/send", "", {{"id", draft}}},
      {"POST", "drafts", "", {{"message", {{"raw", raw}}}}},
      {"DELETE", "drafts/*", "", nullptr},
      {"GET", "drafts", "maxResults=500", nullptr},
      {"GET", "messages/" + message + "/attachments/att-1", "", nullptr},
      {"GET", "settings/vacation", "", nullptr},
      {"PUT", "settings/vacation", "", {{"enableAutoReply", true}, {"responseSubject", "Away"}}},
      {"GET", "settings/sendAs", "", nullptr},
  };
  auto log = rig.server.fake.requests();
  ASSERT_THAT(log, SizeIs(expected.size()));
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const auto& want = expected[index];
    const auto& got = log[index];
    SCOPED_TRACE(want.method + " " + want.path);
    EXPECT_EQ(got.method, want.method);
    EXPECT_TRUE(fake_google::path_matches(base + want.path, got.path)) << got.path;
    EXPECT_EQ(got.query, want.query);
    if (want.body.is_null()) {
      EXPECT_EQ(got.body, "");
    } else {
      EXPECT_EQ(nlohmann::json::parse(got.body, nullptr, false), want.body) << got.body;
    }
  }
}

TEST(GmailApi, ListDraftsFollowsEveryPage) {
  ApiRig rig;
  const std::string message = deliver(rig, "Draft body");
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (int i = 0; i < 501; ++i) mailbox.drafts()[mailbox.new_draft_id()] = message;
  });
  auto drafts = rig.driver.run(rig.gmail.list_drafts());
  ASSERT_TRUE(drafts.ok()) << drafts.error().message();
  EXPECT_THAT(drafts.value(), SizeIs(501));
  EXPECT_EQ(drafts.value()[500]["message"]["id"], message);
  auto log = rig.server.fake.requests();
  ASSERT_THAT(log, SizeIs(2));
  EXPECT_EQ(log[0].query, "maxResults=500");
  EXPECT_THAT(log[1].query, ::testing::StartsWith("maxResults=500&pageToken="));
}

TEST(GmailApi, SignatureIsThePrimaryEntrysOrEmpty) {
  struct Case {
    nlohmann::json send_as;
    std::string signature;
  } cases[] = {
      {nlohmann::json::array(
           {{{"sendAsEmail", "alias@example.com"}, {"signature", "Alias"}},
            {{"sendAsEmail", "alex.rivera@example.com"}, {"isPrimary", true}, {"signature", "<b>Alex</b>"}}}),
       "<b>Alex</b>"},
      {nlohmann::json::array({{{"sendAsEmail", "alex.rivera@example.com"}, {"isPrimary", true}}}), ""},
      {nlohmann::json::array(), ""},
  };
  for (const auto& test : cases) {
    ApiRig rig;
    rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { mailbox.send_as() = test.send_as; });
    auto signature = rig.driver.run(rig.gmail.signature());
    ASSERT_TRUE(signature.ok()) << signature.error().message();
    EXPECT_EQ(signature.value(), test.signature);
  }
}

TEST(GmailApi, GoneObjectsAreToleratedOnlyWhenAskedFor) {
  ApiRig rig;
  auto missing = rig.driver.run(rig.gmail.get_message("ffffffffffffffff"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(is_gone(missing.error()));
  auto tolerated = rig.driver.run(tolerate_gone(rig.gmail.get_message("ffffffffffffffff")));
  ASSERT_TRUE(tolerated.ok());
  EXPECT_FALSE(tolerated.value().has_value());
  auto trashed = rig.driver.run(tolerate_gone(rig.gmail.trash_message("ffffffffffffffff")));
  ASSERT_TRUE(trashed.ok());
  EXPECT_FALSE(trashed.value());

  const std::string message = deliver(rig, "Present");
  auto present = rig.driver.run(tolerate_gone(rig.gmail.trash_message(message)));
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(present.value());
  // Other failures pass through.
  rig.server.fake.add_fault(ApiRig::fault("GET", "/gmail/v1/users/me/messages/*", fake_google::FaultRule::Kind::status,
                                          400, "invalidArgument"));
  auto refused = rig.driver.run(tolerate_gone(rig.gmail.get_message(message)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status(), 400);
  EXPECT_FALSE(is_gone(Error("404 in the text only")));
}

}  // namespace
}  // namespace veltrin::google
