/*
 * Tests for links.h: how find_links splits text into plain and link pieces, which action link_kind
 * picks for a URL, and which strings is_well_formed_address accepts. Pieces compare with
 * TextPiece's defaulted ==, and PrintTo makes failures readable.
 */
#include "core/google/text/links.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {

// gtest finds PrintTo by argument-dependent lookup, so it has to sit in TextPiece's namespace,
// outside the anonymous one. It prints "{text -> href}" for links and "{text}" otherwise.
void PrintTo(const TextPiece& piece, std::ostream* out) {
  *out << "{" << piece.text;
  if (piece.href) *out << " -> " << *piece.href;
  *out << "}";
}

namespace {

TextPiece plain(std::string text) {
  return {std::move(text), std::nullopt};
}
TextPiece link(std::string text, std::string href) {
  return {std::move(text), std::move(href)};
}

TEST(FindLinks, SplitsTextIntoPiecesAndLinks) {
  struct Case {
    std::string_view text;
    std::vector<TextPiece> pieces;
  };
  const std::vector<Case> cases = {
      {"no links here", {plain("no links here")}},
      {"", {}},
      {"See https://ex.com/a?b=1.", {plain("See "), link("https://ex.com/a?b=1", "https://ex.com/a?b=1"), plain(".")}},
      {"(http://ex.com/x), then", {plain("("), link("http://ex.com/x", "http://ex.com/x"), plain("), then")}},
      {"go to www.ex.org!", {plain("go to "), link("www.ex.org", "https://www.ex.org"), plain("!")}},
      {"mail Ann.Lee+x@mail.ex.co.uk;",
       {plain("mail "), link("Ann.Lee+x@mail.ex.co.uk", "mailto:Ann.Lee+x@mail.ex.co.uk"), plain(";")}},
      {"visit example.com/path?q=1 now",
       {plain("visit "), link("example.com/path?q=1", "https://example.com/path?q=1"), plain(" now")}},
      {"<https://ex.com>", {plain("<"), link("https://ex.com", "https://ex.com"), plain(">")}},
      {"\"https://ex.com\" 'www.ex.com'",
       {plain("\""), link("https://ex.com", "https://ex.com"), plain("\" '"), link("www.ex.com", "https://www.ex.com"),
        plain("'")}},
      {"Thanks.www.example.com", {plain("Thanks."), link("www.example.com", "https://www.example.com")}},
      {"thanks.www.example.com", {link("thanks.www.example.com", "https://thanks.www.example.com")}},
      {"http:// alone", {plain("http:// alone")}},
      {"site example.com.au here", {plain("site "), link("example.com", "https://example.com"), plain(".au here")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_links(c.text), c.pieces) << c.text;
  }
  // Only the listed top-level domains make a bare host a link, and only at a word end.
  EXPECT_EQ(find_links("docs.rs and foo.company and x.io"),
            (std::vector<TextPiece>{plain("docs.rs and foo.company and "), link("x.io", "https://x.io")}));
}

// Without the remembered failure positions, each of the 200000 starts would rescan the run for "@"
// and dots.
TEST(FindLinks, StaysLinearOnLongWordRuns) {
  // A long encoded blob without links: each position must not rescan the run.
  const std::string blob(200000, 'a');
  // The blob and the space form a single plain piece, because consecutive plain text is appended
  // to the previous piece.
  const auto pieces = find_links(blob + " a@b.io");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], link("a@b.io", "mailto:a@b.io"));
}

// Surrounding spaces are trimmed and schemes match in any case. Compose carries the parsed Mailto,
// here with its subject. Unknown schemes and the empty string give the default action, kind none.
TEST(LinkKind, ComposesOpensOrIgnores) {
  EXPECT_EQ(link_kind("  mailto:a@x.org?subject=Hi "),
            (LinkAction{LinkKind::compose, Mailto{"a@x.org", "", "", "Hi", ""}}));
  EXPECT_EQ(link_kind("MAILTO:a@x.org").kind, LinkKind::compose);
  for (std::string_view url : {"https://x.org", "http://x.org", "tel:+123", " HTTPS://x.org"}) {
    EXPECT_EQ(link_kind(url), (LinkAction{LinkKind::open_in_system, std::nullopt})) << url;
  }
  for (std::string_view url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "ftp://x", ""}) {
    EXPECT_EQ(link_kind(url), LinkAction{}) << url;
  }
}

TEST(IsWellFormedAddress, NeedsOneAtAndADottedDomain) {
  for (std::string_view good : {"a@b.c", "first.last+tag@mail.example.org"}) {
    EXPECT_TRUE(is_well_formed_address(good)) << good;
  }
  for (std::string_view bad : {"", "a@b", "@b.c", "a@.c", "a@b.", "a b@c.d", "a@b.c, d@e.f", "a@b@c.d", "ab.c"}) {
    EXPECT_FALSE(is_well_formed_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace veltrin::google::text
