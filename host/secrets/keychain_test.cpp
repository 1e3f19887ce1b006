/*
 * Runs the shared contract against the in-memory backend. It then points the session bus at a path
 * that does not exist and checks that the desktop backend fails all three calls quickly, each with
 * a message that gives a reason and never contains the stored value.
 */
#include "host/secrets/keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "host/platform/linux/secret_service_keychain.h"
#include "host/secrets/keychain_contract.h"

namespace veltrin::host {
namespace {

TEST(MemoryKeychain, KeepsTheContractOfTheSecretCommands) {
  auto keychain = make_keychain("memory");
  // The cast confirms that the "memory" setting chose the in-memory backend.
  ASSERT_NE(dynamic_cast<MemoryKeychain*>(keychain.get()), nullptr);
  check_keychain_contract(std::move(keychain));
}

TEST(SecretServiceKeychain, FailsAtOnceWithAClearMessageWhenThereIsNoSessionBus) {
  // The variable names a bus that is not there; the process remembers no earlier bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltrin-test-bus", 1);
  auto keychain = make_keychain(nullptr);
  // The null setting must choose the desktop backend, or the failures below would not test it.
  ASSERT_EQ(dynamic_cast<MemoryKeychain*>(keychain.get()), nullptr);

  auto started = std::chrono::steady_clock::now();
  auto stored = keychain->set("refresh_token", "the-secret-value");
  auto read = keychain->get("refresh_token");
  auto removed = keychain->remove("refresh_token");
  // All three calls are timed together; more than ten seconds counts as hanging.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the commands hung";
  ASSERT_FALSE(stored.ok());
  ASSERT_FALSE(read.ok());
  ASSERT_FALSE(removed.ok());

  for (const Error* error : {&stored.error(), &read.error(), &removed.error()}) {
    EXPECT_TRUE(error->message().starts_with(kNoKeychainPrefix)) << error->message();
    EXPECT_GT(error->message().size(), kNoKeychainPrefix.size()) << "the reason is missing";
    EXPECT_EQ(error->message().find("the-secret-value"), std::string::npos);
  }
}

}  // namespace
}  // namespace veltrin::host
