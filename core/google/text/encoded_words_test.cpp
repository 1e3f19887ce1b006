#include "core/google/text/encoded_words.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

TEST(DecodeEncodedWords, DecodesQAndBInAnyCharset) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain subject", "plain subject"},
      {"=?UTF-8?Q?Caf=C3=A9_au_lait?=", "Caf\xC3\xA9 au lait"},
      {"=?utf-8?b?Q2Fmw6k=?=", "Caf\xC3\xA9"},
      {"=?ISO-8859-1?Q?Andr=E9?= <andre@x.org>", "Andr\xC3\xA9 <andre@x.org>"},
      {"=?windows-1252?Q?=80uro?=",
       "\xE2\x82\xAC"
       "uro"},
      {"=?iso-2022-jp?B?GyRCJEskWyQzGyhC?=", "\xE3\x81\xAB\xE3\x81\xBB\xE3\x81\x93"},
      {"=?utf-8?q?a?= \r\n =?utf-8?q?b?=", "ab"},  // space between words belongs to the encoding
      {"=?utf-8?q?a?= and =?utf-8?q?b?=", "a and b"},
      {"=?UTF-8*en?Q?hi?=", "hi"},
      {"=?x-no-such-charset?Q?ok=C3=A9=FF?=", "ok\xC3\xA9\xEF\xBF\xBD"},
      {"=?utf-8?X?nope?=", "=?utf-8?X?nope?="},
      {"=?utf-8?q?never closed", "=?utf-8?q?never closed"},
      {"=?utf-8?q?has space?=", "=?utf-8?q?has space?="},
      {"=?ISO-8859-1?Q?a?= =?UTF-8?Q?=E2=82=AC?=", "a\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_encoded_words(c.input), c.expected) << c.input;
  }
}

TEST(ConvertToUtf8, MarksInvalidInput) {
  EXPECT_EQ(convert_to_utf8("\xE9t\xE9", "latin1"), "\xC3\xA9t\xC3\xA9");
  // A truncated Shift_JIS pair at the end becomes one mark.
  EXPECT_EQ(convert_to_utf8("a\x82", "SHIFT_JIS"), "a\xEF\xBF\xBD");
  EXPECT_EQ(convert_to_utf8("ok\xFF", "utf-8"), "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veltrin::google::text
