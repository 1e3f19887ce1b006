// Test support for the parts of the message store that talk to Gmail: the Google fake in-process
// on a loopback port, the real curl transport, a manual clock, and a real store in a temporary
// folder, all driven on one io_context.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/testing/temporary_folder.h"
#include "core/google/api/gmail_api.h"
#include "core/google/api/testing/api_fixture.h"
#include "core/google/decode/decode_message.h"
#include "core/store/database_access.h"
#include "core/store/local_store.h"
#include "core/sync/message_store.h"
#include "tools/fake-google/fake_google.h"

namespace veltrin::sync::testing {

struct GmailStoreRig {
  GmailStoreRig()
      : tokens(server.fake),
        store(driver.context.get_executor(), store::folder_database_access(folder.path()), driver.clock,
              [this](std::string line) { log_lines.push_back(std::move(line)); }),
        api(http, driver.clock, store, tokens, google::GoogleEndpoints::all_at(server.origin), [](int) { return 7; }),
        gmail(api),
        messages(store, driver.clock, SenderFilter({})) {
    auto bound = store.bindAccount(store::make_account_record("a1", "a1@example.com", 0));
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
  }

  template <class T>
  T run(Task<T> task) {
    return driver.run(std::move(task));
  }

  // The message as Gmail has it now, decoded.
  google::DecodedMessage fetched(const std::string& id) {
    auto resource = run(gmail.get_message(id));
    if (!resource.ok()) throw std::runtime_error(resource.error().message());
    auto decoded = google::decode_message(resource.value());
    if (!decoded.ok()) throw std::runtime_error(decoded.error().message());
    return decoded.value();
  }

  // Stores the messages and rebuilds their threads, as a sync would.
  void store_messages(const std::vector<google::DecodedMessage>& decoded) {
    std::vector<std::string> threads;
    for (const auto& message : decoded) threads.push_back(message.thread_id);
    auto stored = run(messages.storeMessages(decoded, messages.newLabelStamp()));
    if (!stored.ok()) throw std::runtime_error(stored.error().message());
    auto rebuilt = run(messages.rebuildThreadRows(threads));
    if (!rebuilt.ok()) throw std::runtime_error(rebuilt.error().message());
  }

  std::optional<store::Row> row(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    auto found = run(store.one(sql, std::move(args)));
    if (!found.ok()) throw std::runtime_error(found.error().message());
    return found.value();
  }

  std::size_t count(const std::string& method, const std::string& path) const {
    return server.fake.count_requests(method, path);
  }

  google::testing::Driver driver;
  google::testing::LoopbackFake server;
  TemporaryFolder folder;
  std::vector<std::string> log_lines;
  google::testing::FakeAccessTokens tokens;
  store::Store store;
  host::CurlHttpClient http;
  google::GoogleApi api;
  google::GmailApi gmail;
  MessageStore messages;
};

}  // namespace veltrin::sync::testing
