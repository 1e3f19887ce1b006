#include "core/google/compose/header_encoding.h"

#include <gtest/gtest.h>

#include "core/google/text/encoded_words.h"

namespace veltrin::google::compose {
namespace {

TEST(CleanHeaderValue, LineBreaksBecomeOneSpaceAndTheValueIsTrimmed) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a b"},
      {"a\nb\rc", "a b c"},
      {"a\r\n\r\nb", "a  b"},
      {"  \r\nBcc: x@y.z\r\n ", "Bcc: x@y.z"},
      {"\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_header_value(c.in), c.out) << c.in;
}

TEST(EncodeHeaderText, PrintableAsciiStaysAndEverythingElseBecomesEncodedWords) {
  EXPECT_EQ(encode_header_text("Lunch on Friday?"), "Lunch on Friday?");
  EXPECT_EQ(encode_header_text(""), "");
  // One non-ASCII character: a single word for the whole value.
  EXPECT_EQ(encode_header_text("Café"), "=?UTF-8?B?Q2Fmw6k=?=");
  // A tab is not printable ASCII.
  EXPECT_EQ(encode_header_text("a\tb"), "=?UTF-8?B?YQli?=");
}

TEST(EncodeHeaderText, LongValuesSplitIntoWordsOfAtMost75CharactersAtCharacterBoundaries) {
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "ä€😀";
  const std::string encoded = encode_header_text(subject);
  size_t start = 0;
  size_t words = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find(' ', start);
    if (end == std::string::npos) end = encoded.size();
    const std::string word = encoded.substr(start, end - start);
    EXPECT_LE(word.size(), 75u);
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    // Each word decodes on its own to valid text: no character was cut in two.
    EXPECT_EQ(text::decode_encoded_words(word).find("\xEF\xBF\xBD"), std::string::npos) << word;
    ++words;
    start = end + 1;
  }
  EXPECT_GT(words, 1u);
  EXPECT_EQ(text::decode_encoded_words(encoded), subject);
}

TEST(SplitAddressList, SplitsAtCommasOutsideQuotes) {
  EXPECT_EQ(split_address_list(" a@x.com , \"Doe, John\" <j@x.com>,, \"say \\\"hi, there\\\"\" <h@x.com>,"),
            (std::vector<std::string>{"a@x.com", "\"Doe, John\" <j@x.com>", "\"say \\\"hi, there\\\"\" <h@x.com>"}));
  EXPECT_TRUE(split_address_list(" , ").empty());
}

TEST(EncodeAddressList, EncodesOnlyNamesAndKeepsEveryAddress) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // ASCII lists are sent as typed.
      {"\"Doe, John\" <john@example.com>, bob@example.com", "\"Doe, John\" <john@example.com>, bob@example.com"},
      // A non-ASCII name and a quoted name with a comma: both addresses kept, only the name encoded,
      // and the ASCII name keeps its quotes so the comma does not split it.
      {"Zoë <zoe@example.com>, \"Doe, John\" <john@example.com>",
       "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>, \"Doe, John\" <john@example.com>"},
      {"\"Zoë\" <zoe@example.com>", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>"},
      {"Zoë <zoe@example.com>, Bob <bob@example.com>", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>, Bob <bob@example.com>"},
      {"Zoë <zoe@example.com>,  <empty@example.com> , ", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>, <empty@example.com>"},
      // Items that are not `name <address>` stay as they are.
      {"zoë@example.com, plain@example.com", "zoë@example.com, plain@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_address_list(c.in), c.out) << c.in;
  // The quoted name with an escaped quote: unquoted, then encoded whole.
  EXPECT_EQ(text::decode_encoded_words(encode_address_list("\"O\\\"Brien, Seán\" <s@example.com>")),
            "O\"Brien, Seán <s@example.com>");
}

TEST(FormatMailbox, QuotesNamesThatWouldSplitTheList) {
  EXPECT_EQ(format_mailbox("Alice", "alice@example.com"), "Alice <alice@example.com>");
  EXPECT_EQ(format_mailbox("", "alice@example.com"), "alice@example.com");
  EXPECT_EQ(format_mailbox("alice@example.com", "alice@example.com"), "alice@example.com");
  EXPECT_EQ(format_mailbox("Doe, John", "j@example.com"), "\"Doe, John\" <j@example.com>");
  EXPECT_EQ(format_mailbox("Say \"hi\"", "h@example.com"), "\"Say \\\"hi\\\"\" <h@example.com>");
}

TEST(FoldHeader, ShortLinesStayLongOnesFoldAtSpacesAndUnfoldToTheValue) {
  EXPECT_EQ(fold_header("Subject", "Hello"), "Subject: Hello");
  std::string value;
  for (int i = 0; i < 50; ++i) value += "word" + std::to_string(i) + "  ";
  value += "end";
  const std::string folded = fold_header("Subject", value);
  size_t start = 0;
  while (true) {
    const size_t end = folded.find("\r\n", start);
    const std::string line = folded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_FALSE(line.find_first_not_of(' ') == std::string::npos) << "a line of only white space";
    if (end == std::string::npos) break;
    EXPECT_EQ(folded[end + 2], ' ');
    start = end + 2;
  }
  std::string unfolded = folded;
  for (size_t at = unfolded.find("\r\n"); at != std::string::npos; at = unfolded.find("\r\n")) unfolded.erase(at, 2);
  EXPECT_EQ(unfolded, "Subject: " + value);
}

// Some readers keep a line break folded inside a quoted name as part of it and then read the
// list wrongly: a list folds only at the commas between items.
TEST(FoldHeader, AnAddressListNeverFoldsInsideAQuotedName) {
  std::string value;
  for (int person = 0; person < 200; ++person) {
    if (person > 0) value += ", ";
    value += "\"Doe, Jane \\\"J\\\" " + std::to_string(person) + "\" <jane" + std::to_string(person) + "@example.org>";
  }
  const std::string folded = fold_header("To", value, FoldAt::list_items);
  size_t breaks = 0;
  for (size_t at = folded.find("\r\n"); at != std::string::npos; at = folded.find("\r\n", at + 2)) {
    ++breaks;
    EXPECT_EQ(folded.substr(at - 1, 5), ",\r\n \"") << "a fold not between items: " << folded.substr(at - 20, 40);
  }
  EXPECT_GT(breaks, 50u);
  std::string unfolded = folded;
  for (size_t at = unfolded.find("\r\n"); at != std::string::npos; at = unfolded.find("\r\n")) unfolded.erase(at, 2);
  EXPECT_EQ(unfolded, "To: " + value);
}

}  // namespace
}  // namespace veltrin::google::compose
