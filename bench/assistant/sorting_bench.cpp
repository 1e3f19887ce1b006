// Stream sorting benchmark: what one sorting pass of 40 threads costs the core loop apart from the
// agent, on a store of 100,000 messages (20,000 threads of five). The agent is an in-process stand-in
// that answers at once, so the wall time of `sortThreads` is the core loop's own work: the version
// check, the selection with each thread's newest visible message and the invitation test, cleaning
// and fencing 40 bodies, building the two prompts, reading the answers, and 40 guarded verdict
// writes with their `ai` rows (plus the dispatch's receipt and usage writes).
//
// Arguments: --passes N (default 40), --messages M (default 100000). Prints rows of: name, figure,
// unit, budget.
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/assistant/sorting.h"
#include "core/store/testing/store_fixture.h"

namespace {

using namespace veltrin;
using nlohmann::json;

class InstantAgent final : public assistant::AgentHost {
 public:
  Task<Result<std::string>> claude_prompt(assistant::AgentPrompt request) override {
    static const std::regex label(R"(<<VLT[0-9A-Z]{6} \[(\d+)\])");
    json items = json::array();
    for (std::sregex_iterator it(request.prompt.begin(), request.prompt.end(), label), end; it != end; ++it) {
      const int n = std::stoi((*it)[1].str());
      items.push_back({{"n", n},
                       {"stream", n % 9},
                       {"needs_reply", n % 9 == 0},
                       {"no_reply_needed", false},
                       {"urgency", n % 3},
                       {"reason", "a reason of a few words"},
                       {"due", n % 4 == 0 ? "2026-12-24" : ""},
                       {"proposed_start", ""}});
    }
    co_return json{{"result", json{{"items", items}}.dump()}}.dump();
  }
  Task<Result<std::string>> codex_prompt(assistant::AgentPrompt) override { co_return Error("none"); }
  Task<Result<std::string>> claude_status(std::optional<std::string>) override {
    co_return std::string(R"({"loggedIn":true})");
  }
  Task<Result<std::string>> codex_status(std::optional<std::string>) override { co_return Error("none"); }
  Task<Result<std::string>> claude_login(std::optional<std::string>) override { co_return Error("none"); }
};

std::string body_text(std::mt19937_64& random, int index) {
  static const char* words[] = {"meeting", "figures", "please",  "review", "attached", "schedule", "thanks",
                                "project", "update",  "invoice", "budget", "draft",    "customer", "notes"};
  std::string text = "Hello " + std::to_string(index) + ",\n";
  while (text.size() < 900) {
    text += words[random() % std::size(words)];
    text += random() % 12 == 0 ? ".\n" : " ";
  }
  text += "\n\nOn Mon, 1 Dec 2026 at 10:00, Someone <someone@example.com> wrote:\n> an older message\n> quoted here";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 40;
  int messages = 100'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--passes") passes = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--messages") messages = std::atoi(argv[i + 1]);
  }
  store::testing::StoreFixture fixture;
  fixture.bind("a1");
  store::GlobalStore global(fixture.access);
  InstantAgent agent;
  assistant::ModelDispatch dispatch(global, fixture.store, agent, fixture.clock);
  sync::SenderFilter filter(sync::default_filtered_senders());
  assistant::StreamSorter sorter(assistant::SorterParts{global, fixture.store, dispatch, filter, fixture.clock});
  fixture.run(fixture.store.kvSet("my_address", "me@example.com")).value();

  // The store: every thread sorted, five messages each.
  std::mt19937_64 random(11);
  const int threads = messages / 5;
  const std::int64_t now = fixture.clock.now;
  std::vector<store::Statement> rows;
  for (int t = 0; t < threads; ++t) {
    const std::string id = "t" + std::to_string(t);
    const std::int64_t last = now - 60'000LL * t;
    const std::string from = "person" + std::to_string(t % 3000) + "@example.com";
    rows.push_back(
        {"INSERT INTO threads (id, last_ts, subject, from_name, from_addr, snippet, msg_count, labels, "
         "stream, ai_ts) VALUES ($1, $2, 'Quarterly figures', 'Person', $3, 'snippet', 5, "
         "'[\"INBOX\",\"CATEGORY_UPDATES\"]', 2, $2)",
         {id, last, from}});
    for (int m = 0; m < 5; ++m) {
      rows.push_back(
          {"INSERT INTO messages (id, thread_id, ts, from_name, from_addr, body_text, labels) "
           "VALUES ($1, $2, $3, 'Person', $4, $5, '[\"INBOX\"]')",
           {id + "-" + std::to_string(m), id, last - 1000LL * (4 - m), from, body_text(random, t * 5 + m)}});
    }
    if (rows.size() >= 6000) {
      fixture.run(fixture.store.batch(std::move(rows))).value();
      rows.clear();
    }
  }
  fixture.run(fixture.store.batch(std::move(rows))).value();
  fixture.run(sorter.sortThreads()).value();  // the version step, once

  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
  for (int pass = 0; pass < passes; ++pass) {
    // 40 threads spread over the store become unsorted again, as new mail would leave them.
    std::vector<store::Statement> reset;
    for (int k = 0; k < assistant::kSortLimit; ++k) {
      const std::string id = "t" + std::to_string((pass * 397 + k * 491) % threads);
      reset.push_back({"UPDATE threads SET " + std::string(assistant::kVerdictReset) + " WHERE id = $1", {id}});
    }
    fixture.run(fixture.store.batch(std::move(reset))).value();
    const double wall = bench::wall_seconds();
    const double cpu = bench::thread_cpu_seconds();
    auto sorted = fixture.run(sorter.sortThreads());
    wall_ms.push_back((bench::wall_seconds() - wall) * 1000.0);
    cpu_ms.push_back((bench::thread_cpu_seconds() - cpu) * 1000.0);
    if (!sorted.ok() || sorted.value() != assistant::kSortLimit) {
      std::fprintf(
          stderr, "pass %d: %s\n", pass,
          sorted.ok() ? ("sorted " + std::to_string(sorted.value())).c_str() : sorted.error().message().c_str());
      return 1;
    }
  }
  std::printf("sorting pass of 40 threads, core loop apart from the agent (%d messages), median\t%.2f\tms\t<= 20\n",
              messages, bench::percentile(wall_ms, 0.5));
  std::printf("sorting pass of 40 threads, core loop apart from the agent (%d messages), p95\t%.2f\tms\t<= 20\n",
              messages, bench::percentile(wall_ms, 0.95));
  std::printf("sorting pass of 40 threads, core CPU, median\t%.2f\tms\t-\n", bench::percentile(cpu_ms, 0.5));
  return 0;
}
