// Sign-in end to end: the consent URL is fetched from the Google fake over loopback, its redirect
// reaches the real receiver through the `oauth_wait` command, the code is exchanged over the curl
// transport, and the refresh token lands in the in-memory keychain through the `secret_*`
// commands. Time is a manual clock, moved over back-off pauses by the driver.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/base/testing/temporary_folder.h"
#include "core/google/api/gmail_api.h"
#include "core/google/api/testing/api_fixture.h"
#include "core/google/auth/google_sign_in.h"
#include "core/google/auth/oauth_text.h"
#include "host/oauth/oauth_receiver.h"
#include "host/secrets/keychain.h"
#include "host/signin/command_sign_in_host.h"
#include "host/signin/fetching_opener.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::host {
namespace {

using google::GoogleSignIn;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::int64_t kSecond = 1000;

std::string scope(const char* name) {
  return std::string(fake_google::scope_prefix) + name;
}

// A loopback port nobody listens on right now, so that test processes running side by side do not
// wait on each other's redirect port.
std::uint16_t free_port() {
  int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(descriptor);
    throw std::runtime_error("no free port");
  }
  ::close(descriptor);
  return ntohs(address.sin_port);
}

// `location` with the value of its query parameter `name` replaced by `value`. (Plain string work:
// std::regex draws false uninitialised-use warnings from g++ 12.)
std::string with_parameter(std::string location, const std::string& name, const std::string& value) {
  for (std::size_t at = location.find('?'); at != std::string::npos; at = location.find('&', at + 1)) {
    if (location.compare(at + 1, name.size() + 1, name + "=") != 0) continue;
    std::size_t start = at + 1 + name.size() + 1;
    std::size_t end = location.find('&', start);
    location.replace(start, (end == std::string::npos ? location.size() : end) - start, value);
    return location;
  }
  throw std::runtime_error("the redirect has no " + name);
}

OauthTimings short_timings() {
  OauthTimings timings;
  timings.wait_time = std::chrono::seconds(20);
  timings.idle_poll_interval = std::chrono::milliseconds(20);
  return timings;
}

class SignInTest : public ::testing::Test {
 protected:
  SignInTest()
      : access(store::folder_database_access(folder.path())),
        store(driver.context.get_executor(), access, driver.clock,
              [this](std::string line) { log_lines.push_back(std::move(line)); }),
        global(access),
        host(
            table, pool, [](std::function<void()> work) { work(); },
            fetching_url_opener(http, [this](std::string location) {
              return rewrite_redirect ? rewrite_redirect(std::move(location)) : location;
            })) {
    register_oauth_commands(table, short_timings());
    register_secret_commands(table, keychain);
    config.endpoints = google::GoogleEndpoints::all_at(loopback.origin);
    fake_google::OAuthSettings oauth;
    config.credentials = {oauth.client_id, oauth.client_secret};
    config.redirect_port = free_port();
    bind("a1");
    sign_in = std::make_unique<GoogleSignIn>(http, driver.clock, store, host, config, [](int) { return 7; });
  }

  // An account switch as the program makes it: the open account's file is closed before the next
  // account is bound (the store refuses to bind another file while one is open).
  void switch_account(const std::string& id) {
    store.closeAccount();
    bind(id);
  }

  void bind(const std::string& id, const std::string& address = {}) {
    auto record = store::make_account_record(id, address.empty() ? id + "@example.com" : address, 0);
    ASSERT_TRUE(store.bindAccount(record).ok());
  }

  template <class T>
  T run(Task<T> task, std::function<bool()> on_idle = {}) {
    return driver.run(std::move(task), std::move(on_idle));
  }

  std::optional<std::string> secret(const std::string& key) { return keychain->get(key).value(); }
  std::optional<std::string> kv(const std::string& key) { return run(store.kvGet(key)).value(); }
  std::size_t token_requests() { return loopback.fake.count_requests("POST", "/token"); }

  TemporaryFolder folder;
  google::testing::Driver driver;
  store::DatabaseAccess access;
  std::vector<std::string> log_lines;
  store::Store store;
  store::GlobalStore global;
  google::testing::LoopbackFake loopback;
  CurlHttpClient http;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  CommandTable table;
  boost::asio::thread_pool pool{2};
  std::function<std::string(std::string)> rewrite_redirect;
  CommandSignInHost host;
  google::GoogleConfig config;
  std::unique_ptr<GoogleSignIn> sign_in;
};

