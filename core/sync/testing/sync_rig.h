// Test support for the sync engine: the Google fake on a loopback port, the real curl transport
// in front of it, a manual clock, and a real store in a temporary folder, all driven on one
// io_context, with the engine built over them and account `a1` bound.
//
// The store writes on its writer thread and the engine decodes on a pool, as in the program.
//
// Time moves only while nothing is in flight. The rig's driver moves the manual clock over the
// engine's pauses (page spacing, back-offs, quota pauses, a stop's time limit) whenever no request
// or body read, no decode and no store write is under way, and waits for them otherwise, so a
// request's time limit never passes just because the test thread ran ahead of a loopback answer
// or of the writer. The fake's clock follows the same time, so its per-minute quota counts the
// minutes the engine waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/testing/temporary_folder.h"
#include "core/google/api/gmail_api.h"
#include "core/google/api/testing/api_fixture.h"
#include "core/google/api/timed_request.h"
#include "core/store/database_access.h"
#include "core/store/local_store.h"
#include "core/store/settings.h"
#include "core/store/testing/store_fixture.h"
#include "core/store/writer_connections.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/message_store.h"
#include "core/sync/sync_engine.h"
#include "core/sync/testing/loopback_google.h"
#include "core/sync/testing/mirror_check.h"
#include "host/http/curl_http_client.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync::testing {

// The time the manual clock starts at; the fake's clock starts there too.
inline constexpr std::int64_t kRigStartMs = 1'700'000'000'000;

inline fake_google::FakeGoogleOptions rig_fake_options(std::int64_t generated = 0, std::uint64_t seed = 1) {
  fake_google::FakeGoogleOptions options;
  options.seed = seed;
  options.messages = generated;
  options.frozen_at_ms = kRigStartMs;
  return options;
}

// The fake, serving on an ephemeral loopback port from construction on.
struct ServedFake {
  explicit ServedFake(fake_google::FakeGoogleOptions options) : fake(options) {
    auto started = fake.start();
    if (!started.ok()) throw std::runtime_error(started.error().message());
    origin = started.value();
  }
  fake_google::FakeGoogle fake;
  std::string origin;
};

struct SyncRig {
  // `options` shape the fake's mailbox (a generated one of any size, a seed, a quota).
  // `writes`: where the store writes (the program's way, on the writer thread, unless a test needs
  // otherwise).
  explicit SyncRig(fake_google::FakeGoogleOptions options = rig_fake_options(),
                   store::testing::Writes writes = store::testing::Writes::kOnTheWriterThread)
      : server(options),
        tokens(server.fake),
        store(driver.context.get_executor(), rig_access(writes), driver.clock,
              [this](std::string line) { log_lines.push_back(std::move(line)); }),
        api(http, driver.clock, store, tokens, google::GoogleEndpoints::all_at(server.origin), [](int) { return 7; }),
        gmail(api),
        messages(store, driver.clock, SenderFilter({})),
        drafts(store, driver.clock, gmail, [] { return store::default_prefs(); }),
        engine(driver.context.get_executor(), decode_pool, store, driver.clock, api, gmail, messages, drafts) {
    bind("a1");
  }

  store::DatabaseAccess rig_access(store::testing::Writes writes) {
    auto shared = store::folder_database_access(folder.path());
    if (writes == store::testing::Writes::kOnTheLoop) return shared;
    return store::with_writer_connections(std::move(shared), folder.path());
  }

  void bind(const std::string& id) {
    store.closeAccount();
    auto bound = store.bindAccount(store::make_account_record(id, id + "@example.com", 0));
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
  }

  // Delivers `count` plain messages to the inbox, a third of them unread.
  std::vector<std::string> deliver_plain(std::int64_t count) {
    std::vector<std::string> ids;
    for (std::int64_t index = 0; index < count; ++index) {
      auto subject = index % 5 == 0 ? std::string("Quarterly plan") : "Note " + std::to_string(index);
      auto id = server.fake.deliver(
          fake_google::testing::mail("sender" + std::to_string(index % 7) + "@example.org", subject,
                                     "Body " + std::to_string(index)),
          index % 3 == 0 ? std::vector<std::string>{"INBOX", "UNREAD"} : std::vector<std::string>{"INBOX"});
      if (!id.ok()) throw std::runtime_error(id.error().message());
      ids.push_back(id.value());
    }
    return ids;
  }

  // Runs `task` to its end. While nothing is ready: `on_idle` may act (answering true when it
  // did); a request on the wire, a message being decoded or a job on the store's writer is
  // waited for; otherwise the clock (the fake's with it) moves to the next pause.
  template <class T>
  T run(Task<T> task, std::function<bool()> on_idle = {}) {
    auto future = boost::asio::co_spawn(driver.context, std::move(task), boost::asio::use_future);
    const auto give_up = std::chrono::steady_clock::now() + real_time_limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the task did not finish");
      if (driver.context.poll() > 0) continue;
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      if (on_idle && on_idle()) continue;
      if (http.on_wire() > 0 || engine.decodesRunning() > 0 || store.writerJobs() > 0) {
        driver.context.run_one_for(std::chrono::milliseconds(5));
        continue;
      }
      // With nothing on the wire no request's time limit is running, so any pause may pass.
      if (auto due = driver.clock.next_due()) {
        advance(*due);
        continue;
      }
      driver.context.run_one_for(std::chrono::milliseconds(5));
    }
    return future.get();
  }

  // Moves both clocks.
  void advance(std::int64_t milliseconds) {
    driver.clock.advance(milliseconds);
    server.fake.clock().advance(milliseconds);
  }

  // The differences between the store and the fake's mailbox; empty when the mirror is exact.
  std::string mirror() {
    auto comparison = mirror_differences(store, server.fake);
    return run(std::move(comparison));
  }

  std::string kv(const std::string& key) { return run(store.kvGet(key)).value().value_or(""); }

  std::vector<store::Row> rows(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    auto read = run(store.all(sql, std::move(args)));
    if (!read.ok()) throw std::runtime_error(read.error().message());
    return read.value();
  }
  std::int64_t number(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    auto read = run(store.one(sql, std::move(args)));
    if (!read.ok()) throw std::runtime_error(read.error().message());
    return read.value() ? read.value()->integer("n") : 0;
  }
  void execute(std::vector<store::Statement> statements) {
    auto done = run(store.batch(std::move(statements)));
    if (!done.ok()) throw std::runtime_error(done.error().message());
  }

  std::string thread_of(const std::string& message_id) {
    auto found = rows("SELECT thread_id FROM messages WHERE id = $1", {message_id});
    return found.empty() ? std::string() : found.front().text("thread_id");
  }

  std::size_t count(const std::string& method, const std::string& path) const {
    return server.fake.count_requests(method, path);
  }

  // Lines of the log file written under `scope`.
  std::vector<std::string> logged(const std::string& scope) const {
    std::vector<std::string> lines;
    for (const auto& line : log_lines) {
      if (line.find("  " + scope + "  ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::chrono::seconds real_time_limit{120};
  google::testing::Driver driver;
  // Where the engine decodes what it fetched; joined before the driver's loop goes.
  boost::asio::thread_pool decode_pool{2};
  ServedFake server;
  TemporaryFolder folder;
  std::vector<std::string> log_lines;
  RenewingAccessTokens tokens;
  store::Store store;
  WireWatchingHttpClient http;
  google::GoogleApi api;
  google::GmailApi gmail;
  MessageStore messages;
  DraftAdoption drafts;
  SyncEngine engine;
};

}  // namespace veltrin::sync::testing
