#include "host/files/safe_name.h"

#include <gtest/gtest.h>

namespace veltrin::host {
namespace {

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(SafeName, CleansHostileNames) {
  const NameCase cases[] = {
      {"../../x/evil.sh", "evil.sh"},
      {"..\\..\\windows\\evil.bat", "evil.bat"},
      {"report.pdf", "report.pdf"},
      {"in\u202Egpj.exe", "ingpj.exe"},  // right-to-left override hiding the real extension
      {"a\u200Eb\u200Fc\u202Ad\u2066e\u2069f", "abcdef"},
      {"tab\there:colon\x7F", "tabherecolon"},
      {".profile", "attachment.profile"},
      {"  .bashrc ", "attachment.bashrc"},  // trimmed first, then it is a dot-file
      {"", "attachment"},
      {"\x01\x02\x1F\x7F", "attachment"},
      {"dir/", "attachment"},
      {"\u00A0\u3000padded.txt\u2003 ", "padded.txt"},
      {"caf\u00e9 menu.pdf", "caf\u00e9 menu.pdf"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(safe_name(input), expected) << "input: " << input;
  }
}

TEST(SafeName, LongNamesKeepAShortExtensionAndFitIn255Bytes) {
  std::string long_stem(300, 'a');
  std::string with_extension = safe_name(long_stem + ".pdf");
  EXPECT_EQ(with_extension.size(), 255u);
  EXPECT_EQ(with_extension, std::string(251, 'a') + ".pdf");

  EXPECT_EQ(safe_name(long_stem), std::string(255, 'a'));

  // An "extension" longer than 16 bytes is not kept: the name is simply cut.
  std::string long_extension = safe_name("x." + std::string(298, 'b'));
  EXPECT_EQ(long_extension, "x." + std::string(253, 'b'));
}

TEST(SafeName, CutsLongNamesOnlyOnCharacterBoundaries) {
  // "é" is two bytes; 150 of them are 300 bytes, so byte 255 falls inside a character.
  std::string accents;
  for (int count = 0; count < 150; ++count) accents += "\u00e9";
  std::string cut = safe_name(accents);
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_TRUE(is_valid_utf8(cut));

  std::string cut_with_extension = safe_name(accents + ".txt");
  EXPECT_LE(cut_with_extension.size(), 255u);
  EXPECT_TRUE(is_valid_utf8(cut_with_extension));
  EXPECT_TRUE(cut_with_extension.ends_with("\u00e9.txt"));
}

}  // namespace
}  // namespace veltrin::host
