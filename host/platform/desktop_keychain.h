// The desktop's keychain, as each platform folder provides it (on Linux: the Secret Service on the
// session bus). The host's secret commands reach it only through this declaration.
#pragma once

#include <memory>

#include "host/secrets/keychain.h"

namespace veltrin::host {

// The keychain of the user's desktop session.
std::unique_ptr<Keychain> make_desktop_keychain();

}  // namespace veltrin::host
