#include "core/google/api/request_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "core/google/api/map_pool.h"
#include "core/google/api/testing/api_fixture.h"

namespace veltrin::google {
namespace {

using ::testing::ElementsAre;

TEST(RequestRules, WaitsBetweenAttempts) {
  struct Case {
    int attempt;
    int jitter;
    std::int64_t retry;
    std::int64_t connection;
  } cases[] = {
      {0, 0, 500, 300},      {0, 300, 800, 450},  {1, 150, 1150, 750},   {4, 300, 8300, 1650},
      {5, 300, 16300, 1950}, {6, 0, 30000, 2100}, {6, 300, 30000, 2250}, {40, 300, 30000, 12450},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.attempt);
    EXPECT_EQ(retry_wait_ms(test.attempt, test.jitter), test.retry);
    EXPECT_EQ(connection_wait_ms(test.attempt, test.jitter > 150 ? 150 : test.jitter), test.connection);
  }
}

TEST(RequestRules, RateLimitAnswers) {
  EXPECT_TRUE(is_rate_limit_answer(429, ""));
  EXPECT_TRUE(is_rate_limit_answer(403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})"));
  EXPECT_TRUE(is_rate_limit_answer(403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"));
  EXPECT_FALSE(is_rate_limit_answer(403, R"({"error":{"errors":[{"reason":"forbidden"}]}})"));
  EXPECT_FALSE(is_rate_limit_answer(400, "rateLimitExceeded"));
  EXPECT_FALSE(is_rate_limit_answer(503, ""));
  // The same rule for an error that carries the answer, as the outbox and the sync read it.
  EXPECT_TRUE(is_rate_limit_answer(api_error(429, "")));
  EXPECT_TRUE(is_rate_limit_answer(api_error(403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})")));
  EXPECT_FALSE(is_rate_limit_answer(api_error(403, "forbidden")));
  EXPECT_FALSE(is_rate_limit_answer(Error("429 rateLimitExceeded")));
}

TEST(RequestRules, WhatFollowsAnAnswer) {
  using enum NextStep;
  constexpr auto kRead = RequestMode::kRead;
  constexpr auto kWrite = RequestMode::kWrite;
  const std::string rate_limit = R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})";
  struct Case {
    const char* name;
    AnswerFacts facts;
    RequestDecision decision;
  } cases[] = {
      {"a success is accepted", {200, 0, 5, kRead}, {kAccept}},
      {"a success in HTML is a portal", {200, 0, 5, kRead, true}, {kPortal}},
      {"a written success is accepted", {200, 0, 5, kWrite}, {kAccept}},
      {"a refused token is refreshed once", {401, 0, 5, kWrite}, {kRefreshToken}},
      {"a second refusal needs its body to fail", {401, 1, 5, kRead}, {kReadBody}},
      {"a second refusal fails", {401, 1, 5, kRead, false, "{}"}, {kFail}},
      {"a server error after a write is unconfirmed", {503, 0, 5, kWrite}, {kUnconfirmedWrite}},
      {"a read's server error needs the body first", {503, 0, 5, kRead}, {kReadBody}},
      {"a read's server error is retried", {503, 0, 5, kRead, false, "", 7}, {kRetry, 507}},
      {"the third attempt waits longer", {503, 2, 5, kRead, false, "", 7}, {kRetry, 2007}},
      {"a spent budget fails", {503, 5, 5, kRead, false, ""}, {kFail}},
      {"a rate limit is retried and recorded", {429, 0, 5, kRead, false, "", 0}, {kRetry, 500, true}},
      {"a 403 naming a rate limit is one", {403, 1, 5, kRead, false, rate_limit, 0}, {kRetry, 1000, true}},
      {"a plain 403 fails", {403, 0, 5, kRead, false, "forbidden"}, {kFail}},
      {"a write's rate limit is never repeated", {429, 0, 5, kWrite, false, ""}, {kFail, 0, true}},
      {"a refusal fails at once", {400, 0, 5, kRead, false, "bad"}, {kFail}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(decide_after_answer(test.facts), test.decision) << test.name;
  }
}

TEST(RequestRules, WhatFollowsAFailureWithoutAnswer) {
  using enum NextStep;
  struct Case {
    const char* name;
    FailureFacts facts;
    RequestDecision decision;
  } cases[] = {
      {"a failed connection is tried again", {0, RequestMode::kRead, true, false, 150}, {kRetry, 450}},
      {"and once more", {1, RequestMode::kRead, true, false, 0}, {kRetry, 600}},
      {"then it fails", {2, RequestMode::kRead, true, false, 0}, {kFail}},
      {"a time-out or cancel fails at once", {0, RequestMode::kRead, true, true, 0}, {kFail}},
      {"a write that left is unconfirmed", {0, RequestMode::kWrite, true, false, 0}, {kUnconfirmedWrite}},
      {"a write whose token fetch failed sent nothing", {0, RequestMode::kWrite, false, false, 0}, {kRetry, 300}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(decide_after_failure(test.facts), test.decision) << test.name;
  }
}

TEST(RequestRules, QuotaStateCountsHitsWithinTenMinutes) {
  QuotaState quota;
  const std::int64_t start = 1'000'000;
  EXPECT_EQ(quota.slowdown_multiplier(start), 1);
  EXPECT_EQ(quota.pause_remaining(start), 0);
  quota.record_hit(start);
  EXPECT_EQ(quota.pause_remaining(start + 1'000), 59'000);
  EXPECT_EQ(quota.slowdown_multiplier(start), 2);
  // A hit within the pause extends it to a minute after the newest hit.
  quota.record_hit(start + 30'000);
  EXPECT_EQ(quota.pause_remaining(start + 30'000), 60'000);
  EXPECT_EQ(quota.slowdown_multiplier(start + 30'000), 4);
  quota.record_hit(start + 10 * 60'000 + 30'000);  // exactly ten minutes after the last: still counts
  EXPECT_EQ(quota.slowdown_multiplier(start + 10 * 60'000 + 30'000), 8);
  quota.record_hit(start + 11 * 60'000);
  EXPECT_EQ(quota.count(), 3);
  EXPECT_EQ(quota.slowdown_multiplier(start + 11 * 60'000), 8);
  // Past ten minutes of quiet the count starts again.
  quota.record_hit(start + 22 * 60'000);
  EXPECT_EQ(quota.count(), 1);
  EXPECT_EQ(quota.slowdown_multiplier(start + 22 * 60'000), 2);
  EXPECT_EQ(quota.slowdown_multiplier(start + 32 * 60'000 + 1), 1);
}

TEST(RequestRules, PageSpacing) {
  EXPECT_EQ(page_spacing_ms(4005, 0, false, 1), 80'100);
  EXPECT_EQ(page_spacing_ms(4005, 100, false, 1), 80'000);
  EXPECT_EQ(page_spacing_ms(4005, 0, false, 4), 320'400);
  EXPECT_EQ(page_spacing_ms(4005, 90'000, false, 1), 0);
  EXPECT_EQ(page_spacing_ms(4005, 0, true, 8), 0);
  // A stand-in's larger budget spreads a page over half of it, rounded up to whole milliseconds.
  EXPECT_EQ(page_spacing_ms(4005, 0, false, 1, 600'000), 801);
  EXPECT_EQ(page_spacing_ms(4005, 0, false, 2, 600'000), 1'602);
  EXPECT_EQ(page_spacing_ms(1, 0, false, 1, 7'000), 18);  // 17.1 ms
  EXPECT_EQ(page_spacing_ms(4005, 900, false, 1, 600'000), 0);
}

// A task that holds each item for `item` milliseconds of the manual clock and notes how many ran
// at once.
struct Concurrency {
  int running = 0;
  int most = 0;
};

Task<int> hold(veltrin::testing::ManualClock& clock, Concurrency& seen, int item) {
  ++seen.running;
  seen.most = std::max(seen.most, seen.running);
  co_await clock.sleep(std::chrono::milliseconds(item));
  --seen.running;
  co_return item * 10;
}

TEST(RequestRules, FailureKinds) {
  struct Case {
    Error error;
    FailureKind kind;
  } cases[] = {
      {network_error("could not connect"), FailureKind::kNetwork},
      {Error("no answer from Google", ErrorKind::kTimeout), FailureKind::kNetwork},
      {Error("backendError", ErrorKind::kApi, 503), FailureKind::kNetwork},
      {Error("429", ErrorKind::kApi, 429), FailureKind::kQuota},
      {Error("403", ErrorKind::kApi, 403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"),
       FailureKind::kQuota},
      {content_error("the answer was not JSON"), FailureKind::kContent},
      {Error("the originating mailbox is no longer active", ErrorKind::kAccountChanged), FailureKind::kAccountChanged},
      {Error("403", ErrorKind::kApi, 403, R"({"error":{"errors":[{"reason":"insufficientPermissions"}]}})"),
       FailureKind::kOther},
      {Error("404", ErrorKind::kApi, 404), FailureKind::kOther},
      {Error("database is locked"), FailureKind::kOther},
      {Error("Request cancelled", ErrorKind::kCancelled), FailureKind::kOther},
  };
  for (const auto& test : cases) EXPECT_EQ(failure_kind(test.error), test.kind) << test.error.message();
  // The kind does not change what the error says.
  EXPECT_EQ(content_error("x: no id").message(), "x: no id");
}

TEST(RequestRules, GmailRequestCosts) {
  struct Case {
    const char* method;
    const char* path;
    int cost;
  } cases[] = {
      {"GET", "messages", 5},         {"GET", "messages/18c2", 5},
      {"POST", "messages/send", 100}, {"POST", "messages/18c2/modify", 5},
      {"GET", "history", 2},          {"GET", "profile", 1},
      {"GET", "labels", 1},           {"POST", "labels", 5},
      {"POST", "drafts", 10},         {"PUT", "drafts/r1", 15},
      {"POST", "drafts/send", 100},   {"GET", "settings/vacation", 1},
  };
  for (const auto& test : cases) EXPECT_EQ(gmail_request_cost(test.method, test.path), test.cost) << test.path;
}

// Takes `cost` at every instant the budget allows, for `minutes`, and answers the send times.
std::vector<std::int64_t> greedy_sends(RequestBudget& budget, int cost, std::int64_t start_ms, int minutes) {
  std::vector<std::int64_t> sends;
  std::int64_t now = start_ms;
  while (now < start_ms + minutes * 60'000) {
    now += budget.take(now, cost);
    sends.push_back(now);
  }
  return sends;
}

TEST(RequestBudget, NoMinuteSpendsMoreThanTheBudgetAndTheRateStaysNearIt) {
  for (const int cost : {1, 5, 100}) {
    SCOPED_TRACE(cost);
    RequestBudget budget(kQuotaUnitsPerMinute, kRequestBurstUnits);
    const std::int64_t start = 1'700'000'012'345;
    const auto sends = greedy_sends(budget, cost, start, 10);
    // The burst goes at once.
    EXPECT_EQ(std::count(sends.begin(), sends.end(), start), kRequestBurstUnits / cost);
    // Every 60-second window, wherever it starts (a calendar minute among them), stays within the
    // budget.
    std::size_t first = 0;
    std::int64_t most = 0;
    for (std::size_t last = 0; last < sends.size(); ++last) {
      while (sends[last] - sends[first] >= 60'000) ++first;
      most = std::max<std::int64_t>(most, static_cast<std::int64_t>(last - first + 1) * cost);
    }
    EXPECT_LE(most, kQuotaUnitsPerMinute);
    // Over ten minutes the spend is within a tenth of the budget's own rate.
    const double spent = static_cast<double>(sends.size()) * cost;
    EXPECT_GE(spent * 1.1, 10.0 * kQuotaUnitsPerMinute);
  }
}

TEST(RequestBudget, TakersQueueInOrderAndAnIdleBudgetRefillsOnlyToItsBurst) {
  RequestBudget budget(6'000, 500);
  // 5,500 units a minute refill at 91⅔ units a second.
  EXPECT_EQ(budget.take(0, 500), 0);
  EXPECT_EQ(budget.take(0, 5), 55);    // 5 units: 54.5 ms, rounded up
  EXPECT_EQ(budget.take(0, 5), 110);   // queued behind the first
  EXPECT_EQ(budget.take(110, 5), 54);  // the queue ahead is repaid by then: only its own cost waits
  // An hour idle refills to the burst, not beyond.
  EXPECT_EQ(budget.take(3'600'000, 500), 0);
  EXPECT_GT(budget.take(3'600'000, 1), 0);
  // A clock that steps back does not refill.
  RequestBudget other(6'000, 500);
  EXPECT_EQ(other.take(10'000, 500), 0);
  EXPECT_GT(other.take(5'000, 5), 0);
}

TEST(MapPool, ResultsInItemOrderWithBoundedConcurrency) {
  struct Case {
    std::vector<int> items;
    std::size_t limit;
    int most;
  } cases[] = {
      {{3, 1, 2}, 8, 3},
      {{50, 10, 40, 20, 30, 5, 15, 25, 35, 45, 1, 2}, 4, 4},
      {{7, 7, 7}, 1, 1},
      {{}, 4, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.limit);
    testing::Driver driver;
    Concurrency seen;
    auto task = [&](int item) { return hold(driver.clock, seen, item); };
    auto results = driver.run(map_pool(test.items, test.limit, task));
    std::vector<int> expected;
    for (int item : test.items) expected.push_back(item * 10);
    EXPECT_EQ(results, expected);
    EXPECT_EQ(seen.most, test.most);
    EXPECT_EQ(seen.running, 0);
  }
}

}  // namespace
}  // namespace veltrin::google
