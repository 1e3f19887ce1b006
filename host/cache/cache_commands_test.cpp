/*
 * Drives the four cache handlers directly from a CommandTable filled by register_cache_commands.
 * Each argument set is first checked against the command's catalog spec, and the blocking handler
 * is then called on the test thread. The tests pin the wire format: any base64 form in, unpadded
 * base64url out, null for a missing entry, and the reply shapes of stats and clear.
 */
#include <gtest/gtest.h>

#include "core/base/testing/temporary_folder.h"
#include "host/cache/disk_cache.h"

namespace veltrin::host {
namespace {

struct CacheCommandsTest : testing::Test {
  CacheCommandsTest() { register_cache_commands(table, data.path()); }

  Result<Json> call(std::string_view name, const Json& arguments) {
    auto entry = table.find(name);
    EXPECT_TRUE(entry.has_value()) << name;
    if (!entry) return Error("not registered");
    EXPECT_FALSE(check_arguments(*entry->spec, arguments).has_value());
    // std::get assumes a blocking handler, which holds for all four cache commands because the
    // catalog runs them on the blocking pool.
    return std::get<BlockingHandler>(*entry->handler)(arguments);
  }
  Json ok(std::string_view name, const Json& arguments) {
    auto result = call(name, arguments);
    EXPECT_TRUE(result.ok()) << result.error().message();
    // A failed call yields a text that matches no expected value, so the caller's assertion fails
    // as well.
    return result.ok() ? result.value() : Json("failed");
  }

  TemporaryFolder data;
  CommandTable table;
};

TEST_F(CacheCommandsTest, AnyBase64FormGoesInAndUnpaddedBase64UrlComesOut) {
  // The bytes FB EF BE FF 10 use both characters that differ between the two alphabets.
  for (const char* form : {"++++/xA=", "++++/xA", "----_xA=", "----_xA"}) {
    EXPECT_EQ(ok("cache_write", {{"key", "img"}, {"dataB64", form}, {"capBytes", 1000}}), Json(nullptr));
    EXPECT_EQ(ok("cache_read", {{"key", "img"}}), Json("----_xA")) << form;
  }
  EXPECT_EQ(ok("cache_read", {{"key", "never written"}}), Json(nullptr));
  // An empty payload with capBytes 0 is stored, since 0 bytes do not exceed a cap of 0, and reads
  // back as an empty text rather than null.
  EXPECT_EQ(ok("cache_write", {{"key", "empty"}, {"dataB64", ""}, {"capBytes", 0}}), Json(nullptr));
  EXPECT_EQ(ok("cache_read", {{"key", "empty"}}), Json(""));
}

TEST_F(CacheCommandsTest, BadBase64IsRefusedAndNothingIsStored) {
  for (const char* text : {"a", "ab$d", "ab=cd"}) {
    auto result = call("cache_write", {{"key", "bad"}, {"dataB64", text}, {"capBytes", 1000}});
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_TRUE(result.error().message().starts_with("bad base64: ")) << result.error().message();
  }
  EXPECT_EQ(ok("cache_read", {{"key", "bad"}}), Json(nullptr));
}

TEST_F(CacheCommandsTest, StatsAndClearAnswerTheirShapes) {
  EXPECT_EQ(ok("cache_clear", Json::object()), Json(0));
  EXPECT_EQ(ok("cache_stats", Json::object()), (Json{{"bytes", 0}, {"files", 0}}));
  ok("cache_write", {{"key", "a1__m1__c1"}, {"dataB64", "AAECAwQ"}, {"capBytes", 268435456}});
  ok("cache_write", {{"key", "a1/m2"}, {"dataB64", "AAE"}, {"capBytes", 268435456}});
  // Seven base64 characters decode to 5 bytes and three decode to 2, giving 7 bytes in 2 files;
  // "a1/m2" is stored as m2.
  EXPECT_EQ(ok("cache_stats", Json::object()), (Json{{"bytes", 7}, {"files", 2}}));
  EXPECT_EQ(ok("cache_read", {{"key", "m2"}}), Json("AAE")) << "a key stores under its last component";
  EXPECT_EQ(ok("cache_clear", Json::object()), Json(7));
  EXPECT_EQ(ok("cache_stats", Json::object()), (Json{{"bytes", 0}, {"files", 0}}));
}

}  // namespace
}  // namespace veltrin::host
