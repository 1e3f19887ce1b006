#include "core/sync/poll_timer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/base/testing/manual_clock.h"
#include "core/store/testing/store_fixture.h"
#include "core/sync/joined_run.h"
#include "core/sync/run_era.h"

namespace veltrin::sync {
namespace {

using std::chrono::milliseconds;

struct PollTimerTest : ::testing::Test {
  // Runs everything that is ready, then moves the clock by `ms` and runs again.
  void advance(std::int64_t ms) {
    context.poll();
    context.restart();
    clock.advance(ms);
    context.poll();
    context.restart();
  }

  boost::asio::io_context context;
  veltrin::testing::ManualClock clock;
  PollTimer timer{context.get_executor(), clock};
  int cycles = 0;
};

TEST_F(PollTimerTest, RunsACycleAtOnceAndThenEveryIntervalUntilStopped) {
  PollTimer::Cycle cycle = [this]() -> Task<void> {
    ++cycles;
    co_return;
  };
  timer.start(milliseconds(15'000), cycle);
  timer.start(milliseconds(15'000), cycle);  // already started: nothing more
  advance(0);
  EXPECT_EQ(cycles, 1);
  advance(14'999);
  EXPECT_EQ(cycles, 1);
  advance(1);
  EXPECT_EQ(cycles, 2);
  advance(15'000);
  EXPECT_EQ(cycles, 3);
  timer.stop();
  advance(60'000);
  EXPECT_EQ(cycles, 3);
  EXPECT_TRUE(clock.waiting().empty());
}

TEST_F(PollTimerTest, ATickThatFindsACycleRunningDoesNothing) {
  PollTimer::Cycle slow = [this]() -> Task<void> {
    ++cycles;
    co_await clock.sleep(milliseconds(40'000));
  };
  timer.start(milliseconds(15'000), slow);
  advance(0);
  advance(15'000);
  advance(15'000);
  EXPECT_EQ(cycles, 1);
  advance(10'000);  // the first cycle ends at 40 s
  EXPECT_FALSE(timer.cycleRunning());
  advance(5'000);  // the tick at 45 s starts the next
  EXPECT_EQ(cycles, 2);
  timer.stop();
}

TEST_F(PollTimerTest, StopAndWaitWaitsForTheRunningCycle) {
  PollTimer::Cycle slow = [this]() -> Task<void> {
    ++cycles;
    co_await clock.sleep(milliseconds(5'000));
  };
  timer.start(milliseconds(15'000), slow);
  advance(0);
  auto stopped = boost::asio::co_spawn(context, timer.stopAndWait(milliseconds(20'000)), boost::asio::use_future);
  advance(4'999);
  EXPECT_NE(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  advance(1);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(stopped.get().ok());
  advance(60'000);
  EXPECT_EQ(cycles, 1);
}

TEST_F(PollTimerTest, StopAndWaitGivesUpAfterItsLimit) {
  PollTimer::Cycle stuck = [this]() -> Task<void> {
    ++cycles;
    co_await clock.sleep(milliseconds(600'000));
  };
  timer.start(milliseconds(15'000), stuck);
  advance(0);
  auto stopped = boost::asio::co_spawn(context, timer.stopAndWait(milliseconds(20'000)), boost::asio::use_future);
  advance(19'999);
  EXPECT_NE(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  advance(1);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto result = stopped.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "a sync cycle did not stop in time — the switch was left undone");
  advance(600'000);  // let the stuck cycle end before the timer goes
}

TEST_F(PollTimerTest, StopAndWaitWithNoCycleRunningReturnsAtOnce) {
  auto result = store::testing::run_to_end(context, timer.stopAndWait(milliseconds(20'000)));
  EXPECT_TRUE(result.ok());
}

TEST(RunEraTest, AnEndedEraRefusesAndLogsOnceWithBothMailboxes) {
  store::testing::StoreFixture fixture;
  fixture.bind("a1");
  RunEra era(fixture.store);
  EXPECT_TRUE(era.check().ok());
  fixture.store.closeAccount();
  fixture.bind("a2");
  RunEra copy = era;
  auto refused = era.check();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(store::is_account_changed(refused.error()));
  EXPECT_FALSE(copy.check().ok());
  std::vector<std::string> era_lines;
  for (const auto& line : fixture.log_lines) {
    if (line.find("sync:era") != std::string::npos) era_lines.push_back(line);
  }
  ASSERT_EQ(era_lines.size(), 1u);
  EXPECT_NE(
      era_lines[0].find("  sync:era  a run that began in mailbox " + std::to_string(era.epoch()) +
                        " was asked to write into " + std::to_string(fixture.store.accountEpoch()) + " — dropped"),
      std::string::npos)
      << era_lines[0];
}

TEST(JoinedRunTest, ASecondCallerOfTheSameEraJoinsTheRunningRunAnotherEraStartsItsOwn) {
  boost::asio::io_context context;
  veltrin::testing::ManualClock clock;
  JoinedRun<int> runs;
  int started = 0;
  auto start = [&]() -> Task<Result<int>> {
    const int mine = ++started;
    co_await clock.sleep(milliseconds(1000));
    co_return mine * 10;
  };
  auto first = boost::asio::co_spawn(context, runs.run_or_join(1, start), boost::asio::use_future);
  context.poll();
  auto second = boost::asio::co_spawn(context, runs.run_or_join(1, start), boost::asio::use_future);
  auto other_era = boost::asio::co_spawn(context, runs.run_or_join(2, start), boost::asio::use_future);
  context.poll();
  context.restart();
  clock.advance(1000);
  context.poll();
  EXPECT_EQ(started, 2);
  EXPECT_EQ(runs.joined_count(), 1);
  EXPECT_EQ(first.get().value(), 10);
  EXPECT_EQ(second.get().value(), 10);
  EXPECT_EQ(other_era.get().value(), 20);
  EXPECT_FALSE(runs.running(1));
}

}  // namespace
}  // namespace veltrin::sync
