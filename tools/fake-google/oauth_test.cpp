// OAuth for installed applications against the fake: the authorize redirect with its checks, the
// code exchange with PKCE, refresh, revocation, user info, and partial grants.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::fake_google {
namespace {

using testing::call;

// authorize and exchange must send this same URI, since the token endpoint requires an exact
// match.
const std::string redirect = "http://127.0.0.1:8017";
const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXkdBjftJeZ4CVP-mB92K27u";

// Computes S256 separately from the fake, so a mistake in the fake's transform would make the
// exchange fail.
std::string challenge_of(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64url_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Six prefixed scopes joined by single spaces. With nothing withheld, the token response's scope
// must equal this exact string.
std::string all_scopes() {
  std::string text;
  for (const char* name : {"gmail.modify", "gmail.send", "calendar.events", "calendar.calendarlist.readonly",
                           "gmail.settings.basic", "userinfo.email"}) {
    text += (text.empty() ? "" : " ") + std::string(scope_prefix) + name;
  }
  return text;
}

// The redirect's query parameters as a request, so param() reads them.
HttpRequest redirect_query(const testing::Answer& answer) {
  HttpRequest parsed;
  for (const auto& [name, value] : answer.response.headers) {
    // Only the part from '?' onward is parsed. Without a Location header or a query, the result is
    // empty and every param() is unset.
    if (name == "Location" && value.find('?') != std::string::npos) split_target(value.substr(value.find('?')), parsed);
  }
  return parsed;
}

class OAuthTest : public ::testing::Test {
 protected:
  testing::Answer authorize(const std::string& overrides = {}) {
    // A default OAuthSettings supplies the client id and secret. These match the fake only while
    // it uses the same client id and secret.
    OAuthSettings settings;
    std::string target = "/o/oauth2/v2/auth?client_id=" + percent_encode(settings.client_id) +
                         "&redirect_uri=" + percent_encode(redirect) +
                         "&response_type=code&scope=" + percent_encode(all_scopes()) +
                         "&access_type=offline&prompt=consent&code_challenge=" + challenge_of(verifier) +
                         "&code_challenge_method=S256&state=st4te" + overrides;
    return call(fake, "GET", target, "");
  }
  testing::Answer exchange(const std::string& code, const std::string& code_verifier = verifier) {
    OAuthSettings settings;
    return call(fake, "POST", "/token", "",
                "code=" + percent_encode(code) + "&client_id=" + percent_encode(settings.client_id) + "&redirect_uri=" +
                    percent_encode(redirect) + "&grant_type=authorization_code&code_verifier=" + code_verifier +
                    "&client_secret=" + percent_encode(settings.client_secret),
                "application/x-www-form-urlencoded");
  }
  testing::Answer refresh(const std::string& refresh_token) {
    OAuthSettings settings;
    return call(fake, "POST", "/token", "",
                "refresh_token=" + percent_encode(refresh_token) + "&client_id=" + percent_encode(settings.client_id) +
                    "&grant_type=refresh_token&client_secret=" + percent_encode(settings.client_secret),
                "application/x-www-form-urlencoded");
  }

  FakeGoogle fake;
};

TEST_F(OAuthTest, FullSignInExchangesRefreshesAndReadsUserInfo) {
  auto approved = authorize();
  ASSERT_EQ(approved.status, 302);
  HttpRequest back = redirect_query(approved);
  EXPECT_EQ(back.param("state"), "st4te");
  ASSERT_TRUE(back.param("code"));

  auto tokens = exchange(*back.param("code"));
  ASSERT_EQ(tokens.status, 200) << tokens.response.body;
  EXPECT_EQ(tokens.json["token_type"], "Bearer");
  // 3600 is the expires_in that OAuthSettings holds unless a test changes it.
  EXPECT_EQ(tokens.json["expires_in"], 3600);
  EXPECT_EQ(tokens.json["scope"], all_scopes());
  ASSERT_TRUE(tokens.json["refresh_token"].is_string());

  auto info = call(fake, "GET", "/oauth2/v2/userinfo", tokens.json["access_token"]);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.json["email"], "alex.rivera@example.com");
  EXPECT_TRUE(info.json["picture"].is_string());

  // The first exchange marked the code used, so reusing it fails.
  auto again = exchange(*back.param("code"));
  EXPECT_EQ(again.status, 400) << "a code works once";
  EXPECT_EQ(again.json["error"], "invalid_grant");

  auto refreshed = refresh(tokens.json["refresh_token"]);
  ASSERT_EQ(refreshed.status, 200);
  // A refresh response never repeats the refresh token.
  EXPECT_FALSE(refreshed.json.contains("refresh_token"));
  EXPECT_EQ(call(fake, "GET", "/gmail/v1/users/me/profile", refreshed.json["access_token"]).status, 200);

  // Revoking the refresh token ends it and every access token it gave.
  auto revoked = call(fake, "POST", "/revoke", "", "token=" + percent_encode(tokens.json["refresh_token"]),
                      "application/x-www-form-urlencoded");
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(refresh(tokens.json["refresh_token"]).json["error"], "invalid_grant");
  // The access token came from refresh, but it carries the same refresh token, so the revocation
  // erased it too.
  EXPECT_EQ(call(fake, "GET", "/gmail/v1/users/me/profile", refreshed.json["access_token"]).status, 401);
}

TEST_F(OAuthTest, AuthorizeRefusesBadRequests) {
  struct Case {
    std::string overrides;
    int status;
    std::string error;  // in the redirect; empty when Google shows an error page instead
  };
  // The first two cases fail before the redirect is trusted, so they get an HTML page with no
  // redirect. The rest redirect with an error and the original state.
  const Case cases[] = {
      {"&redirect_uri=https%3A%2F%2Fevil.example%2Fcb", 400, ""},
      {"&client_id=someone-else", 401, ""},
      {"&response_type=token", 302, "unsupported_response_type"},
      {"&code_challenge_method=plain", 302, "invalid_request"},
      {"&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fnot.a.scope", 302, "invalid_scope"},
  };
  for (const auto& c : cases) {
    // A repeated parameter: the first value wins, so put the override first.
    OAuthSettings settings;
    // substr(1) drops the override's leading '&'. The dummy challenge "abc" is never exchanged, so
    // its value does not matter.
    std::string target =
        "/o/oauth2/v2/auth?" + c.overrides.substr(1) + "&client_id=" + percent_encode(settings.client_id) +
        "&redirect_uri=" + percent_encode(redirect) + "&response_type=code&scope=" + percent_encode(all_scopes()) +
        "&code_challenge=abc&code_challenge_method=S256&state=s";
    auto answer = call(fake, "GET", target, "");
    EXPECT_EQ(answer.status, c.status) << c.overrides;
    if (!c.error.empty()) {
      EXPECT_EQ(redirect_query(answer).param("error"), c.error) << c.overrides;
      EXPECT_EQ(redirect_query(answer).param("state"), "s");
    }
  }
}

TEST_F(OAuthTest, DenialPartialGrantsAndMissingRefreshToken) {
  OAuthSettings denying;
  denying.deny = true;
  fake.set_oauth(denying);
  // Parameters are checked first, so this valid request reaches the deny step.
  EXPECT_EQ(redirect_query(authorize()).param("error"), "access_denied");

  OAuthSettings partial;
  partial.withheld_scopes = {std::string(scope_prefix) + "calendar.events",
                             std::string(scope_prefix) + "calendar.calendarlist.readonly"};
  partial.issue_refresh_token = false;
  // The new settings replace the denying ones, so deny is false again while the client id and
  // secret stay at their defaults.
  fake.set_oauth(partial);
  auto tokens = exchange(*redirect_query(authorize()).param("code"));
  ASSERT_EQ(tokens.status, 200);
  EXPECT_FALSE(tokens.json.contains("refresh_token"));
  std::string scope = tokens.json["scope"];
  EXPECT_EQ(scope.find("calendar"), std::string::npos);
  std::string access = tokens.json["access_token"];
  auto calendars = call(fake, "GET", "/calendar/v3/users/me/calendarList", access);
  // The calendar scopes were withheld, so the calendar list is refused while gmail.modify still
  // allows labels.
  EXPECT_EQ(calendars.status, 403);
  EXPECT_EQ(calendars.json["error"]["errors"][0]["reason"], "insufficientPermissions");
  EXPECT_EQ(call(fake, "GET", "/gmail/v1/users/me/labels", access).status, 200);
}

TEST_F(OAuthTest, TokenExchangeChecksVerifierClientAndGrantType) {
  auto code = *redirect_query(authorize()).param("code");
  auto wrong = exchange(code, "not-the-verifier-not-the-verifier-not-the-verifier-0123456789ab");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json["error"], "invalid_grant");

  auto bad_client = call(fake, "POST", "/token", "", "grant_type=refresh_token&client_id=x&client_secret=y",
                         "application/x-www-form-urlencoded");
  // The client is checked before the grant, so the bad client gets 401 even though its grant is
  // well formed.
  EXPECT_EQ(bad_client.status, 401);
  EXPECT_EQ(bad_client.json["error"], "invalid_client");

  OAuthSettings settings;
  auto odd = call(fake, "POST", "/token", "",
                  "grant_type=password&client_id=" + percent_encode(settings.client_id) +
                      "&client_secret=" + percent_encode(settings.client_secret),
                  "application/x-www-form-urlencoded");
  EXPECT_EQ(odd.json["error"], "unsupported_grant_type");

  // Eleven minutes is past the ten-minute limit. The earlier wrong-verifier attempt did not
  // consume the code, so this invalid_grant comes from expiry.
  fake.clock().advance(11 * 60 * 1000);
  EXPECT_EQ(exchange(code).json["error"], "invalid_grant") << "codes expire after ten minutes";
}

}  // namespace
}  // namespace veltrin::fake_google
