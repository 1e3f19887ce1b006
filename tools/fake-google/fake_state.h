// The fake's internal state and the route handlers that work on it. Only the fake's own files
// include this; everything here runs with FakeGoogle's state mutex held.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/fake-google/calendar_store.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/mailbox_generator.h"
#include "tools/fake-google/quota.h"

namespace veltrin::fake_google {

struct UserState {
  std::unique_ptr<Mailbox> mailbox;
  std::unique_ptr<CalendarStore> calendar;
  std::unique_ptr<MailboxGenerator> generator;
  QuotaWindow quota;
};

struct AuthorizationCode {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::vector<std::string> scopes;
  std::string user;
  std::int64_t issued_ms = 0;
  bool used = false;
};

struct RefreshGrant {
  std::string user;
  std::vector<std::string> scopes;
  bool revoked = false;
};

struct AccessGrant {
  std::string user;
  std::set<std::string> scopes;  // full scope URLs
  std::int64_t expires_ms = 0;
  std::string refresh_token;  // the grant it came from, empty for test tokens
};

struct ActiveFault {
  FaultRule rule;
  int used = 0;
};

struct FakeGoogle::State {
  Clock* clock = nullptr;
  std::uint64_t seed = 1;
  std::int64_t quota_units_per_minute = 0;
  std::vector<std::string> user_order;
  std::map<std::string, UserState> users;
  OAuthSettings oauth;
  std::map<std::string, AuthorizationCode> codes;
  std::map<std::string, RefreshGrant> refresh_tokens;
  std::map<std::string, AccessGrant> access_tokens;
  std::uint64_t token_counter = 0;
  std::vector<ActiveFault> faults;
  std::mt19937_64 fault_random;  // seeded with `seed`: the draws of faults with a probability
  std::vector<RequestRecord> log;
  std::vector<std::string> sent_invitations;  // "<calendar>/<event>: <sendUpdates>" for tests

  UserState& user(const std::string& email);
  std::string random_token(const std::string& prefix);
};

// Route handlers. `user` is the signed-in account of the bearer token.
HttpResponse handle_oauth(FakeGoogle::State& state, const HttpRequest& request);
HttpResponse handle_gmail(FakeGoogle::State& state, UserState& user, const std::string& rest,
                          const HttpRequest& request);
HttpResponse handle_calendar(FakeGoogle::State& state, UserState& user, const std::string& rest,
                             const HttpRequest& request);

// Gmail's scopes for a route: a request is allowed when the token holds any of them.
std::vector<std::string> gmail_scopes_for(const std::string& rest, const std::string& method);
std::vector<std::string> calendar_scopes_for(const std::string& rest, const std::string& method);
// Quota cost in units of a Gmail route (0 for routes not counted).
int gmail_quota_cost(const std::string& rest, const std::string& method);

}  // namespace veltrin::fake_google
