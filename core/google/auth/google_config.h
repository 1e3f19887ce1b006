// Where the client finds Google and who it says it is, resolved once at start: the endpoint
// origins, the OAuth client's credentials and the loopback port the consent page redirects to.
// Each value has a default fixed when the build was configured (CMake cache variables of the same
// name) and may be overridden by the environment, so that self-built copies, the demo and the
// tests can point the client at the Google fake:
//
//   VELTRIN_GOOGLE_ORIGIN                 every endpoint at once
//   VELTRIN_GOOGLE_AUTHORIZATION_ORIGIN   the consent page
//   VELTRIN_GOOGLE_TOKEN_ORIGIN           code exchange and refresh
//   VELTRIN_GOOGLE_REVOCATION_ORIGIN      revocation at sign-out
//   VELTRIN_GOOGLE_USERINFO_ORIGIN        the signed-in user's address and picture
//   VELTRIN_GOOGLE_GMAIL_ORIGIN           the Gmail API
//   VELTRIN_GOOGLE_CALENDAR_ORIGIN        the Calendar API
//   VELTRIN_OAUTH_CLIENT_ID, VELTRIN_OAUTH_CLIENT_SECRET
//   VELTRIN_OAUTH_REDIRECT_PORT           8017 unless set
//   VELTRIN_GMAIL_UNITS_PER_MINUTE        the Gmail origin's request budget; accepted only for a
//                                         loopback origin (Google's own budget is fixed)
//
// A variable naming one endpoint wins over VELTRIN_GOOGLE_ORIGIN. An empty variable counts as unset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/google/api/endpoints.h"

namespace veltrin::google {

inline constexpr std::uint16_t kDefaultRedirectPort = 8017;

// Looks up one environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Environment process_environment();

struct GoogleConfig {
  GoogleEndpoints endpoints;
  ClientCredentials credentials;
  std::uint16_t redirect_port = kDefaultRedirectPort;
};

// The raw values before the environment is applied.
struct ConfigDefaults {
  GoogleEndpoints endpoints;
  ClientCredentials credentials;
  std::string redirect_port;
};

// The values this build was configured with.
ConfigDefaults build_config_defaults();

// `defaults` (the build's unless given) with the environment laid over them. Fails when an origin is malformed or
// uses plain http for a host that is not loopback, or when the port is not a port; the message
// names the setting. An empty client id is not an error here: sign-in refuses to start without one.
Result<GoogleConfig> load_google_config(const Environment& environment = process_environment());
Result<GoogleConfig> load_google_config(const Environment& environment, const ConfigDefaults& defaults);

// Checks one origin (`scheme://host[:port]`, a trailing slash tolerated and removed) and returns it
// in the form the client appends paths to. `setting` names where it came from, for the message.
Result<std::string> check_origin(std::string_view setting, std::string_view origin);

// True for 127.0.0.0/8 written as four decimal numbers, `[::1]` and `localhost`.
bool is_loopback_host(std::string_view host);

}  // namespace veltrin::google
