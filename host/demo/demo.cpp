#include "host/demo/demo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdlib>
#include <future>

#include "core/base/clock.h"
#include "core/google/auth/google_config.h"
#include "core/google/auth/google_sign_in.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "host/http/curl_http_client.h"
#include "host/process/tool.h"
#include "host/signin/command_sign_in_host.h"
#include "host/signin/fetching_opener.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/story.h"

namespace veltrin::host {

namespace fs = std::filesystem;

namespace {

// A hundred times Google's budget: the stand-in's pace is then set by this machine, not by quota.
constexpr std::int64_t kDemoUnitsPerMinute = 100 * google::kQuotaUnitsPerMinute;

// A loopback port nobody listens on right now, for the sign-in's redirect: the fixed default
// would let two demos (or a demo and a real sign-in) wait on each other.
Result<std::uint16_t> free_loopback_port() {
  int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) return Error("no socket for a redirect port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(descriptor);
  if (!bound) return Error("no free loopback port for the sign-in redirect");
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

void set_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

bool holds_demo_files(const DemoFiles& files) {
  std::error_code ignored;
  return fs::is_regular_file(files.story / "manifest.json", ignored) &&
         fs::is_regular_file(files.agents / "claude", ignored);
}

struct SignInParts {
  store::GlobalStore& global;
  store::Store& store;
  google::GoogleSignIn& sign_in;
  const fake_google::StoryImport& story;
  Clock& clock;
};

Task<Result<DemoSignIn>> sign_in_on_loop(SignInParts parts) {
  // The account choice of start-up: no rows yet, so the first account is adopted and recorded.
  auto rows = VELTRIN_CO_TRY(parts.global.accountRows());
  auto active = VELTRIN_CO_TRY(parts.global.activeAccountId());
  store::StartupChoice choice = store::choose_startup_account(rows, active);
  store::AccountRecord account = choice.account;
  if (choice.adopt) VELTRIN_CO_TRY(parts.global.putAccount(account));
  VELTRIN_CO_TRY(parts.global.setActiveAccountId(account.id));
  VELTRIN_CO_TRY(parts.store.bindAccount(account));

  const std::int64_t started = parts.clock.now_ms();
  auto signed_in_result = co_await parts.sign_in.sign_in();
  if (!signed_in_result.ok()) co_return std::move(signed_in_result).error();
  google::SignInResult signed_in = std::move(signed_in_result).value();
  DemoSignIn outcome{signed_in.email, signed_in.grant, parts.clock.now_ms() - started};
  // Start-up's identity step would put the address on the row; the demo knows it already.
  account.address = signed_in.email;
  VELTRIN_CO_TRY(parts.global.putAccount(account));

  // Snoozes and muted senders live only in the client's store, as if set in an earlier session.
  for (const auto& snooze : parts.story.snoozes) {
    std::vector<store::SqlValue> values = {snooze.thread_id, snooze.until_ms, snooze.label, started};
    auto stored = co_await parts.store.run(
        "INSERT OR REPLACE INTO snoozed (thread_id, until_ts, label, set_ts) VALUES (?, ?, ?, ?)", std::move(values));
    if (!stored.ok()) co_return std::move(stored).error();
  }
  for (const auto& sender : parts.story.muted_senders) {
    std::vector<store::SqlValue> values = {sender, started};
    auto stored =
        co_await parts.store.run("INSERT OR IGNORE INTO muted (addr, since) VALUES (?, ?)", std::move(values));
    if (!stored.ok()) co_return std::move(stored).error();
  }
  co_return outcome;
}

Task<void> run_and_keep(SignInParts parts, std::optional<Result<DemoSignIn>>& result) {
  auto outcome = co_await sign_in_on_loop(parts);
  result.emplace(std::move(outcome));
}

}  // namespace

std::optional<DemoFiles> find_demo_files(const std::optional<fs::path>& executable) {
  if (executable) {
    fs::path prefix = executable->parent_path().parent_path();
    DemoFiles installed{prefix / "share/veltrin/story", prefix / "libexec/veltrin/fake-agent"};
    if (holds_demo_files(installed)) return installed;
  }
  DemoFiles built{VELTRIN_DEMO_STORY_DIR, VELTRIN_DEMO_AGENT_DIR};
  if (holds_demo_files(built)) return built;
  return std::nullopt;
}

Result<std::unique_ptr<Demo>> Demo::start(DemoSettings settings, const DemoFiles& files) {
  std::unique_ptr<Demo> demo(new Demo());
  demo->settings_ = settings;
  std::error_code error;
  if (settings.data_dir) {
    demo->data_dir_ = fs::absolute(*settings.data_dir);
    fs::create_directories(demo->data_dir_, error);
    if (error) return Error("cannot create " + demo->data_dir_.string() + ": " + error.message());
  } else {
    std::string pattern = (fs::temp_directory_path() / "veltrin-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error("cannot create a temporary folder for the demo");
    demo->data_dir_ = pattern;
    demo->temporary_ = true;
  }

  auto story = VELTRIN_TRY(fake_google::load_story(files.story));
  demo->story_ = std::make_unique<fake_google::Story>(std::move(story));
  fake_google::FakeGoogleOptions options;
  options.seed = 1;
  options.messages = std::max<std::int64_t>(0, settings.background_messages);
  options.email = demo->story_->user_email();
  options.display_name = demo->story_->user_name();
  demo->fake_ = std::make_unique<fake_google::FakeGoogle>(options);
  auto imported = VELTRIN_TRY(fake_google::import_story(*demo->fake_, *demo->story_));
  demo->imported_ = std::make_unique<fake_google::StoryImport>(std::move(imported));
  demo->origin_ = VELTRIN_TRY(demo->fake_->start(0));
  std::uint16_t redirect_port = VELTRIN_TRY(free_loopback_port());

  // One origin for every endpoint: a per-endpoint override left in the environment must not send
  // part of the demo elsewhere.
  for (const char* name :
       {"VELTRIN_GOOGLE_AUTHORIZATION_ORIGIN", "VELTRIN_GOOGLE_TOKEN_ORIGIN", "VELTRIN_GOOGLE_REVOCATION_ORIGIN",
        "VELTRIN_GOOGLE_USERINFO_ORIGIN", "VELTRIN_GOOGLE_GMAIL_ORIGIN", "VELTRIN_GOOGLE_CALENDAR_ORIGIN"}) {
    ::unsetenv(name);
  }
  set_variable("VELTRIN_GOOGLE_ORIGIN", demo->origin_);
  fake_google::OAuthSettings client;
  set_variable("VELTRIN_OAUTH_CLIENT_ID", client.client_id);
  set_variable("VELTRIN_OAUTH_CLIENT_SECRET", client.client_secret);
  set_variable("VELTRIN_OAUTH_REDIRECT_PORT", std::to_string(redirect_port));
  set_variable("VELTRIN_KEYCHAIN", "memory");
  // The stand-in answers from this machine and keeps no quota: at Google's budget the newcomer
  // would watch an empty inbox for half a minute while the first pages are paced.
  set_variable("VELTRIN_GMAIL_UNITS_PER_MINUTE", std::to_string(kDemoUnitsPerMinute));
  if (settings.real_agent) {
    ::unsetenv(kFirstToolFolderVariable);
  } else {
    set_variable(kFirstToolFolderVariable, files.agents.string());
  }
  demo->living_ = std::make_unique<fake_google::LivingMailbox>(*demo->fake_, *demo->story_, settings.mail_every);
  return demo;
}

Demo::~Demo() {
  living_.reset();
  if (fake_) fake_->stop();
  fake_.reset();
  if (temporary_) {
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
  }
}

Result<DemoSignIn> Demo::sign_in(HostApp& app, store::DatabaseAccess access) {
  auto config = VELTRIN_TRY(google::load_google_config());
  std::error_code error;
  fs::create_directories(app.folders.data, error);
  if (error) return Error("cannot create " + app.folders.data.string() + ": " + error.message());
  prepare_folders(app.folders);

  CurlHttpClient http;
  SystemClock clock;
  store::Store store(app.loop.executor(), access, clock, [](std::string) {});
  store::GlobalStore global(access);
  // Before the main loop runs, the main thread waits here: its quick commands (the keychain) run
  // right where they are asked for, on the core loop, while nothing else uses the keychain.
  CommandSignInHost host(
      app.table, app.loop.pool(), [](std::function<void()> work) { work(); }, fetching_url_opener(http));
  google::GoogleSignIn sign_in(http, clock, store, host, config);

  std::optional<Result<DemoSignIn>> result;
  std::promise<void> done;
  auto finished = done.get_future();
  SignInParts parts{global, store, sign_in, *imported_, clock};
  boost::asio::co_spawn(app.loop.executor(), run_and_keep(parts, result),
                        [&done](std::exception_ptr) { done.set_value(); });
  finished.wait();

  store.closeAccount();
  if (access.close) access.close(store::kGlobalStoreFile);
  if (!result) return Error("the demo sign-in stopped unexpectedly");
  if (result->ok()) living_->start();
  return std::move(*result);
}

}  // namespace veltrin::host
