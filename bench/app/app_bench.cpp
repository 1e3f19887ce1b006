// The controller on a generated store: core-loop time from an action record to the `state` event
// that carries its effect. Prints one tab-separated row per figure: name, figure, unit, budget.
// Usage: app_bench [--messages N] [--threads T] [--dir DIR] [--rounds R] [--bulk-rounds B]. The store is generated
// once into DIR/generated.db and copied to DIR/veltrin.db (the first account's file) before every
// run, since the runs change it (archives, queued ops); every run starts from the same store.
// Beside each wall-clock figure stands a CPU time, which a busy machine disturbs less: for the cold
// start the whole process's, for an action the core loop thread's alone (the store writes on its
// writer thread, as the program does).
//
// Nothing reaches the network: the HTTP client answers every request with an error at once, so
// start-up goes live, publishes the rows it has and then records a failed sync.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/store/store_generator.h"
#include "bench/timing.h"
#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/app/count_index.h"
#include "core/outbox/google_op_executor.h"
#include "core/store/settings.h"
#include "core/store/store_writer.h"
#include "core/store/writer_connections.h"

namespace {

using namespace veltrin;

class OfflineHttp final : public google::HttpClient {
 public:
  Task<Result<google::HttpResponse>> send(google::HttpRequest, google::HttpCancel) override {
    co_return Error("offline: this benchmark has no network");
  }
};

class NoTokens final : public google::AccessTokens {
 public:
  Task<Result<std::string>> access_token() override { co_return std::string("token"); }
  void mark_expired() override {}
};

void row(const std::string& name, double figure, const char* unit, const char* budget) {
  std::printf("%s\t%.2f\t%s\t%s\n", name.c_str(), figure, unit, budget);
  std::fflush(stdout);
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// With `perf record --control=fifo:CTL -D -1`, APP_BENCH_PERF_CTL=CTL confines the samples to the
// 500-thread archive: "enable" before it and "disable" after.
void perf_control(const char* command) {
  const char* path = std::getenv("APP_BENCH_PERF_CTL");
  if (path == nullptr) return;
  std::ofstream control(path);
  control << command << std::endl;
}

// CPU seconds one thread of this process has run, from the scheduler's count in nanoseconds
// (0 for thread 0 or when it cannot be read).
double thread_run_seconds(long thread) {
  if (thread == 0) return 0;
  std::ifstream schedstat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  long long run_ns = 0;
  if (!(schedstat >> run_ns)) return 0;
  return static_cast<double>(run_ns) / 1e9;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Rig {
  explicit Rig(const std::filesystem::path& dir)
      : global(store::folder_database_access(dir)),
        // Writes go to the store writer's thread, as in the program: the loop only waits for them.
        store(io.get_executor(), store::with_writer_connections(store::folder_database_access(dir), dir), clock,
              [](std::string) {}),
        api(http, clock, store, tokens, google::GoogleEndpoints::all_at("http://127.0.0.1:9")),
        gmail(api),
        messages(store, clock, sync::SenderFilter({})),
        drafts(store, clock, gmail, [] { return store::default_prefs(); }),
        engine(io.get_executor(), pool, store, clock, api, gmail, messages, drafts),
        outbox(io.get_executor(), store, clock, std::make_unique<outbox::GoogleOpExecutor>(gmail, messages),
               [this](std::vector<std::string> ids) { return messages.rebuildThreadRows(std::move(ids)); }),
        controller(
            app::ControllerParts{io.get_executor(), clock, global, store, outbox, engine, messages, drafts,
                                 [](store::AccountRecord) -> Task<Result<bool>> { co_return true; },
                                 []() -> Task<Result<std::string>> { co_return std::string("me@example.com"); }}) {
    controller.set_emitter([this](const nlohmann::json& payload) {
      last_event_at = bench::wall_seconds();
      last_event_cpu = bench::thread_cpu_seconds();
      last_event = payload;
      ++events;
    });
  }

  // Runs the loop until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      if (io.run_one() == 0) {
        io.restart();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  template <class T>
  T run(Task<T> task) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    run_until([&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }

  // Dispatches `action` and answers the seconds until the first event after it that carries `slice`
  // (and `also`, when given); the core loop thread's CPU seconds in that span go to `last_action_cpu`.
  // With writes on the writer's thread, background work (a failed sync, the drain) may publish counts
  // while the action waits for a write: an archive waits for the list and the counts together.
  double time_action(nlohmann::json action, const std::string& slice, const std::string& also = "") {
    const int before = events;
    bool finished = false;
    const double start = bench::wall_seconds();
    const double cpu_start = bench::thread_cpu_seconds();
    double seen = 0;
    last_action_cpu = 0;
    boost::asio::co_spawn(io, controller.dispatch(std::move(action)),
                          [&finished](std::exception_ptr, Result<void>) { finished = true; });
    run_until([&] {
      if (events > before && seen == 0 && last_event["slices"].contains(slice) &&
          (also.empty() || last_event["slices"].contains(also))) {
        seen = last_event_at;
        last_action_cpu = last_event_cpu - cpu_start;
      }
      // An action that changed nothing sends no event: give up on it after two seconds.
      if (finished && seen == 0 && bench::wall_seconds() - start > 2) {
        seen = bench::wall_seconds();
        last_action_cpu = bench::thread_cpu_seconds() - cpu_start;
      }
      return finished && seen != 0;
    });
    return seen - start;
  }

  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  SystemClock clock;
  OfflineHttp http;
  NoTokens tokens;
  store::GlobalStore global;
  store::Store store;
  google::GoogleApi api;
  google::GmailApi gmail;
  sync::MessageStore messages;
  sync::DraftAdoption drafts;
  sync::SyncEngine engine;
  outbox::Outbox outbox;
  app::Controller controller;
  nlohmann::json last_event;
  double last_event_at = 0;
  // The loop thread's CPU time at the last event, and from the last timed action to its event.
  double last_event_cpu = 0;
  double last_action_cpu = 0;
  int events = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 1'000'000, threads = 250'000;
  int rounds = 60;
  int bulk_rounds = 5;
  std::filesystem::path dir = std::filesystem::current_path() / "app-bench";
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--messages") == 0) messages = std::atoll(argv[index + 1]);
    if (std::strcmp(argv[index], "--threads") == 0) threads = std::atoll(argv[index + 1]);
    if (std::strcmp(argv[index], "--dir") == 0) dir = argv[index + 1];
    if (std::strcmp(argv[index], "--rounds") == 0) rounds = std::atoi(argv[index + 1]);
    if (std::strcmp(argv[index], "--bulk-rounds") == 0) bulk_rounds = std::atoi(argv[index + 1]);
  }
  std::filesystem::create_directories(dir);
  if (!std::filesystem::exists(dir / "generated.db")) {
    bench::generate_store(dir / "generated.db.part", messages, threads);
    {
      // The count index as the first start installs it, so that every run's cold start finds it.
      auto connection = store::Connection::open(dir / "generated.db.part");
      if (!connection.ok()) throw std::runtime_error(connection.error().message());
      auto installed = connection.value()->batch(app::count_index_install_statements());
      if (!installed.ok()) throw std::runtime_error(installed.error().message());
      (void)connection.value()->run("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::filesystem::rename(dir / "generated.db.part", dir / "generated.db");
  }
  // A store generated by another build may lack this build's count index and list index: they go
  // into a prepared copy, named after the install statements, once (the generated file stays as it
  // was), so that no run's cold start pays for installing them.
  const auto install = app::count_index_install_statements();
  std::string install_text;
  for (const auto& statement : install) install_text += statement.sql + ";";
  const std::filesystem::path prepared =
      dir / ("prepared-" + std::to_string(std::hash<std::string>{}(install_text) % 1'000'000'007) + ".db");
  // The copy needs room for itself and for the run's own copy beside it; without that room the run
  // copies the generated file and its cold start installs what is missing.
  const auto generated_bytes = std::filesystem::file_size(dir / "generated.db");
  const bool room = std::filesystem::space(dir).available > 3 * generated_bytes;
  if (!std::filesystem::exists(prepared) && !room) {
    std::fprintf(stderr, "app: no room for a prepared copy; the cold start installs the indexes it lacks\n");
  } else if (!std::filesystem::exists(prepared)) {
    std::filesystem::copy_file(dir / "generated.db", dir / "prepared.db.part",
                               std::filesystem::copy_options::overwrite_existing);
    {
      auto connection = store::Connection::open(dir / "prepared.db.part");
      if (!connection.ok()) throw std::runtime_error(connection.error().message());
      auto installed = connection.value()->batch(install);
      if (!installed.ok()) throw std::runtime_error(installed.error().message());
      (void)connection.value()->run("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::filesystem::rename(dir / "prepared.db.part", prepared);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir / (std::string("veltrin.db") + suffix));
  std::filesystem::copy_file(std::filesystem::exists(prepared) ? prepared : dir / "generated.db", dir / "veltrin.db");
  // The copy's gigabytes are written out first: the start-up's first sync to disk would otherwise
  // queue behind them and time the copy, not the program.
  ::sync();
  std::fprintf(stderr, "app: %s (%lld messages)\n", (dir / "veltrin.db").c_str(), (long long)messages);

  Rig rig(dir);
  // Cold start: start-up to the first event that carries rows.
  const double start = bench::wall_seconds();
  const double cpu_start = bench::cpu_seconds();
  double first_rows = 0;
  double first_rows_cpu = 0;
  boost::asio::co_spawn(rig.io, rig.controller.start(), boost::asio::detached);
  rig.run_until([&] {
    if (first_rows == 0 && rig.events > 0 && rig.last_event["slices"].contains("list") &&
        !rig.last_event["slices"]["list"]["value"]["rows"].empty()) {
      first_rows = rig.last_event_at;
      first_rows_cpu = rig.last_event_cpu;
    }
    return first_rows != 0;
  });
  row("app: cold start to the first rows published (count index already installed or installed now)",
      (first_rows - start) * 1000, "ms", "<= 150 ms");
  row("app: cold start to the first rows published, CPU", (first_rows_cpu - cpu_start) * 1000, "ms", "");
  rig.run_until([&] { return !rig.controller.state().status_line.empty() || rig.controller.state().booted; });
  const auto list = rig.controller.snapshot()["slices"]["list"];
  row("app: state event of the 200-row list", static_cast<double>(list.dump().size()) / 1024.0, "KiB", "<= 64 KiB");
  row("app: resident memory with the store open", static_cast<double>(resident_kib()) / 1024.0, "MiB", "<= 150 MB");

  // A cursor move sends the cursor slice alone, whatever the length of the list.
  std::vector<double> moves;
  std::size_t move_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    moves.push_back(rig.time_action({{"t", "cursor"}, {"to", round % 2 == 0 ? 1 : 0}}, "listCursor") * 1000);
    move_bytes = std::max(move_bytes, rig.last_event.dump().size());
  }
  row("app: cursor move to its state event published, p95", percentile(moves, 0.95), "ms", "");
  row("app: state event of a cursor move", static_cast<double>(move_bytes), "bytes", "");

  std::vector<double> archives;
  std::vector<double> archive_cpus;
  for (int round = 0; round < rounds; ++round) {
    archives.push_back(rig.time_action({{"t", "archive"}}, "counts", "list") * 1000);
    archive_cpus.push_back(rig.last_action_cpu * 1000);
  }
  row("app: archive the cursor row to new list and counts published, p95", percentile(archives, 0.95), "ms", "<= 8 ms");
  row("app: archive the cursor row to new list and counts published, median", percentile(archives, 0.5), "ms", "");
  row("app: archive the cursor row, CPU, p95", percentile(archive_cpus, 0.95), "ms", "");
  row("app: archive the cursor row, CPU, median", percentile(archive_cpus, 0.5), "ms", "");

  // Archive of 500 selected threads: the list grows to 600 rows, 500 are selected from the keyboard,
  // and the archive is timed to the event that carries the new list and counts (its ops drain later).
  // The list refills to 600 rows after each archive, so the next round archives 500 other threads.
  // Beside the wall time stand the loop's CPU time and the writer thread's in that span; what is left
  // of the wall time is waiting that is neither (pages read from disk, handing over, the machine).
  rig.time_action({{"t", "goto.folder"}, {"folder", "inbox"}}, "list");
  for (int more = 0; more < 4 && rig.controller.state().rows.size() < 500; ++more) {
    rig.time_action({{"t", "list.more"}}, "list");
  }
  std::vector<double> bulks, bulk_cpus, bulk_writer, bulk_ops;
  for (int round = 0; round < bulk_rounds && rig.controller.state().rows.size() >= 500; ++round) {
    rig.time_action({{"t", "cursor.end"}, {"to", "start"}}, "listCursor");
    for (int n = 0; n < 500; ++n) rig.time_action({{"t", "select.toggle"}}, "listCursor");
    // Let the drain's tick and anything else queued settle first, so the writer starts idle.
    rig.run_until([&rig] { return rig.store.writerJobs() == 0; });
    auto ops_before = rig.run(rig.store.one("SELECT count(*) AS n FROM ops"));
    const auto* writer = rig.store.writer();
    const long writer_thread = writer != nullptr ? writer->system_thread_id() : 0;
    const double writer_before = thread_run_seconds(writer_thread);
    perf_control("enable");
    bulks.push_back(rig.time_action({{"t", "archive"}}, "counts", "list") * 1000);
    perf_control("disable");
    bulk_cpus.push_back(rig.last_action_cpu * 1000);
    bulk_writer.push_back((thread_run_seconds(writer_thread) - writer_before) * 1000);
    auto ops_after = rig.run(rig.store.one("SELECT count(*) AS n FROM ops"));
    if (ops_before.ok() && ops_after.ok() && ops_before.value().has_value() && ops_after.value().has_value()) {
      bulk_ops.push_back(static_cast<double>(ops_after.value()->integer("n") - ops_before.value()->integer("n")));
    }
  }
  if (!bulks.empty()) {
    const std::string rounds_text = " (" + std::to_string(bulks.size()) + " rounds)";
    row("app: archive of 500 selected threads to new list and counts published, median" + rounds_text,
        percentile(bulks, 0.5), "ms", "<= 50 ms");
    row("app: archive of 500 selected threads to new list and counts published, worst", percentile(bulks, 1.0), "ms",
        "<= 50 ms");
    row("app: archive of 500 selected threads, first round (colder pages)", bulks.front(), "ms", "");
    row("app: archive of 500 selected threads, loop CPU, median", percentile(bulk_cpus, 0.5), "ms", "");
    row("app: archive of 500 selected threads, writer thread CPU, median", percentile(bulk_writer, 0.5), "ms", "");
    std::vector<double> rest;
    for (std::size_t index = 0; index < bulks.size(); ++index) {
      rest.push_back(bulks[index] - bulk_cpus[index] - bulk_writer[index]);
    }
    row("app: archive of 500 selected threads, neither loop nor writer CPU (waits), median", percentile(rest, 0.5),
        "ms", "");
    if (!bulk_ops.empty()) {
      row("app: ops queued by that archive (one labels op per thread)", percentile(bulk_ops, 0.5), "ops", "");
    }
  } else {
    std::fprintf(stderr, "app: only %zu inbox rows; the 500-thread archive is skipped\n",
                 rig.controller.state().rows.size());
  }

  // The threads with the most messages (the generated store has no thread of 20; its largest stand in).
  auto largest_read = rig.run(rig.store.all("SELECT id, msg_count FROM threads ORDER BY msg_count DESC LIMIT 20"));
  std::vector<double> opens, open_cpu;
  double message_total = 0;
  for (int round = 0; round < rounds && largest_read.ok() && !largest_read.value().empty(); ++round) {
    const auto& chosen = largest_read.value()[static_cast<std::size_t>(round) % largest_read.value().size()];
    message_total += static_cast<double>(chosen.integer("msg_count"));
    opens.push_back(rig.time_action({{"t", "thread.open"}, {"threadId", chosen.text("id")}}, "thread") * 1000);
    open_cpu.push_back(rig.last_action_cpu * 1000);
  }
  row("app: open one of the largest threads to its messages published, p95", percentile(opens, 0.95), "ms",
      "<= 5 ms (20 messages)");
  row("app: open one of the largest threads to its messages published, median", percentile(opens, 0.5), "ms", "");
  // The same on the loop thread's CPU clock, which a busy machine does not inflate.
  row("app: open one of the largest threads, loop CPU time to its messages published, p95", percentile(open_cpu, 0.95),
      "ms", "<= 5 ms (20 messages)");
  row("app: open one of the largest threads, loop CPU time to its messages published, median",
      percentile(open_cpu, 0.5), "ms", "");
  row("app: messages in the threads opened, mean", opens.empty() ? 0 : message_total / opens.size(), "messages", "");

  // Autosave of a long reply. The reply box reports its text once a burst of typing pauses
  // (`reply.type`, timed to the event that carries the reply); the save then writes it to the
  // thread's row and queues the Gmail `draft` op. The save is flushed at once, as ⌘S does, and the
  // loop thread's CPU time is taken from its start until it has finished (its writes run on the
  // writer's thread, which the loop awaits without spending CPU).
  if (rig.controller.state().open_row) {
    rig.time_action({{"t", "reply"}}, "reply");
    std::string body;
    while (body.size() < 20000) body += "We could meet on Thursday after the review, or move it to Friday morning. ";
    body.resize(20000);
    std::vector<double> reports, report_cpu, saves;
    std::size_t report_bytes = 0;
    for (int round = 0; round < std::min(rounds, 20); ++round) {
      body += static_cast<char>('a' + round % 26);
      reports.push_back(rig.time_action({{"t", "reply.type"}, {"body", body}, {"html", nullptr}}, "reply") * 1000);
      report_cpu.push_back(rig.last_action_cpu * 1000);
      report_bytes = rig.last_event.dump().size();
      const double cpu_start = bench::thread_cpu_seconds();
      const auto saved = rig.run(rig.controller.composer().saveNow());
      if (!saved.ok()) std::fprintf(stderr, "app: the save failed: %s\n", std::string(saved.error().message()).c_str());
      saves.push_back((bench::thread_cpu_seconds() - cpu_start) * 1000);
    }
    row("app: reply box report of a 20,000-character reply to its event, p95", percentile(reports, 0.95), "ms", "");
    row("app: reply box report of a 20,000-character reply, loop CPU, p95", percentile(report_cpu, 0.95), "ms", "");
    row("app: state event of that report", static_cast<double>(report_bytes) / 1024.0, "KiB", "");
    row("app: autosave of a 20,000-character reply (row written, draft op queued), loop CPU, median",
        percentile(saves, 0.5), "ms", "");
    row("app: autosave of a 20,000-character reply, loop CPU, p95", percentile(saves, 0.95), "ms", "");
  }
  return 0;
}