TEST_F(SignInTest, FullGrantStoresTheTokenCachesTheAccessTokenAndSavesTheIdentity) {
  const std::int64_t start = driver.clock.now_ms();
  auto result = run(sign_in->sign_in());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value().grant, "full");
  EXPECT_EQ(result.value().email, "alex.rivera@example.com");
  // The stand-in's picture comes inline: the page policy refuses plain-http images.
  EXPECT_THAT(result.value().picture, StartsWith("data:image/svg+xml,%3Csvg"));

  // The refresh token went under the first account's key, and it is the one Google issued: a
  // refresh with it succeeds.
  ASSERT_TRUE(secret("refresh_token").has_value());
  EXPECT_THAT(*secret("refresh_token"), StartsWith("1//0g"));
  EXPECT_TRUE(run(sign_in->is_signed_in()).value());
  EXPECT_EQ(kv("my_address"), "alex.rivera@example.com");
  EXPECT_EQ(kv("my_picture"), result.value().picture);

  // expires_in 3600: valid for 3540 seconds, then refreshed.
  EXPECT_EQ(sign_in->cached_expiry(), start + 3540 * kSecond);
  EXPECT_EQ(token_requests(), 1u);
  driver.clock.advance(3539 * kSecond);
  auto cached = run(sign_in->access_token());
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(token_requests(), 1u);
  driver.clock.advance(1 * kSecond);
  auto refreshed = run(sign_in->access_token());
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_NE(refreshed.value(), cached.value());
  EXPECT_EQ(token_requests(), 2u);

  // The consent request carried the redirect and the PKCE method the exchange was checked against.
  auto requests = loopback.fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/o/oauth2/v2/auth");
  EXPECT_THAT(requests.front().query,
              HasSubstr("redirect_uri=http://127.0.0.1:" + std::to_string(config.redirect_port)));
}

TEST_F(SignInTest, CalendarlessGrantSucceedsAndAGivenKeyWritesOnlyTheKeychain) {
  fake_google::OAuthSettings oauth;
  oauth.withheld_scopes = {scope("calendar.events"), scope("calendar.calendarlist.readonly")};
  loopback.fake.set_oauth(oauth);
  auto result = run(sign_in->sign_in(std::string("refresh_token:a2")));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value().grant, "no-calendar");
  EXPECT_EQ(result.value().verdict.missing,
            (std::vector<std::string>{scope("calendar.events"), scope("calendar.calendarlist.readonly")}));
  EXPECT_TRUE(secret("refresh_token:a2").has_value());
  EXPECT_FALSE(secret("refresh_token").has_value());
  EXPECT_FALSE(sign_in->cached_expiry().has_value());
  EXPECT_FALSE(kv("my_address").has_value());
}

