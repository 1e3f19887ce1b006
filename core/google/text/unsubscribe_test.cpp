/*
 * Tests for unsubscribe_target, is_safe_public_url and unsubscribe_link_in_body. The header cases
 * check the order one-click, mail, web, and that http items, private hosts and malformed mailto
 * items never become targets. The URL cases list public hosts alongside local or disguised numeric
 * forms that must be refused. The body cases check which link texts read as unsubscribe links.
 */
#include "core/google/text/unsubscribe.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {

// gtest finds PrintTo by argument-dependent lookup in the type's namespace, so a failing EXPECT_EQ
// prints the target's fields. The kind is printed as its underlying integer.
void PrintTo(const UnsubscribeTarget& target, std::ostream* out) {
  *out << "{kind=" << static_cast<int>(target.kind) << " url=" << target.url << " to=" << target.to
       << " subject=" << target.subject << "}";
}

namespace {

TEST(UnsubscribeTarget, PrefersOneClickThenMailThenWeb) {
  struct Case {
    std::string_view name;
    std::string_view header;
    std::string_view post;
    UnsubscribeTarget expected;
  };
  // The expected value whenever nothing qualifies: kind none with empty strings.
  const UnsubscribeTarget none;
  // The 'one click' case lists a mailto item first yet expects one_click, showing the post header
  // outranks mail. 'no post header, mail exists' shows mail outranking web.
  const Case cases[] = {
      {"one click",
       "<mailto:u@list.org>, <https://list.org/u?id=1>",
       "List-Unsubscribe=One-Click",
       {UnsubscribeKind::one_click, "https://list.org/u?id=1", "", ""}},
      {"one click spacing",
       "<https://list.org/u>",
       "list-unsubscribe = one-click",
       {UnsubscribeKind::one_click, "https://list.org/u", "", ""}},
      {"no post header, mail exists",
       "<https://list.org/u>, <mailto:u@list.org?subject=stop>",
       "",
       {UnsubscribeKind::mail, "", "u@list.org", "stop"}},
      {"mail default subject", "< mailto:u@list.org >", "", {UnsubscribeKind::mail, "", "u@list.org", "unsubscribe"}},
      {"no post header, no mail", "<https://list.org/u>", "", {UnsubscribeKind::web, "https://list.org/u", "", ""}},
      {"http is not a web candidate", "<http://list.org/u>", "List-Unsubscribe=One-Click", none},
      {"two recipients are not one address", "<mailto:a@x.org,b@x.org>", "", none},
      {"malformed address", "<mailto:nobody>", "", none},
      {"private host never chosen", "<https://192.168.1.1/u>, <https://localhost/u>, <https://svc.internal/u>",
       "List-Unsubscribe=One-Click", none},
      {"private host skipped for a public one",
       "<https://10.0.0.1/u>, <https://list.org/u>",
       "List-Unsubscribe=One-Click",
       {UnsubscribeKind::one_click, "https://list.org/u", "", ""}},
      {"empty", "", "", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsubscribe_target(c.header, c.post), c.expected) << c.name;
  }
  // A 300-character subject checks the cut to kUnsubscribeSubjectLimit, which is 200.
  const std::string long_subject = "<mailto:u@list.org?subject=" + std::string(300, 'x') + ">";
  EXPECT_EQ(unsubscribe_target(long_subject, "").subject, std::string(200, 'x'));
}

TEST(IsSafePublicUrl, RefusesLocalAndDisguisedHosts) {
  for (std::string_view safe :
       {"https://list.org/u", "https://LIST.org.:8443/u", "https://user@mail.example.com/x", "https://8.8.8.8/u",
        "https://[2001:db8::1]/u", "https://[::ffff:8.8.8.8]/", "https://172.32.0.1/", "https://100.128.0.1/"}) {
    EXPECT_TRUE(is_safe_public_url(safe)) << safe;
  }
  for (std::string_view unsafe : {"http://list.org/u",
                                  "https://",
                                  "https:///path",
                                  "https://localhost/",
                                  "https://LOCALHOST./",
                                  "https://a.localhost/",
                                  "https://printer.local/",
                                  "https://db.internal/",
                                  "https://0.1.2.3/",
                                  "https://10.1.2.3/",
                                  "https://127.0.0.1/",
                                  "https://169.254.169.254/latest",
                                  "https://172.16.0.1/",
                                  "https://172.31.255.255/",
                                  "https://192.168.0.1/",
                                  "https://100.64.0.1/",
                                  "https://224.0.0.1/",
                                  "https://255.255.255.255/",
                                  "https://[::1]/",
                                  "https://[::]/",
                                  "https://[fe80::1]/",
                                  "https://[fd00::1]/",
                                  "https://[fc00::1]/",
                                  "https://[::ffff:127.0.0.1]/",
                                  "https://[::ffff:7f00:1]/",
                                  "https://[::ffff:a00:1]/",
                                  "https://2130706433/",
                                  "https://0x7f000001/",
                                  "https://0177.0.0.1/",
                                  "https://127.1/",
                                  "https://0x7f.0.0.1/",
                                  "https://1.2.3/",
                                  "https://list.org@127.0.0.1/",
                                  "https://%31%32%37.0.0.1/",
                                  "https://127.0.0.1\\@list.org/"}) {
    EXPECT_FALSE(is_safe_public_url(unsafe)) << unsafe;
  }
}

// Cases cover entities in the href, inner tags and leading punctuation, upper-case tags, and text
// that only mentions the word. They also cover a mailto href, overlong text, a javascript link
// skipped for a later match, and an a tag without href.
TEST(UnsubscribeLinkInBody, FindsTheFirstUnsubscribeLink) {
  struct Case {
    std::string_view html;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"<a href=\"https://x.org/a\">Read</a> <a href=\"https://x.org/u?a=1&amp;b=2\">Unsubscribe</a>",
       "https://x.org/u?a=1&b=2"},
      {"<a href='http://x.org/u'>» <b>Unsubscribe</b> here</a>", "http://x.org/u"},
      {"<A HREF=https://x.org/u>Click to unsubscribe.</A>", "https://x.org/u"},
      {"<a href=\"https://x.org/n\">How we unsubscribe you</a>", std::nullopt},
      {"<a href=\"https://x.org/n\">You are unsubscribed from news</a>", std::nullopt},
      {"<a href=\"mailto:u@x.org\">Unsubscribe</a>", std::nullopt},
      {"<a href=\"https://x.org/n\">If you no longer wish to receive these please unsubscribe</a>", std::nullopt},
      {"<a href=\"javascript:x\">Unsubscribe</a><a href=\"https://x.org/u\">unsubscribe</a>", "https://x.org/u"},
      {"<a>Unsubscribe</a>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsubscribe_link_in_body(c.html), c.href) << c.html;
  }
}

}  // namespace
}  // namespace veltrin::google::text
