#include "core/google/auth/google_sign_in.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "core/base/ascii.h"
#include "core/base/json_text.h"
#include "core/base/random.h"
#include "core/google/api/timed_request.h"
#include "core/google/auth/oauth_text.h"
#include "core/google/auth/pkce.h"

namespace veltrin::google {

namespace {

constexpr std::int64_t kExpiryMarginSeconds = 60;

bool is_success(int status) {
  return status >= 200 && status < 300;
}

std::int64_t expires_in_seconds(const nlohmann::json& answer) {
  auto field = answer.find("expires_in");
  if (field != answer.end() && field->is_number()) return field->get<std::int64_t>();
  if (field != answer.end() && field->is_string()) {
    try {
      return std::stoll(field->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// A one-shot wake-up for a coroutine on the core loop: whoever settles the value cancels the timer.
template <class T>
struct Pending {
  explicit Pending(boost::asio::any_io_executor executor)
      : wake(std::move(executor), boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer wake;
  std::optional<T> value;

  void settle(T settled) {
    value.emplace(std::move(settled));
    wake.cancel();
  }
  Task<T> wait() {
    while (!value) {
      boost::system::error_code ignored;
      co_await wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    co_return *value;
  }
};

// Google's own words for a refused code exchange: `error`, with `error_description` when given.
std::string google_refusal(const nlohmann::json& answer, int status) {
  std::string error = json_text(answer, "error");
  std::string description = json_text(answer, "error_description");
  if (error.empty()) error = "status " + std::to_string(status);
  return description.empty() ? error : error + " (" + description + ")";
}

Result<nlohmann::json> parse_token_answer(const std::string& body, int http_status, const std::string& label) {
  auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    int status = is_success(http_status) ? 502 : http_status;
    return Error(label + " got " + store::first_characters(body, 120) + " instead of an answer", ErrorKind::kApi,
                 status, body);
  }
  return answer;
}

}  // namespace

struct GoogleSignIn::Flight {
  explicit Flight(boost::asio::any_io_executor executor) : done(std::move(executor)) {}
  Pending<Result<std::string>> done;
};

Task<Result<nlohmann::json>> read_token_answer(HttpResponse& response, Clock& clock, std::string label) {
  auto body = co_await read_body_timed(response, clock);
  if (!body.ok()) co_return std::move(body).error();
  co_return parse_token_answer(body.value(), response.status, label);
}

GoogleSignIn::GoogleSignIn(HttpClient& http, Clock& clock, store::Store& store, SignInHost& host, GoogleConfig config,
                           std::function<int(int)> random_below)
    : http_(http),
      clock_(clock),
      store_(store),
      host_(host),
      config_(std::move(config)),
      random_below_(std::move(random_below)) {
  if (!random_below_) random_below_ = system_random_below();
}

std::string GoogleSignIn::current_key() const {
  const auto& account = store_.activeAccount();
  if (account && !account->secret_key.empty()) return account->secret_key;
  return std::string(kDefaultSecretKey);
}

std::optional<std::int64_t> GoogleSignIn::cached_expiry() const {
  if (!cached_) return std::nullopt;
  return cached_->expiry_ms;
}

void GoogleSignIn::mark_expired() {
  if (cached_) cached_->expiry_ms = 0;
}

Task<Result<bool>> GoogleSignIn::is_signed_in() {
  auto stored_result = co_await host_.secret_get(current_key());
  if (!stored_result.ok()) co_return std::move(stored_result).error();
  auto stored = std::move(stored_result).value();
  co_return stored.has_value() && !stored->empty();
}

Task<Result<nlohmann::json>> GoogleSignIn::post_form(std::string url, std::string body, std::string label,
                                                     int* status) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(body);
  auto response_result = co_await timed_request(http_, clock_, std::move(request));
  if (!response_result.ok()) co_return std::move(response_result).error();
  auto response = std::move(response_result).value();
  *status = response.status;
  co_return co_await read_token_answer(response, clock_, std::move(label));
}

Task<Result<UserInfo>> GoogleSignIn::fetch_user_info(std::string access_token) {
  HttpRequest request;
  request.url = config_.endpoints.user_info + "/oauth2/v2/userinfo";
  request.headers = {{"Authorization", "Bearer " + access_token}};
  auto response_result = co_await timed_request(http_, clock_, std::move(request));
  if (!response_result.ok()) co_return std::move(response_result).error();
  auto response = std::move(response_result).value();
  if (!is_success(response.status)) {
    auto body = co_await read_body_timed(response, clock_);
    co_return api_error(response.status, body.ok() ? body.value() : std::string());
  }
  auto answer_result = co_await read_token_answer(response, clock_, "sign-in");
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  co_return UserInfo{to_ascii_lower(json_text(answer, "email")), json_text(answer, "picture")};
}

Task<Result<SignInResult>> GoogleSignIn::sign_in(std::optional<std::string> key) {
  if (config_.credentials.client_id.empty()) co_return Error(std::string(kNoClientId));
  auto pkce = VELTRIN_CO_TRY(make_pkce_values());
  const std::string redirect_uri = loopback_redirect_uri(config_.redirect_port);
  const std::string target_key = key ? *key : current_key();
  auto scope = store_.accountScope();

  // The receiver listens before the browser opens, so the redirect cannot arrive unheard.
  auto executor = co_await boost::asio::this_coro::executor;
  auto redirect = std::make_shared<Pending<Result<std::string>>>(executor);
  auto heard = [redirect](std::exception_ptr thrown, Result<std::string> query) {
    if (thrown) query = Error("waiting for the sign-in redirect failed");
    redirect->settle(std::move(query));
  };
  boost::asio::co_spawn(executor, host_.oauth_wait(config_.redirect_port), std::move(heard));

  auto opened = co_await host_.open_url(
      authorization_url(config_.endpoints, config_.credentials.client_id, redirect_uri, pkce.challenge, pkce.state));
  if (!opened.ok()) co_return Error("could not open the browser: " + opened.error().message());

  auto query_result = co_await redirect->wait();
  if (!query_result.ok()) co_return std::move(query_result).error();
  auto query = std::move(query_result).value();
  auto parameters = parse_query(query);
  auto state = parameters.find("state");
  if (state == parameters.end() || state->second != pkce.state) co_return Error(std::string(kStateMismatch));
  if (auto error = parameters.find("error"); error != parameters.end()) {
    co_return Error("Google returned " + error->second);
  }
  auto code = parameters.find("code");
  if (code == parameters.end() || code->second.empty()) co_return Error(std::string(kNoCode));

  std::string form = form_encode({{"code", code->second},
                                  {"client_id", config_.credentials.client_id},
                                  {"redirect_uri", redirect_uri},
                                  {"grant_type", "authorization_code"},
                                  {"code_verifier", pkce.verifier},
                                  {"client_secret", config_.credentials.client_secret}});
  int status = 0;
  auto answer_result =
      co_await post_form(config_.endpoints.token + "/token", std::move(form), "token exchange", &status);
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  // A refused exchange (an expired or reused code, a wrong client) carries Google's reason; without
  // this check it would be reported as a missing refresh token.
  if (!is_success(status)) {
    co_return Error("Google refused the sign-in: " + google_refusal(answer, status), ErrorKind::kApi, status,
                    answer.dump());
  }
  std::string refresh_token = json_text(answer, "refresh_token");
  if (refresh_token.empty()) co_return Error(std::string(kNoRefreshToken));

  auto granted = split_scopes(json_text(answer, "scope"));
  GrantVerdict verdict = judge_grant(granted);
  if (verdict.kind == GrantKind::kUnusable) co_return Error(unusable_grant_message(granted, verdict.missing));

  std::string access_token = json_text(answer, "access_token");
  std::int64_t expires_in = expires_in_seconds(answer);
  // The user info comes before anything is written, so that a sign-in that fails here leaves
  // neither the keychain nor the store changed.
  auto info_result = co_await fetch_user_info(access_token);
  if (!info_result.ok()) co_return std::move(info_result).error();
  auto info = std::move(info_result).value();

  if (!key) VELTRIN_CO_TRY(scope.check());
  if (auto done = co_await host_.secret_set(target_key, refresh_token); !done.ok()) co_return std::move(done).error();
  if (!key) {
    cached_ = Cached{access_token, clock_.now_ms() + (expires_in - kExpiryMarginSeconds) * 1000, target_key};
    if (auto done = co_await save_identity(info); !done.ok()) co_return std::move(done).error();
  }
  co_return SignInResult{verdict, std::string(grant_name(verdict.kind)), info.email, info.picture};
}

Task<Result<void>> GoogleSignIn::sign_out() {
  const std::string key = current_key();
  auto stored = co_await host_.secret_get(key);
  if (stored.ok() && stored.value() && !stored.value()->empty()) {
    HttpRequest request;
    request.method = "POST";
    request.url = config_.endpoints.revocation + "/revoke";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_encode({{"token", *stored.value()}});
    // Revocation is a courtesy to Google: whatever it answers, the local entry goes.
    auto response = co_await timed_request(http_, clock_, std::move(request));
    if (response.ok() && response.value().body) response.value().body->abandon();
  }
  if (auto done = co_await host_.secret_delete(key); !done.ok()) co_return std::move(done).error();
  cached_.reset();
  co_return Result<void>();
}

Task<Result<std::string>> GoogleSignIn::access_token() {
  if (cached_ && cached_->key == current_key() && clock_.now_ms() < cached_->expiry_ms) co_return cached_->token;
  if (auto flight = flight_) co_return co_await flight->done.wait();
  auto flight = std::make_shared<Flight>(co_await boost::asio::this_coro::executor);
  flight_ = flight;
  auto token = co_await refresh();
  flight_.reset();
  flight->done.settle(token);
  co_return token;
}

Task<Result<HttpResponse>> GoogleSignIn::send_refresh(const std::string& body) {
  for (int attempt = 1;; ++attempt) {
    HttpRequest request;
    request.method = "POST";
    request.url = config_.endpoints.token + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = body;
    auto response = co_await timed_request(http_, clock_, std::move(request));
    if (response.ok()) co_return response;
    // A time-out already cost two minutes; trying again would only make the user wait longer.
    if (response.error().kind() == ErrorKind::kTimeout || response.error().kind() == ErrorKind::kCancelled ||
        attempt >= kRefreshAttempts) {
      co_return response;
    }
    co_await clock_.sleep(std::chrono::milliseconds(300 * attempt + random_below_(151)));
  }
}

Task<Result<std::string>> GoogleSignIn::refresh() {
  auto scope = store_.accountScope();
  const std::string key = current_key();
  auto stored_result = co_await host_.secret_get(key);
  if (!stored_result.ok()) co_return std::move(stored_result).error();
  auto stored = std::move(stored_result).value();
  if (!stored || stored->empty()) co_return Error(std::string(kNotSignedIn));
  std::string form = form_encode({{"refresh_token", *stored},
                                  {"client_id", config_.credentials.client_id},
                                  {"grant_type", "refresh_token"},
                                  {"client_secret", config_.credentials.client_secret}});
  auto response_result = co_await send_refresh(form);
  if (!response_result.ok()) co_return std::move(response_result).error();
  auto response = std::move(response_result).value();
  auto answer_result = co_await read_token_answer(response, clock_, "sign-in");
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  if (!is_success(response.status)) {
    std::string reason = json_text(answer, "error_description");
    if (reason.empty()) reason = json_text(answer, "error");
    if (reason.empty()) reason = "status " + std::to_string(response.status);
    co_return Error("sign-in expired: " + reason, ErrorKind::kApi, response.status, answer.dump());
  }
  VELTRIN_CO_TRY(scope.check());
  std::string token = json_text(answer, "access_token");
  if (token.empty()) co_return Error("sign-in got an answer without an access token");
  cached_ = Cached{token, clock_.now_ms() + (expires_in_seconds(answer) - kExpiryMarginSeconds) * 1000, key};
  co_return token;
}

Task<Result<void>> GoogleSignIn::save_identity(UserInfo info) {
  auto scope = store_.accountScope();
  if (auto done = co_await scope.kvSet("my_address", to_ascii_lower(info.email)); !done.ok())
    co_return std::move(done).error();
  if (auto done = co_await scope.kvSet("my_picture", info.picture); !done.ok()) co_return std::move(done).error();
  co_return Result<void>();
}

Task<Result<AddedAccount>> add_account(GoogleSignIn& sign_in, store::GlobalStore& global, store::Store& store,
                                       Clock& clock, SwitchToAccount switch_to) {
  auto accounts = VELTRIN_CO_TRY(global.accountRows());
  const std::string id = store::new_account_id(accounts);
  const std::string key = store::account_secret_key(id);
  auto signed_in = co_await sign_in.sign_in(key);
  if (!signed_in.ok()) {
    co_await store.logError("account", "connecting an account: " + signed_in.error().message());
    co_return std::move(signed_in).error();
  }
  const SignInResult& result = signed_in.value();
  if (auto existing = store::find_account_by_address(accounts, result.email)) {
    // Only the entry just written goes; the connected account keeps its own.
    if (auto done = co_await sign_in.host().secret_delete(key); !done.ok()) co_return std::move(done).error();
    co_return AddedAccount{result.email +
                               " is already connected.\n\nPick a different account, or switch to this one from the "
                               "account menu.",
                           std::nullopt};
  }
  auto record = store::make_account_record(id, result.email, clock.now_ms());
  VELTRIN_CO_TRY(global.putAccount(record));
  if (auto done = co_await switch_to(record); !done.ok()) co_return std::move(done).error();
  // Named first: g++ 12 destroys a braced temporary written into a co_await expression twice.
  UserInfo identity{result.email, result.picture};
  if (auto done = co_await sign_in.save_identity(std::move(identity)); !done.ok()) co_return std::move(done).error();
  std::string message = "Connected " + result.email;
  if (result.verdict.kind == GrantKind::kNoCalendar) message += " · without calendar";
  co_return AddedAccount{message, record};
}

}  // namespace veltrin::google
