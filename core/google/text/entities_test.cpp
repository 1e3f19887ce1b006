#include "core/google/text/entities.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

TEST(DecodeEntities, DecodesNamedAndNumericFormsOnce) {
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const Case cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;", "&lt;"},  // the decoded ampersand does not start another entity
      {"&LT;b&Gt;", "<b>"},
      {"&quot;hi&quot; &apos;x&apos;", "\"hi\" 'x'"},
      {"a&nbsp;b",
       "a\xC2\xA0"
       "b"},
      {"a&#160;b",
       "a\xC2\xA0"
       "b"},
      {"it&#39;s", "it's"},
      {"&#x20AC; &#X20ac; &#8364;", "\xE2\x82\xAC \xE2\x82\xAC \xE2\x82\xAC"},
      {"&copy; &unknown;", "&copy; &unknown;"},
      {"AT&T and &", "AT&T and &"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#99999999999999999999;", std::string(1, '\0')},
      {"&#xD800;", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_entities(c.input), c.expected) << c.input;
  }
}

TEST(DecodeBasicHtmlEntities, KnowsOnlyTheSmallSet) {
  EXPECT_EQ(decode_basic_html_entities("&amp;lt; &nbsp;&lt;&gt;&quot;&#39; &apos; &#8364;"),
            "&lt;  <>\"' &apos; &#8364;");
}

}  // namespace
}  // namespace veltrin::google::text
