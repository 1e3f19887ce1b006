// Test support for the application controller: the sync's rig (the Google fake over loopback, a
// manual clock, a real store in a temporary folder, the sync engine), the global store beside it,
// the real outbox carrying ops to the fake, and the controller over all of them. Tests send action
// records and read the published state, as the page would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/controller.h"
#include "core/outbox/google_op_executor.h"
#include "core/outbox/outbox.h"
#include "core/store/global_store.h"
#include "core/sync/testing/sync_rig.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::app::testing {

inline constexpr const char* kMyAddress = "alex.rivera@example.com";

struct ControllerRig {
  ControllerRig()
      : global(store::folder_database_access(sync.folder.path())),
        outbox(sync.driver.context.get_executor(), sync.store, sync.driver.clock,
               std::make_unique<outbox::GoogleOpExecutor>(sync.gmail, sync.messages),
               [this](std::vector<std::string> ids) { return sync.messages.rebuildThreadRows(std::move(ids)); }) {
    sync.execute({{"INSERT INTO kv (k, v) VALUES ('my_address', $1)", {std::string(kMyAddress)}}});
    controller =
        std::make_unique<Controller>(ControllerParts{sync.driver.context.get_executor(), sync.driver.clock, global,
                                                     sync.store, outbox, sync.engine, sync.messages, sync.drafts,
                                                     [this](store::AccountRecord) -> Task<Result<bool>> {
                                                       if (keychain_error) co_return Error(*keychain_error);
                                                       co_return signed_in;
                                                     },
                                                     [this]() -> Task<Result<std::string>> {
                                                       auto stored = co_await sync.store.kvGet("my_address");
                                                       co_return VELTRIN_CO_TRY(std::move(stored)).value_or("");
                                                     }});
    controller->set_emitter([this](const nlohmann::json& payload) { events.push_back(payload); });
  }

  ~ControllerRig() {
    controller.reset();
    sync.engine.stopPolling();
    outbox.stopDraining();
    sync.driver.settle();
  }

  // Start-up to its end, with whatever the fake holds: going live, then the background backfill
  // it started, and the list loaded after it.
  void start() {
    controller->expect_binding();
    sync.run(controller->start());
    auto backfill = sync.run(sync.engine.backgroundBackfill());
    if (!backfill.ok()) throw std::runtime_error(backfill.error().message());
    sync.run(controller->loadList());
    settle();
  }

  // Sends an action record; answers the error text, empty on success.
  std::string act(nlohmann::json action) {
    auto done = sync.run(controller->dispatch(std::move(action)));
    settle();
    return done.ok() ? std::string() : done.error().message();
  }

  // Runs what is ready and sends the marked slices, without moving the clock.
  void settle() {
    sync.driver.settle(std::chrono::milliseconds(20));
    controller->flush();
  }

  // Moves both clocks by `milliseconds` and lets what fell due run (a drain tick may reach the fake).
  void advance(std::int64_t milliseconds) {
    sync.advance(milliseconds);
    sync.driver.settle(std::chrono::milliseconds(100));
    controller->flush();
  }

  // The page's mirror: every slice as the last snapshot plus the events since.
  nlohmann::json slice(const std::string& name) const { return controller->snapshot()["slices"][name]["value"]; }
  nlohmann::json rows() const { return slice("list")["rows"]; }
  std::vector<std::string> row_ids() const {
    std::vector<std::string> ids;
    for (const auto& row : rows()) ids.push_back(row["id"]);
    return ids;
  }
  std::string toast_text() const {
    auto toast = slice("toast")["toast"];
    return toast.is_null() ? std::string() : toast["text"].get<std::string>();
  }

  // Delivers a message to the fake's inbox at the fake's current time; answers its message id.
  std::string deliver(const std::string& from, const std::string& subject, const std::string& extra_headers = {},
                      std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
    auto id = sync.server.fake.deliver(
        fake_google::testing::mail(from, subject, "Hello about " + subject, extra_headers), std::move(labels));
    if (!id.ok()) throw std::runtime_error(id.error().message());
    return id.value();
  }

  // The controller's tests step the loop with `poll()` and move the clock by hand around writes
  // (the busy-lock and snooze cases), which assumes a write finishes within the poll that started
  // it; so their store still writes on the loop.
  sync::testing::SyncRig sync{sync::testing::rig_fake_options(), store::testing::Writes::kOnTheLoop};
  store::GlobalStore global;
  outbox::Outbox outbox;
  std::unique_ptr<Controller> controller;
  std::vector<nlohmann::json> events;
  bool signed_in = true;
  std::optional<std::string> keychain_error;
};

}  // namespace veltrin::app::testing
