#include "core/google/compose/strip_remote.h"

#include <gtest/gtest.h>

namespace veltrin::google::compose {
namespace {

TEST(StripRemoteContent, RemovesActiveContentAlways) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"},
      {"<STYLE type=text/css>p{color:red}</STYLE>x", "x"},
      {"<iframe src=\"https://x\"><p>inside</p></iframe>y", "y"},
      {"<object data=x><embed src=y></object>z", "z"},
      {"<link rel=stylesheet href=\"https://x/a.css\"><meta http-equiv=refresh content=0><base href=\"https://x/\">t",
       "t"},
      // A tag without its end: the tag goes, the text after it stays.
      {"<script src=a>rest", "rest"},
      {"a</script>b</iframe>c", "abc"},
      {"<div onclick=\"go()\" class=a onmouseover='x' ONLOAD=bare>t</div>", "<div class=a>t</div>"},
      {"<a href=\"JavaScript:evil()\">x</a>", "<a href=\"blocked:evil()\">x</a>"},
      {"<p>javascript: is text too</p>", "<p>blocked: is text too</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_remote_content(c.in, true), c.out) << c.in;
    EXPECT_EQ(strip_remote_content(c.in, false), c.out) << c.in;
  }
}

TEST(StripRemoteContent, RemovesRemoteReferencesUnlessImagesAreKept) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"<img src=\"https://t.example/p.gif\" alt=x>", "<img alt=x>"},
      {"<img src='//t.example/p.gif'>", "<img>"},
      {"<img src=\"cid:a\"><img src=\"data:image/png;base64,AA\">",
       "<img src=\"cid:a\"><img src=\"data:image/png;base64,AA\">"},
      {"<img srcset=\"a.png 1x, //t.example/b.png 2x\">", "<img>"},
      {"<video poster=http://x/p.jpg></video><td background=\"img/bg.png\">", "<video></video><td>"},
      {"<svg><image xlink:href=\"https://x/a.png\"/></svg>", "<svg><image/></svg>"},
      {"<a href=\"https://example.com\">link</a>", "<a href=\"https://example.com\">link</a>"},
      {"<div style=\"background:url('https://x/a.png')\">", "<div style=\"background:url('blocked://x/a.png')\">"},
      {"<p style=\"background: URL( //x/a.png)\">", "<p style=\"background: URL( blocked://x/a.png)\">"},
      {"<div style=\"background:url(a.png)\">", "<div style=\"background:url(a.png)\">"},
      {"<p>@import \"http://x/a.css\";</p>", "<p>@import \"blocked://x/a.css\";</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_remote_content(c.in, false), c.out) << c.in;
    EXPECT_EQ(strip_remote_content(c.in, true), c.in) << c.in;
  }
}

TEST(DocumentTags, DoctypeAndDocumentElementsGoTheirContentStays) {
  EXPECT_EQ(remove_document_tags(
                "<!DOCTYPE html><HTML lang=en><head><title>t</title></head><body class=x><p>a</p></body></html>"),
            "<title>t</title><p>a</p>");
  EXPECT_EQ(remove_data_images("<img src=\" data:image/gif;base64,R0\"><img src=\"cid:x\"><p>k</p>"),
            "<img src=\"cid:x\"><p>k</p>");
}

}  // namespace
}  // namespace veltrin::google::compose
