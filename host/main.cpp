// veltrin: the desktop window by default, or `--serve[=PORT]` for the same interface served to a
// browser on 127.0.0.1. `--data-dir DIR` keeps every per-user folder under DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/agents/agent_runner.h"
#include "host/app.h"
#include "host/cache/disk_cache.h"
#include "host/controller_host.h"
#include "host/files/file_commands.h"
#include "host/log/log_file.h"
#include "host/oauth/oauth_receiver.h"
#include "host/restart.h"
#include "host/secrets/keychain.h"
#include "host/serve/serve.h"
#include "host/sql/sql_databases.h"

#if VELTRIN_HAVE_WINDOW
#include "host/platform/linux/window_shell.h"
#endif

namespace {

struct Options {
  std::optional<std::filesystem::path> data_dir;
  bool serve = false;
  unsigned short serve_port = 0;
};

constexpr const char* kUsage =
    "usage: veltrin [--data-dir DIR] [--serve[=PORT]]\n"
    "  --data-dir DIR   keep stores, cache and logs under DIR\n"
    "  --serve[=PORT]   no window: serve the interface on 127.0.0.1 (PORT 0 or absent: any free port)\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument == "--data-dir" && index + 1 < argc) {
      options.data_dir = std::filesystem::absolute(argv[++index]);
    } else if (argument == "--serve") {
      options.serve = true;
    } else if (argument.starts_with("--serve=")) {
      options.serve = true;
      char* end = nullptr;
      unsigned long port = std::strtoul(argv[index] + std::strlen("--serve="), &end, 10);
      if (end == nullptr || *end != '\0' || port > 65535) return std::nullopt;
      options.serve_port = static_cast<unsigned short>(port);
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
  HostApp app;
  app.folders = resolve_host_folders(options->data_dir);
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
  } else {
    std::fprintf(stderr, "veltrin: %s\n", controller.error().message().c_str());
  }

  if (options->serve) return run_served(app, options->serve_port);
#if VELTRIN_HAVE_WINDOW
  return run_window(app);
#else
  std::fputs("veltrin: this build has no window; use --serve\n", stderr);
  return 2;
#endif
}
