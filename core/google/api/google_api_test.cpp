// The request wrapper against the Google fake over loopback, on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/google/api/gmail_api.h"
#include "core/google/api/testing/api_fixture.h"

namespace veltrin::google {
namespace {

using Kind = fake_google::FaultRule::Kind;
using testing::ApiRig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kProfile = "/gmail/v1/users/me/profile";
constexpr const char* kMessages = "/gmail/v1/users/me/messages";
constexpr const char* kSend = "/gmail/v1/users/me/messages/send";

// The pauses of back-offs and quota waits, leaving out the time limits every attempt sets.
std::vector<std::int64_t> waits(const ApiRig& rig) {
  std::vector<std::int64_t> found;
  for (auto pause : rig.driver.clock.pauses) {
    if (pause != kRequestTimeLimit.count()) found.push_back(pause);
  }
  return found;
}

TEST(Request, ServerErrorsAreRetriedWithDoublingWaitsUntilTheBudgetIsSpent) {
  struct Case {
    int budget;
    int failures;  // 0: every attempt fails
    bool succeeds;
    std::vector<std::int64_t> waits;
  } cases[] = {
      {kNormalBudget, 0, false, {507, 1007, 2007, 4007, 8007}},
      {2, 0, false, {507, 1007}},
      {kNormalBudget, 2, true, {507, 1007}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.budget * 10 + test.failures);
    ApiRig rig;
    rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::status, 503, "backendError", test.failures));
    auto answer = rig.driver.run(
        rig.api.requestJson(rig.gmail_url("profile"), RequestOptions(), RequestMode::kRead, test.budget));
    EXPECT_EQ(waits(rig), test.waits);
    EXPECT_EQ(rig.count("GET", kProfile), test.waits.size() + 1);
    if (test.succeeds) {
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(answer.value()["emailAddress"], "alex.rivera@example.com");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().kind(), ErrorKind::kApi);
      EXPECT_EQ(answer.error().status(), 503);
      EXPECT_THAT(answer.error().message(), StartsWith("backendError — "));
    }
  }
}

