// The list follower stepped on a manual clock: loads that take time, requests arriving in bursts,
// and the pacing while the index is built.
#include "core/app/list_follow.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <vector>

#include "core/base/testing/manual_clock.h"

namespace veltrin::app {
namespace {

constexpr std::int64_t kLoadMs = 100;
constexpr std::chrono::milliseconds kPacing{500};
using Pacing = ListFollower::Pacing;

// What the loads did: when each started and how many ran at once at most.
struct Loads {
  explicit Loads(veltrin::testing::ManualClock& clock) : clock(clock) {}
  veltrin::testing::ManualClock& clock;
  std::vector<std::int64_t> started;
  int running = 0;
  int most_at_once = 0;
};

// A load that holds for `kLoadMs` of the clock, as a query and its counts would.
Task<void> timed_load(Loads* loads) {
  loads->started.push_back(loads->clock.now_ms());
  loads->most_at_once = std::max(loads->most_at_once, ++loads->running);
  co_await loads->clock.sleep(std::chrono::milliseconds(kLoadMs));
  --loads->running;
}

class ListFollowTest : public ::testing::Test {
 protected:
  ListFollowTest()
      : work_(boost::asio::make_work_guard(context_)),
        follower_(
            clock_, [this]() { return timed_load(&loads_); },
            [this](Task<void> work) { boost::asio::co_spawn(context_, std::move(work), boost::asio::detached); },
            kPacing) {}

  // Moves the clock by `milliseconds` in steps of 10, running what falls due at each.
  void pass(std::int64_t milliseconds) {
    context_.poll();
    for (std::int64_t spent = 0; spent < milliseconds; spent += 10) {
      clock_.advance(10);
      context_.poll();
    }
  }
  // Milliseconds since the test began.
  std::vector<std::int64_t> starts() const {
    std::vector<std::int64_t> since;
    for (auto at : loads_.started) since.push_back(at - begin_);
    return since;
  }

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  veltrin::testing::ManualClock clock_;
  const std::int64_t begin_ = clock_.now_ms();
  Loads loads_{clock_};
  ListFollower follower_;
};

TEST_F(ListFollowTest, ABurstWhileALoadRunsQueuesExactlyOneMoreAndNeverRunsTwoAtOnce) {
  follower_.request(Pacing::kAtOnce);
  pass(10);
  ASSERT_EQ(starts(), (std::vector<std::int64_t>{0}));
  for (int report = 0; report < 50; ++report) follower_.request(Pacing::kAtOnce);
  pass(1000);
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 100})) << "the fifty requests made one load, after the first";
  EXPECT_EQ(loads_.most_at_once, 1);
  EXPECT_FALSE(follower_.busy());
  // Idle again: the next request starts at once.
  follower_.request(Pacing::kAtOnce);
  pass(10);
  EXPECT_EQ(loads_.started.size(), 3u);
  pass(100);
  EXPECT_FALSE(follower_.busy());
}

TEST_F(ListFollowTest, PacedRequestsWaitThePacingAfterTheLastLoadAndTheLastIsAlwaysServed) {
  // The first report loads at once; reports every 50 ms after it are followed at most every
  // 100 + 500 ms (a load, then the pacing), and the last one still gets its load.
  follower_.request(Pacing::kPaced);
  for (int report = 0; report < 30; ++report) {
    pass(50);
    follower_.request(Pacing::kPaced);
  }
  pass(2000);
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 600, 1200, 1800}));
  EXPECT_GT(loads_.started.back() - begin_, 30 * 50 - 1) << "a load began after the last request";
  EXPECT_EQ(loads_.most_at_once, 1);
  EXPECT_FALSE(follower_.busy());
}

TEST_F(ListFollowTest, ARequestNotPacedLoadsAtOnceAfterPacedOnes) {
  follower_.request(Pacing::kPaced);
  pass(200);
  // The pacing counts only for paced requests: the poll's change loads as soon as nothing runs.
  follower_.request(Pacing::kAtOnce);
  pass(10);
  // A paced and an unpaced request queued behind a running load: the next load does not wait.
  follower_.request(Pacing::kPaced);
  follower_.request(Pacing::kAtOnce);
  pass(1000);
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 200, 300}));
}

}  // namespace
}  // namespace veltrin::app
