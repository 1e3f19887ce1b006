#include "bench/sync/sync_rig.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/store/database_access.h"
#include "core/store/settings.h"
#include "core/store/writer_connections.h"

namespace veltrin::bench {

std::set<pid_t> ThreadCpu::thread_ids() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

double ThreadCpu::seconds(pid_t thread) {
  // The CPU-time clock of another thread of this process, as pthread_getcpuclockid makes it from
  // a kernel thread id: the id inverted, shifted, and marked per-thread (4) + scheduler time (2).
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6);
  timespec used{};
  if (clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double ThreadCpu::seconds(const std::set<pid_t>& threads) {
  double sum = 0;
  for (pid_t thread : threads) sum += seconds(thread);
  return sum;
}

double ThreadCpu::calling_thread_seconds() {
  return thread_cpu_seconds();
}

void exit_with(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  std::exit(1);
}

// --- StatementCount

void StatementCount::note(std::string_view sql) {
  std::size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  std::string word;
  for (std::size_t i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  }
  if (word == "BEGIN" || word == "COMMIT" || word == "ROLLBACK" || sql == "SELECT last_insert_rowid() AS id") {
    ++transaction;
  } else if (word == "SELECT" || word == "WITH") {
    ++reads;
  } else if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE") {
    ++writes;
  } else {
    ++other;
  }
}

// --- SyncRig

namespace {

constexpr double kGiveUpSeconds = 3600;

// Makes the transport and notes which threads it started.
std::unique_ptr<sync::testing::WireWatchingHttpClient> make_transport(std::set<pid_t>& started) {
  auto before = ThreadCpu::thread_ids();
  auto transport = std::make_unique<sync::testing::WireWatchingHttpClient>();
  for (pid_t thread : ThreadCpu::thread_ids()) {
    if (!before.contains(thread)) started.insert(thread);
  }
  return transport;
}

// The pool of two threads, and which threads those are.
std::unique_ptr<boost::asio::thread_pool> make_pool(std::set<pid_t>& started) {
  auto before = ThreadCpu::thread_ids();
  auto pool = std::make_unique<boost::asio::thread_pool>(2);
  // The pool's threads start at once, though not necessarily before this returns.
  for (int tries = 0; tries < 1000 && started.size() < 2; ++tries) {
    for (pid_t thread : ThreadCpu::thread_ids()) {
      if (!before.contains(thread)) started.insert(thread);
    }
    if (started.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pool;
}

// The rig's files with the store's writes on the writer thread, as the program has them; every
// statement of either connection goes past `note` first.
store::DatabaseAccess counted_access(const std::filesystem::path& folder, std::function<void(std::string_view)> note) {
  auto prepare = [note](store::Connection& connection) {
    connection.set_fault_hook([note](std::string_view sql) -> std::optional<std::string> {
      note(sql);
      return std::nullopt;
    });
  };
  return store::with_writer_connections(store::folder_database_access(folder, prepare), folder, prepare);
}

}  // namespace

SyncRig::SyncRig(fake_google::FakeGoogle& google_fake, const std::string& origin)
    : fake(google_fake),
      pool_(make_pool(pool_threads_)),
      pool(*pool_),
      clock(google_fake.clock().now_ms()),
      tokens(google_fake),
      store(context.get_executor(),
            counted_access(folder.path(),
                           [this](std::string_view sql) {
                             std::lock_guard lock(statements_mutex);
                             statements.note(sql);
                           }),
            clock, [](std::string line) { std::fprintf(stderr, "log: %s\n", line.c_str()); }),
      transport_(make_transport(transport_threads_)),
      http(*transport_),
      api(http, clock, store, tokens, google::GoogleEndpoints::all_at(origin)),
      gmail(api),
      messages(store, clock, sync::SenderFilter({})),
      drafts(store, clock, gmail, [] { return store::default_prefs(); }),
      engine(context.get_executor(), pool, store, clock, api, gmail, messages, drafts) {
  check_or_exit(store.bindAccount(store::make_account_record("a1", "a1@example.com", 0)), "binding the account");
}

std::int64_t SyncRig::count(const std::string& sql) {
  auto row = value_or_exit(run(store.one(sql)), "counting");
  if (!row || row->values().empty()) return 0;
  return row->integer(row->names().front());
}

void SyncRig::drive_until(const std::function<bool()>& finished) {
  const double give_up = wall_seconds() + kGiveUpSeconds;
  while (!finished()) {
    if (wall_seconds() > give_up) exit_with("driving the engine", Error("the run did not finish within an hour"));
    if (context.stopped()) context.restart();
    if (context.poll() > 0) continue;
    if (finished()) break;
    // Simulated time moves only while nothing is on the wire, on the store's writer or being
    // decoded, so no answer is ever overtaken by a pause that in real time would have lasted far
    // longer than the work.
    if (http.on_wire() == 0 && store.writerJobs() == 0 && engine.decodesRunning() == 0) {
      if (auto due = clock.next_due()) {
        clock.advance(*due);
        fake.clock().advance(*due);
        continue;
      }
    }
    context.run_one_for(std::chrono::milliseconds(5));
  }
}

}  // namespace veltrin::bench
