#include "core/google/api/request_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
