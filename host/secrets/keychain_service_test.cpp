// Runs against real session buses; keyring_test.sh sets each one up and starts this program inside
// it with a filter naming the test suite that fits: a bus without any Secret Service, a keyring
// without a login keyring, and an unlocked login keyring. Within SecretServiceKeychain the tests
// run in order: the last one locks the keyring.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "host/platform/linux/secret_service_keychain.h"
#include "host/secrets/keychain.h"
#include "host/secrets/keychain_contract.h"

namespace veltrin::host {
namespace {

// What another Secret Service client sees under service `veltrin` and account `key`.
std::optional<std::string> lookup_as_another_client(const char* key) {
  static const SecretSchema any_schema = [] {
    SecretSchema made{};
    made.name = "org.example.Any";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&any_schema, nullptr, &error, "service", "veltrin", "account", key, nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (found == nullptr) return std::nullopt;
  std::string value(found);
  secret_password_free(found);
  return value;
}

TEST(NoSecretService, TheCommandsFailAtOnceWithAClearMessage) {
  auto keychain = make_keychain(nullptr);
  const std::string expected =
      "no keychain is available on this desktop: no Secret Service is running on the session bus";
  auto stored = keychain->set("refresh_token", "the-secret-value");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), expected);
  auto read = keychain->get("refresh_token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), expected);
  auto removed = keychain->remove("refresh_token");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), expected);
}

// Creating the first keyring needs a password from the user, so storing fails instead.
TEST(KeyringWithoutLogin, StoringFailsInsteadOfAskingForANewKeyring) {
  auto keychain = make_keychain(nullptr);
  auto stored = keychain->set("refresh_token", "the-secret-value");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), "the keychain has no default keyring to store the secret in");
  auto read = keychain->get("refresh_token");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), std::nullopt);
  EXPECT_TRUE(keychain->remove("refresh_token").ok());
}

TEST(SecretServiceKeychain, KeepsTheContractOfTheSecretCommands) {
  ASSERT_TRUE(check_secret_service(std::chrono::milliseconds(2000)).ok());
  check_keychain_contract(make_keychain(nullptr));
}

TEST(SecretServiceKeychain, StoresOneItemPerKeyUnderTheServiceVeltrin) {
  auto keychain = make_keychain(nullptr);
  ASSERT_TRUE(keychain->set("refresh_token", "token-one").ok());
  ASSERT_TRUE(keychain->set("refresh_token:a2", "token-two").ok());
  EXPECT_EQ(lookup_as_another_client("refresh_token"), "token-one");
  EXPECT_EQ(lookup_as_another_client("refresh_token:a2"), "token-two");
  ASSERT_TRUE(keychain->remove("refresh_token").ok());
  ASSERT_TRUE(keychain->remove("refresh_token:a2").ok());
  EXPECT_EQ(lookup_as_another_client("refresh_token"), std::nullopt);
}

TEST(SecretServiceKeychain, ALockedKeyringFailsInsteadOfPrompting) {
  auto keychain = make_keychain(nullptr);
  ASSERT_TRUE(keychain->set("refresh_token", "kept-secret").ok());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  auto read = keychain->get("refresh_token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the keychain is locked");
  auto stored = keychain->set("refresh_token", "new-secret");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), "the keychain is locked");
  auto removed = keychain->remove("refresh_token");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), "the keychain is locked");
}

}  // namespace
}  // namespace veltrin::host