// Every way a sign-in can fail leaves the keychain and the store as they were.
TEST_F(SignInTest, FailedSignInsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(fake_google::OAuthSettings&)> settings;
    std::function<std::string(std::string)> rewrite;
    std::function<void()> before;
    std::string message;  // exact text, or the start of it when `prefix`
    bool prefix = false;
    bool exchanged = true;  // whether the code reached the token endpoint
  } cases[] = {
      {"consent denied", [](auto& oauth) { oauth.deny = true; }, {}, {}, "Google returned access_denied", false, false},
      {"state of another sign-in with a valid code",
       {},
       [](std::string location) { return with_parameter(std::move(location), "state", "forged"); },
       {},
       std::string(google::kStateMismatch),
       false,
       false},
      // The receiver takes only a query that carries `code=` or `error=` as the redirect (anything
      // else is some other page the browser asked for), so the faulty redirect keeps the
      // parameter with nothing in it.
      {"redirect with an empty code",
       {},
       [](std::string location) { return with_parameter(std::move(location), "code", ""); },
       {},
       std::string(google::kNoCode),
       false,
       false},
      {"no refresh token",
       [](auto& oauth) { oauth.issue_refresh_token = false; },
       {},
       {},
       std::string(google::kNoRefreshToken)},
      {"Gmail scope withheld",
       [](auto& oauth) { oauth.withheld_scopes = {scope("gmail.send")}; },
       {},
       {},
       "Google granted only: " + scope("gmail.modify") + ", " + scope("calendar.events") + ", " +
           scope("calendar.calendarlist.readonly") + ", " + scope("gmail.settings.basic") + ", " +
           scope("userinfo.email") + ".\n\nMissing: " + scope("gmail.send") +
           ".\n\nGmail scopes were dropped entirely. Check, in this order:",
       true},
      {"address scope withheld",
       [](auto& oauth) { oauth.withheld_scopes = {scope("userinfo.email")}; },
       {},
       {},
       "Google granted only: " + scope("gmail.modify") + ", " + scope("gmail.send") + ", " + scope("calendar.events") +
           ", " + scope("calendar.calendarlist.readonly") + ", " + scope("gmail.settings.basic") + ".\n\nMissing: " +
           scope("userinfo.email") + ".\n\nAdd the missing scopes to the OAuth consent screen and enable their APIs."},
      // The code has expired by the time it is exchanged: Google's reason is reported.
      {"expired code",
       {},
       [this](std::string location) {
         loopback.fake.clock().advance(11 * 60 * kSecond);
         return location;
       },
       {},
       "Google refused the sign-in: invalid_grant (Bad Request)"},
      {"token endpoint answers with a page",
       {},
       {},
       [this] {
         fake_google::FaultRule rule;
         rule.method = "POST";
         rule.path_pattern = "/token";
         rule.kind = fake_google::FaultRule::Kind::non_json;
         rule.status = 200;
         loopback.fake.add_fault(rule);
       },
       "token exchange got ",
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fake_google::OAuthSettings oauth;
    if (test.settings) test.settings(oauth);
    loopback.fake.set_oauth(oauth);
    loopback.fake.clear_faults();
    if (test.before) test.before();
    rewrite_redirect = test.rewrite;
    std::size_t exchanges = token_requests();
    auto result = run(sign_in->sign_in());
    ASSERT_FALSE(result.ok());
    if (test.prefix) {
      EXPECT_THAT(result.error().message(), StartsWith(test.message));
    } else {
      EXPECT_EQ(result.error().message(), test.message);
    }
    EXPECT_EQ(token_requests() - exchanges, test.exchanged ? 1u : 0u);
    EXPECT_FALSE(secret("refresh_token").has_value());
    EXPECT_FALSE(sign_in->cached_expiry().has_value());
    EXPECT_FALSE(kv("my_address").has_value());
  }
}

TEST_F(SignInTest, AnswerThatIsNotJsonIsAnApiErrorOfStatus502) {
  fake_google::FaultRule rule;
  rule.method = "POST";
  rule.path_pattern = "/token";
  rule.kind = fake_google::FaultRule::Kind::non_json;
  rule.status = 200;
  loopback.fake.add_fault(rule);
  auto result = run(sign_in->sign_in());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::kApi);
  EXPECT_EQ(result.error().status(), 502);
  EXPECT_THAT(result.error().message(), HasSubstr(" instead of an answer"));
}

TEST_F(SignInTest, TheClientSecretNeverAppearsInAnError) {
  config.credentials.client_secret = "GOCSPX-not-the-secret-google-knows";
  sign_in = std::make_unique<GoogleSignIn>(http, driver.clock, store, host, config, [](int) { return 7; });
  auto result = run(sign_in->sign_in());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Google refused the sign-in: invalid_client (Unauthorized)");
  EXPECT_THAT(result.error().message(), Not(HasSubstr(config.credentials.client_secret)));
  EXPECT_THAT(result.error().body(), Not(HasSubstr(config.credentials.client_secret)));
  EXPECT_FALSE(secret("refresh_token").has_value());
}

TEST_F(SignInTest, WithoutAClientIdSignInStopsAtOnceAndSaysHowToProvideOne) {
  config.credentials.client_id.clear();
  sign_in = std::make_unique<GoogleSignIn>(http, driver.clock, store, host, config);
  auto result = run(sign_in->sign_in());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), google::kNoClientId);
  EXPECT_THAT(result.error().message(), HasSubstr("VELTRIN_OAUTH_CLIENT_ID"));
  EXPECT_TRUE(loopback.fake.requests().empty());
}

