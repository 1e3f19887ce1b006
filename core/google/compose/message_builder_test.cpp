// The exact shape of built messages. Whether other mail programs read them back is shown by the
// GMime and Python round trips; these tests pin the lines the builder must write.
#include "core/google/compose/message_builder.h"

#include <gtest/gtest.h>

#include "core/google/compose/base64.h"
#include "core/google/text/base64url.h"

namespace veltrin::google::compose {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST(BuildMessage, PlainAsciiReplyIsHeadersAsTypedAndOneTextBodyWithoutBoundary) {
  OutgoingMessage message;
  message.to = "alice@example.com";
  message.subject = "Re: Lunch";
  message.body = "Fine.\nSee you";
  message.inReplyTo = "<m1@example.com>";
  message.references = "<m1@example.com>";
  const std::string text = build_message_text(message);
  EXPECT_EQ(text,
            "To: alice@example.com\r\n"
            "Subject: Re: Lunch\r\n"
            "In-Reply-To: <m1@example.com>\r\n"
            "References: <m1@example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "Fine.\r\n"
            "See you");
  // Gmail's raw: base64url without padding, decoding to the same text.
  const std::string raw = build_message(message);
  EXPECT_EQ(raw.find_first_of("+/=\r\n"), std::string::npos);
  EXPECT_EQ(text::base64url_decode(raw), text);
}

TEST(BuildMessage, ToIsAlwaysWrittenAndEmptyHeadersAreLeftOut) {
  OutgoingMessage message;
  message.cc = " \r\n ";
  const auto lines = lines_of(build_message_text(message));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "To: ");
  EXPECT_EQ(lines[1], "MIME-Version: 1.0");
  EXPECT_EQ(lines[2], "Content-Type: text/plain; charset=\"UTF-8\"");
}

TEST(BuildMessage, NonAsciiSubjectIsOneEncodedWord) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.subject = "Café";
  EXPECT_EQ(lines_of(build_message_text(message))[1], "Subject: =?UTF-8?B?Q2Fmw6k=?=");
}

TEST(BuildMessage, AlternativeBodyWithBase64PartsOf76Characters) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.body = std::string(100, 't');
  message.html = "<p>" + std::string(100, 'h') + "</p>";
  const auto lines = lines_of(build_message_text(message));
  const std::vector<std::string> expected_start = {"To: a@example.com",
                                                   "MIME-Version: 1.0",
                                                   "Content-Type: multipart/alternative; boundary=\"==veltrin==\"",
                                                   "",
                                                   "--==veltrin==",
                                                   "Content-Type: text/plain; charset=\"UTF-8\"",
                                                   "Content-Transfer-Encoding: base64",
                                                   ""};
  ASSERT_GT(lines.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected_start);
  const std::string text64 = base64_encode(message.body);
  EXPECT_EQ(lines[8], text64.substr(0, 76));
  EXPECT_EQ(lines[9], text64.substr(76));
  EXPECT_EQ(lines[10], "--==veltrin==");
  EXPECT_EQ(lines[11], "Content-Type: text/html; charset=\"UTF-8\"");
  EXPECT_EQ(lines.back(), "--==veltrin==--");
}

TEST(BuildMessage, BoundariesGrowUntilTheyOccurNowhere) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.body = "a ==veltrin== b ==veltrin=== c\n--==veltrin-files==";
  message.html = "<p>x</p>";
  message.attachments = {{"a.txt", "text/plain", base64_encode("x")}};
  std::string text = build_message_text(message);
  EXPECT_NE(text.find("boundary=\"==veltrin====\""), std::string::npos);
  // The text body is base64 inside the alternative part, so the files boundary need not grow for it.
  EXPECT_NE(text.find("boundary=\"==veltrin-files==\""), std::string::npos);

  message.html.reset();
  text = build_message_text(message);
  EXPECT_NE(text.find("boundary=\"==veltrin-files===\""), std::string::npos);
  // A body that contains "==veltrin==" forces "==veltrin===".
  message.body = "==veltrin==";
  message.html = "<p>y</p>";
  message.attachments.clear();
  EXPECT_NE(build_message_text(message).find("boundary=\"==veltrin===\""), std::string::npos);
}

TEST(BuildMessage, MixedMessageListsFilesThenInlineImages) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.body = "see";
  message.html = "<img src=\"data:image/png;base64,AAEC\">";
  message.attachments = {{"notes.txt", "text/plain", "bm90\r\nZXM="}, {"blob", "", "AA=="}};
  const auto lines = lines_of(build_message_text(message));
  const auto find = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_EQ(lines[2], "Content-Type: multipart/mixed; boundary=\"==veltrin-files==\"");
  const auto notes = find("Content-Type: text/plain; name=\"notes.txt\"");
  const auto blob = find("Content-Type: application/octet-stream; name=\"blob\"");
  const auto image = find("Content-Type: image/png; name=\"image-1.png\"");
  ASSERT_LT(image, static_cast<long>(lines.size()));
  EXPECT_LT(notes, blob);
  EXPECT_LT(blob, image);
  EXPECT_EQ(lines[notes + 1], "Content-Disposition: attachment; filename=\"notes.txt\"");
  EXPECT_EQ(lines[notes + 4], "bm90ZXM=");
  EXPECT_EQ(lines[image + 1], "Content-ID: <img1@veltrin>");
  EXPECT_EQ(lines[image + 2], "Content-Disposition: inline; filename=\"image-1.png\"");
  EXPECT_EQ(lines[lines.size() - 2], "--==veltrin-files==--");
  EXPECT_EQ(lines.back(), "");
}

