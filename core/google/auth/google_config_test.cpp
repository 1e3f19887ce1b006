#include "core/google/auth/google_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace veltrin::google {
namespace {

using ::testing::HasSubstr;

Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(GoogleConfig, OriginsAcceptedAndRefused) {
  struct Case {
    const char* origin;
    const char* accepted;  // the normalised origin, or null when refused
    const char* refusal = "";
  } cases[] = {
      {"https://oauth2.googleapis.com", "https://oauth2.googleapis.com"},
      {"https://oauth2.googleapis.com/", "https://oauth2.googleapis.com"},
      {"HTTPS://example.com:8443", "https://example.com:8443"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.45.3.9", "http://127.45.3.9"},
      {"http://localhost:1234", "http://localhost:1234"},
      {"http://LocalHost", "http://LocalHost"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://example.com", nullptr, "plain http is accepted only for loopback hosts"},
      {"http://10.0.0.1:80", nullptr, "plain http is accepted only for loopback hosts"},
      {"http://127.0.0.1.example.com", nullptr, "plain http is accepted only for loopback hosts"},
      {"http://0177.0.0.1", nullptr, "plain http is accepted only for loopback hosts"},
      {"http://127.1", nullptr, "plain http is accepted only for loopback hosts"},
      {"http://[::2]", nullptr, "plain http is accepted only for loopback hosts"},
      {"ftp://127.0.0.1", nullptr, "the scheme must be https"},
      {"example.com", nullptr, "expected scheme://host[:port]"},
      {"https://example.com/path", nullptr, "only scheme, host and port"},
      {"https://user@example.com", nullptr, "only scheme, host and port"},
      {"https://example.com:0", nullptr, "the port must be"},
      {"https://example.com:99999", nullptr, "the port must be"},
      {"https://example.com:", nullptr, "the port must be"},
      {"https://", nullptr, "expected scheme://host[:port]"},
      {"https://:443", nullptr, "no host"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.origin);
    auto checked = check_origin("VELTRIN_GOOGLE_TOKEN_ORIGIN", test.origin);
    if (test.accepted) {
      ASSERT_TRUE(checked.ok()) << checked.error().message();
      EXPECT_EQ(checked.value(), test.accepted);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_THAT(checked.error().message(), HasSubstr(test.refusal));
      EXPECT_THAT(checked.error().message(), HasSubstr("VELTRIN_GOOGLE_TOKEN_ORIGIN"));
    }
  }
}

ConfigDefaults google_defaults() {
  ConfigDefaults defaults;
  defaults.endpoints.authorization = "https://accounts.google.com";
  defaults.endpoints.token = "https://oauth2.googleapis.com";
  defaults.endpoints.revocation = "https://oauth2.googleapis.com";
  defaults.endpoints.user_info = "https://www.googleapis.com";
  defaults.endpoints.gmail = "https://gmail.googleapis.com";
  defaults.endpoints.calendar = "https://www.googleapis.com";
  defaults.credentials = {"built-id", "built-secret"};
  defaults.redirect_port = "8017";
  return defaults;
}

TEST(GoogleConfig, EnvironmentOverridesTheBuildDefaults) {
  auto plain = load_google_config(environment_of({}), google_defaults());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().endpoints.token, "https://oauth2.googleapis.com");
  EXPECT_EQ(plain.value().endpoints.gmail, "https://gmail.googleapis.com");
  EXPECT_EQ(plain.value().credentials.client_id, "built-id");
  EXPECT_EQ(plain.value().credentials.client_secret, "built-secret");
  EXPECT_EQ(plain.value().redirect_port, 8017);
  EXPECT_EQ(plain.value().endpoints.gmail_units_per_minute, kQuotaUnitsPerMinute);

  auto overridden = load_google_config(environment_of({{"VELTRIN_GOOGLE_ORIGIN", "http://127.0.0.1:4000"},
                                                       {"VELTRIN_GOOGLE_GMAIL_ORIGIN", "http://localhost:5000"},
                                                       {"VELTRIN_GOOGLE_CALENDAR_ORIGIN", ""},
                                                       {"VELTRIN_OAUTH_CLIENT_ID", "env-id"},
                                                       {"VELTRIN_OAUTH_CLIENT_SECRET", "env-secret"},
                                                       {"VELTRIN_OAUTH_REDIRECT_PORT", "18017"},
                                                       {"VELTRIN_GMAIL_UNITS_PER_MINUTE", "600000"}}),
                                       google_defaults());
  ASSERT_TRUE(overridden.ok()) << overridden.error().message();
  const auto& endpoints = overridden.value().endpoints;
  EXPECT_EQ(endpoints.authorization, "http://127.0.0.1:4000");
  EXPECT_EQ(endpoints.token, "http://127.0.0.1:4000");
  EXPECT_EQ(endpoints.revocation, "http://127.0.0.1:4000");
  EXPECT_EQ(endpoints.user_info, "http://127.0.0.1:4000");
  EXPECT_EQ(endpoints.gmail, "http://localhost:5000");     // its own variable wins
  EXPECT_EQ(endpoints.calendar, "http://127.0.0.1:4000");  // empty counts as unset
  EXPECT_EQ(overridden.value().credentials.client_id, "env-id");
  EXPECT_EQ(overridden.value().credentials.client_secret, "env-secret");
  EXPECT_EQ(overridden.value().redirect_port, 18017);
  EXPECT_EQ(endpoints.gmail_units_per_minute, 600'000);
}

TEST(GoogleConfig, RefusalsNameTheSetting) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* message;
  } cases[] = {
      {{{"VELTRIN_GOOGLE_ORIGIN", "http://fake.example"}},
       "VELTRIN_GOOGLE_ORIGIN: plain http is accepted only for loopback hosts (127.0.0.0/8, [::1], localhost), not "
       "for fake.example — use https"},
      {{{"VELTRIN_GOOGLE_REVOCATION_ORIGIN", "http://192.168.1.2"}},
       "VELTRIN_GOOGLE_REVOCATION_ORIGIN: plain http is accepted only for loopback hosts"},
      {{{"VELTRIN_OAUTH_REDIRECT_PORT", "70000"}}, "VELTRIN_OAUTH_REDIRECT_PORT must be a port number"},
      {{{"VELTRIN_OAUTH_REDIRECT_PORT", "80x"}}, "VELTRIN_OAUTH_REDIRECT_PORT must be a port number"},
      // Google's own budget is not ours to raise: only a stand-in on this machine may grant more.
      {{{"VELTRIN_GMAIL_UNITS_PER_MINUTE", "600000"}},
       "VELTRIN_GMAIL_UNITS_PER_MINUTE applies only to a Gmail origin on a loopback host, not "
       "https://gmail.googleapis.com"},
      {{{"VELTRIN_GOOGLE_ORIGIN", "http://127.0.0.1:4000"},
        {"VELTRIN_GOOGLE_GMAIL_ORIGIN", "https://gmail.example"},
        {"VELTRIN_GMAIL_UNITS_PER_MINUTE", "600000"}},
       "applies only to a Gmail origin on a loopback host"},
      {{{"VELTRIN_GOOGLE_ORIGIN", "http://[::1]:4000"}, {"VELTRIN_GMAIL_UNITS_PER_MINUTE", "0"}},
       "VELTRIN_GMAIL_UNITS_PER_MINUTE must be a whole number from 1 to 100000000, not 0"},
      {{{"VELTRIN_GOOGLE_ORIGIN", "http://[::1]:4000"}, {"VELTRIN_GMAIL_UNITS_PER_MINUTE", "6000x"}},
       "VELTRIN_GMAIL_UNITS_PER_MINUTE must be a whole number"},
  };
  for (const auto& test : cases) {
    auto loaded = load_google_config(environment_of(test.variables), google_defaults());
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error().message(), HasSubstr(test.message));
  }
  // A build default is checked as strictly as the environment.
  auto defaults = google_defaults();
  defaults.endpoints.user_info = "http://userinfo.example";
  auto loaded = load_google_config(environment_of({}), defaults);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().message(), HasSubstr("VELTRIN_GOOGLE_USERINFO_ORIGIN"));
}

TEST(GoogleConfig, TheBuildsOwnDefaultsLoad) {
  // This build was configured without an OAuth client unless one was given; the Google hosts are
  // the defaults and all use https.
  auto loaded = load_google_config(environment_of({}));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded.value().endpoints.authorization.rfind("https://", 0), 0u);
  EXPECT_EQ(loaded.value().endpoints.token.rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace veltrin::google