TEST_F(SignInTest, CallersArrivingDuringARefreshShareIt) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  sign_in->mark_expired();
  std::size_t before = token_requests();
  // The first caller starts the refresh and waits for its answer; the second arrives meanwhile.
  auto both = [this]() -> Task<std::pair<Result<std::string>, Result<std::string>>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto first = std::make_shared<std::optional<Result<std::string>>>();
    auto keep = [first](std::exception_ptr, Result<std::string> token) { first->emplace(std::move(token)); };
    boost::asio::co_spawn(executor, sign_in->access_token(), std::move(keep));
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    auto second = co_await sign_in->access_token();
    while (!first->has_value()) co_await boost::asio::post(executor, boost::asio::use_awaitable);
    co_return std::make_pair(std::move(**first), std::move(second));
  };
  auto tokens = run(both());
  ASSERT_TRUE(tokens.first.ok()) << tokens.first.error().message();
  ASSERT_TRUE(tokens.second.ok()) << tokens.second.error().message();
  EXPECT_EQ(tokens.first.value(), tokens.second.value());
  EXPECT_EQ(token_requests() - before, 1u);
}

TEST_F(SignInTest, RefreshRetriesAFailedRequestTwiceWithGrowingPauses) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  // Each refresh below starts on a transport that keeps no connection from earlier requests: curl
  // sends a request once more on a new connection when a kept one turns out to be closed, so on a
  // kept connection one attempt would meet two of the dropped connections.
  auto refresh_on_new_connections = [this] {
    CurlHttpClient fresh;
    GoogleSignIn refresher(fresh, driver.clock, store, host, config, [](int) { return 7; });
    return run(refresher.access_token());
  };
  // The pauses between attempts, without the time limits of the requests themselves.
  auto back_off = [this] {
    std::vector<std::int64_t> pauses;
    for (auto pause : driver.clock.pauses) {
      if (pause < google::kRequestTimeLimit.count()) pauses.push_back(pause);
    }
    return pauses;
  };
  fake_google::FaultRule drop;
  drop.method = "POST";
  drop.path_pattern = "/token";
  drop.kind = fake_google::FaultRule::Kind::drop_before_applying;
  drop.times = 2;
  loopback.fake.add_fault(drop);
  driver.clock.pauses.clear();
  std::size_t before = token_requests();
  auto token = refresh_on_new_connections();
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token_requests() - before, 3u);
  EXPECT_EQ(back_off(), (std::vector<std::int64_t>{307, 607}));

  // A third failure in a row ends the refresh with the transport's error.
  drop.times = 3;
  loopback.fake.clear_faults();
  loopback.fake.add_fault(drop);
  driver.clock.pauses.clear();
  before = token_requests();
  auto failed = refresh_on_new_connections();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().kind(), ErrorKind::kApi);
  EXPECT_EQ(back_off(), (std::vector<std::int64_t>{307, 607}));
  EXPECT_THAT(failed.error().message(), Not(HasSubstr("sign-in expired")));
  EXPECT_EQ(token_requests() - before, 3u);
}

TEST_F(SignInTest, RefreshThatTimesOutIsNotRepeated) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  sign_in->mark_expired();
  fake_google::FaultRule slow;
  slow.method = "POST";
  slow.path_pattern = "/token";
  slow.kind = fake_google::FaultRule::Kind::delay;
  slow.delay_ms = 60'000;
  loopback.fake.add_fault(slow);
  std::size_t before = token_requests();
  auto expire = [this, before] {
    // The time limit runs out only once Google has the request, so that the request is counted.
    if (token_requests() == before) return false;
    if (driver.clock.next_due() != std::optional<std::int64_t>(google::kRequestTimeLimit.count())) return false;
    driver.clock.advance(google::kRequestTimeLimit.count());
    return true;
  };
  driver.clock.pauses.clear();
  auto token = run(sign_in->access_token(), expire);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(token.error().message(), google::kNoAnswer);
  EXPECT_EQ(token_requests() - before, 1u);
  // No back-off pause either: a second attempt would have begun with one.
  for (auto pause : driver.clock.pauses) EXPECT_GE(pause, google::kRequestTimeLimit.count());
}

