#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/base/ascii.h"
#include "core/base/random.h"
#include "core/google/api/gmail_api.h"
#include "core/google/api/timed_request.h"

namespace veltrin::google {

namespace {

constexpr std::string_view kPortal = "something on this network answered instead of Google — check the wifi sign-in";
constexpr std::string_view kNoConfirmedAnswer =
    "No confirmed answer to this write — it was not repeated. Check Sent, Drafts or Calendar: ";
constexpr std::string_view kUnreadableWrite =
    "Google accepted this write but its answer could not be read — it was not repeated: ";

Error write_server_error(int status) {
  return Error("Google returned " + std::to_string(status) +
                   " after this write — it may have succeeded, so it was not repeated. Check Sent, Drafts or Calendar.",
               ErrorKind::kUnconfirmedWrite);
}

bool contains_html(std::string_view content_type) {
  return find_ignoring_case(content_type, "html") != std::string_view::npos;
}

// Waits `duration` on `clock`, or less when `cancel` fires first.
Task<Result<void>> wait_unless_cancelled(Clock& clock, std::int64_t duration, HttpCancel cancel) {
  if (cancel.cancelled()) co_return cancelled_error();
  auto executor = co_await boost::asio::this_coro::executor;
  auto stop = std::make_shared<boost::asio::cancellation_signal>();
  const std::size_t listener = cancel.on_cancel([stop] { stop->emit(boost::asio::cancellation_type::terminal); });
  bool cut_short = false;
  try {
    co_await boost::asio::co_spawn(executor, clock.sleep(std::chrono::milliseconds(duration)),
                                   boost::asio::bind_cancellation_slot(stop->slot(), boost::asio::use_awaitable));
  } catch (const boost::system::system_error&) {
    cut_short = true;
  }
  cancel.remove_listener(listener);
  if (cut_short || cancel.cancelled()) co_return cancelled_error();
  co_return Result<void>();
}

// Kinds that another attempt cannot mend, or that must not be repeated.
bool passes_on_at_once(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::kTimeout:
    case ErrorKind::kUnconfirmedWrite:
    case ErrorKind::kCancelled:
    case ErrorKind::kAccountChanged: return true;
    default: return store::is_account_changed(error);
  }
}

}  // namespace

GoogleApi::GoogleApi(HttpClient& http, Clock& clock, store::Store& store, AccessTokens& tokens,
                     GoogleEndpoints endpoints, std::function<int(int)> random_below)
    : http_(http),
      clock_(clock),
      store_(store),
      tokens_(tokens),
      endpoints_(std::move(endpoints)),
      random_below_(std::move(random_below)) {
  if (!random_below_) random_below_ = system_random_below();
}

QuotaState& GoogleApi::quota(std::int64_t epoch) {
  // Only the bound account's epoch matters; older ones are forgotten as soon as a newer one is seen.
  quota_.erase(quota_.begin(), quota_.lower_bound(epoch));
  return quota_.try_emplace(epoch, endpoints_.gmail_units_per_minute).first->second;
}

bool GoogleApi::is_gmail_url(const std::string& url) const {
  const std::string prefix = endpoints_.gmail + "/gmail/";
  return url.compare(0, prefix.size(), prefix) == 0;
}

std::string_view GoogleApi::gmail_path(std::string_view url) const {
  const std::string prefix = endpoints_.gmail + "/gmail/v1/users/me/";
  if (url.substr(0, prefix.size()) != prefix) return {};
  url.remove_prefix(prefix.size());
  return url.substr(0, url.find('?'));
}

int GoogleApi::slowdown_multiplier() {
  return quota(store_.accountEpoch()).slowdown_multiplier(clock_.now_ms());
}

std::int64_t GoogleApi::page_spacing(int cost, std::int64_t spent_ms, bool user_fetch_running) {
  return page_spacing_ms(cost, spent_ms, user_fetch_running, slowdown_multiplier(), endpoints_.gmail_units_per_minute);
}

Task<std::optional<Error>> GoogleApi::after_failure(Error failure, int& attempt, RequestMode mode, bool request_sent,
                                                    const HttpCancel& cancel) {
  const RequestDecision decision =
      decide_after_failure({attempt, mode, request_sent, passes_on_at_once(failure), random_below_(151)});
  if (decision.step == NextStep::kUnconfirmedWrite) {
    co_return Error(std::string(kNoConfirmedAnswer) + failure.message(), ErrorKind::kUnconfirmedWrite);
  }
  if (decision.step != NextStep::kRetry) {
    // A connection that failed on every attempt: no answer came, which the sync tells apart from
    // an answer it could not use.
    if (request_sent && failure.kind() == ErrorKind::kGeneral && failure.body().empty()) {
      co_return network_error(failure.message());
    }
    co_return failure;
  }
  auto waited = co_await wait_unless_cancelled(clock_, decision.wait_ms, cancel);
  if (!waited.ok()) co_return std::move(waited).error();
  ++attempt;
  co_return std::nullopt;
}

