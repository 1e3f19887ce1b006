#include "core/store/store_writer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

namespace veltrin::store {

struct StoreWriter::State {
  CheckpointRule rule;
  // Jobs handed over and not finished yet; zero means the writer is idle.
  std::atomic<int> queued{0};
  // Frames in the log after the last commit (the log's hook), and how many of them the last
  // checkpoint copied back (both only written on the writer's thread).
  std::atomic<std::int64_t> log_pages{0};
  std::int64_t copied_pages = 0;
  std::atomic<bool> checkpoint_queued{false};
  std::atomic<std::int64_t> checkpoints{0};
  std::atomic<long> thread_id{0};
  // Last, so it closes before the counters its log hook writes to go.
  std::shared_ptr<Connection> connection;
};

// After each commit on the writer's thread, with the frames now in the log. Fewer than before means
// the log started over at its beginning, so nothing in it has been copied back yet.
int StoreWriter::note_log_pages(void* context, sqlite3*, const char*, int pages) {
  auto* state = static_cast<State*>(context);
  if (pages < state->log_pages.load()) state->copied_pages = 0;
  state->log_pages.store(pages);
  return SQLITE_OK;
}

void StoreWriter::take_over(State& state, std::shared_ptr<Connection> connection) {
  state.connection = std::move(connection);
  // Installing a log hook replaces SQLite's automatic checkpoint on this connection.
  sqlite3_wal_hook(state.connection->native_handle(), note_log_pages, &state);
}

StoreWriter::StoreWriter(std::shared_ptr<Connection> connection, CheckpointRule rule)
    : state_(std::make_shared<State>()) {
  state_->rule = rule;
  take_over(*state_, std::move(connection));
}

StoreWriter::StoreWriter(CheckpointRule rule) : state_(std::make_shared<State>()) {
  state_->rule = rule;
}

Task<Result<void>> StoreWriter::open(ConnectionOpener opener, ConnectionSetup setup) {
  std::shared_ptr<State> state = state_;
  auto job = [state, opener = std::move(opener), setup = std::move(setup)]() -> Result<void> {
    state->thread_id.store(static_cast<long>(::syscall(SYS_gettid)));
    auto opened = opener();
    if (!opened.ok()) return std::move(opened).error();
    take_over(*state, std::move(opened).value());
    if (!setup) return {};
    auto done = setup(*state->connection);
    if (!done.ok()) {
      // Closed here, on the writer's thread, like everything else done with it.
      sqlite3_wal_hook(state->connection->native_handle(), nullptr, nullptr);
      state->connection.reset();
    }
    return done;
  };
  auto opened = co_await offload(thread_, std::move(job));
  co_return opened;
}

StoreWriter::~StoreWriter() {
  // Without `stop()`, joining waits until every queued job and checkpoint has run.
  thread_.join();
}

std::int64_t StoreWriter::checkpoints() const {
  return state_->checkpoints.load();
}

long StoreWriter::system_thread_id() const {
  return state_->thread_id.load();
}

template <class Work>
auto StoreWriter::submit(Work work) -> Task<std::invoke_result_t<Work&, Connection&>> {
  std::shared_ptr<State> state = state_;
  auto writer_thread = thread_.get_executor();
  state->queued.fetch_add(1);
  auto job = [state, writer_thread, work = std::move(work)]() mutable {
    state->thread_id.store(static_cast<long>(::syscall(SYS_gettid)));
    auto result = work(*state->connection);
    const bool idle = state->queued.fetch_sub(1) == 1;
    const std::int64_t due = idle ? state->rule.idle_pages : state->rule.busy_pages;
    if (state->log_pages.load() - state->copied_pages >= due && !state->checkpoint_queued.exchange(true)) {
      // After this job's result has gone back, so the loop does not wait for the checkpoint.
      boost::asio::post(writer_thread, [state] {
        state->checkpoint_queued.store(false);
        int log_frames = 0;
        int copied_frames = 0;
        const int code = sqlite3_wal_checkpoint_v2(state->connection->native_handle(), "main",
                                                   SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied_frames);
        if (code == SQLITE_OK) {
          state->copied_pages = copied_frames;
          state->checkpoints.fetch_add(1);
        }
      });
    }
    return result;
  };
  auto result = co_await offload(thread_, std::move(job));
  co_return result;
}

Task<Result<std::int64_t>> StoreWriter::batch(std::vector<Statement> statements) {
  auto work = [statements = std::move(statements)](Connection& connection) { return connection.batch(statements); };
  auto committed = co_await submit(std::move(work));
  co_return committed;
}

Task<Result<std::int64_t>> StoreWriter::batch_made(BatchMaker make) {
  auto work = [make = std::move(make)](Connection& connection) { return connection.batch_made(make); };
  auto committed = co_await submit(std::move(work));
  co_return committed;
}

Task<Result<RunResult>> StoreWriter::run(std::string sql, std::vector<SqlValue> args) {
  auto work = [sql = std::move(sql), args = std::move(args)](Connection& connection) {
    return connection.run(sql, args);
  };
  auto ran = co_await submit(std::move(work));
  co_return ran;
}

}  // namespace veltrin::store
