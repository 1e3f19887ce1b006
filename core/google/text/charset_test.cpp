#include "core/google/text/charset.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

TEST(ConvertToUtf8, ReadsLegacyCharsetsUnderTheirUsualNames) {
  struct Case {
    std::string_view bytes;
    std::string_view charset;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\xE9t\xE9", "latin1", "\xC3\xA9t\xC3\xA9"},
      {"\xE9t\xE9", " \"ISO-8859-1\" ", "\xC3\xA9t\xC3\xA9"},
      // Windows programs label Windows-1252 text as ISO-8859-1: the euro sign and curly quotes.
      {"\x80 \x93q\x94", "iso-8859-1", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"\x80", "windows-1252", "\xE2\x82\xAC"},
      {"\x1B$B$3$s$K$A$O\x1B(B", "ISO-2022-JP", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      {"\x82\xB1\x82\xF1", "Shift_JIS", "\xE3\x81\x93\xE3\x82\x93"},
      {"\x82\xB1\x82\xF1", "x-sjis", "\xE3\x81\x93\xE3\x82\x93"},
      {"\xC4\xE3\xBA\xC3", "GBK", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xC4\xE3\xBA\xC3", "gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "KOI8-R", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xBE\xC8\xB3\xE7", "ks_c_5601-1987", "\xEC\x95\x88\xEB\x85\x95"},
      {"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
      // A part that claims US-ASCII but carries UTF-8 keeps its text.
      {"caf\xC3\xA9", "us-ascii", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "x-no-such-charset", "caf\xC3\xA9"},
      // Not a charset name at all: never handed to iconv as options.
      {"caf\xC3\xA9", "UTF-16//IGNORE", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_to_utf8(c.bytes, c.charset), c.expected) << c.charset;
  }
}

TEST(ConvertToUtf8, MarksInvalidInputAndGoesOn) {
  EXPECT_EQ(convert_to_utf8("a\x82", "SHIFT_JIS"), "a\xEF\xBF\xBD") << "truncated pair at the end";
  EXPECT_EQ(convert_to_utf8("ok\xFF", "utf-8"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(convert_to_utf8("x\xFFy", "KOI8-R").substr(0, 1), "x");
  const std::string broken_jis = convert_to_utf8("\x1B$B\x74\x7E\x1B(Bend", "ISO-2022-JP");
  EXPECT_NE(broken_jis.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(broken_jis.ends_with("end"));
}

TEST(ConvertToUtf8, ConvertsTextLargerThanOneBuffer) {
  const std::string latin(100000, '\xE9');
  const std::string converted = convert_to_utf8(latin, "ISO-8859-15");
  ASSERT_EQ(converted.size(), 200000u);
  EXPECT_EQ(converted.substr(199998), "\xC3\xA9");
}

}  // namespace
}  // namespace veltrin::google::text
