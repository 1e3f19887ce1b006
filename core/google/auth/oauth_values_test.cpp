#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/google/auth/grant.h"
#include "core/google/auth/oauth_text.h"
#include "core/google/auth/pkce.h"
#include "core/google/text/base64url.h"

namespace veltrin::google {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string scope(const char* name) {
  return std::string(kScopePrefix) + name;
}

TEST(Pkce, Base64urlWithoutPadding) {
  EXPECT_EQ(text::base64url_encode_unpadded(""), "");
  EXPECT_EQ(text::base64url_encode_unpadded("foob"), "Zm9vYg");
  EXPECT_EQ(text::base64url_encode_unpadded("fooba"), "Zm9vYmE");
  EXPECT_EQ(text::base64url_encode_unpadded(std::string("\xfb\xff\xfe", 3)), "-__-");
}

TEST(Pkce, ChallengeIsSha256OfTheVerifierText) {
  // Computed independently with `openssl dgst -sha256 -binary | basenc --base64url`.
  EXPECT_EQ(code_challenge_for("abc-verifier_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR"),
            "oylmDOeuJsSp7qghAmH04QMDKA-UBJ62kPSDzVDghV0");
}

TEST(Pkce, FreshValuesOfTheRightShape) {
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    auto values = make_pkce_values();
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(values.value().verifier.size(), 64u);
    EXPECT_EQ(values.value().state.size(), 22u);  // 16 bytes
    EXPECT_EQ(values.value().challenge, code_challenge_for(values.value().verifier));
    EXPECT_EQ(
        values.value().verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_TRUE(seen.insert(values.value().verifier).second);
    EXPECT_TRUE(seen.insert(values.value().state).second);
  }
}

TEST(Grant, Verdicts) {
  const auto& all = requested_scopes();
  ASSERT_THAT(all, ElementsAre(scope("gmail.modify"), scope("gmail.send"), scope("calendar.events"),
                               scope("calendar.calendarlist.readonly"), scope("gmail.settings.basic"),
                               scope("userinfo.email")));
  auto without = [&](std::vector<std::string> dropped) {
    std::vector<std::string> granted;
    for (const auto& name : all) {
      if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) granted.push_back(name);
    }
    granted.push_back("openid");  // extra scopes Google adds do not matter
    return granted;
  };
  struct Case {
    const char* name;
    std::vector<std::string> granted;
    GrantKind kind;
    std::vector<std::string> missing;
  } cases[] = {
      {"everything", without({}), GrantKind::kFull, {}},
      {"both calendar scopes missing",
       without({scope("calendar.events"), scope("calendar.calendarlist.readonly")}),
       GrantKind::kNoCalendar,
       {scope("calendar.events"), scope("calendar.calendarlist.readonly")}},
      {"one calendar scope missing",
       without({scope("calendar.calendarlist.readonly")}),
       GrantKind::kNoCalendar,
       {scope("calendar.calendarlist.readonly")}},
      {"send missing", without({scope("gmail.send")}), GrantKind::kUnusable, {scope("gmail.send")}},
      {"calendar and address missing",
       without({scope("calendar.events"), scope("userinfo.email")}),
       GrantKind::kUnusable,
       {scope("calendar.events"), scope("userinfo.email")}},
      {"nothing", {}, GrantKind::kUnusable, all},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto verdict = judge_grant(test.granted);
    EXPECT_EQ(verdict.kind, test.kind);
    EXPECT_EQ(verdict.missing, test.missing);
  }
  EXPECT_EQ(grant_name(GrantKind::kFull), "full");
  EXPECT_EQ(grant_name(GrantKind::kNoCalendar), "no-calendar");
  EXPECT_EQ(grant_name(GrantKind::kUnusable), "unusable");
}

TEST(Grant, UnusableMessageParagraphs) {
  EXPECT_EQ(unusable_grant_message({scope("calendar.events"), scope("userinfo.email")},
                                   {scope("gmail.modify"), scope("gmail.send")}),
            "Google granted only: " + scope("calendar.events") + ", " + scope("userinfo.email") +
                ".\n\nMissing: " + scope("gmail.modify") + ", " + scope("gmail.send") +
                ".\n\nGmail scopes were dropped entirely. Check, in this order: (1) the Gmail API is enabled on the "
                "OAuth client's Cloud project, (2) Workspace admin › Security › API controls › App access control "
                "does not limit this client to Calendar, (3) the consent screen lists the Gmail scopes.");
  EXPECT_EQ(unusable_grant_message({}, {scope("userinfo.email")}),
            "Google granted only: (nothing).\n\nMissing: " + scope("userinfo.email") +
                ".\n\nAdd the missing scopes to the OAuth consent screen and enable their APIs.");
}

TEST(Grant, ScopesSplitAtAnyWhiteSpace) {
  EXPECT_THAT(split_scopes("  a b\tc\n d  "), ElementsAre("a", "b", "c", "d"));
  EXPECT_TRUE(split_scopes("").empty());
}

TEST(OauthText, AuthorizationUrlParametersInOrder) {
  auto endpoints = GoogleEndpoints::all_at("https://accounts.example");
  std::string url = authorization_url(endpoints, "123-abc.apps.googleusercontent.com", "http://127.0.0.1:8017",
                                      "CHALLENGE", "STATE+/=");
  const std::string prefix = "https://accounts.example/o/oauth2/v2/auth?";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  std::string query = url.substr(prefix.size());
  std::vector<std::string> names;
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    names.push_back(query.substr(start, query.find('=', start) - start));
    start = end + 1;
  }
  EXPECT_THAT(names, ElementsAre("client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                 "code_challenge", "code_challenge_method", "state"));
  auto parameters = parse_query(query);
  EXPECT_EQ(parameters["client_id"], "123-abc.apps.googleusercontent.com");
  EXPECT_EQ(parameters["redirect_uri"], "http://127.0.0.1:8017");
  EXPECT_EQ(parameters["response_type"], "code");
  EXPECT_EQ(parameters["scope"], scope("gmail.modify") + " " + scope("gmail.send") + " " + scope("calendar.events") +
                                     " " + scope("calendar.calendarlist.readonly") + " " +
                                     scope("gmail.settings.basic") + " " + scope("userinfo.email"));
  EXPECT_EQ(parameters["access_type"], "offline");
  EXPECT_EQ(parameters["prompt"], "consent");
  EXPECT_EQ(parameters["code_challenge"], "CHALLENGE");
  EXPECT_EQ(parameters["code_challenge_method"], "S256");
  EXPECT_EQ(parameters["state"], "STATE+/=");
  EXPECT_THAT(query, Not(HasSubstr(" ")));
}

TEST(OauthText, QueryAndFormRoundTrip) {
  EXPECT_EQ(form_encode({{"a b", "x&y=z"}, {"t", "é~"}}), "a%20b=x%26y%3Dz&t=%C3%A9~");
  auto parsed = parse_query("state=a%2Bb&code=4/0A+x&state=second&flag&=empty&bad=%zz");
  EXPECT_EQ(parsed["state"], "a+b");  // the first of two wins
  EXPECT_EQ(parsed["code"], "4/0A x");
  EXPECT_EQ(parsed.count("flag"), 1u);
  EXPECT_EQ(parsed["flag"], "");
  EXPECT_EQ(parsed["bad"], "%zz");
  EXPECT_EQ(loopback_redirect_uri(8017), "http://127.0.0.1:8017");
}

}  // namespace
}  // namespace veltrin::google
