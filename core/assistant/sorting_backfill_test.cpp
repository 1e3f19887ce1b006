// The background backfill yields to sorting: while a batch is with the model the backfill waits,
// one second at a time on the manual clock, and fetches nothing; once the batch is answered it
// goes on. The sorter's in-progress counter is what the sync engine is given, as in the program.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/assistant/sorting.h"
#include "core/sync/testing/sync_rig.h"

namespace veltrin::assistant {
namespace {

using nlohmann::json;

// Signed in; each prompt waits at a gate the test opens, then files everything under "FYI".
class GatedAgent final : public AgentHost {
 public:
  explicit GatedAgent(boost::asio::any_io_executor executor)
      : gate(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer gate;
  int prompts = 0;

  Task<Result<std::string>> claude_prompt(AgentPrompt) override {
    ++prompts;
    auto opened = co_await gate.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)opened;
    json item = {{"n", 0},       {"stream", 2}, {"needs_reply", false}, {"no_reply_needed", true}, {"urgency", 0},
                 {"reason", ""}, {"due", ""},   {"proposed_start", ""}};
    co_return json{{"result", json{{"items", json::array({item})}}.dump()}}.dump();
  }
  Task<Result<std::string>> codex_prompt(AgentPrompt) override { co_return Error("none"); }
  Task<Result<std::string>> claude_status(std::optional<std::string>) override {
    co_return std::string(R"({"loggedIn":true})");
  }
  Task<Result<std::string>> codex_status(std::optional<std::string>) override { co_return Error("none"); }
  Task<Result<std::string>> claude_login(std::optional<std::string>) override { co_return Error("none"); }
};

TEST(SortingAndBackfill, TheBackfillWaitsWhileABatchIsWithTheModelAndResumesAfter) {
  sync::testing::SyncRig rig;
  rig.deliver_plain(30);
  store::GlobalStore global(store::folder_database_access(rig.folder.path()));
  GatedAgent agent(rig.driver.context.get_executor());
  ModelDispatch dispatch(global, rig.store, agent, rig.driver.clock);
  sync::SenderFilter filter({});
  StreamSorter sorter(SorterParts{global, rig.store, dispatch, filter, rig.driver.clock});
  rig.engine.setSortingBusy([&sorter] { return sorter.sortingInProgress(); });
  rig.run(rig.store.kvSet("triage_version", std::string(TRIAGE_VERSION))).value();
  rig.run(rig.store.run("INSERT INTO threads (id, last_ts, from_addr, msg_count, labels) "
                        "VALUES ('local', 1, 'a@example.com', 0, '[\"INBOX\"]')"))
      .value();

  auto sorting = boost::asio::co_spawn(rig.driver.context, sorter.sortThreads(), boost::asio::use_future);
  rig.driver.context.restart();
  while (agent.prompts == 0) rig.driver.context.poll();
  ASSERT_TRUE(sorter.sortingInProgress());

  rig.driver.clock.pauses.clear();
  std::int64_t stored_while_sorting = -1;
  auto backfill = rig.run(rig.engine.backfillRun(sync::kDefaultBackfillAmount, sync::Pacing::kUnpaced), [&] {
    const auto waited = std::count(rig.driver.clock.pauses.begin(), rig.driver.clock.pauses.end(), 1'000);
    if (stored_while_sorting >= 0 || waited < 5) return false;
    stored_while_sorting = rig.number("SELECT count(*) AS n FROM messages");
    agent.gate.cancel();
    return true;
  });
  ASSERT_TRUE(backfill.ok()) << backfill.error().message();
  EXPECT_EQ(stored_while_sorting, 0);
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 30);
  rig.driver.context.restart();
  while (sorting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) rig.driver.context.run_one();
  auto sorted = sorting.get();
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  EXPECT_EQ(sorted.value(), 1);
  EXPECT_FALSE(sorter.sortingInProgress());
}

}  // namespace
}  // namespace veltrin::assistant
