#include "core/google/text/address.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {

void PrintTo(const ParsedAddress& parsed, std::ostream* out) {
  *out << "{name=" << parsed.name << " addr=" << parsed.addr << "}";
}

namespace {

TEST(ParseAddress, ReadsNamesAndAngleAddresses) {
  struct Case {
    std::string_view input;
    ParsedAddress expected;
  };
  const Case cases[] = {
      {"Ann Lee <Ann.Lee@Example.COM>", {"Ann Lee", "ann.lee@example.com"}},
      {"\"Lee, Ann\" <ANN@Example.com>", {"Lee, Ann", "ann@example.com"}},
      {"  'Bob' <bob@x.org>  ", {"Bob", "bob@x.org"}},
      {"<solo@x.org>", {"solo@x.org", "solo@x.org"}},
      {"\"\" <q@x.org>", {"q@x.org", "q@x.org"}},
      {"Plain@Example.com", {"Plain@Example.com", "plain@example.com"}},
      {"Odd <a<b@x.org>", {"Odd <a", "b@x.org"}},
      {"Broken <a>b>", {"Broken <a>b>", "broken <a>b>"}},
      {"No close <a@b.c", {"No close <a@b.c", "no close <a@b.c"}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace veltrin::google::text