TEST(Request, RateLimitPausesEveryGmailRequestOfTheAccountAndRaisesTheMultiplier) {
  ApiRig rig;
  auto& clock = rig.driver.clock;
  EXPECT_EQ(rig.api.slowdown_multiplier(), 1);
  // A listing answered 429 is retried after its back-off and the rest of the minute's pause.
  rig.server.fake.add_fault(ApiRig::fault("GET", kMessages, Kind::status, 429, "rateLimitExceeded"));
  auto listing = rig.driver.run(rig.gmail.list_messages(ListMessagesQuery()));
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  EXPECT_THAT(waits(rig), ElementsAre(507, 60'000 - 507));
  EXPECT_EQ(rig.api.slowdown_multiplier(), 2);

  // A hit in write mode is not retried, but every other Gmail request waits out its pause.
  clock.pauses.clear();
  rig.server.fake.add_fault(ApiRig::fault("GET", kMessages, Kind::status, 429, "rateLimitExceeded"));
  auto refused = rig.driver.run(rig.api.request(rig.gmail_url("messages"), RequestOptions(), RequestMode::kWrite));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status(), 429);
  EXPECT_EQ(rig.api.slowdown_multiplier(), 4);
  EXPECT_THAT(waits(rig), IsEmpty());
  auto profile = rig.driver.run(rig.gmail.profile());
  ASSERT_TRUE(profile.ok());
  EXPECT_THAT(waits(rig), ElementsAre(60'000));

  // Calendar requests are not held back by Gmail's pause.
  rig.server.fake.add_fault(ApiRig::fault("GET", kMessages, Kind::status, 429, "rateLimitExceeded"));
  ASSERT_FALSE(rig.driver.run(rig.api.request(rig.gmail_url("messages"), RequestOptions(), RequestMode::kWrite)).ok());
  EXPECT_EQ(rig.api.slowdown_multiplier(), 8);
  clock.pauses.clear();
  auto calendars =
      rig.driver.run(rig.api.requestJson(rig.server.origin + "/calendar/v3/users/me/calendarList", RequestOptions()));
  ASSERT_TRUE(calendars.ok()) << calendars.error().message();
  EXPECT_THAT(waits(rig), IsEmpty());

  // The multiplier stops at 8 and is forgotten ten minutes after the last hit.
  rig.server.fake.add_fault(ApiRig::fault("GET", kMessages, Kind::status, 429, "rateLimitExceeded"));
  ASSERT_FALSE(rig.driver.run(rig.api.request(rig.gmail_url("messages"), RequestOptions(), RequestMode::kWrite)).ok());
  EXPECT_EQ(rig.api.slowdown_multiplier(), 8);
  EXPECT_EQ(rig.api.page_spacing(4005, 100, false), 4005 * 20 * 8 - 100);
  clock.advance(10 * 60'000);
  EXPECT_EQ(rig.api.slowdown_multiplier(), 8);
  clock.advance(1);
  EXPECT_EQ(rig.api.slowdown_multiplier(), 1);
  EXPECT_EQ(rig.api.page_spacing(4005, 0, false), 80'100);
  EXPECT_EQ(rig.api.page_spacing(4005, 0, true), 0);
}

TEST(Request, ForbiddenIsARateLimitOnlyWhenItSaysSo) {
  struct Case {
    const char* reason;
    bool rate_limit;
  } cases[] = {{"userRateLimitExceeded", true}, {"rateLimitExceeded", true}, {"forbidden", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.reason);
    ApiRig rig;
    rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::status, 403, test.reason));
    auto answer = rig.driver.run(rig.gmail.profile());
    if (test.rate_limit) {
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(rig.count("GET", kProfile), 2u);
      EXPECT_EQ(rig.api.slowdown_multiplier(), 2);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message(), "forbidden — Injected failure: forbidden");
      EXPECT_EQ(rig.count("GET", kProfile), 1u);
      EXPECT_EQ(rig.api.slowdown_multiplier(), 1);
      EXPECT_THAT(waits(rig), IsEmpty());
    }
  }
}

TEST(Request, WriteWhoseOutcomeIsUnknownIsNeverRepeated) {
  const std::string unanswered =
      "No confirmed answer to this write — it was not repeated. Check Sent, Drafts or Calendar: ";
  struct Case {
    const char* name;
    fake_google::FaultRule fault;
    std::string message;  // the whole message, or its start when `exact` is false
    bool exact;
    bool body_abandoned;
  } cases[] = {
      {"time-out", ApiRig::fault("POST", kSend, Kind::delay), unanswered + "no answer from Google", true, false},
      {"server error", ApiRig::fault("POST", kSend, Kind::status, 503),
       "Google returned 503 after this write — it may have succeeded, so it was not repeated. Check Sent, Drafts or "
       "Calendar.",
       true, true},
      {"connection dropped", ApiRig::fault("POST", kSend, Kind::drop_after_applying), unanswered, false, false},
      {"unreadable answer", ApiRig::fault("POST", kSend, Kind::non_json, 200),
       "Google accepted this write but its answer could not be read — it was not repeated: the answer was not JSON: "
       "upstream connect error",
       false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ApiRig rig;
    rig.server.fake.add_fault(test.fault);
    auto sent =
        rig.driver.run(rig.gmail.send_raw("RnJvbTogYUBleGFtcGxlLmNvbQ0KDQpoaQ"),
                       test.fault.kind == Kind::delay ? rig.time_out_after("POST", kSend) : std::function<bool()>());
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind(), ErrorKind::kUnconfirmedWrite);
    if (test.exact) {
      EXPECT_EQ(sent.error().message(), test.message);
    } else {
      EXPECT_THAT(sent.error().message(), StartsWith(test.message));
      EXPECT_GT(sent.error().message().size(), test.message.size());
    }
    EXPECT_EQ(rig.count("POST", kSend), 1u);
    EXPECT_THAT(rig.driver.clock.pauses, ::testing::Each(kRequestTimeLimit.count()));
    if (test.body_abandoned) {
      ASSERT_EQ(rig.http.fates.size(), 1u);
      EXPECT_TRUE(rig.http.fates[0]->abandoned);
      EXPECT_FALSE(rig.http.fates[0]->read);
    }
  }
}

TEST(Request, RefusedTokenIsRefreshedOnce) {
  ApiRig rig;
  rig.tokens.token = "ya29.refused";
  auto profile = rig.driver.run(rig.gmail.profile());
  ASSERT_TRUE(profile.ok()) << profile.error().message();
  EXPECT_EQ(rig.tokens.refreshes, 1);
  EXPECT_EQ(rig.tokens.expired_marks, 1);
  EXPECT_EQ(rig.count("GET", kProfile), 2u);
  ASSERT_EQ(rig.http.fates.size(), 2u);
  EXPECT_TRUE(rig.http.fates[0]->abandoned);
  EXPECT_FALSE(rig.http.fates[0]->read);
  EXPECT_THAT(rig.driver.clock.pauses, ::testing::Each(kRequestTimeLimit.count()));

  // A second 401 in a row is Google's answer, not a stale token.
  rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::status, 401, "authError", 0));
  auto refused = rig.driver.run(rig.gmail.profile());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status(), 401);
  EXPECT_EQ(rig.tokens.refreshes, 2);
  EXPECT_EQ(rig.count("GET", kProfile), 4u);
}

