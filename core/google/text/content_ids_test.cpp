#include "core/google/text/content_ids.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

TEST(ContentIds, NormalisesAndCollectsReferences) {
  EXPECT_EQ(normalise_content_id("  <Logo@X.ORG> "), "logo@x.org");
  EXPECT_EQ(normalise_content_id("<<a>>"), "<a>");
  EXPECT_EQ(normalise_content_id("plain"), "plain");
  const std::string html =
      "<img src=\"cid:Logo@X.org\"><img src='CID:b'><div style=\"background:url(cid:C)\"></div>"
      "<img src=cid:d>text cid:e\\f <img src=\"cid:\">";
  EXPECT_EQ(referenced_content_ids(html), (std::set<std::string>{"logo@x.org", "b", "c", "d", "e"}));
}

TEST(ContentIds, InlinesKnownImagesAsDataUrls) {
  const std::map<std::string, InlineImage> images = {
      {"logo@x.org", {"image/png", "-_8"}},
      {"raw", {"", "SGVsbA"}},
  };
  EXPECT_EQ(inline_images("<img src=\"cid:Logo@X.org\"><img src=cid:raw><img src='cid:missing'>", images),
            "<img src=\"data:image/png;base64,+/8=\"><img src=data:application/octet-stream;base64,SGVsbA==>"
            "<img src='cid:missing'>");
}

}  // namespace
}  // namespace veltrin::google::text
