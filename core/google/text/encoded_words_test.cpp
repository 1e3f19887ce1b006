#include "core/google/text/encoded_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base/ascii.h"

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

TEST(DecodeEncodedWords, KeepsALongRunOfUnclosedWordsAsWritten) {
  // 100 KB of openings that never close, read in linear time.
  std::string header;
  while (header.size() < 100000) header += "=?utf-8?q?x ";
  EXPECT_EQ(decode_encoded_words(header), header);
  EXPECT_EQ(decode_encoded_words(header + "=?utf-8?q?y?="), header + "y");
  // The same without white space: every opening runs to the end of the text.
  std::string unbroken;
  while (unbroken.size() < 100000) unbroken += "=?x?q?abcdef";
  EXPECT_EQ(decode_encoded_words(unbroken), unbroken);
  EXPECT_EQ(decode_encoded_words(unbroken + "?="), unbroken.substr(6)) << "one word from the first opening to the end";
}

}  // namespace
}  // namespace veltrin::google::text

namespace veltrin::google::text {
namespace {

// The unfolded value of the first header called `name` in a raw message of the shared corpora.
std::string corpus_header(const std::string& file, std::string_view name) {
  std::ifstream in(std::string(VELTRIN_CORPORA_DIR) + "/mime/" + file, std::ios::binary);
  std::string line;
  std::string value;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (inside && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
      continue;
    }
    if (inside) break;
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return tolower(a) == tolower(b); })) {
      inside = true;
      value = line.substr(name.size() + 1);
    }
  }
  return std::string(trim(value));
}

TEST(DecodeEncodedWords, DecodesRealHeadersFromTheMimeCorpus) {
  const std::filesystem::path folder = VELTRIN_CORPORA_DIR "/mime";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared corpus at " << folder;
  struct Case {
    std::string file;
    std::string_view header;
    std::string_view expected;
  };
  const Case cases[] = {
      {"phpmmp_m0023", "From", "Keith Moore <moore@cs.utk.edu>"},
      {"phpmmp_m0023", "To", "Keld J\xC3\xB8rn Simonsen <keld@dkuug.dk>"},
      {"phpmmp_m0023", "CC", "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
      {"phpmmp_m0023", "Subject", "If you can read this you understand the example."},
      {"phpmmp_issue212", "Subject",
       "Automatyczna odpowied\xC5\xBA"
       ": Piotrze, test z 6 miesi\xC4\x99"
       "cy nauki ci\xC4\x85gle na Ciebie czeka"},
      {"phpmmp_issue149", "Subject",
       "\xD7\x9E\xD7\xA2\xD7\xA0\xD7\x94 '\xD7\x90\xD7\xA0\xD7\x99 \xD7\x9C\xD7\x90 "
       "\xD7\xA0\xD7\x9E\xD7\xA6\xD7\x90': Invoice 02722027"},
  };
  for (const auto& c : cases) {
    const std::string raw = corpus_header(c.file, c.header);
    ASSERT_FALSE(raw.empty()) << c.file << " " << c.header;
    EXPECT_EQ(decode_encoded_words(raw), c.expected) << c.file << " " << c.header;
  }
}

}  // namespace
}  // namespace veltrin::google::text
