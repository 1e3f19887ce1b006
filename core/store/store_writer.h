// The local store's one writer: a thread of its own with its own connection to the store's file,
// on which every statement that writes runs, one job at a time and in the order the core loop
// handed them over. The core loop awaits each job as it awaits any offloaded work, so the store's
// logic stays sequential, while the loop's own connection keeps answering reads from the snapshot
// the write-ahead log gives it. Storing a page of mail or a long outbox batch therefore no longer
// holds the loop.
//
// Checkpoints belong to the writer too: the loop's connection has automatic checkpoints switched
// off, and the writer copies the write-ahead log back into the database passively (never waiting
// for readers) when its queue runs empty and the log has grown past `kIdleCheckpointPages`, or
// while busy once it passes `kBusyCheckpointPages`, so the log cannot grow without bound.
//
// A job that commits is visible to any read the loop starts after the job's result came back: a
// read outside a transaction takes a fresh snapshot of the log.
//
// Opening the store belongs to the writer as well: `open` makes the writer's connection on its own
// thread and prepares the file there (switching a new file to the write-ahead log, the schema, the
// column migrations), so the file's first syncs to disk and its schema statements never hold the loop.
//
// Threading: `open`, `batch`, `batch_made`, `run` and the destructor are called on the core loop; the
// connection is used only on the writer's thread once handed over. The destructor waits for queued
// jobs to finish.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/store/sqlite_connection.h"

namespace veltrin::store {

// Pages of 4 KiB: a checkpoint when idle once 16 MiB are in the log, and one between jobs at
// 64 MiB if the writer is never idle.
inline constexpr std::int64_t kIdleCheckpointPages = 4'000;
inline constexpr std::int64_t kBusyCheckpointPages = 16'000;

// Opens the writer's own connection (on the writer's thread).
using ConnectionOpener = std::function<Result<std::shared_ptr<Connection>>()>;
// Work on the writer's connection right after it opened, such as the schema.
using ConnectionSetup = std::function<Result<void>(Connection& connection)>;

// When the writer checkpoints, in pages of the write-ahead log not yet copied back.
struct CheckpointRule {
  std::int64_t idle_pages = kIdleCheckpointPages;
  std::int64_t busy_pages = kBusyCheckpointPages;
};

class StoreWriter {
 public:
  // Takes over `connection`, which must be a connection of its own (not the loop's). Its automatic
  // checkpoints end here.
  explicit StoreWriter(std::shared_ptr<Connection> connection, CheckpointRule rule = {});
  // A writer without its connection yet: `open` must succeed before any other job is handed over.
  explicit StoreWriter(CheckpointRule rule = {});
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Opens the connection with `opener` and runs `setup` on it, both on the writer's thread. On
  // failure the writer keeps no connection and the store must not use it.
  Task<Result<void>> open(ConnectionOpener opener, ConnectionSetup setup);

  // `Connection::batch` and `Connection::run` on the writer's thread.
  Task<Result<std::int64_t>> batch(std::vector<Statement> statements);
  Task<Result<RunResult>> run(std::string sql, std::vector<SqlValue> args);
  // `Connection::batch_made` on the writer's thread: `make` runs there, so it must touch nothing
  // that belongs to the loop.
  Task<Result<std::int64_t>> batch_made(BatchMaker make);

  // Passive checkpoints the writer has run (tests and benchmarks read it).
  std::int64_t checkpoints() const;
  // The writer thread's id as the system numbers threads (0 until its first job ran).
  long system_thread_id() const;

 private:
  struct State;
  static int note_log_pages(void* context, sqlite3* handle, const char* database, int pages);
  static void take_over(State& state, std::shared_ptr<Connection> connection);
  template <class Work>
  auto submit(Work work) -> Task<std::invoke_result_t<Work&, Connection&>>;

  std::shared_ptr<State> state_;
  boost::asio::thread_pool thread_{1};
};

}  // namespace veltrin::store
