/*
 * Table-driven tests for is_remote_reference and has_remote_content. Each input is paired with the
 * expected verdict and printed when it fails.
 */
#include "core/google/text/remote_content.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

// Cases cover scheme case, backslash network paths, srcset lists, and numeric references that
// spell slashes or letters. Relative paths and javascript: are expected remote because only data:,
// cid: and '#' values are local. A data: value followed by a remote srcset entry is still remote.
TEST(IsRemoteReference, TreatsAnythingNotProvablyLocalAsRemote) {
  struct Case {
    std::string_view value;
    bool remote;
  };
  // The last case shows that a local first entry does not protect later entries in a list.
  const Case cases[] = {
      {"https://x.org/a.png", true},
      {"HTTP://x.org/a.png", true},
      {"//x.org/a.png", true},
      {"\\\\x.org\\a.png", true},
      {"img.png 1x, //x.org/b.png 2x", true},  // srcset with a protocol-relative second entry
      {"a.png 1x,https://x.org/b.png 2x", true},
      {"&#x2F;&#x2F;x.org/a.png", true},
      {"&#47&#47x.org/a.png", true},
      {"h&#116;tps://x.org", true},
      {"cid:part1@x", false},
      {"CID:part1@x", false},
      {"data:image/png;base64,AAAA", false},
      {" 'data:image/png;base64,AAAA'", false},
      {"#anchor", false},
      {"images/a.png", true},
      {"javascript:void(0)", true},
      {"data:image/png;base64,AA, //x.org/b.png 2x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_remote_reference(c.value), c.remote) << c.value;
  }
}

// Cases cover each source attribute and href on navigating versus other elements. They also cover
// style attributes with entity-encoded quotes, the three @import forms, and attributes that appear
// only inside a comment or in text.
TEST(HasRemoteContent, FindsRemoteSourcesStylesAndImports) {
  struct Case {
    std::string_view html;
    bool remote;
  };
  // '<img alt="x"src=...>' has no space between attributes. The v:fill case shows that an
  // unfamiliar element name still gets its href checked.
  const Case cases[] = {
      {"<p>Hello</p>", false},
      {"<img src=\"cid:logo\"><img src='data:image/gif;base64,R0l'>", false},
      {"<img src=\"https://t.x.org/p.gif\">", true},
      {"<img alt=\"x\"src=\"//t.x.org/p.gif\">", true},
      {"<img src=\"cid:a\" srcset=\"cid:b 1x, //x.org/c.png 2x\">", true},
      {"<video poster=http://x.org/p.jpg></video>", true},
      {"<table background='https://x.org/bg.png'>", true},
      {"<img lowsrc=\"img/a.png\">", true},
      {"<a href=\"https://x.org\">link</a>", false},
      {"<link rel=stylesheet href=\"https://x.org/s.css\"><base href=\"https://x.org/\">", false},
      {"<svg><image xlink:href=\"https://x.org/i.png\"/></svg>", true},
      {"<v:fill href=\"https://x.org/i.png\">", true},
      {"<div style=\"background:url( 'https://x.org/bg.png')\">", true},
      {"<div style=\"background:URL(&quot;https://x.org/bg.png&quot;)\">", true},
      {"<div style=\"background:url(cid:bg)\">", false},
      {"<style>@import \"https://x.org/s.css\";</style>", true},
      {"<style>@import url(//x.org/s.css);</style>", true},
      {"<style>@import 'local.css';</style>", false},
      {"<!-- <img src=\"https://x.org/p.gif\"> -->", false},
      {"<p>write src=https://x.org in text</p>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_remote_content(c.html), c.remote) << c.html;
  }
}

}  // namespace
}  // namespace veltrin::google::text
