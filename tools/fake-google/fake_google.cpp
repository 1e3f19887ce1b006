#include "tools/fake-google/fake_google.h"

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "core/base/ascii.h"
#include "tools/fake-google/fake_state.h"
#include "tools/fake-google/google_error.h"
#include "tools/fake-google/http_server.h"

namespace veltrin::fake_google {

struct FakeGoogle::Server {
  std::unique_ptr<HttpServer> http;
};

namespace {

const std::vector<std::string>& client_scopes() {
  static const std::vector<std::string> scopes = {"gmail.modify",         "gmail.send",
                                                  "calendar.events",      "calendar.calendarlist.readonly",
                                                  "gmail.settings.basic", "userinfo.email"};
  return scopes;
}

HttpResponse fault_response(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultRule::Kind::status:
      if (rule.reason == "rateLimitExceeded" || rule.reason == "userRateLimitExceeded") {
        return rate_limited(rule.status, rule.reason);
      }
      if (rule.reason == "backendError") return backend_error(rule.status);
      return error_response({rule.status, "Injected failure: " + rule.reason, rule.reason});
    case FaultRule::Kind::html_portal:
      return HttpResponse::text(200, "text/html; charset=utf-8",
                                "<!doctype html><html><head><title>Welcome to Hotel Wi-Fi</title>"
                                "</head><body><form action=\"/login\"><p>Please accept the terms "
                                "to continue.</p><button>Connect</button></form></body></html>");
    case FaultRule::Kind::canned: return HttpResponse::text(rule.status, "application/json; charset=UTF-8", rule.body);
    case FaultRule::Kind::non_json:
      return HttpResponse::text(rule.status, "application/json; charset=UTF-8",
                                "upstream connect error or disconnect/reset before headers");
    default: return {};
  }
}

std::string joined_query(const HttpRequest& request) {
  std::string text;
  for (const auto& [name, value] : request.query) {
    if (!text.empty()) text += '&';
    text += name + "=" + value;
  }
  return text;
}

}  // namespace

bool path_matches(const std::string& pattern, const std::string& path) {
  // Iterative glob matching with backtracking to the last '*'.
  std::size_t p = 0, s = 0, star = std::string::npos, resume = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

UserState& FakeGoogle::State::user(const std::string& email) {
  if (email.empty()) return users.at(user_order.front());
  auto found = users.find(to_ascii_lower(email));
  return found == users.end() ? users.at(user_order.front()) : found->second;
}

std::string FakeGoogle::State::random_token(const std::string& prefix) {
  // Deterministic per fake (seeded) but distinct; the client treats tokens as opaque.
  std::mt19937_64 generator(seed * 1000003ULL + ++token_counter);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token = prefix;
  for (int i = 0; i < 40; ++i) token.push_back(alphabet[generator() % 64]);
  return token;
}

FakeGoogle::FakeGoogle(FakeGoogleOptions options) : state_(std::make_unique<State>()) {
  state_->clock = &clock_;
  if (options.frozen_at_ms != 0) clock_.freeze_at(options.frozen_at_ms);
  state_->seed = options.seed;
  state_->fault_random.seed(options.seed);
  state_->quota_units_per_minute = options.quota_units_per_minute;
  add_user(options.email, options.display_name);
  if (options.messages > 0) generate_mailbox(options.messages);
}

FakeGoogle::~FakeGoogle() {
  stop();
}

void FakeGoogle::add_user(const std::string& email, const std::string& display_name) {
  std::lock_guard lock(mutex_);
  std::string key = to_ascii_lower(email);
  if (state_->users.count(key)) return;
  UserState user;
  user.mailbox = std::make_unique<Mailbox>(key, display_name);
  user.calendar = std::make_unique<CalendarStore>(key);
  state_->users.emplace(key, std::move(user));
  state_->user_order.push_back(key);
}

Result<std::string> FakeGoogle::start(std::uint16_t port) {
  if (server_) return base_url_;
  auto server = std::make_unique<Server>();
  server->http = std::make_unique<HttpServer>([this](const HttpRequest& request) { return handle(request); });
  std::string error;
  std::uint16_t bound = server->http->start(port, error);
  if (bound == 0) return Error("the Google fake could not listen on 127.0.0.1: " + error);
  server_ = std::move(server);
  std::lock_guard lock(mutex_);
  base_url_ = "http://127.0.0.1:" + std::to_string(bound);
  return base_url_;
}

void FakeGoogle::stop() {
  if (!server_) return;
  server_->http->stop();
  server_.reset();
}

std::string FakeGoogle::base_url() const {
  std::lock_guard lock(mutex_);
  return base_url_;
}

void FakeGoogle::add_fault(FaultRule rule) {
  std::lock_guard lock(mutex_);
  state_->faults.push_back(ActiveFault{std::move(rule), 0});
}

void FakeGoogle::clear_faults() {
  std::lock_guard lock(mutex_);
  state_->faults.clear();
}

void FakeGoogle::set_oauth(OAuthSettings settings) {
  std::lock_guard lock(mutex_);
  state_->oauth = std::move(settings);
}

void FakeGoogle::set_quota(std::int64_t units_per_minute) {
  std::lock_guard lock(mutex_);
  state_->quota_units_per_minute = units_per_minute;
}

std::string FakeGoogle::grant_access_token(const std::string& email, std::vector<std::string> scopes) {
  std::lock_guard lock(mutex_);
  if (scopes.empty()) scopes = client_scopes();
  AccessGrant grant;
  grant.user = state_->user(email).mailbox->email_address();
  for (const auto& scope : scopes) grant.scopes.insert(scope_prefix + scope);
  grant.expires_ms = clock_.now_ms() + 3600 * 1000;
  std::string token = state_->random_token("ya29.test-");
  state_->access_tokens[token] = std::move(grant);
  return token;
}

std::vector<RequestRecord> FakeGoogle::requests() const {
  std::lock_guard lock(mutex_);
  return state_->log;
}

std::size_t FakeGoogle::count_requests(const std::string& method, const std::string& path_pattern) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& record : state_->log) {
    if ((method == "*" || method == record.method) && path_matches(path_pattern, record.path)) {
      ++count;
    }
  }
  return count;
}