TEST_F(SignInTest, ARevokedRefreshTokenIsAnExpiredSignIn) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  // Revoked elsewhere (the user removed the app's access in their Google account).
  std::string revoke = "token=" + google::percent_encode(*secret("refresh_token"));
  auto revoked =
      fake_google::testing::call(loopback.fake, "POST", "/revoke", "", revoke, "application/x-www-form-urlencoded");
  ASSERT_EQ(revoked.status, 200);
  sign_in->mark_expired();
  auto token = run(sign_in->access_token());
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "sign-in expired: Token has been expired or revoked.");
  EXPECT_EQ(token.error().kind(), ErrorKind::kApi);
  EXPECT_EQ(token.error().status(), 400);
}

TEST_F(SignInTest, TheTokenBelongsToTheAccountItWasFetchedFor) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  sign_in->mark_expired();
  // The account is left while the refresh is on its way: its answer is dropped.
  fake_google::FaultRule slow;
  slow.method = "POST";
  slow.path_pattern = "/token";
  slow.kind = fake_google::FaultRule::Kind::delay;
  slow.delay_ms = 300;
  loopback.fake.add_fault(slow);
  bool switched = false;
  auto switch_once = [&] {
    if (switched || loopback.fake.count_requests("POST", "/token") < 2) return false;
    switch_account("a2");
    switched = true;
    return true;
  };
  auto token = run(sign_in->access_token(), switch_once);
  ASSERT_TRUE(switched);
  ASSERT_FALSE(token.ok());
  EXPECT_TRUE(store::is_account_changed(token.error()));
  EXPECT_EQ(sign_in->cached_expiry(), 0);  // still the expired token of a1

  // The new account has no token of its own yet: the old one is not used for it.
  EXPECT_EQ(sign_in->current_key(), "refresh_token:a2");
  auto other = run(sign_in->access_token());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), google::kNotSignedIn);
}

TEST_F(SignInTest, SignOutRevokesAndDeletesEvenWhenRevocationFails) {
  for (bool revocation_fails : {false, true}) {
    SCOPED_TRACE(revocation_fails ? "revocation fails" : "revocation succeeds");
    loopback.fake.clear_faults();
    ASSERT_TRUE(run(sign_in->sign_in()).ok());
    std::string refresh_token = *secret("refresh_token");
    if (revocation_fails) {
      fake_google::FaultRule rule;
      rule.path_pattern = "/revoke";
      rule.status = 503;
      loopback.fake.add_fault(rule);
    }
    std::size_t revocations = loopback.fake.count_requests("POST", "/revoke");
    ASSERT_TRUE(run(sign_in->sign_out()).ok());
    EXPECT_EQ(loopback.fake.count_requests("POST", "/revoke") - revocations, 1u);
    EXPECT_FALSE(secret("refresh_token").has_value());
    EXPECT_FALSE(run(sign_in->is_signed_in()).value());
    EXPECT_FALSE(sign_in->cached_expiry().has_value());
    if (!revocation_fails) {
      // Google no longer honours the token.
      ASSERT_TRUE(keychain->set("refresh_token", refresh_token).ok());
      auto token = run(sign_in->access_token());
      ASSERT_FALSE(token.ok());
      EXPECT_THAT(token.error().message(), StartsWith("sign-in expired: "));
      ASSERT_TRUE(keychain->remove("refresh_token").ok());
    }
  }
}

