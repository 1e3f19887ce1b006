// Store benchmarks on a generated local store. Prints one tab-separated row per figure:
// name, figure, unit, budget. Usage: store_bench [--messages N] [--threads T] [--store FILE]
// [--only NAME] (the store is generated when FILE does not exist yet; generating 1 M messages takes
// minutes). --only runs one benchmark, for profiling it alone: list, count, search, search-old,
// insert, or one of the comparisons run only on request, insert-newest-first and
// insert-older-rowids.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/store/store_generator.h"
#include "bench/timing.h"
#include "core/store/fts_index.h"
#include "core/store/schema.h"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

void row(const char* name, double figure, const char* unit, const char* budget) {
  std::printf("%s\t%.2f\t%s\t%s\n", name, figure, unit, budget);
  std::fflush(stdout);
}

std::shared_ptr<store::Connection> open(const std::filesystem::path& file) {
  auto connection = store::Connection::open(file);
  if (!connection.ok()) {
    std::fprintf(stderr, "%s\n", connection.error().message().c_str());
    std::exit(1);
  }
  return connection.value();
}

constexpr const char* kList =
    "SELECT id, last_ts, subject, from_name, from_addr, snippet, msg_count, unread, starred, has_attach, labels, "
    "stream, urgency FROM threads WHERE stream = $1 ORDER BY last_ts DESC LIMIT 200";

void bench_list(const std::filesystem::path& file) {
  std::vector<double> cold, warm;
  for (int round = 0; round < 30; ++round) {
    auto start = Clock::now();
    auto connection = open(file);  // a fresh connection: nothing in SQLite's page cache
    auto rows = connection->query(kList, {std::int64_t(round % 9)});
    cold.push_back(milliseconds_since(start));
    if (!rows.ok() || rows.value().empty()) std::fprintf(stderr, "list failed\n");
    start = Clock::now();
    (void)connection->query(kList, {std::int64_t((round + 1) % 9)});
    warm.push_back(milliseconds_since(start));
  }
  row("store: list 200 newest threads of a stream, new connection (median)", percentile(cold, 0.5), "ms", "<= 5 ms");
  row("store: list 200 newest threads of a stream, warm (median)", percentile(warm, 0.5), "ms", "");
}

// Every thread row has to be read for its `unread` (and, in the client, its labels), so one pass
// over the table in storage order is the cheapest plan. Left to itself the planner walks
// `threads_stream` to save the GROUP BY sort and then fetches each row by rowid in index order,
// which is random order over the table: ten times slower at 250 000 threads.
void bench_count_streams(const std::filesystem::path& file) {
  auto connection = open(file);
  std::vector<double> times;
  for (int round = 0; round < 10; ++round) {
    auto start = Clock::now();
    (void)connection->query(
        "SELECT stream, count(*) AS n, sum(unread) AS unread FROM threads NOT INDEXED WHERE stream IS NOT NULL "
        "GROUP BY stream");
    times.push_back(milliseconds_since(start));
  }
  row("store: count the streams (median)", percentile(times, 0.5), "ms", "");
}

