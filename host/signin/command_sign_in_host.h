// Sign-in's way to the operating system in this host: the `oauth_wait` and `secret_*` commands of
// the command table, run on the threads the table names for them exactly as the bridge would run
// them for the page, and the platform opener for the browser.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/google/auth/sign_in_host.h"
#include "host/command_table.h"

namespace veltrin::host {

// Opens a URL in the user's browser.
using UrlOpener = std::function<Task<Result<void>>(std::string url)>;

// The desktop's default handler for URLs (the platform opener: `gio open`, else `xdg-open`, with an
// explicit argument vector).
UrlOpener desktop_url_opener();

class CommandSignInHost final : public google::SignInHost {
 public:
  // `post_to_main` runs a function on the main thread (the window shell's loop); `pool` runs the
  // blocking commands. The table must hold the oauth and secret commands.
  using PostToMain = std::function<void(std::function<void()>)>;
  CommandSignInHost(const CommandTable& table, boost::asio::thread_pool& pool, PostToMain post_to_main,
                    UrlOpener opener);

  Task<Result<std::string>> oauth_wait(std::uint16_t port) override;
  Task<Result<std::optional<std::string>>> secret_get(std::string key) override;
  Task<Result<void>> secret_set(std::string key, std::string value) override;
  Task<Result<void>> secret_delete(std::string key) override;
  Task<Result<void>> open_url(std::string url) override;

 private:
  Task<Result<Json>> run(std::string_view name, Json arguments);

  const CommandTable& table_;
  boost::asio::thread_pool& pool_;
  PostToMain post_to_main_;
  UrlOpener opener_;
};

}  // namespace veltrin::host