TEST(Request, NetworkPortalIsRecognisedByItsHtmlPage) {
  ApiRig rig;
  rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::html_portal));
  auto profile = rig.driver.run(rig.gmail.profile());
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().message(), "something on this network answered instead of Google — check the wifi sign-in");
  EXPECT_EQ(rig.count("GET", kProfile), 1u);
  ASSERT_EQ(rig.http.fates.size(), 1u);
  EXPECT_TRUE(rig.http.fates[0]->abandoned);
  EXPECT_FALSE(rig.http.fates[0]->read);
}

TEST(Request, FailedConnectionsAndTokenFetchesAreTriedThreeTimes) {
  struct Case {
    const char* name;
    int dropped;         // connections dropped before the request is applied
    int token_failures;  // token fetches that fail
    bool succeeds;
  } cases[] = {
      {"two dropped connections", 2, 0, true},
      {"three dropped connections", 3, 0, false},
      {"two failed token fetches", 0, 2, true},
      {"three failed token fetches", 0, 3, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ApiRig rig;
    if (test.dropped > 0) {
      rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::drop_before_applying, 0, "", test.dropped));
    }
    rig.tokens.failures_left = test.token_failures;
    auto profile = rig.driver.run(rig.gmail.profile());
    std::vector<std::int64_t> waits;
    for (auto pause : rig.driver.clock.pauses) {
      if (pause != kRequestTimeLimit.count()) waits.push_back(pause);
    }
    if (test.succeeds) {
      ASSERT_TRUE(profile.ok()) << profile.error().message();
      EXPECT_THAT(waits, ElementsAre(307, 607));
    } else {
      ASSERT_FALSE(profile.ok());
      EXPECT_NE(profile.error().kind(), ErrorKind::kApi);
      // No answer came: the network; a token that could not be had is this machine's failure.
      EXPECT_EQ(failure_kind(profile.error()), test.dropped > 0 ? FailureKind::kNetwork : FailureKind::kOther);
      EXPECT_THAT(waits, ElementsAre(307, 607));
      if (test.token_failures > 0) {
        EXPECT_EQ(profile.error().message(), "could not reach the token endpoint");
      }
    }
    EXPECT_EQ(rig.count("GET", kProfile), static_cast<std::size_t>(test.succeeds ? test.dropped + 1 : test.dropped));
  }
}

TEST(Request, TimeOutsArePassedOnAtOnce) {
  ApiRig rig;
  rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::delay));
  auto profile = rig.driver.run(rig.gmail.profile(), rig.time_out_after("GET", kProfile));
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().message(), "no answer from Google");
  EXPECT_EQ(profile.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(rig.count("GET", kProfile), 1u);

  rig.tokens.failures_left = 1;
  rig.tokens.failure = Error("no answer from Google", ErrorKind::kTimeout);
  auto without_token = rig.driver.run(rig.gmail.profile());
  ASSERT_FALSE(without_token.ok());
  EXPECT_EQ(without_token.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(rig.tokens.fetches, 2);
}

TEST(Request, CallerCancelStopsTheRequestWhereverItIs) {
  {
    SCOPED_TRACE("while the answer is awaited");
    ApiRig rig;
    rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::delay));
    RequestOptions options;
    auto cancel_once_sent = [&] {
      if (rig.count("GET", kProfile) == 0 || options.cancel.cancelled()) return false;
      options.cancel.cancel();
      return true;
    };
    auto profile = rig.driver.run(rig.api.requestJson(rig.gmail_url("profile"), options), cancel_once_sent);
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error().message(), "Request cancelled");
    EXPECT_EQ(profile.error().kind(), ErrorKind::kCancelled);
    EXPECT_EQ(rig.count("GET", kProfile), 1u);
  }
  {
    SCOPED_TRACE("during a back-off");
    ApiRig rig;
    rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::status, 503, "backendError", 0));
    RequestOptions options;
    auto cancel_in_back_off = [&] {
      if (rig.driver.clock.waiting() != std::vector<std::int64_t>{507} || options.cancel.cancelled()) return false;
      options.cancel.cancel();
      return true;
    };
    auto profile = rig.driver.run(rig.api.requestJson(rig.gmail_url("profile"), options), cancel_in_back_off);
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error().kind(), ErrorKind::kCancelled);
    EXPECT_EQ(rig.count("GET", kProfile), 1u);
  }
  {
    SCOPED_TRACE("while the body is read");
    ApiRig rig;
    RequestOptions options;
    auto work = [&]() -> Task<Result<std::string>> {
      auto answered = co_await rig.api.request(rig.gmail_url("profile"), options);
      auto response = VELTRIN_CO_TRY(std::move(answered));
      options.cancel.cancel();
      co_return co_await read_body_timed(response, rig.driver.clock);
    };
    auto body = rig.driver.run(work());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), ErrorKind::kCancelled);
  }
}

