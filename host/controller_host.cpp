#include "host/controller_host.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/app/mail_links.h"
#include "core/app/thread_actions.h"
#include "core/assistant/model_dispatch.h"
#include "core/assistant/sorting.h"
#include "core/google/api/gmail_api.h"
#include "core/google/auth/google_sign_in.h"
#include "core/outbox/google_op_executor.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "core/sync/attachment_fetch.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/message_store.h"
#include "core/sync/sync_engine.h"
#include "host/agents/command_agent_host.h"
#include "host/cache/disk_cache.h"
#include "host/files/downloads.h"
#include "host/files/resolve_host.h"
#include "host/http/curl_http_client.h"
#include "host/log/log_file.h"
#include "host/owned_tasks.h"
#include "host/platform/opener.h"
#include "host/platform/save_dialog.h"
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
        engine(host_app.loop.executor(), host_app.loop.pool(), store, clock, api, gmail, messages, drafts),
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
  // The page's calls and the mail links: tasks that stopping cancels and waits for.
  OwnedTasks tasks{host_app.loop.executor(), clock};
};

namespace {

Result<std::filesystem::path> download_folder() {
  return user_download_folder([](const char* name) { return std::getenv(name); });
}

// The host's side of the thread actions: the HTTP transport, the resolver, Gmail's label and
// attachment calls, the download folders, the desktop opener and the save dialog.
std::shared_ptr<app::ActionServices> action_services(ControllerHost::Parts& parts) {
  auto services = std::make_shared<app::ActionServices>();
  auto* pool = &parts.host_app.loop.pool();
  auto* gmail = &parts.gmail;
  const auto open_folder = parts.host_app.folders.data / "open";
  auto* http = &parts.http;
  services->post_to_address = [http](google::HttpRequest request, std::string address) {
    return http->send_to_address(std::move(request), std::move(address));
  };
  services->resolve = [pool](std::string host) { return resolve_host(*pool, std::move(host)); };
  services->create_label = [gmail](std::string name) { return gmail->create_label(std::move(name)); };
  // Through the sync's attachment fetch: it reads parts that came inside the message and finds a
  // part again when Gmail has renewed its id.
  services->fetch_attachment = [&parts](std::string message_id, std::string part_id) -> Task<Result<std::string>> {
    auto fetched = co_await sync::getAttachment(parts.messages, parts.store, parts.gmail, std::move(message_id),
                                                std::move(part_id));
    auto data = VELTRIN_CO_TRY(std::move(fetched));
    co_return std::move(data.data);
  };
  // The inline images' disk cache, read and written on the pool.
  const DiskCache cache(parts.host_app.folders.data);
  services->cache_read = [pool, cache](std::string key) -> Task<Result<std::optional<std::string>>> {
    auto read = [&cache, &key] { return cache.read(key); };
    auto found = co_await offload(*pool, std::move(read));
    co_return found;
  };
  services->cache_write = [pool, cache](std::string key, std::string bytes,
                                        std::uint64_t cap_bytes) -> Task<Result<void>> {
    auto write = [&cache, &key, &bytes, cap_bytes] { return cache.write(key, bytes, cap_bytes); };
    auto written = co_await offload(*pool, std::move(write));
    co_return written;
  };
  services->save_download = [pool, open_folder](app::DownloadRequest request) -> Task<Result<std::string>> {
    SaveRequest save{.name = std::move(request.name),
                     .data_b64 = std::move(request.data_b64),
                     .expected_size = request.expected_size,
                     .dest = std::move(request.dest),
                     .mime = std::move(request.mime)};
    DownloadFolders folders{.open = open_folder, .downloads = download_folder};
    auto write = [&folders, &save] { return save_download(folders, save); };
    auto saved = co_await offload(*pool, std::move(write));
    co_return saved;
  };
  services->open_download = [open_folder](std::string path) {
    return open_download(open_folder, std::move(path), open_with_default_application);
  };
  services->open_external = [](std::string target) {
    return open_with_default_application(std::filesystem::path(std::move(target)));
  };
  services->ask_save_path = [pool](std::string name) -> Task<Result<std::optional<std::string>>> {
    auto folder = download_folder();
    std::filesystem::path start = folder.ok() ? folder.value() : std::filesystem::path();
    auto asked = co_await ask_save_path(*pool, std::move(name), std::move(start));
    co_return asked;
  };
  auto* sorter = &parts.sorter;
  services->resort = [sorter](std::vector<std::string> ids) -> Task<Result<std::string>> {
    auto resorting = sorter->resortThreads(std::move(ids));
    auto resorted = co_await std::move(resorting);
    auto outcome = VELTRIN_CO_TRY(std::move(resorted));
    co_return outcome.text;
  };
  return services;
}

// The forward's files come from Gmail through the attachment fetch of the sync.
app::Composer::AttachmentFetcher fetch_attachment(ControllerHost::Parts& parts) {
  return [&parts](std::string message_id, std::string part_id) -> Task<Result<std::string>> {
    auto fetched = co_await sync::getAttachment(parts.messages, parts.store, parts.gmail, std::move(message_id),
                                                std::move(part_id));
    auto data = VELTRIN_CO_TRY(std::move(fetched));
    co_return std::move(data.data);
  };
}

}  // namespace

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
  controller->set_action_services(action_services(*parts));
  app.table.register_handler(
      "state.snapshot", AsyncHandler([controller](Json) -> Task<Result<Json>> { co_return controller->snapshot(); }));
  controller->set_demo(app.demo);
  // The first-run screen's connect: the real sign-in through the browser, for the bound account.
  auto* sign_in = &parts->sign_in;
  controller->set_google_connect([sign_in]() -> Task<Result<std::string>> {
    auto signing_in = sign_in->sign_in();
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in.ok()) co_return std::move(signed_in).error();
    co_return std::move(signed_in).value().email;
  });
  controller->composer().setAttachmentFetcher(fetch_attachment(*parts));
  controller->expect_binding();
  return std::unique_ptr<ControllerHost>(new ControllerHost(std::move(parts)));
}