TEST_F(SignInTest, AddingAnAccount) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  ASSERT_TRUE(global.putAccount(store::make_account_record("a1", "Alex.Rivera@example.com", 1)).ok());
  std::vector<store::AccountRecord> switched_to;
  auto switch_to = [&](store::AccountRecord account) -> Task<Result<void>> {
    switched_to.push_back(account);
    store.closeAccount();
    co_return store.bindAccount(account);
  };

  // The same Google account again: only the new entry goes.
  std::string first_token = *secret("refresh_token");
  auto again = run(google::add_account(*sign_in, global, store, driver.clock, switch_to));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again.value().message,
            "alex.rivera@example.com is already connected.\n\nPick a different account, or switch to this one from "
            "the account menu.");
  EXPECT_FALSE(again.value().account.has_value());
  EXPECT_FALSE(secret("refresh_token:a2").has_value());
  EXPECT_EQ(secret("refresh_token"), first_token);
  EXPECT_EQ(global.accountRows().value().size(), 1u);
  EXPECT_TRUE(switched_to.empty());

  // A refused consent is logged and shown.
  fake_google::OAuthSettings oauth;
  oauth.deny = true;
  loopback.fake.set_oauth(oauth);
  auto denied = run(google::add_account(*sign_in, global, store, driver.clock, switch_to));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(), "Google returned access_denied");
  EXPECT_THAT(log_lines,
              ::testing::Contains(HasSubstr("account  connecting an account: Google returned access_denied")));

  // Another Google account without its calendar.
  loopback.fake.add_user("sam.lee@example.com", "Sam Lee");
  oauth = {};
  oauth.next_user = "sam.lee@example.com";
  oauth.withheld_scopes = {scope("calendar.events"), scope("calendar.calendarlist.readonly")};
  loopback.fake.set_oauth(oauth);
  auto added = run(google::add_account(*sign_in, global, store, driver.clock, switch_to));
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added.value().message, "Connected sam.lee@example.com · without calendar");
  ASSERT_TRUE(added.value().account.has_value());
  EXPECT_EQ(added.value().account->id, "a2");
  EXPECT_EQ(added.value().account->address, "sam.lee@example.com");
  EXPECT_EQ(added.value().account->added, driver.clock.now_ms());
  ASSERT_EQ(switched_to.size(), 1u);
  EXPECT_TRUE(secret("refresh_token:a2").has_value());
  EXPECT_EQ(secret("refresh_token"), first_token);
  EXPECT_EQ(global.accountRows().value().size(), 2u);
  EXPECT_EQ(kv("my_address"), "sam.lee@example.com");  // a2 is bound now
  // The new account's token serves the new account.
  auto token = run(sign_in->access_token());
  ASSERT_TRUE(token.ok()) << token.error().message();
}

TEST_F(SignInTest, IdentityIsKeptInTheAccountAndFetchedWhenMissing) {
  ASSERT_TRUE(run(sign_in->sign_in()).ok());
  google::GoogleApi api(http, driver.clock, store, *sign_in, config.endpoints, [](int) { return 0; });
  google::GmailApi gmail(api);
  const std::string picture = kv("my_picture").value_or("");
  EXPECT_THAT(picture, StartsWith("data:image/svg+xml,"));

  // Saved by the sign-in: nothing is fetched.
  EXPECT_EQ(run(sign_in->account_address(gmail)).value(), "alex.rivera@example.com");
  EXPECT_EQ(run(sign_in->account_picture(api)).value(), picture);
  EXPECT_EQ(loopback.fake.count_requests("GET", "/gmail/v1/users/me/profile"), 0u);
  EXPECT_EQ(loopback.fake.count_requests("GET", "/oauth2/v2/userinfo"), 1u);

  // Missing: the address from the Gmail profile, the picture from the user info, both stored.
  ASSERT_TRUE(run(store.kvDelete("my_address")).ok());
  ASSERT_TRUE(run(store.kvDelete("my_picture")).ok());
  EXPECT_EQ(run(sign_in->account_address(gmail)).value(), "alex.rivera@example.com");
  EXPECT_EQ(loopback.fake.count_requests("GET", "/gmail/v1/users/me/profile"), 1u);
  EXPECT_EQ(kv("my_address"), "alex.rivera@example.com");
  EXPECT_EQ(run(sign_in->account_picture(api)).value(), picture);
  EXPECT_EQ(kv("my_picture"), picture);

  // A picture that cannot be fetched is the empty text, and nothing is stored.
  ASSERT_TRUE(run(store.kvDelete("my_picture")).ok());
  fake_google::FaultRule gone;
  gone.path_pattern = "/oauth2/v2/userinfo";
  gone.status = 404;
  gone.reason = "notFound";
  loopback.fake.add_fault(gone);
  EXPECT_EQ(run(sign_in->account_picture(api)).value(), "");
  EXPECT_FALSE(kv("my_picture").has_value());

  // Saving the identity without an answer fetches one through the wrapper.
  loopback.fake.clear_faults();
  ASSERT_TRUE(run(store.kvDelete("my_address")).ok());
  ASSERT_TRUE(run(sign_in->save_identity(api)).ok());
  EXPECT_EQ(kv("my_address"), "alex.rivera@example.com");
  EXPECT_EQ(kv("my_picture"), picture);
}

}  // namespace
}  // namespace veltrin::host
