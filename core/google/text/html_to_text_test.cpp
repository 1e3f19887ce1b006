/*
 * Table-driven tests of html_to_text, each case pairing an HTML input with the exact plain text
 * expected. The tables cover dropping styles, scripts and hidden content, rewriting links, and
 * turning block ends and white space into clean line breaks. expect_all runs a table and labels
 * any mismatch with the case's name.
 */
#include "core/google/text/html_to_text.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

// `name` only labels failures; `html` is the input and `text` the exact expected output.
struct Case {
  std::string_view name;
  std::string_view html;
  std::string_view text;
};

// EXPECT rather than ASSERT, so every case in a table runs even after one fails.
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
  }
}

// An unclosed script drops everything after it ("a<script>evil()" gives "a"). Hiding is recognised
// with spaces and any case in the style value. Nested same-name tags must not end a hidden element
// early: the inner </div> leaves "still" hidden.
TEST(HtmlToText, DropsStylesScriptsAndHiddenElements) {
  expect_all({
      {"style", "a<style>p { color: red }</style>b", "a b"},
      {"script any case", "a<SCRIPT type=x>alert('<p>')</Script >b", "a b"},
      {"unterminated script", "a<script>evil()", "a"},
      {"display none", "<div style=\"display:none\">preheader</div>Hello", "Hello"},
      {"spaced colon", "<span style='color:red; DISPLAY : none'>x</span>Hi", "Hi"},
      {"visibility", "<p style=\"visibility: hidden\">x</p>Hi", "Hi"},
      {"hidden attribute", "<div hidden>secret</div>shown", "shown"},
      {"nested same tag", "<div style=\"display:none\"><div>in</div>still</div>out", "out"},
      {"hidden void element", "a<img hidden src=x>b", "a b"},
      {"visible", "<span style=\"display:block\">seen</span>", "seen"},
  });
}

// When the link text and URL contain one another, only the URL is shown. Otherwise the result is
// "text (url)" for http(s) and tel targets, and just the text for javascript:, relative or missing
// targets. Entities in href are decoded.
TEST(HtmlToText, RewritesLinks) {
  expect_all({
      {"text equals url", "<a href=\"https://ex.com/\">https://ex.com/</a>", "https://ex.com/"},
      {"text inside url", "<a href=\"https://ex.com/a\">ex.com</a>", "https://ex.com/a"},
      {"url inside text", "<a href=\"https://ex.com\">see https://ex.com now</a>", "https://ex.com"},
      {"other text", "<a href=\"https://ex.com/x\">Read <b>more</b>\n here</a>", "Read more here (https://ex.com/x)"},
      {"empty text", "<a href='mailto:a@b.c'><img src=x></a>", "mailto:a@b.c"},
      {"tel", "<a href=tel:123>Call</a>", "Call (tel:123)"},
      {"other scheme", "<a href=\"javascript:x()\">Click</a>", "Click"},
      {"relative", "<a href=\"/path\">Home</a>", "Home"},
      {"no href", "<a name=top>Top</a>", "Top"},
      {"unclosed link", "<a href=\"https://ex.com\">Top <b>x</b>", "Top x"},
      {"entity in url", "<a href=\"https://ex.com/?a=1&amp;b=2\">Go</a>", "Go (https://ex.com/?a=1&b=2)"},
  });
}

// Runs of breaks collapse to one blank line, inline tags separate words with a space, and entities
// decode exactly once ("&amp;lt;" becomes "&lt;", not "<"). A "<" followed by a space is kept as
// text.
TEST(HtmlToText, BreaksBlocksAndNormalisesWhiteSpace) {
  expect_all({
      {"br forms", "a<br>b<BR/>c<br />d", "a\nb\nc\nd"},
      {"block ends", "<p>one</p><div>two</div><ul><li>x</li><li>y</li></ul><h2>h</h2>z", "one\ntwo\nx\ny\nh\nz"},
      {"many breaks", "a<br><br><br><br>b", "a\n\nb"},
      {"spaces around breaks", "a \t <br> \t b", "a\nb"},
      {"inline tags", "a<b>bold</b>c", "a bold c"},
      {"comment", "a<!-- <p>x</p> -->b", "a b"},
      {"not a tag", "1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"entities once", "&amp;lt;b&amp;gt; &lt;i&gt; x&nbsp;&nbsp;y &quot;q&quot; it&#39;s",
       "&lt;b&gt; <i> x y \"q\" it's"},
      {"trim", "  <p> text </p>  ", "text"},
      {"crlf", "a\r\n\r\n\r\nb", "a\n\nb"},
  });
}

}  // namespace
}  // namespace veltrin::google::text
