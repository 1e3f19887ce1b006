#include "core/sync/sync_rules.h"

#include <gtest/gtest.h>

#include "core/google/api/request_rules.h"
#include "core/sync/sync_progress.h"

namespace veltrin::sync {
namespace {

TEST(SweepToleranceTest, NeverBelowFiftyAndOtherwiseAFifthOfTheStore) {
  struct Case {
    std::int64_t absent;
    std::int64_t stored;
    bool refused;
  };
  const Case cases[] = {
      {400, 1000, true}, {200, 1000, false}, {201, 1000, true}, {50, 100, false},
      {51, 100, true},   {0, 0, false},      {50, 0, false},    {1, 3, false},
  };
  for (const auto& c : cases) {
    auto line = sweep_refusal(c.absent, c.stored);
    EXPECT_EQ(line.has_value(), c.refused) << c.absent << " of " << c.stored;
  }
  EXPECT_EQ(sweep_refusal(400, 1000).value(), "sweep refused: 400 of 1000 stored ids absent from the listing");
  EXPECT_EQ(sweep_tolerance(1000), 200);
  EXPECT_EQ(sweep_tolerance(249), 50);
  EXPECT_EQ(sweep_tolerance(1004), 200);  // the fifth is rounded down
}

TEST(BackfillNeededTest, OwedUntilCompleteAtTheCurrentVersionWithoutACursor) {
  EXPECT_FALSE(backfill_needed("", "1", "2"));
  EXPECT_TRUE(backfill_needed("token", "1", "2"));
  EXPECT_TRUE(backfill_needed("", "", "2"));
  EXPECT_TRUE(backfill_needed("", "1", "1"));
  EXPECT_TRUE(backfill_needed("", "1", ""));
}

TEST(BackgroundRetryTest, PausesDoubleUpToAMinute) {
  const std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(background_retry_pause(k).count(), expected[k]) << k;
  EXPECT_EQ(background_retry_pause(1000).count(), 60000);
}

TEST(BackgroundRetryTest, ServerNetworkAndRateLimitFailuresAreRetriedOthersEndTheLoop) {
  struct Case {
    Error error;
    bool retried;
  };
  const Case cases[] = {
      {Error("503: x", ErrorKind::kApi, 503), true},
      {Error("500: x", ErrorKind::kApi, 500), true},
      {Error("429", ErrorKind::kApi, 429), true},
      {Error("403", ErrorKind::kApi, 403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"), true},
      {Error("403", ErrorKind::kApi, 403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})"), true},
      {Error("403", ErrorKind::kApi, 403, R"({"error":{"errors":[{"reason":"insufficientPermissions"}]}})"), false},
      {Error("404", ErrorKind::kApi, 404), false},
      {Error("no answer from Google", ErrorKind::kTimeout), true},
      {Error("could not connect"), true},
      {google::network_error("could not connect"), true},
      {google::content_error("Google's answer could not be read: the answer was not JSON"), false},
      {Error("the originating mailbox is no longer active", ErrorKind::kAccountChanged), false},
      {Error("Request cancelled", ErrorKind::kCancelled), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable_background_failure(c.error), c.retried) << c.error.message();
}

TEST(EraLineTest, NamesBothMailboxes) {
  EXPECT_EQ(era_dropped_line(3, 4), "a run that began in mailbox 3 was asked to write into 4 — dropped");
}

TEST(SameLabelsTest, ComparesAsSortedLists) {
  EXPECT_TRUE(same_labels({"INBOX", "UNREAD"}, {"UNREAD", "INBOX"}));
  EXPECT_FALSE(same_labels({"INBOX"}, {"INBOX", "UNREAD"}));
  EXPECT_TRUE(same_labels({}, {}));
}

TEST(StatusTextTest, ErrorSortingNoticeIndexingStatusLineAndAge) {
  const std::int64_t now = 10'000'000;
  struct Case {
    SyncProgress progress;
    StatusOverrides overrides;
    std::string text;
  };
  SyncProgress never_ok_error;
  never_ok_error.error = "503";
  SyncProgress offline = never_ok_error;
  offline.lastOk = now - 7 * 60'000 - 5'000;
  SyncProgress indexing;
  indexing.indexing = true;
  indexing.done = 12345;
  indexing.total = 24690;
  SyncProgress indexing_unknown_total = indexing;
  indexing_unknown_total.total = 0;
  SyncProgress past_total = indexing;
  past_total.done = 30000;
  SyncProgress fresh;
  fresh.lastOk = now - 59'000;
  SyncProgress older;
  older.lastOk = now - 3 * 60'000;
  const Case cases[] = {
      {never_ok_error, {}, "Offline"},
      {offline, {"Sorting is off", std::nullopt}, "Offline · last updated 7m ago"},
      {indexing, {"Sorting is off", std::nullopt}, "Sorting is off"},
      {indexing, {}, "Building your index · 12,345 · 50%"},
      {indexing_unknown_total, {}, "Building your index · 12,345"},
      {past_total, {std::nullopt, "Sending…"}, "Building your index · 30,000 · 100%"},
      {SyncProgress{}, {}, "Checking for new mail"},
      {fresh, {std::nullopt, "Sending…"}, "Sending…"},
      {fresh, {}, "Updated just now"},
      {older, {}, "Updated 3m ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.progress, c.overrides, now), c.text);
}

TEST(ProgressPublisherTest, EveryChangeReachesSubscribersUntilTheyLeave) {
  ProgressPublisher publisher;
  std::vector<SyncProgress> seen;
  auto unsubscribe = publisher.subscribe([&seen](const SyncProgress& progress) { seen.push_back(progress); });
  publisher.publish([](SyncProgress& progress) {
    progress.indexing = true;
    progress.done = 200;
  });
  publisher.publish([](SyncProgress& progress) { progress.note = "200 messages"; });
  unsubscribe();
  publisher.publish([](SyncProgress& progress) { progress.indexing = false; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].indexing);
  EXPECT_EQ(seen[1].note, "200 messages");
  EXPECT_FALSE(publisher.current().indexing);
}

}  // namespace
}  // namespace veltrin::sync