ControllerHost::ControllerHost(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

ControllerHost::~ControllerHost() = default;

void ControllerHost::attach(Bridge& bridge) {
  auto* controller = &parts_->controller;
  auto executor = parts_->host_app.loop.executor();
  controller->set_emitter([&bridge](const nlohmann::json& payload) { bridge.emit("state", payload); });
  // The page's calls are owned tasks: stopping cancels them and waits for them, so none is left
  // suspended (a request in flight, a frame holding a reply to the page) when the program ends.
  auto* tasks = &parts_->tasks;
  bridge.set_task_owner([tasks](Task<void> work) { tasks->start(std::move(work)); });
  bridge.observe_events([controller, executor](std::string_view event) {
    if (event != "toggle-theme" && event != "sync-now") return;
    boost::asio::post(executor, [controller, name = std::string(event)] { controller->menu_event(name); });
  });
  // Start-up is a task of the controller's own (so that stopping cancels it), begun on the loop.
  boost::asio::post(executor, [controller] { controller->start_in_background(); });
}

void ControllerHost::stop() {
  if (stopped_) return;
  stopped_ = true;
  auto stopping = [](OwnedTasks* tasks, app::Controller* controller) -> Task<bool> {
    // The page's calls and the mail links are cancelled with the controller's own tasks; what they
    // still wait for ends as the controller winds down.
    tasks->cancel();
    auto winding = controller->stop(std::chrono::seconds(5));
    const bool ended = co_await std::move(winding);
    auto calls_ending = tasks->wait(std::chrono::seconds(1));
    const bool calls_ended = co_await std::move(calls_ending);
    controller->set_emitter(nullptr);
    co_return ended&& calls_ended;
  };
  auto done = boost::asio::co_spawn(parts_->host_app.loop.executor(), stopping(&parts_->tasks, &parts_->controller),
                                    boost::asio::use_future);
  if (done.wait_for(std::chrono::seconds(8)) != std::future_status::ready || !done.get()) {
    std::fputs("veltrin: the controller did not stop in time\n", stderr);
  }
}

void ControllerHost::open_links(std::vector<std::string> arguments) {
  if (app::mailto_links(arguments).empty()) return;
  auto opening = [](Parts* parts, std::vector<std::string> links) -> Task<void> {
    // The links wait for start-up, a minute at most.
    for (int waited = 0; !parts->controller.state().booted && waited < 600; ++waited) {
      co_await parts->clock.sleep(std::chrono::milliseconds(100));
    }
    if (!parts->controller.state().booted) co_return;
    auto open = app::mailto_action(parts->controller);
    auto opening_links = app::open_mail_links(parts->controller, parts->store, std::move(links), std::move(open));
    co_await std::move(opening_links);
  };
  // An owned task, so that stopping cancels its wait and the opening.
  auto* parts = parts_.get();
  parts->tasks.start(opening(parts, std::move(arguments)));
}

}  // namespace veltrin::host
