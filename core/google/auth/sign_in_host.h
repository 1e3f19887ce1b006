// What sign-in needs from the operating system, and nothing more: waiting for the browser's
// redirect on a loopback port, the keychain, and opening a URL in the default browser. The host
// implements it over its own services (host/signin/); the core never reaches the OS otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::google {

class SignInHost {
 public:
  virtual ~SignInHost() = default;
  // Waits on 127.0.0.1:`port` for the redirect and returns its query string, still encoded. The
  // host's own time limit applies.
  virtual Task<Result<std::string>> oauth_wait(std::uint16_t port) = 0;
  // The secret stored under `key`, or nothing.
  virtual Task<Result<std::optional<std::string>>> secret_get(std::string key) = 0;
  virtual Task<Result<void>> secret_set(std::string key, std::string value) = 0;
  // Absence is not an error.
  virtual Task<Result<void>> secret_delete(std::string key) = 0;
  // Opens `url` in the user's default browser.
  virtual Task<Result<void>> open_url(std::string url) = 0;
};

}  // namespace veltrin::google
