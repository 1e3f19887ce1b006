// OAuth 2.0 for installed applications: the authorization endpoint (answered at once with the
// redirect a consenting user would produce), the token endpoint with PKCE, and revocation.
#include <openssl/sha.h>

#include <algorithm>

#include "tools/fake-google/fake_state.h"
#include "tools/fake-google/google_error.h"
#include "tools/fake-google/mime_resource.h"

namespace veltrin::fake_google {

namespace {

// Ten minutes in milliseconds, 600,000. The token endpoint rejects a code only once it is strictly
// older than this.
constexpr std::int64_t code_lifetime_ms = 10 * 60 * 1000;

// Accepts the four bare names, or scope_prefix followed by a listed name. For example,
// scope_prefix + "gmail.send" is accepted, but plain "gmail.send" is not.
bool is_known_scope(const std::string& scope) {
  static const std::vector<std::string> known = {"gmail.modify",
                                                 "gmail.send",
                                                 "gmail.readonly",
                                                 "gmail.labels",
                                                 "gmail.compose",
                                                 "gmail.settings.basic",
                                                 "calendar",
                                                 "calendar.events",
                                                 "calendar.readonly",
                                                 "calendar.events.readonly",
                                                 "calendar.calendarlist.readonly",
                                                 "userinfo.email",
                                                 "userinfo.profile"};
  if (scope == "openid" || scope == "email" || scope == "profile" || scope == "https://mail.google.com/") {
    return true;
  }
  if (scope.rfind(scope_prefix, 0) != 0) return false;
  std::string name = scope.substr(std::string(scope_prefix).size());
  return std::find(known.begin(), known.end(), name) != known.end();
}

// Loopback redirects only: http on 127.0.0.1, [::1] or localhost, any port.
bool is_loopback_redirect(const std::string& uri) {
  for (const char* prefix : {"http://127.0.0.1", "http://[::1]", "http://localhost"}) {
    std::string start(prefix);
    if (uri.rfind(start, 0) != 0) continue;
    if (uri.size() == start.size()) return true;
    char next = uri[start.size()];
    if (next == ':' || next == '/') return true;
  }
  return false;
}

// Splits on the space character only. Runs of spaces produce no empty words, but tabs are not
// separators.
std::vector<std::string> split_spaces(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// This is the PKCE S256 transform: SHA-256 of the verifier, base64url-encoded. It is compared byte
// for byte with the challenge stored at authorization.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Used for failures before the redirect target is trusted. The user sees a page instead of being
// sent anywhere.
HttpResponse error_page(int status, const std::string& error, const std::string& detail) {
  return HttpResponse::text(status, "text/html; charset=utf-8",
                            "<!doctype html><title>Error " + std::to_string(status) + ": " + error +
                                "</title><h1>Access blocked</h1><p>Error " + std::to_string(status) + ": " + error +
                                "</p><p>" + detail + "</p>");
}

HttpResponse token_error(int status, const std::string& error, const std::string& description) {
  return HttpResponse::json(status, {{"error", error}, {"error_description", description}});
}

// Client and redirect_uri are checked first, and they fail with a page. Every later failure is
// redirected back to the validated URI carrying an error, so this order must hold.
HttpResponse authorize(FakeGoogle::State& state, const HttpRequest& request) {
  const OAuthSettings& settings = state.oauth;
  if (request.param("client_id").value_or("") != settings.client_id) {
    return error_page(401, "invalid_client", "The OAuth client was not found.");
  }
  std::string redirect_uri = request.param("redirect_uri").value_or("");
  if (!is_loopback_redirect(redirect_uri)) {
    return error_page(400, "redirect_uri_mismatch",
                      "You can't sign in to this app because it doesn't comply with Google's "
                      "OAuth 2.0 policy.");
  }
  std::string client_state = request.param("state").value_or("");
  // Puts state first when the client sent one, and joins with '?' or '&' depending on whether the
  // URI already has a query. Values are percent-encoded but names are not.
  auto back = [&](std::vector<std::pair<std::string, std::string>> fields) {
    if (!client_state.empty()) fields.insert(fields.begin(), {"state", client_state});
    std::string location = redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&");
    bool first = true;
    for (const auto& [name, value] : fields) {
      location += (first ? "" : "&") + name + "=" + percent_encode(value);
      first = false;
    }
    return HttpResponse::redirect(location);
  };
  if (request.param("response_type").value_or("") != "code") {
    return back({{"error", "unsupported_response_type"}});
  }
  std::vector<std::string> scopes = split_spaces(request.param("scope").value_or(""));
  if (scopes.empty()) {
    return back({{"error", "invalid_request"}, {"error_description", "Missing required parameter: scope"}});
  }
  for (const auto& scope : scopes) {
    if (!is_known_scope(scope)) {
      return back({{"error", "invalid_scope"}, {"error_description", "Some requested scopes were invalid."}});
    }
  }
  std::string challenge = request.param("code_challenge").value_or("");
  // A missing challenge, and any method other than S256 (including "plain" or none), are refused.
  if (challenge.empty() || request.param("code_challenge_method").value_or("") != "S256") {
    return back({{"error", "invalid_request"},
                 {"error_description", "code_challenge with code_challenge_method=S256 is required"}});
  }
  // Denial is checked only after validation, so a malformed request still reports its own error
  // rather than access_denied.
  if (settings.deny) return back({{"error", "access_denied"}});

  // Withheld scopes are dropped from the grant. If every scope is withheld, a code is still
  // issued, with an empty scope.
  std::vector<std::string> granted;
  for (const auto& scope : scopes) {
    if (std::find(settings.withheld_scopes.begin(), settings.withheld_scopes.end(), scope) ==
        settings.withheld_scopes.end()) {
      granted.push_back(scope);
    }
  }
  AuthorizationCode code;
  code.client_id = settings.client_id;
  code.redirect_uri = redirect_uri;
  code.code_challenge = challenge;
  code.scopes = granted;
  code.user = state.user(settings.next_user).mailbox->email_address();
  code.issued_ms = state.clock->now_ms();
  std::string code_text = state.random_token("4/0A");
  // The code is stored under its text. The token endpoint looks it up there, checks it, and marks
  // it used.
  state.codes[code_text] = std::move(code);
  return back({{"code", code_text}, {"scope", join(granted)}});
}

HttpResponse issue(FakeGoogle::State& state, const std::string& user, const std::vector<std::string>& scopes,
                   const std::string& refresh_token, bool include_refresh_token) {
  AccessGrant grant;
  grant.user = user;
  for (const auto& scope : scopes) {
    // A bare "email" is stored as the full userinfo.email scope so that access checks see it. The
    // response's scope field still echoes the original names.
    grant.scopes.insert(scope == "email" ? std::string(scope_prefix) + "userinfo.email" : scope);
  }
  // With expires_in_seconds at 3600, the token expires at now + 3,600,000 ms.
  grant.expires_ms = state.clock->now_ms() + state.oauth.expires_in_seconds * 1000LL;
  // The access grant records its refresh token so that revoking that refresh token can find and
  // erase it.
  grant.refresh_token = refresh_token;
  std::string access_token = state.random_token("ya29.a0");
  state.access_tokens[access_token] = std::move(grant);
  nlohmann::json answer = {{"access_token", access_token},
                           {"expires_in", state.oauth.expires_in_seconds},
                           {"scope", join(scopes)},
                           {"token_type", "Bearer"}};
  if (include_refresh_token) answer["refresh_token"] = refresh_token;
  return HttpResponse::json(200, answer);
}

HttpResponse token(FakeGoogle::State& state, const HttpRequest& request) {
  if (request.method != "POST") return token_error(405, "invalid_request", "POST required");
  HttpRequest form;
  // Parses the form body into a scratch request's query so that param() can read the body fields.
  form.query = parse_form(request.body);
  if (form.param("client_id").value_or("") != state.oauth.client_id) {
    return token_error(401, "invalid_client", "The OAuth client was not found.");
  }
  // Client id and secret are both checked before grant_type, so a bad client gets 401 whatever
  // grant it asks for.
  if (form.param("client_secret").value_or("") != state.oauth.client_secret) {
    return token_error(401, "invalid_client", "Unauthorized");
  }
  std::string grant_type = form.param("grant_type").value_or("");
  if (grant_type == "authorization_code") {
    auto code = state.codes.find(form.param("code").value_or(""));
    if (code == state.codes.end()) return token_error(400, "invalid_grant", "Malformed auth code.");
    // Used and expired codes get the same error. The age test is strict, so a code exactly ten
    // minutes old is still accepted.
    if (code->second.used || state.clock->now_ms() - code->second.issued_ms > code_lifetime_ms) {
      return token_error(400, "invalid_grant", "Bad Request");
    }
    // Must equal exactly the redirect_uri given at authorization.
    if (form.param("redirect_uri").value_or("") != code->second.redirect_uri) {
      return token_error(400, "redirect_uri_mismatch", "Bad Request");
    }
    std::string verifier = form.param("code_verifier").value_or("");
    if (verifier.empty()) return token_error(400, "invalid_grant", "Missing code verifier.");
    if (s256(verifier) != code->second.code_challenge) {
      return token_error(400, "invalid_grant", "Invalid code verifier.");
    }
    // Marked used only after every check passes, so a failed attempt such as a wrong verifier
    // leaves the code redeemable.
    code->second.used = true;
    std::string refresh_token = state.random_token("1//0g");
    // The refresh token is stored even when issue_refresh_token is false; that flag only controls
    // whether it appears in the response.
    state.refresh_tokens[refresh_token] = RefreshGrant{code->second.user, code->second.scopes, false};
    return issue(state, code->second.user, code->second.scopes, refresh_token, state.oauth.issue_refresh_token);
  }
  if (grant_type == "refresh_token") {
    std::string refresh_token = form.param("refresh_token").value_or("");
    auto grant = state.refresh_tokens.find(refresh_token);
    if (grant == state.refresh_tokens.end() || grant->second.revoked) {
      return token_error(400, "invalid_grant", "Token has been expired or revoked.");
    }
    // Refresh keeps the same refresh token and never returns it again, so the client goes on using
    // the one it holds.
    return issue(state, grant->second.user, grant->second.scopes, refresh_token, false);
  }
  return token_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant_type);
}

HttpResponse revoke(FakeGoogle::State& state, const HttpRequest& request) {
  HttpRequest form;
  form.query = parse_form(request.body);
  // The body's token wins over one given in the query string.
  std::string token = form.param("token").value_or(request.param("token").value_or(""));
  auto refresh = state.refresh_tokens.find(token);
  // A refresh token that is already revoked skips this branch. The access-token erase below then
  // finds nothing and the request gets 400.
  if (refresh != state.refresh_tokens.end() && !refresh->second.revoked) {
    refresh->second.revoked = true;
    for (auto access = state.access_tokens.begin(); access != state.access_tokens.end();) {
      // erase returns the next iterator, which keeps the loop valid while removing every access
      // token tied to this refresh token.
      access = access->second.refresh_token == token ? state.access_tokens.erase(access) : std::next(access);
    }
    return HttpResponse::json(200, nlohmann::json::object());
  }
  // Revoking an access token removes only that token; its refresh token stays usable.
  if (state.access_tokens.erase(token) > 0) return HttpResponse::json(200, nlohmann::json::object());
  return token_error(400, "invalid_token", "Token expired or revoked");
}

}  // namespace

HttpResponse handle_oauth(FakeGoogle::State& state, const HttpRequest& request) {
  if (request.path == "/o/oauth2/v2/auth") return authorize(state, request);
  if (request.path == "/token") return token(state, request);
  // Every path other than the two above is treated as revocation.
  return revoke(state, request);
}

}  // namespace veltrin::fake_google