// `time_rowids`: the newest-first walk over time-ordered rowids, or the join-then-sort form that
// files with older rowids need.
void bench_search(const std::filesystem::path& file, bool time_rowids) {
  auto connection = open(file);
  bench::MailText text(7);
  std::vector<double> times;
  // Words across the frequency range, alone and in pairs, as people search.
  for (int round = 0; round < 200; ++round) {
    std::size_t rank = static_cast<std::size_t>(std::pow(10.0, 1.0 + (round % 40) / 10.0));  // 10 … 80 000 capped
    std::string query = text.word(std::min<std::size_t>(rank, 29'999));
    if (round % 3 == 0) query += " " + text.word(std::min<std::size_t>(rank * 3 + 1, 29'999));
    auto statement = store::fts_search_statement(query, 50, time_rowids);
    auto start = Clock::now();
    auto rows = connection->query(statement.sql, statement.args);
    times.push_back(milliseconds_since(start));
    if (!rows.ok()) std::fprintf(stderr, "search failed: %s\n", rows.error().message().c_str());
  }
  if (time_rowids) {
    row("store: full-text search newest first (p50)", percentile(times, 0.5), "ms", "");
    row("store: full-text search newest first (p95)", percentile(times, 0.95), "ms", "<= 50 ms");
  } else {
    row("store: full-text search newest first, older rowids (p50)", percentile(times, 0.5), "ms", "");
    row("store: full-text search newest first, older rowids (p95)", percentile(times, 0.95), "ms", "");
  }
}

// How the insert benchmark writes its batches: as the store does now (time-ordered rowids, each
// batch oldest first), the same rule with each batch newest first (as a page of a mail listing
// comes), or with the rowids FTS5 picks itself, as files were written before the rule.
enum class InsertForm { kTimeRowids, kTimeRowidsNewestFirst, kOlderRowids };

std::vector<store::Statement> older_rowid_statements(const bench::GeneratedMessage& m) {
  auto statements = bench::message_statements(m);
  statements[3] = {
      "INSERT INTO messages_fts (id, thread_id, subject, people, body_text) VALUES ($1, $2, $3, $4, $5)",
      {m.id, m.thread_id, m.subject, store::fts_people(m.from_name, m.from_addr, m.to_addrs, m.cc_addrs), m.body_text}};
  return statements;
}

void bench_insert(const std::filesystem::path& folder, InsertForm form) {
  auto file = folder / "store-bench-insert.db";
  bench::generate_store(file, 0, 1);
  auto connection = open(file);
  bench::MailText text(99);
  constexpr int kMessages = 20'000, kBatch = 200;
  // The statements are built before the clock starts: making up the text is the benchmark's own
  // work, not the store's, and was about 7 % of the time measured.
  std::vector<std::vector<store::Statement>> batches;
  for (int begin = 0; begin < kMessages; begin += kBatch) {
    std::vector<bench::GeneratedMessage> messages;
    for (int index = begin; index < begin + kBatch; ++index) messages.push_back(text.message(index, 5000));
    if (form == InsertForm::kTimeRowids) {
      batches.push_back(bench::batch_statements(std::move(messages)));
      continue;
    }
    std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
    auto& batch = batches.emplace_back();
    for (const auto& message : messages) {
      auto statements =
          form == InsertForm::kOlderRowids ? older_rowid_statements(message) : bench::message_statements(message);
      for (auto& statement : statements) batch.push_back(std::move(statement));
    }
  }
  auto start = Clock::now();
  const double cpu_start = bench::cpu_seconds();
  for (const auto& batch : batches) {
    if (!connection->batch(batch).ok()) std::fprintf(stderr, "insert failed\n");
  }
  double seconds = milliseconds_since(start) / 1000;
  double cpu = bench::cpu_seconds() - cpu_start;
  const char* name = form == InsertForm::kTimeRowids ? "store: insert messages with FTS rows, batches of 200"
                     : form == InsertForm::kTimeRowidsNewestFirst
                         ? "store: insert messages with FTS rows, batches of 200 written newest first"
                         : "store: insert messages with FTS rows, batches of 200, older rowid scheme";
  row(name, kMessages / seconds, "messages/s", form == InsertForm::kTimeRowids ? ">= 5000/s" : "");
  // The same work per second of CPU: what a machine with a core to spare would reach.
  row((std::string(name) + ", per CPU second").c_str(), kMessages / cpu, "messages/s", "");
  connection.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 1'000'000, threads = 250'000;
  std::filesystem::path file;
  std::string only;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--messages") == 0) messages = std::atoll(argv[index + 1]);
    if (std::strcmp(argv[index], "--threads") == 0) threads = std::atoll(argv[index + 1]);
    if (std::strcmp(argv[index], "--store") == 0) file = argv[index + 1];
    if (std::strcmp(argv[index], "--only") == 0) only = argv[index + 1];
  }
  if (file.empty()) file = std::filesystem::current_path() / ("store-" + std::to_string(messages) + ".db");
  if (!std::filesystem::exists(file)) {
    auto start = Clock::now();
    bench::generate_store(file, messages, threads);
    std::fprintf(stderr, "generated %s in %.0f s\n", file.c_str(), milliseconds_since(start) / 1000);
  }
  std::fprintf(stderr, "store: %s (%lld messages)\n", file.c_str(), (long long)messages);
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  if (wanted("list")) bench_list(file);
  if (wanted("count")) bench_count_streams(file);
  if (wanted("search")) bench_search(file, true);
  if (wanted("search-old")) bench_search(file, false);
  if (wanted("insert")) bench_insert(file.parent_path(), InsertForm::kTimeRowids);
  // Comparisons, only on request.
  if (only == "insert-newest-first") bench_insert(file.parent_path(), InsertForm::kTimeRowidsNewestFirst);
  if (only == "insert-older-rowids") bench_insert(file.parent_path(), InsertForm::kOlderRowids);
  return 0;
}
