/*
 * Runs resolve_host on a two-thread CoreLoop: a real lookup of localhost, the hostname length
 * bounds with a stub resolver, and the three errors of an empty answer, a failing resolver and a
 * resolver slower than the limit.
 */
#include "host/files/resolve_host.h"

#include <gtest/gtest.h>

#include <future>

#include "host/process/testing.h"

namespace veltrin::host {
namespace {

using namespace std::chrono_literals;

class ResolveHost : public ::testing::Test {
 protected:
  Result<std::vector<std::string>> resolve(std::string host, Resolver resolver = system_resolve,
                                           std::chrono::milliseconds limit = 5s) {
    // The blocking resolver runs on loop_'s own pool, so the test needs no other executor.
    return testing::run_on_loop(loop_, resolve_host(loop_.pool(), std::move(host), std::move(resolver), limit));
  }
  CoreLoop loop_{2};
};

TEST_F(ResolveHost, LocalhostAnswersLoopbackAddresses) {
  auto addresses = resolve("localhost");
  ASSERT_TRUE(addresses.ok()) << addresses.error().message();
  ASSERT_FALSE(addresses.value().empty());
  for (const auto& address : addresses.value()) {
    // Every answered address must be loopback: an IPv4 address beginning with 127 or the IPv6
    // address ::1.
    EXPECT_TRUE(address.starts_with("127.") || address == "::1") << address;
  }
}

TEST_F(ResolveHost, RefusesNamesThatAreNotHostnames) {
  EXPECT_EQ(resolve("").error().message(), "not a hostname");
  // 254 bytes is one over the limit and is refused before any resolver runs; 253, the longest
  // accepted, uses a stub so no real lookup of the made-up name happens.
  EXPECT_EQ(resolve(std::string(254, 'a')).error().message(), "not a hostname");
  auto longest = resolve(std::string(253, 'a'), [](const std::string&) {
    return Result<std::vector<std::string>>(std::vector<std::string>{"192.0.2.1"});
  });
  EXPECT_EQ(longest.value(), std::vector<std::string>{"192.0.2.1"});
}

TEST_F(ResolveHost, ReportsEmptyAnswersErrorsAndSlowResolvers) {
  auto nothing = [](const std::string&) { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
  // The resolver answers an empty list; resolve_host is what turns it into this error.
  EXPECT_EQ(resolve("example.invalid", nothing).error().message(), "that name resolves to nothing");
  auto failing = [](const std::string&) { return Result<std::vector<std::string>>(Error("Temporary failure")); };
  // A resolver's own error message passes through unchanged.
  EXPECT_EQ(resolve("example.test", failing).error().message(), "Temporary failure");

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = [released](const std::string&) {
    // Blocks a pool thread until released, so the 100 ms limit expires first.
    released.wait();
    return Result<std::vector<std::string>>(std::vector<std::string>{"192.0.2.1"});
  };
  EXPECT_EQ(resolve("slow.test", slow, 100ms).error().message(), "the name took too long to resolve");
  // Releasing after the check lets the blocked pool task finish; its late answer is posted to the
  // loop and left unread.
  release.set_value();
}

}  // namespace
}  // namespace veltrin::host
