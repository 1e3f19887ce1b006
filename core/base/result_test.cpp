#include "core/base/result.h"

#include "core/base/core_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace veltrin {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Error("not a digit: " + std::string(1, c));
  return c - '0';
}

Result<int> add_digits(char a, char b) {
  int x = VELTRIN_TRY(parse_digit(a));
  int y = VELTRIN_TRY(parse_digit(b));
  return x + y;
}

Task<Result<int>> add_digits_async(char a, char b) {
  int x = VELTRIN_CO_TRY(parse_digit(a));
  int y = VELTRIN_CO_TRY(parse_digit(b));
  co_return x + y;
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(add_digits('2', '3').value(), 5);
  auto failed = add_digits('2', 'x');
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "not a digit: x");
}

TEST(Result, CoTryPropagatesInsideCoroutines) {
  boost::asio::io_context context;
  auto good = boost::asio::co_spawn(context, add_digits_async('4', '4'), boost::asio::use_future);
  auto bad = boost::asio::co_spawn(context, add_digits_async('y', '4'), boost::asio::use_future);
  context.run();
  EXPECT_EQ(good.get().value(), 8);
  auto failed = bad.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "not a digit: y");
}

TEST(Result, VoidResultCarriesOnlyTheError) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> broken = Error("disk full");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "disk full");
}

}  // namespace
}  // namespace veltrin
