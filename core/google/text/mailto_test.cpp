/*
 * Tests that pin down parse_mailto's decoding, cleaning, key handling and caps, and
 * percent_decode's fallback to decoding run by run.
 */
#include "core/google/text/mailto.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {

// Readable failures: gtest otherwise prints the struct as raw bytes.
void PrintTo(const Mailto& mailto, std::ostream* out) {
  *out << "{to=" << mailto.to << " cc=" << mailto.cc << " bcc=" << mailto.bcc << " subject=" << mailto.subject
       << " body=" << mailto.body << "}";
}

namespace {

// Worked cases: the body "%0D%0A", a lone "%0D" and "%0A" each become "\n", and the tab stays. In
// a subject, U+2028 becomes a space and %00, %07 and %7F vanish. Only the first subject counts,
// and unknown keys are ignored. "+" stays "+". A trailing "%C3" is an invalid run and stays as
// written.
TEST(ParseMailto, ReadsRecipientsAndFields) {
  struct Case {
    std::string_view url;
    std::optional<Mailto> expected;
  };
  const Case cases[] = {
      {"mailto:a@x.org", Mailto{"a@x.org", "", "", "", ""}},
      {"  MAILTO:a@x.org", Mailto{"a@x.org", "", "", "", ""}},
      {"mailto:a@x.org,%20b@x.org?to=c@x.org&To=d@x.org,,e@x.org&cc=f@x.org&bcc=g@x.org",
       Mailto{"a@x.org, b@x.org, c@x.org, d@x.org, e@x.org", "f@x.org", "g@x.org", "", ""}},
      {"mailto:?subject=Hi%20there&subject=second&body=a%0D%0Ab%0Dc%0A%09d",
       Mailto{"", "", "", "Hi there", "a\nb\nc\n\td"}},
      {"mailto:a@x.org?subject=x%0D%0ABcc:%20evil@x.org", Mailto{"a@x.org", "", "", "x Bcc: evil@x.org", ""}},
      {"mailto:a@x.org%0Abcc@evil.org?subject=%00%07Hi%E2%80%A8there%7F",
       Mailto{"a@x.org bcc@evil.org", "", "", "Hi there", ""}},
      {"mailto:%22Doe,%20Jane%22%20%3Cj@x.org%3E,k@x.org?cc=(Lee,%20Sam)%20s@x.org,%3C%22a,b%22@x.org%3E",
       Mailto{"\"Doe, Jane\" <j@x.org>, k@x.org", "(Lee, Sam) s@x.org, <\"a,b\"@x.org>", "", "", ""}},
      {"mailto:a@x.org?x-header=1&in-reply-to=x&%73ubject=enc", Mailto{"a@x.org", "", "", "enc", ""}},
      {"mailto:a@x.org?subject=1+1#frag?cc=b@x.org", Mailto{"a@x.org", "", "", "1+1", ""}},
      {"mailto:a@x.org?subject=100%25%zz%C3%A9_%C3", Mailto{"a@x.org", "", "", "100%%zz\xC3\xA9_%C3", ""}},
      {"mailto:a@x.org?subject=%C3%A9%C3", Mailto{"a@x.org", "", "", "%C3%A9%C3", ""}},  // one undecodable run
      {"https://x.org", std::nullopt},
      {"xmailto:a@x.org", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mailto(c.url), c.expected) << c.url;
  }
}

// Sixty recipients of 20 characters, each costing 22 of the 1000. Forty-five fit (990), giving 45
// * 20 + 44 * 2 = 988 bytes. The subject is cut to 1000 and the body to 16000.
TEST(ParseMailto, CapsRecipientListsSubjectAndBody) {
  std::string url = "mailto:";
  for (int i = 0; i < 60; ++i) {
    url += (i ? "," : "") + std::string("user") + std::to_string(100 + i) + "@example.info";  // 20 characters
  }
  url += "?subject=" + std::string(1200, 's') + "&body=" + std::string(17000, 'b');
  const auto parsed = parse_mailto(url);
  ASSERT_TRUE(parsed);
  // Each recipient costs 22 of the 1000: 45 fit.
  EXPECT_EQ(parsed->to.size(), 45 * 20 + 44 * 2);
  EXPECT_EQ(parsed->to.substr(0, 42), "user100@example.info, user101@example.info");
  EXPECT_EQ(parsed->to.substr(parsed->to.size() - 20), "user144@example.info");
  EXPECT_EQ(parsed->subject, std::string(1000, 's'));
  EXPECT_EQ(parsed->body.size(), 16000u);
}

// The cap counts code points, so 1000 three-byte euro signs remain: 3000 bytes.
TEST(ParseMailto, CountsCharactersNotBytes) {
  const std::string euro = "%E2%82%AC";
  std::string subject;
  for (int i = 0; i < 1001; ++i) subject += euro;
  const auto parsed = parse_mailto("mailto:?subject=" + subject);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->subject.size(), 3000u);
}

// The euro run decodes, the invalid run "%FF%FE" stays as written, and "%4" is no escape.
TEST(PercentDecode, FallsBackToRunsWhenTheWholeValueFails) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%E2%82%AC and %FF%FE and %4"), "\xE2\x82\xAC and %FF%FE and %4");
}

}  // namespace
}  // namespace veltrin::google::text