Task<Result<HttpResponse>> GoogleApi::request(std::string url, RequestOptions options, RequestMode mode, int budget) {
  auto scope = store_.accountScope();
  const bool gmail = is_gmail_url(url);
  int attempt = 0;
  for (;;) {
    VELTRIN_CO_TRY(scope.check());
    if (gmail) {
      // Every attempt spends quota, so each one takes its cost from the account's budget.
      const int cost = gmail_request_cost(options.method, gmail_path(url));
      const std::int64_t wait = quota(scope.epoch()).budget().take(clock_.now_ms(), cost);
      if (wait > 0) {
        auto waited = co_await wait_unless_cancelled(clock_, wait, options.cancel);
        VELTRIN_CO_TRY(std::move(waited));
        VELTRIN_CO_TRY(scope.check());
      }
    }
    while (gmail) {
      const std::int64_t pause = quota(scope.epoch()).pause_remaining(clock_.now_ms());
      if (pause <= 0) break;
      auto waited = co_await wait_unless_cancelled(clock_, pause, options.cancel);
      VELTRIN_CO_TRY(std::move(waited));
      VELTRIN_CO_TRY(scope.check());
    }

    auto token = co_await tokens_.access_token();
    if (!token.ok()) {
      auto passed_on = co_await after_failure(std::move(token).error(), attempt, mode, false, options.cancel);
      if (passed_on) co_return std::move(*passed_on);
      continue;
    }
    VELTRIN_CO_TRY(scope.check());
    if (options.cancel.cancelled()) co_return cancelled_error();

    HttpRequest request;
    request.method = options.method;
    request.url = url;
    request.headers = options.headers;
    request.headers.emplace_back("Authorization", "Bearer " + token.value());
    request.body = options.body;
    auto sent = co_await timed_request(http_, clock_, std::move(request), options.cancel);
    if (!sent.ok()) {
      auto passed_on = co_await after_failure(std::move(sent).error(), attempt, mode, true, options.cancel);
      if (passed_on) co_return std::move(*passed_on);
      continue;
    }

    HttpResponse response = std::move(sent).value();
    AnswerFacts facts{response.status, attempt, budget, mode, contains_html(response.content_type())};
    facts.jitter = random_below_(301);
    RequestDecision decision = decide_after_answer(facts);
    std::string body;
    if (decision.step == NextStep::kReadBody) {
      auto read = co_await read_body_timed(response, clock_);
      body = VELTRIN_CO_TRY(std::move(read));
      facts.body = body;
      decision = decide_after_answer(facts);
    }
    if (decision.rate_limited && gmail) quota(scope.epoch()).record_hit(clock_.now_ms());
    switch (decision.step) {
      case NextStep::kAccept: co_return response;
      case NextStep::kPortal: response.body->abandon(); co_return Error(std::string(kPortal));
      case NextStep::kRefreshToken:
        // Google refused the token, so the request did nothing: fetch a fresh token once and repeat.
        tokens_.mark_expired();
        response.body->abandon();
        attempt = 1;
        continue;
      case NextStep::kUnconfirmedWrite: response.body->abandon(); co_return write_server_error(response.status);
      case NextStep::kRetry: {
        auto waited = co_await wait_unless_cancelled(clock_, decision.wait_ms, options.cancel);
        VELTRIN_CO_TRY(std::move(waited));
        ++attempt;
        continue;
      }
      case NextStep::kReadBody:
      case NextStep::kFail: break;
    }
    co_return api_error(response.status, std::move(body));
  }
}

Task<Result<std::string>> GoogleApi::requestText(std::string url, RequestOptions options, RequestMode mode,
                                                 int budget) {
  auto answered = co_await request(std::move(url), std::move(options), mode, budget);
  auto response = VELTRIN_CO_TRY(std::move(answered));
  auto body = co_await read_body_timed(response, clock_);
  if (!body.ok() && mode == RequestMode::kWrite) {
    co_return Error(std::string(kUnreadableWrite) + body.error().message(), ErrorKind::kUnconfirmedWrite);
  }
  co_return body;
}

Task<Result<nlohmann::json>> GoogleApi::requestJson(std::string url, RequestOptions options, RequestMode mode,
                                                    int budget) {
  auto answered = co_await requestText(std::move(url), std::move(options), mode, budget);
  auto body = VELTRIN_CO_TRY(std::move(answered));
  co_return parse_answer(body, mode);
}

Result<nlohmann::json> parse_answer(const std::string& body, RequestMode mode) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  std::string reason = "the answer was not JSON: " + store::first_characters(body, 120);
  if (mode == RequestMode::kWrite) return Error(std::string(kUnreadableWrite) + reason, ErrorKind::kUnconfirmedWrite);
  return content_error("Google's answer could not be read: " + reason);
}

bool is_gone(const Error& error) {
  return error.kind() == ErrorKind::kApi && (error.status() == 404 || error.status() == 410);
}

Task<Result<bool>> tolerate_gone(Task<Result<void>> operation) {
  auto result = co_await std::move(operation);
  if (result.ok()) co_return true;
  if (is_gone(result.error())) co_return false;
  co_return std::move(result).error();
}

}  // namespace veltrin::google
