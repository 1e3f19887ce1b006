// Who may talk to the served mode. The server is reachable by every program on this machine and
// by any web page the user's browser opens, so every request must show:
//   - the secret printed at start (in the query of the first request, a cookie afterwards),
//   - a Host header naming our own loopback address and port (defeats DNS rebinding),
//   - for the WebSocket upgrade, an Origin equal to our own origin (defeats cross-site sockets,
//     which browsers do not restrict by themselves).
// Pure functions, no I/O; the server applies them to each request before anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::host {

struct AccessRules {
  std::string secret;  // lower-case hex
  unsigned short port = 0;
};

struct RequestFacts {
  std::string_view target;                 // path and query, as on the request line
  std::string_view host;                   // the Host header ("" when absent)
  std::optional<std::string_view> cookie;  // the Cookie header
  std::optional<std::string_view> origin;  // the Origin header
  bool websocket = false;                  // a WebSocket upgrade
};

enum class Access {
  kDenied,
  kAllowed,
  kAllowedSetCookie,  // the secret came in the query: answer with the cookie that carries it on
};

Access check_access(const AccessRules& rules, const RequestFacts& request);

// The cookie's name includes the port: browsers share cookies across ports of one host, and two
// served copies must not overwrite each other's secret.
std::string secret_cookie_name(unsigned short port);
// The Set-Cookie value that hands the secret to the page.
std::string secret_cookie(const AccessRules& rules);

// The target without its query.
std::string_view target_path(std::string_view target);
// The value of `key` in the target's query, undecoded; nothing when absent.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key);

}  // namespace veltrin::host
