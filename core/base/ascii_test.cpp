#include "core/base/ascii.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace veltrin {
namespace {

TEST(Ascii, FoldsAndComparesOnlyAsciiLetters) {
  // Bytes of UTF-8 letters pass unchanged: "É" (C3 89) is not the lower "é" (C3 A9).
  EXPECT_EQ(to_ascii_lower("Re: Caf\xC3\x89 @Example.COM 42"), "re: caf\xC3\x89 @example.com 42");
  EXPECT_TRUE(equals_ignoring_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_case("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equals_ignoring_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(starts_with_ignoring_case("HTTPS://host", "https://"));
  EXPECT_FALSE(starts_with_ignoring_case("http", "https://"));
  EXPECT_EQ(find_ignoring_case("text/HTML; charset=utf-8", "html"), 5u);
  EXPECT_EQ(find_ignoring_case("aXa", "x", 2), std::string_view::npos) << "the search starts at `from`";
  EXPECT_EQ(find_ignoring_case("ab", "abc"), std::string_view::npos);
}

TEST(Ascii, TrimRemovesEveryAsciiWhiteSpaceAtBothEndsAndNothingInside) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"\r\n  a b\t\f\v", "a b"},
      {"a \n b", "a \n b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << "input: " << c.input;
}

TEST(JsonText, ReadsTextAndWholeNumbersAndNothingElse) {
  const auto object = nlohmann::json::parse(
      R"({"id": "17a", "historyId": 981234567890, "size": 1.5, "flag": true, "none": null,
          "list": ["x"], "inner": {"id": "y"}})");
  EXPECT_EQ(json_text(object, "id"), "17a");
  EXPECT_EQ(json_text(object, "historyId"), "981234567890") << "Google sends some ids as numbers";
  for (const char* key : {"size", "flag", "none", "list", "inner", "missing"}) {
    EXPECT_EQ(json_text(object, key), "") << key;
  }
  EXPECT_EQ(json_text(nlohmann::json::array({"id"}), "id"), "") << "not an object";
  EXPECT_EQ(json_text(nlohmann::json("id"), "id"), "");
  EXPECT_EQ(json_text(nlohmann::json(), "id"), "");
}

}  // namespace
}  // namespace veltrin
