// The behaviour every keychain backend owes the three secret commands, checked through the command
// table exactly as the bridge calls them. Shared by the in-memory backend's test and the test that
// runs against a real Secret Service.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/secrets/keychain.h"

namespace veltrin::host {

class SecretCommands {
 public:
  explicit SecretCommands(std::shared_ptr<Keychain> keychain) { register_secret_commands(table_, std::move(keychain)); }

  Result<Json> call(std::string_view name, const Json& arguments) const {
    auto entry = table_.find(name);
    EXPECT_TRUE(entry.has_value()) << name;
    if (!entry) return Error("not registered");
    EXPECT_FALSE(check_arguments(*entry->spec, arguments).has_value());
    return std::get<BlockingHandler>(*entry->handler)(arguments);
  }
  Json get(std::string_view key) const { return ok(call("secret_get", {{"key", key}})); }
  Json set(std::string_view key, std::string_view value) const {
    return ok(call("secret_set", {{"key", key}, {"value", value}}));
  }
  Json remove(std::string_view key) const { return ok(call("secret_delete", {{"key", key}})); }

 private:
  static Json ok(Result<Json> result) {
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? std::move(result).value() : Json("failed");
  }
  CommandTable table_;
};

// Runs the contract against `keychain`, which must hold no items of the keys used here.
inline void check_keychain_contract(std::shared_ptr<Keychain> keychain) {
  SecretCommands commands(std::move(keychain));
  EXPECT_EQ(commands.get("refresh_token"), Json(nullptr)) << "a key never written reads as null";

  EXPECT_EQ(commands.set("refresh_token", "first"), Json(nullptr));
  EXPECT_EQ(commands.set("refresh_token", "second"), Json(nullptr));
  EXPECT_EQ(commands.get("refresh_token"), Json("second")) << "a second write replaces the first";

  EXPECT_EQ(commands.set("refresh_token:a2", "Grüße, 東京 🔑"), Json(nullptr));
  EXPECT_EQ(commands.get("refresh_token:a2"), Json("Grüße, 東京 🔑")) << "non-ASCII text reads back unchanged";
  EXPECT_EQ(commands.get("refresh_token"), Json("second")) << "the second account's key is a separate item";

  EXPECT_EQ(commands.remove("refresh_token"), Json(nullptr));
  EXPECT_EQ(commands.get("refresh_token"), Json(nullptr));
  EXPECT_EQ(commands.remove("refresh_token"), Json(nullptr)) << "deleting a missing key succeeds";
  EXPECT_EQ(commands.get("refresh_token:a2"), Json("Grüße, 東京 🔑")) << "deleting one key kept the other";
  EXPECT_EQ(commands.remove("refresh_token:a2"), Json(nullptr));
  EXPECT_EQ(commands.get("refresh_token:a2"), Json(nullptr));
}

}  // namespace veltrin::host