TEST(BuildMessage, NonAsciiFileNamesCarryTheEncodedWordAndTheExtendedForm) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.attachments = {{"Zoë \"1\".pdf", "application/pdf", "AA=="}, {"say \"hi\".txt", "text/plain", "AA=="}};
  const std::string text = build_message_text(message);
  EXPECT_NE(text.find("Content-Type: application/pdf; name=\"=?UTF-8?B?Wm/DqyAiMSIucGRm?=\""), std::string::npos);
  EXPECT_NE(text.find("Content-Disposition: attachment; filename*=UTF-8''Zo%C3%AB%20%221%22.pdf;\r\n"
                      " filename=\"=?UTF-8?B?Wm/DqyAiMSIucGRm?=\""),
            std::string::npos);
  // An ASCII name keeps its quotes escaped inside the quoted parameter.
  EXPECT_NE(text.find("filename=\"say \\\"hi\\\".txt\"\r\n"), std::string::npos);
}

TEST(BuildMessage, HostileLineBreaksNeverStartAHeader) {
  OutgoingMessage message;
  message.to = "a@example.com\r\nBcc: evil@example.net";
  message.cc = "Zoë <z@example.com>\nX-Evil: 1";
  message.from = "x@example.com\rX-Evil: 2";
  message.subject = "Hi\r\nX-Evil: 3\r\n\r\nbody";
  message.inReplyTo = "<a@b>\nX-Evil: 4";
  message.references = "<a@b>\r\nX-Evil: 5";
  message.html = "<img src=\"data:image/png\r\n;base64,AA==\"><img src=\"data:image/p\r\nng;base64,AA==\">";
  message.attachments = {{"f\r\nX-Evil: 6.txt", "text/plain\r\nX-Evil: 7", "AA=="},
                         {"g.txt", "text/plain; name=\"other\"", "AA=="}};
  const std::string text = build_message_text(message);
  const std::string headers = text.substr(0, text.find("\r\n\r\n"));
  for (const auto& line : lines_of(text)) {
    EXPECT_FALSE(line.starts_with("X-Evil") || line.starts_with("Bcc")) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_NE(headers.find("Subject: Hi X-Evil: 3  body"), std::string::npos);
  // A media type that is not `type/subtype` (line breaks, extra parameters) is sent as octet-stream.
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"f X-Evil: 6.txt\""), std::string::npos);
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"g.txt\""), std::string::npos);
  // Data URLs whose type holds a line break are not turned into parts.
  EXPECT_EQ(text.find("image-1"), std::string::npos);
}

TEST(BuildMessage, LongHeadersStayWithinTheLineLimit) {
  OutgoingMessage message;
  message.to = "a@example.com";
  message.subject = std::string(100 * 1024, 'x');
  message.attachments = {{std::string(3000, 'n') + ".txt", "text/plain", "AA=="}};
  for (const auto& line : lines_of(build_message_text(message))) EXPECT_LE(line.size(), 998u);
}

TEST(ExtractInlineImages, DataImagesBecomeNumberedContentIds) {
  const auto result = extract_inline_images(
      "<p>a</p><img alt=x src=\" data:image/png;base64,AA\n EC \"><img src='data:image/svg+xml;base64,PHN2Zy8+'>"
      "<img src=\"data:image/png;base64,  \"><img src=\"https://example.com/a.png\"><img src=data:image/;base64,AA==>");
  EXPECT_EQ(result.html,
            "<p>a</p><img alt=x src=\"cid:img1@veltrin\"><img src='cid:img2@veltrin'>"
            "<img src=\"data:image/png;base64,  \"><img src=\"https://example.com/a.png\"><img src=cid:img3@veltrin>");
  ASSERT_EQ(result.images.size(), 3u);
  EXPECT_EQ(result.images[0].content_id, "img1@veltrin");
  EXPECT_EQ(result.images[0].file.name, "image-1.png");
  EXPECT_EQ(result.images[0].file.mime, "image/png");
  EXPECT_EQ(result.images[0].file.data, "AAEC");
  EXPECT_EQ(result.images[1].file.name, "image-2.svg");
  EXPECT_EQ(result.images[1].file.mime, "image/svg+xml");
  EXPECT_EQ(result.images[2].file.name, "image-3.png");
}

}  // namespace
}  // namespace veltrin::google::compose