TEST(Request, AccountSwitchDuringARequestDropsIt) {
  ApiRig rig;
  rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::status, 503));
  auto switch_in_back_off = [&] {
    if (rig.driver.clock.waiting() != std::vector<std::int64_t>{507}) return false;
    rig.stores.store.closeAccount();
    auto bound = rig.stores.store.bindAccount(rig.stores.account("a2"));
    EXPECT_TRUE(bound.ok());
    rig.driver.clock.advance(507);
    return true;
  };
  auto profile = rig.driver.run(rig.gmail.profile(), switch_in_back_off);
  ASSERT_FALSE(profile.ok());
  EXPECT_TRUE(store::is_account_changed(profile.error())) << profile.error().message();
  EXPECT_EQ(rig.count("GET", kProfile), 1u);
}

TEST(Request, AReadWhoseAnswerIsNotJsonFailsAsUnreadableContent) {
  ApiRig rig;
  rig.server.fake.add_fault(ApiRig::fault("GET", kProfile, Kind::non_json, 200));
  auto profile = rig.driver.run(rig.gmail.profile());
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(failure_kind(profile.error()), FailureKind::kContent);
  EXPECT_THAT(profile.error().message(), StartsWith("Google's answer could not be read: the answer was not JSON"));
  EXPECT_EQ(rig.count("GET", kProfile), 1u);
}

TEST(Request, EveryGmailRequestTakesItsCostFromTheAccountsBudget) {
  // Google's budget, and the larger one a stand-in on this machine may grant (the demo's).
  struct Case {
    std::int64_t units_per_minute;
    std::int64_t least_ms;  // 150 units owed at the refill rate (the budget less the 500-unit burst)
    std::size_t waits;
    std::int64_t page_spacing_ms;
  } cases[] = {
      {kQuotaUnitsPerMinute, 1'636, 30, 80'100},
      // A wait is at least a millisecond, which refills about two listings here.
      {100 * kQuotaUnitsPerMinute, 16, 16, 801},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.units_per_minute);
    ApiRig rig(test.units_per_minute);
    // 130 listings of 5 units: the first 100 spend the burst, the other 30 wait for the refill.
    auto list_many = [&rig]() -> Task<Result<void>> {
      for (int index = 0; index < 130; ++index) {
        auto listed = co_await rig.gmail.list_messages(ListMessagesQuery());
        VELTRIN_CO_TRY(std::move(listed));
      }
      co_return Result<void>();
    };
    const std::int64_t started = rig.driver.clock.now_ms();
    ASSERT_TRUE(rig.driver.run(list_many()).ok());
    const std::int64_t took = rig.driver.clock.now_ms() - started;
    // Each of the 30 waits is rounded up to the millisecond.
    EXPECT_GE(took, test.least_ms);
    EXPECT_LE(took, test.least_ms + 30);
    EXPECT_EQ(waits(rig).size(), test.waits);
    EXPECT_EQ(rig.api.page_spacing(4005, 0, false), test.page_spacing_ms);
    // Calendar requests take nothing from it.
    rig.driver.clock.pauses.clear();
    auto calendars =
        rig.driver.run(rig.api.requestJson(rig.server.origin + "/calendar/v3/users/me/calendarList", RequestOptions()));
    ASSERT_TRUE(calendars.ok()) << calendars.error().message();
    EXPECT_THAT(waits(rig), IsEmpty());
  }
}

TEST(Request, QuotaStateBelongsToTheAccountEpoch) {
  ApiRig rig;
  rig.server.fake.add_fault(ApiRig::fault("GET", kMessages, Kind::status, 429, "rateLimitExceeded"));
  ASSERT_FALSE(rig.driver.run(rig.api.request(rig.gmail_url("messages"), RequestOptions(), RequestMode::kWrite)).ok());
  EXPECT_EQ(rig.api.slowdown_multiplier(), 2);
  rig.stores.store.closeAccount();
  ASSERT_TRUE(rig.stores.store.bindAccount(rig.stores.account("a2")).ok());
  EXPECT_EQ(rig.api.slowdown_multiplier(), 1);
  rig.driver.clock.pauses.clear();
  ASSERT_TRUE(rig.driver.run(rig.gmail.profile()).ok());
  EXPECT_THAT(rig.driver.clock.pauses, ::testing::Each(kRequestTimeLimit.count()));
}

}  // namespace
}  // namespace veltrin::google
