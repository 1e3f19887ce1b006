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

TEST(ParseAddress, TakesCommentsOutOfTheAddress) {
  struct Case {
    std::string_view input;
    ParsedAddress expected;
  };
  const Case cases[] = {
      // Without a display name the comment names the sender.
      {"bbb@ddd.com (John X. Doe)", {"John X. Doe", "bbb@ddd.com"}},
      {"BBB@ddd.com(John)", {"John", "bbb@ddd.com"}},
      {"bbb@ddd.com (John (Jack) Doe)", {"John (Jack) Doe", "bbb@ddd.com"}},
      {"bbb@ddd.com (a \\) b)", {"a ) b", "bbb@ddd.com"}},
      {"bbb@ddd.com () (Second)", {"Second", "bbb@ddd.com"}},
      {"bbb@ddd.com (unclosed", {"unclosed", "bbb@ddd.com"}},
      {"<j@d.com> (Jo)", {"Jo", "j@d.com"}},
      {"(Jo) <j@d.com>", {"Jo", "j@d.com"}},
      {"<j@d.com (inside)>", {"inside", "j@d.com"}},
      // Beside a display name a comment stays part of what is shown.
      {"John Doe (Sales) <J@D.com>", {"John Doe (Sales)", "j@d.com"}},
      {"\"Doe, John\" (Sales) <j@d.com>", {"Doe, John (Sales)", "j@d.com"}},
      {"Ann <a@x.org> (see <here>)", {"Ann", "a@x.org"}},
      // Parentheses inside quotes are no comment; escapes in quotes are read.
      {"\"John (Work)\" <j@d.com>", {"John (Work)", "j@d.com"}},
      {"\"say \\\"hi\\\"\" <h@x.org>", {"say \"hi\"", "h@x.org"}},
      // An empty sender stays empty; a group reads as its first member or as its name.
      {"<>", {"", ""}},
      {"undisclosed-recipients:;", {"undisclosed-recipients", ""}},
      {"Team: Ann <a@x.org>, b@x.org;", {"Ann", "a@x.org"}},
      {"Re: a colon <r@x.org>", {"Re: a colon", "r@x.org"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address(c.input), c.expected) << c.input;
  }
}

TEST(ParseAddressList, SplitsOnlyWhereAddressesEnd) {
  struct Case {
    std::string_view input;
    std::vector<ParsedAddress> expected;
  };
  const Case cases[] = {
      {"a@x.org, \"Doe, John\" <J@D.com>", {{"a@x.org", "a@x.org"}, {"Doe, John", "j@d.com"}}},
      {"bbb@ddd.com (Doe, John), c@x.org", {{"Doe, John", "bbb@ddd.com"}, {"c@x.org", "c@x.org"}}},
      {"<a,b@x.org>, c@x.org", {{"a,b@x.org", "a,b@x.org"}, {"c@x.org", "c@x.org"}}},
      {"undisclosed-recipients:;", {}},
      {"Friends: a@x.org, Bo <b@x.org>;, c@x.org", {{"a@x.org", "a@x.org"}, {"Bo", "b@x.org"}, {"c@x.org", "c@x.org"}}},
      {"a@x.org; b@x.org", {{"a@x.org", "a@x.org"}, {"b@x.org", "b@x.org"}}},
      {" , <>, ,", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address_list(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace veltrin::google::text
