/*
 * Checks the embedded interface against the built files in VELTRIN_UI_DIST, and the zlib codec
 * beneath it. Served bodies must match the files on disk byte for byte, unembedded paths must fall
 * back to index.html, and index.html must carry the exact policy string in a content attribute.
 * The codec must round-trip varied inputs and refuse wrong lengths, truncation and altered bytes.
 */
#include "host/ui_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "host/embed/zlib_codec.h"

namespace veltrin::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads a built file whole, in binary; a missing file gives an empty string, which the first test
// rejects with ASSERT_FALSE.
std::string read_built(const std::string& name) {
  std::ifstream in(std::string(VELTRIN_UI_DIST) + "/" + name, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(UiFilesTest, EmbeddedFilesMatchTheBuiltOnesByteForByte) {
  struct Case {
    const char* request;
    const char* file;
    const char* mime_type;
  };
  // "/index.html" and "index.html" reach the same entry because ui_file strips at most one leading
  // slash.
  for (const Case& c : {Case{"/index.html", "index.html", "text/html; charset=utf-8"},
                        Case{"index.html", "index.html", "text/html; charset=utf-8"},
                        Case{"/app.js", "app.js", "text/javascript; charset=utf-8"},
                        Case{"/boot.js", "boot.js", "text/javascript; charset=utf-8"},
                        Case{"/app.css", "app.css", "text/css; charset=utf-8"}}) {
    SCOPED_TRACE(c.request);
    UiFile file = ui_file(c.request);
    EXPECT_EQ(file.path, c.file);
    EXPECT_EQ(file.mime_type, c.mime_type);
    std::string built = read_built(c.file);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(file.body, built);
  }
}

TEST(UiFilesTest, PathsThatAreNotEmbeddedGetIndexHtml) {
  std::string index = read_built("index.html");
  // Each request misses the table: "APP.JS" because matching is case-sensitive, "//app.js" because
  // only one slash is removed, and "/../app.js" because paths are compared as text and not
  // resolved.
  for (const char* request : {"", "/", "/inbox", "/thread/123", "/app.js.map", "APP.JS", "//app.js", "/../app.js"}) {
    SCOPED_TRACE(request);
    UiFile file = ui_file(request);
    EXPECT_EQ(file.path, "index.html");
    EXPECT_EQ(file.body, index);
  }
}

// Scripts: the page's own files and the one message-frame script, named by its hash (frames built
// from inline markup take the page's policy). Mail's inline styles and, once shown, https images
// are drawn in frames under that policy too; nothing is fetched over plain http.
TEST(UiFilesTest, PolicyIsTheOneIndexHtmlDeclaresAndAllowsOnlyOwnFilesAndTheFrameScript) {
  std::string policy(ui_content_security_policy());
  EXPECT_THAT(ui_file("/").body, HasSubstr("content=\"" + policy + "\""));
  EXPECT_THAT(policy, StartsWith("default-src 'none';"));
  EXPECT_THAT(policy, ::testing::ContainsRegex("script-src 'self' 'sha256-[A-Za-z0-9+/]+=*';"));
  EXPECT_THAT(policy, HasSubstr("connect-src 'self'"));
  EXPECT_THAT(policy, HasSubstr("img-src 'self' data: https:;"));
  EXPECT_THAT(policy, Not(HasSubstr("http:")));
  EXPECT_THAT(policy, Not(HasSubstr("unsafe-eval")));
  EXPECT_THAT(policy, HasSubstr("style-src 'self' 'unsafe-inline';"));
}

TEST(ZlibCodecTest, RoundTripsTextEmptyAndIncompressibleBytes) {
  // A fixed seed keeps the noise the same on every run; random bytes hardly compress, so the
  // compressed stream can be longer than the input.
  std::mt19937 random(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& original : {std::string(), std::string("<!doctype html>…"), std::string(70000, 'a'), noise}) {
    std::string compressed = deflate_bytes(original);
    auto restored = inflate_bytes(compressed, original.size());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(*restored, original);
  }
}

TEST(ZlibCodecTest, RefusesDamagedStreamsAndWrongLengths) {
  std::string compressed = deflate_bytes("the interface's files");
  // The text is 21 bytes, so 5 is too small and 40 too large; both fail because inflate_bytes
  // demands the exact length.
  EXPECT_FALSE(inflate_bytes(compressed, 5).has_value());
  EXPECT_FALSE(inflate_bytes(compressed, 40).has_value());
  EXPECT_FALSE(inflate_bytes(compressed.substr(0, compressed.size() / 2), 21).has_value());
  std::string flipped = compressed;
  flipped[flipped.size() / 2] ^= 0x5a;
  EXPECT_FALSE(inflate_bytes(flipped, 21).has_value());
}

}  // namespace
}  // namespace veltrin::host
