/*
 * Decides per request whether the served mode may answer. The Host header must name the loopback
 * address or localhost with our port, and a WebSocket upgrade must carry the matching origin. The
 * secret must arrive in the query or in the port-named cookie. Query and cookie are parsed without
 * decoding, and secrets are compared over their full length.
 */
#include "host/serve/access.h"

#include "core/base/ascii.h"

namespace veltrin::host {
namespace {

// Compares in time that does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view secret) {
  // An empty secret never matches. For equal lengths every byte is XORed in: "ab" against "ac"
  // leaves 1 and fails.
  if (given.size() != secret.size() || secret.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t index = 0; index < secret.size(); ++index) {
    difference |= static_cast<unsigned char>(given[index] ^ secret[index]);
  }
  return difference == 0;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    auto equals = pair.find('=');
    // The first pair whose name matches wins: for "a=1; veltrin_secret_8080=ff" and port 8080 the
    // value is "ff".
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view key) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    auto equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      // A bare "secret" with no equals sign gives an empty value, which same_secret then refuses.
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    if (end == std::string_view::npos) return std::nullopt;
    query.remove_prefix(end + 1);
  }
}

std::string secret_cookie_name(unsigned short port) {
  return "veltrin_secret_" + std::to_string(port);
}

std::string secret_cookie(const AccessRules& rules) {
  return secret_cookie_name(rules.port) + "=" + rules.secret + "; Path=/; HttpOnly; SameSite=Strict";
}

Access check_access(const AccessRules& rules, const RequestFacts& request) {
  const std::string port = std::to_string(rules.port);
  bool numeric_host = request.host == "127.0.0.1:" + port;
  bool named_host = request.host == "localhost:" + port;
  if (!numeric_host && !named_host) return Access::kDenied;

  if (request.websocket) {
    std::string own_origin = (numeric_host ? "http://127.0.0.1:" : "http://localhost:") + port;
    if (!request.origin || *request.origin != own_origin) return Access::kDenied;
  }

  // The query is tried first. A matching query secret asks for the cookie even when one was sent,
  // and a wrong one still leaves the cookie to be checked.
  if (auto given = query_value(request.target, "secret"); given && same_secret(*given, rules.secret)) {
    return Access::kAllowedSetCookie;
  }
  if (request.cookie) {
    auto given = cookie_value(*request.cookie, secret_cookie_name(rules.port));
    if (given && same_secret(*given, rules.secret)) return Access::kAllowed;
  }
  return Access::kDenied;
}

}  // namespace veltrin::host
