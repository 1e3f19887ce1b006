// What the sync benchmarks run on: the real sync engine, the real curl transport and a real store
// in a temporary folder, against the Google fake in-process on a loopback port.
//
// Time is simulated. The engine's clock and the fake's clock move together, and only when no
// request is on the wire: then the driver jumps to the next pause that is due (a page spacing, a
// back-off, a quota pause). The per-request time limits are never jumped over, so a request is
// never timed out by the simulation. Wall time therefore measures the work alone, and simulated
// time measures the pacing alone.
//
// Threading: the engine, the store and the driver run on the calling thread (the core loop of
// these programs). The transport and the fake have threads of their own; `ThreadCpu` tells them
// apart.
#pragma once

#include <sys/types.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/base/clock.h"
#include "core/base/testing/manual_clock.h"
#include "core/base/testing/temporary_folder.h"
#include "core/google/api/gmail_api.h"
#include "core/store/local_store.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/message_store.h"
#include "core/sync/sync_engine.h"
#include "core/sync/testing/loopback_google.h"
#include "tools/fake-google/fake_google.h"

namespace veltrin::bench {

// Seconds of CPU the given threads of this process have used.
class ThreadCpu {
 public:
  // The ids of every thread of this process now.
  static std::set<pid_t> thread_ids();
  // CPU seconds of one thread of this process (0 when it has ended).
  static double seconds(pid_t thread);
  static double seconds(const std::set<pid_t>& threads);
  static double calling_thread_seconds();
};

[[noreturn]] void exit_with(const char* what, const Error& error);

// Ends the program with `what` and the error's message when `result` is a failure.
template <class T>
T value_or_exit(Result<T> result, const char* what) {
  if (!result.ok()) exit_with(what, result.error());
  return std::move(result).value();
}
inline void check_or_exit(const Result<void>& result, const char* what) {
  if (!result.ok()) exit_with(what, result.error());
}

// Statements that reached SQLite, by kind. Fed by the connection's fault hook, which sees every
// statement before it runs, including those inside a batch.
struct StatementCount {
  std::int64_t reads = 0;
  std::int64_t writes = 0;
  std::int64_t transaction = 0;  // BEGIN, COMMIT, ROLLBACK and a batch's closing rowid read
  std::int64_t other = 0;        // schema text, pragmas
  std::int64_t total() const { return reads + writes + transaction + other; }
  void note(std::string_view sql);
};

// One engine over a fresh store, talking to `fake` at `origin`.
class SyncRig {
 public:
  SyncRig(fake_google::FakeGoogle& fake, const std::string& origin);

  // Runs `task` to its end, moving simulated time whenever nothing else can happen.
  template <class T>
  T run(Task<T> task) {
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    drive_until([&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }

  // The number in the first column of the first row of `sql`.
  std::int64_t count(const std::string& sql);

  // Threads the transport started (the curl worker).
  const std::set<pid_t>& transport_threads() const { return transport_threads_; }
  // The pool's threads.
  const std::set<pid_t>& pool_threads() const { return pool_threads_; }

  fake_google::FakeGoogle& fake;
  boost::asio::io_context context;

 private:
  std::set<pid_t> pool_threads_;
  std::unique_ptr<boost::asio::thread_pool> pool_;

 public:
  // The blocking pool of these programs: the engine decodes fetched messages there.
  boost::asio::thread_pool& pool;
  // Moved by the driver, together with the fake's clock, so quota minutes and token lifetimes at
  // the fake follow the simulated time.
  veltrin::testing::ManualClock clock;
  TemporaryFolder folder;
  StatementCount statements;
  std::mutex statements_mutex;  // the hook runs on the loop and on the store writer's thread
  sync::testing::RenewingAccessTokens tokens;
  store::Store store;

 private:
  std::set<pid_t> transport_threads_;
  std::unique_ptr<sync::testing::WireWatchingHttpClient> transport_;

 public:
  sync::testing::WireWatchingHttpClient& http;
  google::GoogleApi api;
  google::GmailApi gmail;
  sync::MessageStore messages;
  sync::DraftAdoption drafts;
  sync::SyncEngine engine;

 private:
  void drive_until(const std::function<bool()>& finished);
};

}  // namespace veltrin::bench
