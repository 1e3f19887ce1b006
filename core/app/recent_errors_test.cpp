// The recent-errors text: spans of folded errors and the layout of the entries.
#include "core/app/recent_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace veltrin::app {
namespace {

// Builds a row with the five columns the query selects. A missing `first_ts` becomes a null
// SqlValue, as for an error that was never folded.
store::Row error_row(std::int64_t ts, std::string scope, std::string message, std::int64_t n,
                     std::optional<std::int64_t> first_ts) {
  // Static, so every row shares one list of column names.
  static const auto kNames = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"ts", "scope", "message", "n", "first_ts"});
  std::vector<store::SqlValue> values = {ts, std::move(scope), std::move(message), n,
                                         first_ts ? store::SqlValue(*first_ts) : store::SqlValue()};
  return store::Row(kNames, std::move(values));
}

TEST(RecentErrors, SpansAreSecondsThenRoundedMinutesThenHoursWithOneDecimal) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0s"},           {999, "0s"},         {5'400, "5s"},         {119'999, "119s"},
      {120'000, "2m"},     {149'000, "2m"},     {150'000, "3m"},       {3'599'000, "60m"},
      {3'600'000, "1.0h"}, {5'400'000, "1.5h"}, {90'000'000, "25.0h"},
  };
  // Streaming the milliseconds names the failing case in the report.
  for (const auto& [milliseconds, text] : cases) EXPECT_EQ(error_span(milliseconds), text) << milliseconds;
}

// TZ is pinned to UTC and tzset is called, so `local_time_text` prints the expected times on any
// machine.
TEST(RecentErrors, EntriesShowTimeScopeRepeatsAndMessageNewestFirst) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(format_recent_errors({}), "No errors recorded.");
  const std::int64_t at = 1'765'000'000'000;  // 2025-12-06 05:46:40 UTC
  // The first row has n=3 and a `first_ts` 300000 ms earlier, so it gets "×3 over 5m". The second
  // has n=1 and a null `first_ts`, so it gets neither part. The third has n=2, but its `first_ts`
  // equals its `ts`, so it gets only "×2".
  std::vector<store::Row> rows = {
      error_row(at, "poll:history", "Gmail answered 503", 3, at - 300'000),
      error_row(at - 1'000, "inline", "image/png m1: gone", 1, std::nullopt),
      error_row(at - 2'000, "bulk", "twice at once", 2, at - 2'000),
  };
  EXPECT_EQ(format_recent_errors(rows),
            "2025-12-06 05:46:40 · poll:history · ×3 over 5m\nGmail answered 503\n\n"
            "2025-12-06 05:46:39 · inline\nimage/png m1: gone\n\n"
            "2025-12-06 05:46:38 · bulk · ×2\ntwice at once");
}

}  // namespace
}  // namespace veltrin::app
