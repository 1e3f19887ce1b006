#include "core/google/text/base64url.h"

#include <gtest/gtest.h>

#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

TEST(Base64urlDecode, DecodesBothAlphabetsWithOrWithoutPadding) {
  struct Case {
    std::string_view input;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"SGVsbG8", "Hello"},
      {"SGVsbG8=", "Hello"},
      {"SGVsbA", "Hell"},
      {"SGVsbA==", "Hell"},
      {"-_8", "\xFB\xFF"},   // URL-safe alphabet
      {"+/8=", "\xFB\xFF"},  // standard alphabet
      {"SGVs\r\nbG8", "Hello"},
      {"SGVsbG8=garbage", "Hello"},
      {"S", ""},  // a lone sextet carries no byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.input), c.bytes) << c.input;
  }
}

TEST(Base64urlDecode, TextReplacesInvalidUtf8) {
  // "caf\xE9" in Latin-1 is not UTF-8: the stray byte becomes U+FFFD.
  EXPECT_EQ(base64url_decode_to_text("Y2Fm6Q"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(base64url_decode_to_text("Y2Fmw6k"), "caf\xC3\xA9");
}

TEST(Base64urlDecode, ConvertsToPaddedStandardAlphabet) {
  EXPECT_EQ(base64url_to_standard_base64("-_8"), "+/8=");
  EXPECT_EQ(base64url_to_standard_base64("SGVsbA"), "SGVsbA==");
  EXPECT_EQ(base64url_to_standard_base64("SGVsbG8="), "SGVsbG8=");
  EXPECT_EQ(base64url_to_standard_base64("SGVsb"), "SGVs");
}

TEST(Utf8, RepairsEachInvalidSequenceWithOneMark) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                  // euro sign stays
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},                  // truncated sequence
      {"\xC0\xAFz", "\xEF\xBF\xBDz"},                    // overlong form
      {"\xED\xA0\x80z", "\xEF\xBF\xBDz"},                // surrogate
      {"\xF4\x90\x80\x80x", "\xEF\xBF\xBDx"},            // above U+10FFFF
      {"\x80\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},  // stray continuation before a valid sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace veltrin::google::text