void FakeGoogle::with_mailbox(const std::function<void(Mailbox&)>& action, const std::string& email) {
  std::lock_guard lock(mutex_);
  action(*state_->user(email).mailbox);
}

// The account picture: a round badge with the address's first letter, handed out inline as a
// `data:` address. Google's own pictures are https addresses, which the interface's page policy
// allows; a plain-http loopback address of this stand-in would be refused, and a data address asks
// nothing of the network at all.
static std::string picture_svg(std::string_view email) {
  char letter = '?';
  if (!email.empty() && std::isalpha(static_cast<unsigned char>(email.front()))) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(email.front())));
  }
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">)"
         R"(<circle cx="48" cy="48" r="48" fill="#4f6bd8"/><text x="48" y="63" font-size="44" )"
         R"(font-family="sans-serif" text-anchor="middle" fill="#ffffff">)" +
         std::string(1, letter) + "</text></svg>";
}

static std::string picture_url(const std::string& email) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string url = "data:image/svg+xml,";
  for (const char c : picture_svg(email)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-_.~=/:").find(c) != std::string_view::npos) {
      url.push_back(c);
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

static HttpResponse route(FakeGoogle::State& state, const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/o/oauth2/v2/auth" || path == "/token" || path == "/revoke") {
    return handle_oauth(state, request);
  }
  bool is_gmail = path.rfind("/gmail/v1/users/", 0) == 0;
  bool is_calendar = path.rfind("/calendar/v3/", 0) == 0;
  bool is_userinfo = path == "/oauth2/v2/userinfo";
  if (!is_gmail && !is_calendar && !is_userinfo) return not_found();

  std::string authorization = request.header("authorization");
  if (authorization.rfind("Bearer ", 0) != 0) return unauthenticated();
  auto grant = state.access_tokens.find(authorization.substr(7));
  if (grant == state.access_tokens.end() || state.clock->now_ms() >= grant->second.expires_ms) {
    return unauthenticated();
  }
  UserState& user = state.user(grant->second.user);
  auto holds_any = [&](const std::vector<std::string>& scopes) {
    for (const auto& scope : scopes) {
      if (grant->second.scopes.count(scope_prefix + scope)) return true;
    }
    return scopes.empty();
  };

  if (is_userinfo) {
    if (!holds_any({"userinfo.email", "userinfo.profile"})) return insufficient_scope();
    const Mailbox& mailbox = *user.mailbox;
    return HttpResponse::json(
        200, {{"id", std::to_string(100000000000000000ULL +
                                    std::hash<std::string>{}(mailbox.email_address()) % 99999999999ULL)},
              {"email", mailbox.email_address()},
              {"verified_email", true},
              {"name", mailbox.display_name()},
              {"picture", picture_url(mailbox.email_address())}});
  }
  if (is_gmail) {
    std::string after = path.substr(std::string("/gmail/v1/users/").size());
    std::size_t slash = after.find('/');
    std::string user_id = after.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : after.substr(slash + 1);
    if (user_id != "me" && to_ascii_lower(user_id) != user.mailbox->email_address()) {
      return error_response({403, "Delegation denied for " + user.mailbox->email_address(), "forbidden"});
    }
    if (!holds_any(gmail_scopes_for(rest, request.method))) return insufficient_scope();
    int cost = gmail_quota_cost(rest, request.method);
    if (!user.quota.charge(state.clock->now_ms(), cost, state.quota_units_per_minute)) {
      return rate_limited(429, "rateLimitExceeded");
    }
    return handle_gmail(state, user, rest, request);
  }
  std::string rest = path.substr(std::string("/calendar/v3/").size());
  if (!holds_any(calendar_scopes_for(rest, request.method))) return insufficient_scope();
  return handle_calendar(state, user, rest, request);
}

HttpResponse FakeGoogle::handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  State& state = *state_;
  const FaultRule* fault = nullptr;
  for (auto& active : state.faults) {
    if (active.rule.times != 0 && active.used >= active.rule.times) continue;
    if (active.rule.method != "*" && active.rule.method != request.method) continue;
    if (!path_matches(active.rule.path_pattern, request.path)) continue;
    if (active.rule.probability < 1.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(state.fault_random) >= active.rule.probability) {
      continue;
    }
    ++active.used;
    fault = &active.rule;
    break;
  }
  HttpResponse response;
  using Kind = FaultRule::Kind;
  if (fault != nullptr && (fault->kind == Kind::status || fault->kind == Kind::html_portal ||
                           fault->kind == Kind::non_json || fault->kind == Kind::canned)) {
    response = fault_response(*fault);
  } else if (fault != nullptr && fault->kind == Kind::drop_before_applying) {
    response.fate = ConnectionFate::drop_before_applying;
    response.status = 0;
  } else {
    response = route(state, request);
    if (fault != nullptr && fault->kind == Kind::drop_after_applying) {
      response.fate = ConnectionFate::drop_after_applying;
    }
  }
  if (fault != nullptr) response.delay_ms += fault->delay_ms;
  state.log.push_back({request.method, request.path, joined_query(request),
                       response.fate == ConnectionFate::answer ? response.status : 0, request.body});
  return response;
}

}  // namespace veltrin::fake_google
