// veltrin: the desktop window by default, or `--serve[=PORT]` for the same interface served to a
// browser on 127.0.0.1. `--data-dir DIR` keeps every per-user folder under DIR. `--demo` runs it
// against the built-in Google fake and its story mailbox (host/demo/demo.h).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/agents/agent_runner.h"
#include "host/app.h"
#include "host/cache/disk_cache.h"
#include "host/controller_host.h"
#include "host/demo/demo.h"
#include "host/files/file_commands.h"
#include "host/log/log_file.h"
#include "host/oauth/oauth_receiver.h"
#include "host/restart.h"
#include "host/secrets/keychain.h"
#include "host/serve/serve.h"
#include "host/sql/sql_databases.h"

#if VELTRIN_HAVE_SINGLE_INSTANCE
#include "host/platform/single_instance.h"
#endif
#if VELTRIN_HAVE_WINDOW
#include "host/platform/linux/window_shell.h"
#endif

namespace {

struct Options {
  std::optional<std::filesystem::path> data_dir;
  bool serve = false;
  unsigned short serve_port = 0;
  bool demo = false;
  veltrin::host::DemoSettings demo_settings;
  // Arguments that are not options: the links the program was opened with (`veltrin %u`).
  std::vector<std::string> links;
};

constexpr const char* kUsage =
    "usage: veltrin [--data-dir DIR] [--serve[=PORT]] [--demo [--demo-messages N] [--demo-agent=real]] [URL…]\n"
    "  --data-dir DIR          keep stores, cache and logs under DIR\n"
    "  --serve[=PORT]          no window: serve the interface on 127.0.0.1 (PORT 0 or absent: any free port)\n"
    "  --demo                  a demo mailbox from a built-in Google stand-in; nothing touches real data\n"
    "                          (a temporary data folder unless --data-dir is given)\n"
    "  --demo-messages N       background mail under the demo's story (default 3000)\n"
    "  --demo-agent=real       the installed claude/codex instead of the demo's stand-in\n"
    "  --demo-mail-every SECS  how often new demo mail arrives (default 120)\n";

bool parse_count(const char* text, long long most, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && errno == 0 && value >= 0 && value <= most;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument == "--data-dir" && index + 1 < argc) {
      options.data_dir = std::filesystem::absolute(argv[++index]);
    } else if (argument == "--serve") {
      options.serve = true;
    } else if (argument == "--demo") {
      options.demo = true;
    } else if (argument == "--demo-messages" && index + 1 < argc) {
      long long count = 0;
      if (!parse_count(argv[++index], 1'000'000, count)) return std::nullopt;
      options.demo_settings.background_messages = count;
    } else if (argument == "--demo-mail-every" && index + 1 < argc) {
      long long seconds = 0;
      if (!parse_count(argv[++index], 86'400, seconds) || seconds == 0) return std::nullopt;
      options.demo_settings.mail_every = std::chrono::seconds(seconds);
    } else if (argument == "--demo-agent=real" || argument == "--demo-agent=fake") {
      options.demo_settings.real_agent = argument == "--demo-agent=real";
    } else if (argument.starts_with("--serve=")) {
      options.serve = true;
      char* end = nullptr;
      unsigned long port = std::strtoul(argv[index] + std::strlen("--serve="), &end, 10);
      if (end == nullptr || *end != '\0' || port > 65535) return std::nullopt;
      options.serve_port = static_cast<unsigned short>(port);
    } else if (!argument.empty() && argument.front() != '-') {
      options.links.emplace_back(argument);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  using namespace veltrin::host;
  const auto started = std::chrono::steady_clock::now();
  // Declared before the app so that it outlives it: the fake keeps answering while the app stops,
  // and a temporary data folder is removed only after every store file is closed.
  std::unique_ptr<Demo> demo;
  if (options->demo) {
    auto files = find_demo_files(current_executable());
    if (!files) {
      std::fputs("veltrin: the demo's mailbox and agent files are not installed beside this program\n", stderr);
      return 1;
    }
    options->demo_settings.data_dir = options->data_dir;
    auto demo_started = Demo::start(options->demo_settings, *files);
    if (!demo_started.ok()) {
      std::fprintf(stderr, "veltrin: the demo could not start: %s\n", demo_started.error().message().c_str());
      return 1;
    }
    demo = std::move(demo_started).value();
    options->data_dir = demo->data_dir();
  }
  HostApp app;
  app.demo = demo != nullptr;
  app.folders = resolve_host_folders(options->data_dir);
  std::atomic<ControllerHost*> link_target{nullptr};
  std::function<void()> stop_taking_links = [] {};
#if VELTRIN_HAVE_SINGLE_INSTANCE
  // One program per data folder: a later launch hands its links to the running one and ends. Links
  // handed over before the controller exists are dropped.
  std::unique_ptr<SingleInstance> instance;
  if (!demo) {
    auto socket = SingleInstance::socket_path_for(app.folders.data);
    auto claimed = socket.ok() ? SingleInstance::claim(socket.value(), options->links,
                                                       [&link_target](std::vector<std::string> links) {
                                                         if (auto* host = link_target.load()) host->open_links(links);
                                                       })
                               : veltrin::Result<std::unique_ptr<SingleInstance>>(std::move(socket).error());
    if (claimed.ok() && claimed.value() == nullptr) {
      std::fputs("veltrin: handed over to the running instance\n", stderr);
      return 0;
    }
    if (claimed.ok()) {
      instance = std::move(claimed).value();
      stop_taking_links = [&instance] { instance.reset(); };
    } else {
      std::fprintf(stderr, "veltrin: running without the single-instance check: %s\n",
                   claimed.error().message().c_str());
    }
  }
#endif
  app.install_path = install_location(current_executable(), std::getenv("APPIMAGE"));
  register_log_commands(app.table, app.folders.logs);
  register_restart_command(app.table, app.install_path, [&app] { app.quit(); });
  register_oauth_commands(app.table);
  register_agent_commands(app.table, app.folders.data);
  register_file_commands(app.table, app.folders.data, app.loop);
  register_secret_commands(app.table, make_keychain(std::getenv("VELTRIN_KEYCHAIN")));
  register_cache_commands(app.table, app.folders.data);
  auto sql_databases = std::make_shared<SqlDatabases>(app.folders.data);
  register_sql_commands(app.table, sql_databases);
  // The controller; without a usable Google configuration the interface runs without it and says so.
  auto controller = ControllerHost::create(app, sql_databases);
  if (controller.ok()) {
    app.bridge_ready = [host = controller.value().get()](Bridge& bridge) { host->attach(bridge); };
    app.before_stop = [host = controller.value().get(), &stop_taking_links] {
      stop_taking_links();
      host->stop();
    };
    controller.value()->open_links(options->links);
    link_target = controller.value().get();
  } else {
    std::fprintf(stderr, "veltrin: %s\n", controller.error().message().c_str());
  }

  if (demo) {
    auto signed_in = demo->sign_in(app, sql_databases->database_access());
    if (!signed_in.ok()) {
      std::fprintf(stderr, "veltrin: the demo sign-in failed: %s\n", signed_in.error().message().c_str());
      return 1;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "veltrin: demo mailbox of %s signed in after %lld ms (sign-in %lld ms)%s%s\n",
                 signed_in.value().email.c_str(), static_cast<long long>(elapsed.count()),
                 static_cast<long long>(signed_in.value().milliseconds), demo->temporary() ? "" : ", data in ",
                 demo->temporary() ? "" : demo->data_dir().c_str());
  }

#if VELTRIN_HAVE_WINDOW
  int status = 0;
  if (options->serve) {
    status = run_served(app, options->serve_port);  // winds the controller down itself
  } else {
    status = run_window(app);
    if (app.before_stop) app.before_stop();
  }
#else
  if (!options->serve) {
    std::fputs("veltrin: this build has no window; use --serve\n", stderr);
    return 2;
  }
  const int status = run_served(app, options->serve_port);
#endif
  // The controller's work has ended; the core loop stops (its thread joined) before the controller
  // it runs is destroyed here on the main thread: a timer or request finishing on the loop must not
  // reach a destroyed part.
  app.loop.stop();
  return status;
}
