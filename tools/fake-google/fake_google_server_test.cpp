// The fake over real loopback sockets: binding, bearer checks, the request log and every kind of
// injected fault, including the ones that only show on a connection (drops, delays).
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/http_client.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::fetch;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto url = fake.start();
    ASSERT_TRUE(url.ok()) << url.error().message();
    base = url.value();
    token = fake.grant_access_token();
  }
  std::string send_body() {
    return nlohmann::json{{"raw", base64url_encode(testing::mail("Alex <alex.rivera@example.com>", "Hi", "hello", "",
                                                                 "sam@example.org"))}}
        .dump();
  }
  std::int64_t message_total() {
    auto profile = fetch(base, "GET", "/gmail/v1/users/me/profile", token);
    return nlohmann::json::parse(profile.body)["messagesTotal"].get<std::int64_t>();
  }

  FakeGoogle fake;
  std::string base;
  std::string token;
};

TEST_F(ServerTest, ListensOnLoopbackAndChecksTheBearerToken) {
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  auto without = fetch(base, "GET", "/gmail/v1/users/me/profile");
  ASSERT_TRUE(without.answered);
  EXPECT_EQ(without.status, 401);
  auto error = nlohmann::json::parse(without.body)["error"];
  EXPECT_EQ(error["code"], 401);
  EXPECT_EQ(error["status"], "UNAUTHENTICATED");
  EXPECT_EQ(error["errors"][0]["reason"], "authError");
  EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/profile", "ya29.unknown").status, 401);

  auto with = fetch(base, "GET", "/gmail/v1/users/me/profile", token);
  EXPECT_EQ(with.status, 200);
  EXPECT_EQ(nlohmann::json::parse(with.body)["emailAddress"], "alex.rivera@example.com");

  fake.clock().advance(3601 * 1000);
  EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/profile", token).status, 401) << "expired token";
  EXPECT_EQ(fake.count_requests("GET", "/gmail/v1/users/me/profile"), 4u);
}

TEST_F(ServerTest, InjectedStatusFaultsCarryGoogleErrorBodies) {
  struct Case {
    int status;
    std::string reason;
    std::string domain;
  };
  for (const Case& c : {Case{429, "rateLimitExceeded", "usageLimits"}, Case{403, "rateLimitExceeded", "usageLimits"},
                        Case{403, "userRateLimitExceeded", "usageLimits"}, Case{500, "backendError", "global"},
                        Case{503, "backendError", "global"}}) {
    fake.add_fault(
        {.method = "GET", .path_pattern = "/gmail/v1/users/me/messages", .status = c.status, .reason = c.reason});
    auto answer = fetch(base, "GET", "/gmail/v1/users/me/messages", token);
    EXPECT_EQ(answer.status, c.status);
    auto error = nlohmann::json::parse(answer.body)["error"];
    EXPECT_EQ(error["code"], c.status);
    EXPECT_EQ(error["errors"][0]["reason"], c.reason);
    EXPECT_EQ(error["errors"][0]["domain"], c.domain);
    EXPECT_TRUE(error["message"].is_string());
    // A fault applies once by default: the next request succeeds.
    EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/messages", token).status, 200);
  }
}

TEST_F(ServerTest, PortalPageAndNonJsonBodies) {
  fake.add_fault({.path_pattern = "/gmail/*", .kind = FaultRule::Kind::html_portal});
  auto portal = fetch(base, "GET", "/gmail/v1/users/me/labels", token);
  EXPECT_EQ(portal.status, 200);
  EXPECT_NE(portal.headers["content-type"].find("html"), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(portal.body, nullptr, false).is_discarded());

  fake.add_fault({.method = "POST", .path_pattern = "/token", .kind = FaultRule::Kind::non_json, .status = 502});
  auto garbage = fetch(base, "POST", "/token", "", "grant_type=refresh_token");
  EXPECT_EQ(garbage.status, 502);
  EXPECT_TRUE(nlohmann::json::parse(garbage.body, nullptr, false).is_discarded());
}

TEST_F(ServerTest, DroppedConnectionsBeforeAndAfterApplyingTheRequest) {
  fake.add_fault({.method = "POST",
                  .path_pattern = "/gmail/v1/users/me/messages/send",
                  .kind = FaultRule::Kind::drop_before_applying});
  EXPECT_FALSE(fetch(base, "POST", "/gmail/v1/users/me/messages/send", token, send_body()).answered);
  EXPECT_EQ(message_total(), 0) << "a drop before applying leaves no trace";

  fake.add_fault({.method = "POST",
                  .path_pattern = "/gmail/v1/users/me/messages/send",
                  .kind = FaultRule::Kind::drop_after_applying});
  EXPECT_FALSE(fetch(base, "POST", "/gmail/v1/users/me/messages/send", token, send_body()).answered);
  EXPECT_EQ(message_total(), 1) << "a drop after applying has sent the message";
}

TEST_F(ServerTest, RepeatingFaultsAndDelaysAndCleanRestart) {
  fake.add_fault({.method = "GET", .path_pattern = "/gmail/v1/users/me/profile", .status = 500, .times = 2});
  EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/profile", token).status, 500);
  EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/profile", token).status, 500);
  EXPECT_EQ(fetch(base, "GET", "/gmail/v1/users/me/profile", token).status, 200);

  fake.add_fault(
      {.method = "GET", .path_pattern = "/gmail/v1/users/me/labels", .kind = FaultRule::Kind::delay, .delay_ms = 20});
  auto delayed = fetch(base, "GET", "/gmail/v1/users/me/labels", token);
  EXPECT_EQ(delayed.status, 200) << "a delayed answer still arrives whole";
  EXPECT_TRUE(nlohmann::json::parse(delayed.body)["labels"].is_array());

  auto records = fake.requests();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().path, "/gmail/v1/users/me/labels");
  EXPECT_EQ(records.back().status, 200);

  fake.stop();
  EXPECT_FALSE(fetch(base, "GET", "/gmail/v1/users/me/labels", token).answered);
  auto again = fake.start();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(fetch(again.value(), "GET", "/gmail/v1/users/me/labels", token).status, 200);
}

TEST(FaultProbabilityTest, ARuleWithAProbabilityHitsThatShareAndSparesTheRestToTheNextRule) {
  // Two fakes with the same seed draw the same faults for the same requests.
  auto statuses = [](std::uint64_t seed) {
    FakeGoogle fake(FakeGoogleOptions{.seed = seed});
    const std::string token = fake.grant_access_token();
    fake.add_fault({.method = "GET",
                    .path_pattern = "/gmail/v1/users/me/profile",
                    .status = 503,
                    .times = 0,
                    .probability = 0.25});
    // Requests the first rule spares reach this one, which always answers 429.
    fake.add_fault({.method = "GET",
                    .path_pattern = "/gmail/v1/users/me/profile",
                    .status = 429,
                    .reason = "rateLimitExceeded",
                    .times = 0});
    std::vector<int> seen;
    for (int index = 0; index < 400; ++index) {
      seen.push_back(testing::call(fake, "GET", "/gmail/v1/users/me/profile", token).status);
    }
    return seen;
  };
  const auto first = statuses(5);
  const auto hits = std::count(first.begin(), first.end(), 503);
  EXPECT_GT(hits, 60);
  EXPECT_LT(hits, 140);
  EXPECT_EQ(std::count(first.begin(), first.end(), 429), 400 - hits);
  EXPECT_EQ(statuses(5), first);
  EXPECT_NE(statuses(6), first);
}

}  // namespace
}  // namespace veltrin::fake_google
