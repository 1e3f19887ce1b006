// The desktop keychain on Linux: the Secret Service on the session bus (the user's login keyring),
// reached through libsecret. Each item carries the attributes service = `veltrin` and account = the
// key; its secret is the value's UTF-8 bytes.
//
// The keychain never prompts. Before each command it makes sure a Secret Service is on the session
// bus (with a short time-out), and it never asks the service to unlock or create a collection: a
// locked keyring or one without a default collection fails the command at once with a message,
// rather than waiting on a prompt that may never be seen.
#pragma once

#include <chrono>
#include <memory>

#include "core/base/result.h"
#include "host/secrets/keychain.h"

namespace veltrin::host {

inline constexpr std::string_view kNoKeychainPrefix = "no keychain is available on this desktop: ";

// Fails with "no keychain is available on this desktop: " and the reason when there is no session
// bus or no Secret Service on it (neither running nor startable) within `timeout`.
Result<void> check_secret_service(std::chrono::milliseconds timeout);

std::unique_ptr<Keychain> make_secret_service_keychain();

}  // namespace veltrin::host
