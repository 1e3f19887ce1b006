#include "host/controller_host.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>

#include "core/app/controller.h"
#include "core/assistant/model_dispatch.h"
#include "core/assistant/sorting.h"
#include "core/google/api/gmail_api.h"
#include "core/google/auth/google_sign_in.h"
#include "core/outbox/google_op_executor.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/message_store.h"
#include "core/sync/sync_engine.h"
#include "host/agents/command_agent_host.h"
#include "host/http/curl_http_client.h"
#include "host/log/log_file.h"
#include "host/signin/command_sign_in_host.h"

namespace veltrin::host {

struct ControllerHost::Parts {
  Parts(HostApp& host, std::shared_ptr<SqlDatabases> open_databases, google::GoogleConfig config)
      : host_app(host),
        databases(std::move(open_databases)),
        global(databases->database_access()),
        store(host_app.loop.executor(), databases->database_access(), clock,
              [this](std::string line) { write_log_line(std::move(line)); }),
        sign_in_host(host_app.table, host_app.loop.pool(), post_to_nowhere(), desktop_url_opener()),
        sign_in(http, clock, store, sign_in_host, config),
        api(http, clock, store, sign_in, config.endpoints),
        gmail(api),
        messages(store, clock, sync::SenderFilter(sync::default_filtered_senders())),
        drafts(store, clock, gmail, [this] { return prefs_now(); }),
        engine(host_app.loop.executor(), store, clock, api, gmail, messages, drafts),
        outbox(host_app.loop.executor(), store, clock, std::make_unique<outbox::GoogleOpExecutor>(gmail, messages),
               [this](std::vector<std::string> ids) { return messages.rebuildThreadRows(std::move(ids)); }),
        controller(app::ControllerParts{host_app.loop.executor(), clock, global, store, outbox, engine, messages,
                                        drafts, [this](store::AccountRecord) { return sign_in.is_signed_in(); },
                                        [this]() { return sign_in.account_address(gmail); }}),
        agent_host(host_app.table),
        dispatch(global, store, agent_host, clock),
        sorter(assistant::SorterParts{global, store, dispatch, messages.senderFilter(), clock},
               assistant::SorterHooks{{}, [this]() { return reload_list(); }, {}}) {
    // The assistant cycle's pass is stream sorting; the background backfill yields while it sorts.
    controller.set_assistant_pass([this]() { return sorter.sortingPass(); });
    engine.setSortingBusy([this]() { return sorter.sortingInProgress(); });
  }

  // The quick secret commands run on the main thread in the window; without one (served mode)
  // they run where they are asked.
  static CommandSignInHost::PostToMain post_to_nowhere() {
    return [](std::function<void()> work) { work(); };
  }
  store::Prefs prefs_now() const { return controller.state().prefs; }
  // The log file is written on the pool, never on the core loop.
  void write_log_line(std::string line) {
    boost::asio::post(host_app.loop.pool(), [folder = host_app.folders.logs, line = std::move(line)] {
      auto written = append_log_line(folder, line);
      (void)written;  // nowhere better to report it
    });
  }

  Task<void> reload_list() {
    auto loaded = co_await controller.loadList();
    (void)loaded;
  }

  HostApp& host_app;
  std::shared_ptr<SqlDatabases> databases;
  SystemClock clock;
  CurlHttpClient http;
  store::GlobalStore global;
  store::Store store;
  CommandSignInHost sign_in_host;
  google::GoogleSignIn sign_in;
  google::GoogleApi api;
  google::GmailApi gmail;
  sync::MessageStore messages;
  sync::DraftAdoption drafts;
  sync::SyncEngine engine;
  outbox::Outbox outbox;
  app::Controller controller;
  CommandAgentHost agent_host;
  assistant::ModelDispatch dispatch;
  assistant::StreamSorter sorter;
};

Result<std::unique_ptr<ControllerHost>> ControllerHost::create(HostApp& app, std::shared_ptr<SqlDatabases> databases) {
  auto config = VELTRIN_TRY(google::load_google_config());
  auto parts = std::make_unique<Parts>(app, std::move(databases), std::move(config));
  auto* controller = &parts->controller;
  app.table.register_handler("dispatch", AsyncHandler([controller](Json arguments) -> Task<Result<Json>> {
                               auto action = std::move(arguments["action"]);
                               auto done = co_await controller->dispatch(std::move(action));
                               if (!done.ok()) co_return std::move(done).error();
                               co_return Json(nullptr);
                             }));
  app.table.register_handler(
      "state.snapshot", AsyncHandler([controller](Json) -> Task<Result<Json>> { co_return controller->snapshot(); }));
  controller->set_demo(app.demo);
  controller->expect_binding();
  return std::unique_ptr<ControllerHost>(new ControllerHost(std::move(parts)));
}

ControllerHost::ControllerHost(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

ControllerHost::~ControllerHost() = default;

void ControllerHost::attach(Bridge& bridge) {
  auto* controller = &parts_->controller;
  auto executor = parts_->host_app.loop.executor();
  controller->set_emitter([&bridge](const nlohmann::json& payload) { bridge.emit("state", payload); });
  bridge.observe_events([controller, executor](std::string_view event) {
    if (event != "toggle-theme" && event != "sync-now") return;
    boost::asio::post(executor, [controller, name = std::string(event)] { controller->menu_event(name); });
  });
  boost::asio::co_spawn(executor, controller->start(), boost::asio::detached);
}

}  // namespace veltrin::host
