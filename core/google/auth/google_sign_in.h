// Google sign-in and tokens: OAuth 2.0 for installed applications (authorization code with PKCE,
// the default browser as user agent, a loopback redirect received by the host), the refresh token
// kept in the keychain under the account's key, and the access token kept only in memory and
// refreshed on demand, one refresh at a time.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/api/access_tokens.h"
#include "core/google/api/endpoints.h"
#include "core/google/auth/google_config.h"
#include "core/google/auth/grant.h"
#include "core/google/auth/sign_in_host.h"
#include "core/google/http_client.h"
#include "core/store/local_store.h"

namespace veltrin::google {

class GoogleApi;
class GmailApi;

inline constexpr std::string_view kStateMismatch = "that sign-in did not come from here — start again";
inline constexpr std::string_view kNoCode = "no authorization code in redirect";
inline constexpr std::string_view kNoRefreshToken =
    "Google did not return a refresh token — is the OAuth consent screen still in Testing mode?";
inline constexpr std::string_view kNotSignedIn = "not signed in";
inline constexpr std::string_view kNoClientId =
    "no OAuth client id is configured — set VELTRIN_OAUTH_CLIENT_ID and VELTRIN_OAUTH_CLIENT_SECRET in the "
    "environment, or configure the build with -DVELTRIN_OAUTH_CLIENT_ID=… -DVELTRIN_OAUTH_CLIENT_SECRET=…";
inline constexpr std::string_view kDefaultSecretKey = "refresh_token";
inline constexpr int kRefreshAttempts = 3;

struct UserInfo {
  std::string email;    // lower case
  std::string picture;  // empty when Google has none
};

struct SignInResult {
  GrantVerdict verdict;
  std::string grant;  // "full", "no-calendar" or "unusable"
  std::string email;
  std::string picture;
};

class GoogleSignIn final : public AccessTokens {
 public:
  // `random_below(n)` returns a whole number in [0, n) for the refresh back-off; tests may fix it.
  GoogleSignIn(HttpClient& http, Clock& clock, store::Store& store, SignInHost& host, GoogleConfig config,
               std::function<int(int)> random_below = {});

  // Signs in through the browser. Without `key` the sign-in is for the account bound now: its
  // refresh token goes under the current key, the access token is cached and the identity saved.
  // With `key` (an account being added, not bound yet) only the keychain entry is written.
  Task<Result<SignInResult>> sign_in(std::optional<std::string> key = std::nullopt);

  // Revokes the stored refresh token (failures ignored), deletes it and clears the cache.
  Task<Result<void>> sign_out();

  // Whether the current key has a non-empty stored token.
  Task<Result<bool>> is_signed_in();

  // The keychain key of the bound account, or `refresh_token` when none is bound.
  std::string current_key() const;

  // AccessTokens.
  Task<Result<std::string>> access_token() override;
  void mark_expired() override;

  // The cached token's expiry (epoch ms), or nothing when the cache is empty.
  std::optional<std::int64_t> cached_expiry() const;

  // Stores `my_address` and `my_picture` in the bound account's kv.
  Task<Result<void>> save_identity(UserInfo info);
  // The same with a user-info answer fetched through the request wrapper.
  Task<Result<void>> save_identity(GoogleApi& api);
  // `my_picture`, or the user info's picture fetched and stored; the empty text when that fails.
  Task<Result<std::string>> account_picture(GoogleApi& api);
  // `my_address`, or the Gmail profile's address in lower case, stored.
  Task<Result<std::string>> account_address(GmailApi& gmail);

  const GoogleConfig& config() const { return config_; }
  SignInHost& host() { return host_; }

 private:
  struct Cached {
    std::string token;
    std::int64_t expiry_ms = 0;
    std::string key;
  };
  struct Flight;

  Task<Result<std::string>> refresh();
  Task<Result<nlohmann::json>> post_form(std::string url, std::string body, std::string label, int* status);
  Task<Result<UserInfo>> fetch_user_info(std::string access_token);
  Task<Result<HttpResponse>> send_refresh(const std::string& body);

  HttpClient& http_;
  Clock& clock_;
  store::Store& store_;
  SignInHost& host_;
  GoogleConfig config_;
  std::function<int(int)> random_below_;
  std::optional<Cached> cached_;
  std::shared_ptr<Flight> flight_;
};

// The JSON of an answer from the token endpoint, read within 120 seconds. A body that does not
// parse fails with an API error of status 502 (or the HTTP status when that was not a success)
// whose text is "<label> got <first 120 characters> instead of an answer".
Task<Result<nlohmann::json>> read_token_answer(HttpResponse& response, Clock& clock, std::string label);

// Adding a second or later account: sign in under its own key, refuse an address that is already
// connected, else record it and switch to it.
struct AddedAccount {
  std::string message;                          // what the interface shows
  std::optional<store::AccountRecord> account;  // set when a new account was recorded
};
// Switches the store to `account` (the controller's account switch).
using SwitchToAccount = std::function<Task<Result<void>>(store::AccountRecord account)>;

Task<Result<AddedAccount>> add_account(GoogleSignIn& sign_in, store::GlobalStore& global, store::Store& store,
                                       Clock& clock, SwitchToAccount switch_to);

}  // namespace veltrin::google
