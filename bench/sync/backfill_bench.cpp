// The background backfill against the fake over loopback.
//
// First run: the fake's quota is unlimited and the page spacing runs on the simulated clock, so it
// costs no wall time; what is left is the work itself. The core's CPU is the CPU of the thread
// that runs the engine, the decoder and SQLite; the transport's worker thread and the fake's
// server threads are measured apart, so the fake can be seen not to be the bottleneck.
//
// Second run, over a fresh store: the fake allows 6,000 quota units per user-minute and its clock
// moves with the engine's. The pacing implies a minimum: the spacing owed after each page but the
// last, (5 + 20 × the page's messages) ÷ 3000 minutes. Simulated time is compared with it, and
// every 429 the fake gave is counted. The inbox pass runs first on its own and is compared with
// the quota's own minimum for it: the units its requests cost, spent at the whole budget.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/sync/sync_benches.h"
#include "bench/sync/sync_rig.h"
#include "core/base/loop_lag.h"
#include "tools/fake-google/mailbox.h"

namespace veltrin::bench {
namespace {

constexpr std::int64_t kQuotaPerMinute = 6'000;

struct FakeUnderTest {
  explicit FakeUnderTest(std::int64_t messages) {
    fake_google::FakeGoogleOptions options;
    options.messages = messages;
    options.frozen_at_ms = kFrozenAtMs;
    auto before = ThreadCpu::thread_ids();
    fake = std::make_unique<fake_google::FakeGoogle>(options);
    origin = value_or_exit(fake->start(), "starting the fake");
    for (pid_t thread : ThreadCpu::thread_ids()) {
      if (!before.contains(thread)) threads.insert(thread);
    }
  }

  // Messages a backfill walks: all but chats.
  std::int64_t walkable_messages() {
    std::int64_t count = 0;
    fake->with_mailbox([&count](fake_google::Mailbox& mailbox) {
      for (const auto& [date, id] : mailbox.order()) {
        if (!mailbox.find(id)->labels.contains("CHAT")) ++count;
      }
    });
    return count;
  }

