// Where the Google client sends its requests, and who it says it is. Both are configuration: the
// hosts default to Google's own and the client credentials to the values the build was configured
// with; the environment overrides either for self-built copies, the demo and the tests. Only the
// origins are configurable: every path below them is fixed by Google's API.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/result.h"

namespace veltrin::google {

// Gmail's request budget for one user, in quota units a minute.
inline constexpr std::int64_t kQuotaUnitsPerMinute = 6'000;

// Origins (`scheme://host[:port]`, no trailing slash). Plain `http` is accepted only for loopback
// hosts; anything else is refused when the configuration is loaded.
struct GoogleEndpoints {
  std::string authorization;  // consent page: <authorization>/o/oauth2/v2/auth
  std::string token;          // <token>/token
  std::string revocation;     // <revocation>/revoke
  std::string user_info;      // <user_info>/oauth2/v2/userinfo
  std::string gmail;          // <gmail>/gmail/v1/users/me/...
  std::string calendar;       // <calendar>/calendar/v3/...
  // The budget the Gmail origin grants. Google's is fixed; a stand-in on a loopback host (the
  // demo's) may grant more, since nothing but this machine answers it.
  std::int64_t gmail_units_per_minute = kQuotaUnitsPerMinute;

  // Every origin set to `origin` (the Google fake answers all of them on one port).
  static GoogleEndpoints all_at(const std::string& origin);
};

// The installed application's OAuth client. Never shown, logged or put in an error text.
struct ClientCredentials {
  std::string client_id;
  std::string client_secret;
};

}  // namespace veltrin::google
