// Test support for the store: a fake clock that records every pause and never waits, a way to run
// a coroutine to its end on a private io_context, and a store over a temporary folder whose
// connections pass through a fault hook the test controls.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/base/testing/temporary_folder.h"
#include "core/store/local_store.h"
#include "core/store/writer_connections.h"

namespace veltrin::store::testing {

class FakeClock : public StoreClock {
 public:
  std::int64_t now_ms() override { return now; }
  Task<void> sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration.count());
    now += duration.count();
    if (on_sleep) on_sleep();
    // A stalled pause models work that does not finish in time, such as a write held up elsewhere.
    while (stall && stall(duration)) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    // Yield so that other coroutines interleave as they would during a real pause.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }

  std::int64_t now = 1'700'000'000'000;
  std::vector<std::int64_t> pauses;
  std::function<void()> on_sleep;
  std::function<bool(std::chrono::milliseconds)> stall;
};

// Runs `context` until `task` has finished; other work it started may still be pending.
template <class T>
T run_to_end(boost::asio::io_context& context, Task<T> task) {
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (context.run_one() == 0) break;
  }
  return future.get();
}

// Where a fixture's store runs its writes: on the loop's own connection, or as the program does, on
// the store writer's thread and connection (store_writer.h).
enum class Writes { kOnTheLoop, kOnTheWriterThread };

// A local store over a temporary folder. `fault` sees every statement of every connection (with a
// writer, also on the writer's thread while the loop waits for it).
struct StoreFixture {
  explicit StoreFixture(Writes writes = Writes::kOnTheLoop)
      : access(fixture_access(writes)),
        store(context.get_executor(), access, clock, [this](std::string line) { log_lines.push_back(line); }) {}

  template <class T>
  T run(Task<T> task) {
    return run_to_end(context, std::move(task));
  }

  AccountRecord account(const std::string& id) { return make_account_record(id, id + "@example.com", 0); }

  // Binds `id` and opens its file.
  void bind(const std::string& id) {
    auto bound = store.bindAccount(account(id));
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
    auto opened = run(store.db());
    if (!opened.ok()) throw std::runtime_error(opened.error().message());
  }

  DatabaseAccess fixture_access(Writes writes) {
    auto prepare = [this](Connection& connection) {
      connection.set_fault_hook([this](std::string_view sql) -> std::optional<std::string> {
        if (fault) return fault(sql);
        return std::nullopt;
      });
    };
    auto shared = folder_database_access(folder.path(), prepare);
    if (writes == Writes::kOnTheLoop) return shared;
    return with_writer_connections(std::move(shared), folder.path(), prepare);
  }

  TemporaryFolder folder;
  std::function<std::optional<std::string>(std::string_view sql)> fault;
  std::vector<std::string> log_lines;
  boost::asio::io_context context;
  FakeClock clock;
  DatabaseAccess access;
  Store store;
};

}  // namespace veltrin::store::testing
