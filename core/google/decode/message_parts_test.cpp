#include "core/google/decode/message_parts.h"

#include <gtest/gtest.h>

namespace veltrin::google {
namespace {

using nlohmann::json;

std::vector<std::string> mime_types(const std::vector<MessagePart>& parts) {
  std::vector<std::string> types;
  for (const auto& part : parts) types.emplace_back(part.mime_type);
  return types;
}

TEST(FlattenParts, WalksDepthFirstInPreOrderAndSkipsNodesThatAreNoParts) {
  const json payload = {
      {"mimeType", "multipart/mixed"},
      {"parts",
       {{{"mimeType", "multipart/alternative"}, {"parts", {{{"mimeType", "text/plain"}}, {{"mimeType", "text/html"}}}}},
        "not a part",
        {{"mimeType", "application/pdf"}, {"filename", "a.pdf"}, {"body", {{"attachmentId", "A1"}, {"size", 7}}}},
        {{"parts", 5}}}}};
  const auto parts = flatten_parts(payload);
  EXPECT_EQ(mime_types(parts), (std::vector<std::string>{"multipart/mixed", "multipart/alternative", "text/plain",
                                                         "text/html", "application/pdf", ""}));
  EXPECT_EQ(parts[4].filename, "a.pdf");
  EXPECT_EQ(parts[4].attachment_id, "A1");
  EXPECT_EQ(parts[4].size, 7);
  EXPECT_TRUE(flatten_parts(json("text")).empty());
}

TEST(FlattenParts, FollowsAnyDepthWithoutRecursion) {
  // Deep enough to overflow the stack of a recursive walk under the sanitizers.
  constexpr int kDepth = 100000;
  json payload = {{"mimeType", "text/plain"}};
  for (int i = 0; i < kDepth; ++i) {
    json parent = {{"mimeType", "multipart/mixed"}, {"parts", json::array()}};
    parent["parts"].push_back(std::move(payload));
    payload = std::move(parent);
  }
  const auto parts = flatten_parts(payload);
  ASSERT_EQ(parts.size(), static_cast<size_t>(kDepth + 1));
  EXPECT_EQ(parts.back().mime_type, "text/plain");
}

TEST(HeaderValue, FirstMatchIgnoringCaseAndIgnoresMalformedEntries) {
  const json node = {{"headers",
                      {{{"name", "Subject"}},
                       {{"name", 5}, {"value", "number"}},
                       {{"name", "SUBJECT"}, {"value", "first"}},
                       {{"name", "subject"}, {"value", "second"}}}}};
  EXPECT_EQ(header_value(node, "subject"), "first");
  EXPECT_EQ(header_value(node, "From"), "");
  EXPECT_TRUE(has_header(node, "Subject"));
  EXPECT_FALSE(has_header(node, "From"));
  EXPECT_EQ(header_value(json{{"headers", "none"}}, "Subject"), "");
}

TEST(HeaderParameter, ReadsQuotedAndBareValues) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/plain;charset=\"windows-1252\"; format=flowed", "windows-1252"},
      {"text/plain; format=flowed; CHARSET = koi8-r ;", "koi8-r"},
      {"text/plain; name=\"a;charset=x\"; charset=utf-8", "utf-8"},
      {"text/plain; name=\"a\\\"b\"; charset=gbk", "gbk"},
      {"text/plain; xcharset=big5", ""},
      {"text/plain", ""},
      {"text/plain; charset=\"unterminated", "unterminated"},
      {"text/plain; ; ;charset", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(header_parameter(c.value, "charset"), c.expected) << c.value;
}

}  // namespace
}  // namespace veltrin::google
