#include "host/serve/access.h"

#include <gtest/gtest.h>

namespace veltrin::host {
namespace {

const std::string kSecret(64, 'a');
const AccessRules kRules{.secret = kSecret, .port = 4123};
const std::string kCookie = "veltrin_secret_4123=" + kSecret;

struct Case {
  const char* name;
  std::string target;
  std::string host;
  std::optional<std::string> cookie;
  std::optional<std::string> origin;
  bool websocket;
  Access expected;
};

TEST(AccessTest, SecretHostAndOriginDecideEveryRequest) {
  const std::string wrong(64, 'b');
  const Case cases[] = {
      {"first load with the secret", "/?secret=" + kSecret, "127.0.0.1:4123", {}, {}, false, Access::kAllowedSetCookie},
      {"secret among other parameters",
       "/x?a=1&secret=" + kSecret + "&b",
       "localhost:4123",
       {},
       {},
       false,
       Access::kAllowedSetCookie},
      {"later load with the cookie", "/app.js", "127.0.0.1:4123", kCookie, {}, false, Access::kAllowed},
      {"cookie among others", "/", "127.0.0.1:4123", "a=1; " + kCookie + "; b=2", {}, false, Access::kAllowed},
      {"no secret at all", "/", "127.0.0.1:4123", {}, {}, false, Access::kDenied},
      {"wrong secret in the query", "/?secret=" + wrong, "127.0.0.1:4123", {}, {}, false, Access::kDenied},
      {"secret cut short", "/?secret=" + kSecret.substr(1), "127.0.0.1:4123", {}, {}, false, Access::kDenied},
      {"empty secret", "/?secret=", "127.0.0.1:4123", {}, {}, false, Access::kDenied},
      {"secret as a path, not a query", "/secret=" + kSecret, "127.0.0.1:4123", {}, {}, false, Access::kDenied},
      {"wrong cookie value", "/", "127.0.0.1:4123", "veltrin_secret_4123=" + wrong, {}, false, Access::kDenied},
      {"another port's cookie", "/", "127.0.0.1:4123", "veltrin_secret_4124=" + kSecret, {}, false, Access::kDenied},
      {"foreign host with the secret", "/?secret=" + kSecret, "evil.example:4123", {}, {}, false, Access::kDenied},
      {"rebound name with the cookie", "/", "evil.example", kCookie, {}, false, Access::kDenied},
      {"loopback on another port", "/", "127.0.0.1:80", kCookie, {}, false, Access::kDenied},
      {"host without port", "/", "127.0.0.1", kCookie, {}, false, Access::kDenied},
      {"missing host", "/", "", kCookie, {}, false, Access::kDenied},
      {"socket from our own page", "/bridge", "127.0.0.1:4123", kCookie, "http://127.0.0.1:4123", true,
       Access::kAllowed},
      {"socket through localhost", "/bridge", "localhost:4123", kCookie, "http://localhost:4123", true,
       Access::kAllowed},
      {"socket with a foreign origin", "/bridge", "127.0.0.1:4123", kCookie, "http://evil.example", true,
       Access::kDenied},
      {"socket with the other loopback form", "/bridge", "127.0.0.1:4123", kCookie, "http://localhost:4123", true,
       Access::kDenied},
      {"socket with an https origin", "/bridge", "127.0.0.1:4123", kCookie, "https://127.0.0.1:4123", true,
       Access::kDenied},
      {"socket without origin", "/bridge", "127.0.0.1:4123", kCookie, {}, true, Access::kDenied},
      {"socket with origin but no secret",
       "/bridge",
       "127.0.0.1:4123",
       {},
       "http://127.0.0.1:4123",
       true,
       Access::kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> cookie, origin;
    if (c.cookie) cookie = *c.cookie;
    if (c.origin) origin = *c.origin;
    EXPECT_EQ(
        check_access(
            kRules, {.target = c.target, .host = c.host, .cookie = cookie, .origin = origin, .websocket = c.websocket}),
        c.expected);
  }
}

TEST(AccessTest, CookieCarriesTheSecretOnlyToThisOriginsPages) {
  EXPECT_EQ(secret_cookie(kRules), "veltrin_secret_4123=" + kSecret + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST(AccessTest, TargetsSplitIntoPathAndQuery) {
  EXPECT_EQ(target_path("/app.js?secret=1"), "/app.js");
  EXPECT_EQ(target_path("/"), "/");
  EXPECT_EQ(query_value("/__test/emit?name=sync-now&secret=x", "name"), "sync-now");
  EXPECT_EQ(query_value("/?names=a&name=b", "name"), "b");
  EXPECT_EQ(query_value("/?flag&name", "name"), "");
  EXPECT_EQ(query_value("/?other=1", "name"), std::nullopt);
  EXPECT_EQ(query_value("/name=1", "name"), std::nullopt);
}

}  // namespace
}  // namespace veltrin::host