  std::unique_ptr<fake_google::FakeGoogle> fake;
  std::string origin;
  std::set<pid_t> threads;  // the fake's server threads
};

bool is_backfill_listing(const fake_google::RequestRecord& record) {
  return record.method == "GET" && record.path == "/gmail/v1/users/me/messages" &&
         record.query.find("q=-in:chats") != std::string::npos;
}

// Ends the program unless the store holds exactly the messages a backfill walks.
void require_complete_mirror(SyncRig& rig, std::int64_t expected, const char* run) {
  const std::int64_t stored = rig.count("SELECT COUNT(*) FROM messages");
  if (stored != expected) {
    std::fprintf(stderr, "%s: the store holds %lld messages, the mailbox %lld\n", run, static_cast<long long>(stored),
                 static_cast<long long>(expected));
    std::exit(1);
  }
  if (rig.count(
          "SELECT COUNT(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM threads t WHERE t.id = m.thread_id)") != 0) {
    std::fprintf(stderr, "%s: messages without a thread row\n", run);
    std::exit(1);
  }
}

void throughput_run(FakeUnderTest& under_test, std::int64_t expected) {
  SyncRig rig(*under_test.fake, under_test.origin);
  rig.statements = {};
  const double wall_start = wall_seconds();
  const double core_start = ThreadCpu::calling_thread_seconds();
  const double transport_start = ThreadCpu::seconds(rig.transport_threads());
  const double fake_start = ThreadCpu::seconds(under_test.threads);
  const double pool_start = ThreadCpu::seconds(rig.pool_threads());
  LoopLagProbe probe(rig.context.get_executor());
  probe.start();

  check_or_exit(rig.run(rig.engine.backgroundBackfill()), "background backfill");
  probe.stop();

  const double wall = wall_seconds() - wall_start;
  const double core = ThreadCpu::calling_thread_seconds() - core_start;
  const double transport = ThreadCpu::seconds(rig.transport_threads()) - transport_start;
  const double fake = ThreadCpu::seconds(under_test.threads) - fake_start;
  const double pool = ThreadCpu::seconds(rig.pool_threads()) - pool_start;
  // The writer's thread starts with the store, during the run, so all its CPU belongs to it.
  const double writer = rig.store.writer() != nullptr
                            ? ThreadCpu::seconds(static_cast<pid_t>(rig.store.writer()->system_thread_id()))
                            : 0;
  const auto statements = rig.statements;
  const auto loop_connection = value_or_exit(rig.run(rig.store.db()), "opening the store");
  const std::int64_t loop_busy_waits = loop_connection->busy_waits();
  require_complete_mirror(rig, expected, "backfill");
  if (rig.transport_threads().empty()) std::fprintf(stderr, "the transport's thread was not found\n");

  const double thousands = static_cast<double>(expected) / 1000.0;
  std::printf("sync backfill %lld messages, spacing off: messages per second (wall)\t%.0f\tmessages/s\t\n",
              static_cast<long long>(expected), static_cast<double>(expected) / wall);
  std::printf("sync backfill core loop CPU per 1000 messages (engine, requests, store reads)\t%.1f\tms\t\n",
              core * 1000.0 / thousands);
  std::printf("sync backfill   pool CPU per 1000 messages (reading and decoding fetched messages)\t%.1f\tms\t\n",
              pool * 1000.0 / thousands);
  std::printf("sync backfill   store writer thread CPU per 1000 messages\t%.1f\tms\t\n", writer * 1000.0 / thousands);
  std::printf("sync backfill   core loop, pool and store writer CPU per 1000 messages\t%.1f\tms\t\n",
              (core + pool + writer) * 1000.0 / thousands);
  std::printf("sync backfill   transport thread CPU per 1000 messages\t%.1f\tms\t\n", transport * 1000.0 / thousands);
  std::printf("sync backfill   fake's server threads CPU per 1000 messages\t%.1f\tms\t\n", fake * 1000.0 / thousands);
  const LoopLag lag = probe.summary();
  std::printf("sync backfill loop lag p50 (a 1 ms timer's lateness)\t%.2f\tms\t\n", lag.p50_ms);
  std::printf("sync backfill loop lag p99\t%.2f\tms\t<= 4\n", lag.p99_ms);
  std::printf("sync backfill loop lag max\t%.2f\tms\t<= 16\n", lag.max_ms);
  const LoopLag held = probe.held();
  std::printf(
      "sync backfill   loop lag held by the loop's own work (its CPU in the lateness) p50 / p99 / max\t"
      "%.2f / %.2f / %.2f\tms\t\n",
      held.p50_ms, held.p99_ms, held.max_ms);
  std::printf(
      "sync backfill   pauses of the loop's connection waiting for a lock (SQLite busy handler)\t%lld\tpauses\t0\n",
      static_cast<long long>(loop_busy_waits));
  std::printf("sync backfill core loop busy (core CPU / wall)\t%.0f\t%%\t\n", 100.0 * core / wall);
  std::printf("sync backfill   store writer busy (its CPU / wall)\t%.0f\t%%\t\n", 100.0 * writer / wall);
  std::printf("sync backfill   store writer passive checkpoints\t%lld\tcheckpoints\t\n",
              static_cast<long long>(rig.store.writer() != nullptr ? rig.store.writer()->checkpoints() : 0));
  std::printf("sync backfill   fake busy (its CPU / wall, of one core)\t%.0f\t%%\t\n", 100.0 * fake / wall);
  std::printf("sync backfill   HTTP requests\t%lld\trequests\t\n", static_cast<long long>(rig.http.sent()));
  std::printf("sync backfill   SQL statements per 1000 messages\t%.0f\tstatements\t\n",
              static_cast<double>(statements.total()) / thousands);
  std::printf(
      "sync backfill     of which reads / writes / transaction control / other\t%.0f / %.0f / %.0f / %.0f\t"
      "statements\t\n",
      static_cast<double>(statements.reads) / thousands, static_cast<double>(statements.writes) / thousands,
      static_cast<double>(statements.transaction) / thousands, static_cast<double>(statements.other) / thousands);
}

void quota_run(FakeUnderTest& under_test, std::int64_t expected) {
  auto& fake = *under_test.fake;
  fake.set_quota(kQuotaPerMinute);
  const std::size_t earlier_requests = fake.requests().size();
  SyncRig rig(fake, under_test.origin);
  const std::int64_t simulated_start = rig.clock.now_ms();
  // Each run of the loop ends by publishing `lastOk`; the last one marks the mirror complete.
  std::int64_t last_ok = simulated_start;
  auto unsubscribe = rig.engine.subscribeProgress([&last_ok](const sync::SyncProgress& progress) {
    if (progress.lastOk) last_ok = *progress.lastOk;
  });

  // A first sync takes the inbox first, as fast as the quota allows; then the background loop
  // walks the rest (its inbox pass is done by then).
  check_or_exit(rig.run(rig.engine.inboxPass()), "inbox pass with the quota on");
  const std::int64_t inbox_end = rig.clock.now_ms();
  const std::size_t inbox_requests_end = fake.requests().size();
  check_or_exit(rig.run(rig.engine.backgroundBackfill()), "background backfill with the quota on");
  const std::int64_t loop_end = rig.clock.now_ms();
  unsubscribe();
  require_complete_mirror(rig, expected, "backfill with the quota on");
  fake.set_quota(0);

  // Requests before the first listing of the backfill query belong to the inbox pass, which is not
  // spaced; the 429s are told apart by that.
  std::int64_t rate_limited = 0;
  std::int64_t rate_limited_in_inbox_pass = 0;
  std::int64_t pages = 0;
  const auto log = fake.requests();
  for (std::size_t index = earlier_requests; index < log.size(); ++index) {
    if (log[index].status == 429) {
      ++rate_limited;
      if (pages == 0) ++rate_limited_in_inbox_pass;
    }
    if (is_backfill_listing(log[index]) && log[index].status == 200) ++pages;
  }
  // The quota's own minimum for the inbox: the units its requests cost, at the whole budget.
  std::int64_t inbox_units = 0;
  std::int64_t inbox_rate_limited = 0;
  const std::string gmail_prefix = "/gmail/v1/users/me/";
  for (std::size_t index = earlier_requests; index < inbox_requests_end; ++index) {
    if (log[index].status == 429) ++inbox_rate_limited;
    if (log[index].path.compare(0, gmail_prefix.size(), gmail_prefix) != 0) continue;
    inbox_units += google::gmail_request_cost(log[index].method, log[index].path.substr(gmail_prefix.size()));
  }
  const double inbox_ms = static_cast<double>(inbox_end - simulated_start);
  const double inbox_minimum_ms = static_cast<double>(inbox_units) / static_cast<double>(kQuotaPerMinute) * 60'000.0;
  std::int64_t inbox = 0;
  fake.with_mailbox([&inbox](fake_google::Mailbox& mailbox) {
    for (const auto& [date, id] : mailbox.order()) {
      if (mailbox.find(id)->labels.contains("INBOX")) ++inbox;
    }
  });
  if (pages == 0) {
    std::fprintf(stderr, "paced backfill: no listing of the backfill query in the fake's request log\n");
    std::exit(1);
  }
  // The pages the listing gave, in order: full pages, then the rest (or an empty page that ends it).
  std::vector<std::int64_t> page_sizes(static_cast<std::size_t>(expected / 200), 200);
  page_sizes.push_back(expected % 200);
  page_sizes.resize(static_cast<std::size_t>(pages), 0);
  double minimum_ms = 0;
  for (std::size_t page = 0; page + 1 < page_sizes.size(); ++page) {
    minimum_ms += static_cast<double>(5 + 20 * page_sizes[page]) / 3000.0 * 60'000.0;
  }
  const double completed_ms = static_cast<double>(last_ok - simulated_start);
  const double loop_ms = static_cast<double>(loop_end - simulated_start);

  std::printf("sync first inbox pass, quota %lld/min: simulated time / the quota's minimum\t%.3f\tratio\t<= 1.1\n",
              static_cast<long long>(kQuotaPerMinute), inbox_minimum_ms > 0 ? inbox_ms / inbox_minimum_ms : 0.0);
  std::printf("sync first inbox pass   simulated time to the whole inbox stored (%lld messages)\t%.1f\ts\t\n",
              static_cast<long long>(inbox), inbox_ms / 1000.0);
  std::printf("sync first inbox pass   the quota's minimum (%lld units at the whole budget)\t%.1f\ts\t\n",
              static_cast<long long>(inbox_units), inbox_minimum_ms / 1000.0);
  std::printf("sync first inbox pass   429 answers drawn\t%lld\tanswers\t0\n",
              static_cast<long long>(inbox_rate_limited));
  std::printf("sync paced backfill, quota %lld/min: simulated time / pacing minimum\t%.3f\tratio\t<= 1.1\n",
              static_cast<long long>(kQuotaPerMinute), minimum_ms > 0 ? completed_ms / minimum_ms : 0.0);
  std::printf("sync paced backfill   429 answers drawn\t%lld\tanswers\t0\n", static_cast<long long>(rate_limited));
  std::printf("sync paced backfill     of which in the inbox pass (%lld inbox messages)\t%lld\tanswers\t\n",
              static_cast<long long>(inbox), static_cast<long long>(rate_limited_in_inbox_pass));
  std::printf("sync paced backfill   simulated time to the last page stored\t%.1f\tmin\t\n", completed_ms / 60'000.0);
  std::printf("sync paced backfill   pacing minimum (%lld pages)\t%.1f\tmin\t\n", static_cast<long long>(pages),
              minimum_ms / 60'000.0);
  std::printf("sync paced backfill   simulated time until the loop returned\t%.1f\tmin\t\n", loop_ms / 60'000.0);
}

}  // namespace

void backfill_benchmarks(std::int64_t messages) {
  FakeUnderTest under_test(messages);
  const std::int64_t expected = under_test.walkable_messages();
  throughput_run(under_test, expected);
  quota_run(under_test, expected);
  under_test.fake->stop();
}

}  // namespace veltrin::bench
