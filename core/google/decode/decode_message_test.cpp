/*
 * Checks decode_message and fill_held_body by building Gmail message resources in memory and
 * comparing the decoded row field by field. Small builders make the JSON. headers makes the
 * name/value list, body_part a leaf with inline base64url data, file_part a leaf reachable only
 * through an attachment id, and multipart a container. resource wraps a payload in the message
 * fields and appends the top-level headers to the payload's own. decode runs the decoder and
 * returns an empty row on refusal, so a table of cases keeps running. Most tests are tables whose
 * case names state the rule being checked.
 */
#include "core/google/decode/decode_message.h"

#include <gtest/gtest.h>

#include "core/google/decode/attachment_rows.h"
#include "core/google/text/utf8.h"
#include "tools/fake-google/mime_resource.h"

namespace veltrin::google {
namespace {

using fake_google::base64url_encode;
using nlohmann::json;

// Keeps the given order and any repeated names, so a test can put two Subject headers in and check
// which one wins.
json headers(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  json list = json::array();
  for (const auto& [name, value] : pairs) list.push_back({{"name", name}, {"value", value}});
  return list;
}

// The data is inline, so the decoder can read the text without a fetch. The size is the byte count
// of the raw text. With no explicit Content-Type the part declares UTF-8, and the charset tests
// pass their own header to override it.
json body_part(const std::string& mime_type, const std::string& bytes, const std::string& content_type = {}) {
  return {{"mimeType", mime_type},
          {"filename", ""},
          {"headers", headers({{"Content-Type", content_type.empty() ? mime_type + "; charset=UTF-8" : content_type}})},
          {"body", {{"size", bytes.size()}, {"data", base64url_encode(bytes)}}}};
}

// Carries no data, only an attachment id and a fixed size of 1234, which
// TellsInlineImagesFromFiles reads back from every row. Headers default to none, so Content-ID or
// Content-Disposition appear only when a case passes them.
json file_part(const std::string& mime_type, const std::string& filename, const std::string& attachment_id,
               json part_headers = json::array()) {
  return {{"mimeType", mime_type},
          {"filename", filename},
          {"headers", std::move(part_headers)},
          {"body", {{"size", 1234}, {"attachmentId", attachment_id}}}};
}

// Gives the container no headers. For the top part, resource adds them; a nested container stays
// without any.
json multipart(const std::string& mime_type, json parts) {
  return {{"mimeType", mime_type}, {"filename", ""}, {"body", {{"size", 0}}}, {"parts", std::move(parts)}};
}

// The top part carries the message's headers beside its own Content-Type, as Gmail gives them.
json resource(json payload, json top_headers = json::array()) {
  // A payload built by multipart or json::object() has no header list yet, so one is made before
  // the message headers are appended beside the part's own Content-Type.
  if (!payload.contains("headers")) payload["headers"] = json::array();
  for (auto& header : top_headers) payload["headers"].push_back(std::move(header));
  return {{"id", "m1"},
          {"threadId", "t1"},
          {"labelIds", {"INBOX", "UNREAD"}},
          {"internalDate", "1765000000000"},
          {"payload", std::move(payload)}};
}

DecodedMessage decode(const json& message) {
  auto decoded = decode_message(message);
  // EXPECT rather than ASSERT, so one refused case reports its error and the rest of a table still
  // runs against an empty row.
  EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message());
  return decoded.ok() ? std::move(decoded).value() : DecodedMessage{};
}

TEST(DecodeMessage, ChoosesTheBodyText) {
  struct Case {
    const char* name;
    json payload;
    std::string body_text;
    std::string body_html;
    bool has_body;
  };
  // The plain-text cases show where the HTML test draws its line. Two block tags turn the text
  // into lines. A single <br> is left alone, and <pre> and <param> are not taken for <p> even
  // though they begin with the same letter. In the HTML-only case the text form turns &nbsp; into
  // a space and drops the hidden div.
  const Case cases[] = {
      {"alternative keeps plain for text and the HTML beside it",
       multipart("multipart/alternative",
                 {body_part("text/plain", "Hello plain"), body_part("text/html", "<p>Hello <b>html</b></p>")}),
       "Hello plain", "<p>Hello <b>html</b></p>", true},
      {"plain text written as HTML is converted", body_part("text/plain", "<div>One</div><p>Two</p>"), "One\nTwo", "",
       true},
      {"one tag is not enough", body_part("text/plain", "a <br> b"), "a <br> b", "", true},
      {"<pre> and <param> are not paragraph tags", body_part("text/plain", "<pre>x</pre><param>"),
       "<pre>x</pre><param>", "", true},
      {"HTML only", body_part("text/html", "<p>Hi&nbsp;there</p><div style=\"display:none\">pre</div>"), "Hi there",
       "<p>Hi&nbsp;there</p><div style=\"display:none\">pre</div>", true},
      {"a text part that is a file is no body",
       multipart("multipart/mixed", {file_part("text/plain", "notes.txt", "A1")}), "", "", false},
      {"no payload parts at all", json::object(), "", "", false},
  };
  for (const auto& c : cases) {
    // Each case payload becomes the whole message payload, so a lone leaf is the top part itself.
    const DecodedMessage message = decode(resource(c.payload));
    EXPECT_EQ(message.body_text, c.body_text) << c.name;
    EXPECT_EQ(message.body_html, c.body_html) << c.name;
    EXPECT_EQ(message.has_body, c.has_body) << c.name;
  }
}

TEST(DecodeMessage, ReadsEachBodyInItsDeclaredCharset) {
  struct Case {
    std::string content_type;
    std::string bytes;
    std::string expected;
  };
  // Each case pairs raw bytes in a declared charset with the UTF-8 the decoder must produce. The
  // last three cases cover declared ASCII that holds UTF-8, no charset with an invalid byte
  // replaced by U+FFFD, and an unknown charset whose valid UTF-8 passes through.
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "Voil\xE0", "Voil\xC3\xA0"},
      {"text/plain; charset=\"windows-1252\"", "\x93quoted\x94 \x80", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"},
      {"text/plain; charset=iso-2022-jp", "\x1B$B$3$s$K$A$O\x1B(B",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      {"text/plain; charset=Shift_JIS", "\x82\xB1\x82\xF1", "\xE3\x81\x93\xE3\x82\x93"},
      {"text/plain; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"text/plain; charset=us-ascii", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain", "caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"text/plain; charset=x-unheard-of", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const DecodedMessage message = decode(resource(body_part("text/plain", c.bytes, c.content_type)));
    EXPECT_EQ(message.body_text, c.expected) << c.content_type;
    // None of these resources has a snippet field, so the snippet is taken from the converted body
    // and must match it exactly.
    EXPECT_EQ(message.snippet, c.expected) << "without Gmail's snippet the body gives it: " << c.content_type;
  }
  // The HTML body is converted by its declared charset as well, not only the text body.
  const DecodedMessage html = decode(resource(body_part("text/html",
                                                        "<p>Gr\xFC\xDF"
                                                        "e</p>",
                                                        "text/html; charset=iso-8859-1")));
  EXPECT_EQ(html.body_html,
            "<p>Gr\xC3\xBC\xC3\x9F"
            "e</p>");
}

TEST(DecodeMessage, KeepsTheHeadersOfTheRowDecoded) {
  // Header names are matched without regard to case ("from", "CC"). The first Subject wins over
  // the later one. The quoted display name loses its quotes while its comma stays, the address is
  // lower-cased, and the encoded words in To, CC and Subject are decoded while the rest of the
  // value is kept as written.
  const DecodedMessage message = decode(resource(
      body_part("text/plain", "x"), headers({{"from", "\"Rivera, Alex\" <Alex.Rivera@Example.COM>"},
                                             {"To", "=?UTF-8?Q?Andr=C3=A9?= <andre@x.example>, bo@y.example"},
                                             {"CC", "=?iso-8859-1?q?J=F8rn?= <jorn@z.example>"},
                                             {"Subject", "=?UTF-8?B?w4l0w6kg4oCTIHN1bW1lcg==?= plans"},
                                             {"Reply-To", "list@x.example"},
                                             {"Subject", "second subject is ignored"},
                                             {"List-Unsubscribe", "<https://x.example/u/1>, <mailto:u@x.example>"},
                                             {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"},
                                             {"Message-ID", "<abc@x.example>"}})));
  EXPECT_EQ(message.from_name, "Rivera, Alex");
  EXPECT_EQ(message.from_addr, "alex.rivera@example.com");
  EXPECT_EQ(message.to_addrs, "Andr\xC3\xA9 <andre@x.example>, bo@y.example");
  EXPECT_EQ(message.cc_addrs, "J\xC3\xB8rn <jorn@z.example>");
  EXPECT_EQ(message.subject, "\xC3\x89t\xC3\xA9 \xE2\x80\x93 summer plans");
  EXPECT_EQ(message.reply_to, "list@x.example");
  EXPECT_EQ(message.list_unsub, "<https://x.example/u/1>, <mailto:u@x.example>");
  EXPECT_EQ(message.list_unsub_post, "List-Unsubscribe=One-Click");
  EXPECT_EQ(message.message_id, "<abc@x.example>");
  EXPECT_EQ(message.id, "m1");
  EXPECT_EQ(message.thread_id, "t1");
  EXPECT_EQ(message.ts, 1765000000000);
  // labelIds are written back as compact JSON with no spaces.
  EXPECT_EQ(message.labels, R"(["INBOX","UNREAD"])");

  const DecodedMessage encoded_name =
      decode(resource(body_part("text/plain", "x"), headers({{"From", "=?utf-8?q?Zo=C3=AB_B?= <zoe@x.example>"}})));
  EXPECT_EQ(encoded_name.from_name, "Zo\xC3\xAB B");
  EXPECT_EQ(encoded_name.from_addr, "zoe@x.example");

  // Absent optional headers stay nullopt rather than becoming empty strings, while the plain
  // string fields are simply empty.
  const DecodedMessage bare = decode(resource(body_part("text/plain", "x")));
  EXPECT_EQ(bare.from_name, "");
  EXPECT_EQ(bare.subject, "");
  EXPECT_FALSE(bare.list_unsub.has_value());
  EXPECT_FALSE(bare.list_unsub_post.has_value());
  EXPECT_FALSE(bare.message_id.has_value());
}

TEST(DecodeMessage, TakesGmailsSnippetWithEntitiesDecoded) {
  json message = resource(body_part("text/plain", "body"));
  // Covers a named entity, a decimal reference and a hex reference, all of which must be decoded.
  message["snippet"] = "Tom &amp; Jerry &lt;3 &#39;s&#x2019;";
  EXPECT_EQ(decode(message).snippet, "Tom & Jerry <3 's\xE2\x80\x99");
  std::string long_text;
  // 300 copies of a two-byte character make 600 bytes. The body-derived snippet keeps 200
  // characters, which is the first 400 bytes, so the cut is counted in characters and never splits
  // one.
  for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";
  EXPECT_EQ(decode(resource(body_part("text/plain", long_text))).snippet, long_text.substr(0, 400))
      << "the first 200 characters, not bytes";
}

TEST(DecodeMessage, TellsInlineImagesFromFiles) {
  const json payload =
      multipart("multipart/mixed",
                {multipart("multipart/related",
                           {body_part("text/html", "<img src=\"cid:Logo@X\"><img src='cid:other'>"),
                            file_part("image/png", "logo.png", "A1",
                                      headers({{"Content-ID", " <logo@x> "}, {"Content-Disposition", "attachment"}})),
                            file_part("image/gif", "spacer.gif", "A2",
                                      headers({{"Content-Disposition", " INLINE; filename=spacer.gif"}}))}),
                 file_part("image/png", "LOGO.PNG", "A3"),
                 file_part("application/pdf", "report.pdf", "A4"),
                 file_part("", "blob", "A5"),
                 file_part("image/png", "", "A6"),
                 {{"mimeType", "image/png"}, {"filename", "no-id.png"}, {"body", {{"size", 3}, {"data", "AAAA"}}}}});
  // Seven leaves are files, but the last one has inline data and no attachment id, so only six
  // rows come out, in tree order.
  const DecodedMessage message = decode(resource(payload));
  ASSERT_EQ(message.attachments.size(), 6u);
  struct Expected {
    std::string part_id, filename, mime, content_id;
    bool inline_part;
  };
  // A1 is inline because the HTML names it by cid. The reference "cid:Logo@X" matches the
  // Content-ID " <logo@x> " only after trimming, stripping the brackets and lower-casing. A2 is
  // inline through a padded upper-case disposition. A5's empty type becomes
  // application/octet-stream, and A6, which has no name, gets a generated part- name with its
  // type's extension.
  const Expected expected[] = {
      {"A1", "logo.png", "image/png", "logo@x", true},  // referenced by cid: although "attachment"
      {"A2", "spacer.gif", "image/gif", "", true},      // Content-Disposition inline
      {"A3", "LOGO.PNG", "image/png", "", true},        // second copy of an inline image
      {"A4", "report.pdf", "application/pdf", "", false}, {"A5", "blob", "application/octet-stream", "", false},
      {"A6", "part-6.png", "image/png", "", false},  // no name, still a file; without an id nothing to open
  };
  for (size_t i = 0; i < 6; ++i) {
    const AttachmentRow& row = message.attachments[i];
    EXPECT_EQ(row.part_id, expected[i].part_id);
    EXPECT_EQ(row.filename, expected[i].filename);
    EXPECT_EQ(row.mime, expected[i].mime);
    EXPECT_EQ(row.content_id, expected[i].content_id);
    EXPECT_EQ(row.inline_part, expected[i].inline_part) << row.filename;
    EXPECT_EQ(row.size, 1234);
  }
  // has_attach is true because A4 to A6 are non-inline rows.
  EXPECT_TRUE(message.has_attach);

  const DecodedMessage only_inline = decode(resource(
      multipart("multipart/related", {body_part("text/html", "<img src=cid:a>"),
                                      file_part("image/png", "a.png", "A1", headers({{"Content-ID", "<A>"}}))})));
  // An image used only by cid is still a row, but rows that are all inline leave has_attach false.
  EXPECT_FALSE(only_inline.has_attach);
}

TEST(DecodeMessage, JoinsEveryPassageOfTheBody) {
  // An attached message served by attachment id whose inner text part carries the encoded Subject
  // the file name is built from.
  json attached_message = {{"mimeType", "message/rfc822"},
                           {"filename", ""},
                           {"body", {{"size", 300}, {"attachmentId", "A8"}}},
                           {"parts",
                            {{{"mimeType", "text/plain"},
                              {"filename", ""},
                              {"headers", headers({{"Subject", "=?UTF-8?Q?Plans:_a/b?="}})},
                              {"body", {{"size", 6}, {"data", base64url_encode("inside")}}}}}}};
  // A text part with inline data, an attachment id and an "attachment" disposition but no file
  // name. Coming after the body, it must become a file named by its position.
  json unnamed_later = body_part("text/plain", "log");
  unnamed_later["headers"].push_back({{"name", "Content-Disposition"}, {"value", "attachment"}});
  unnamed_later["body"]["attachmentId"] = "A9";
  struct Case {
    const char* name;
    json payload;
    std::string body_text;
    std::string body_html;
    std::vector<std::string> files;
  };
  // The cases fix the joining rules. CRLF becomes LF and a passage's trailing blank lines are
  // dropped. Text passages join with a blank line and HTML passages with one newline. A plain
  // passage among HTML passages is escaped into a pre-wrap div. Any other text rendering inside
  // the body's alternative is dropped without becoming a file. The attached message's decoded
  // subject "Plans: a/b" becomes "Plans_ a_b.eml" through safe_file_name. An external-body stub
  // gives no row, whether it is a leaf or holds a child part.
  const Case cases[] = {
      {"text, picture, text",
       multipart("multipart/mixed",
                 {body_part("text/plain", "Before.\r\n\r\n"),
                  file_part("image/png", "p.png", "A1", headers({{"Content-Disposition", "inline"}})),
                  body_part("text/plain", "After.")}),
       "Before.\n\nAfter.",
       "",
       {}},
      {"an alternative, then HTML alone",
       multipart("multipart/mixed", {multipart("multipart/alternative",
                                               {body_part("text/plain", "One"), body_part("text/html", "<p>One</p>")}),
                                     body_part("text/html", "<p>Two &amp; more</p>")}),
       "One\n\nTwo & more",
       "<p>One</p>\n<p>Two &amp; more</p>",
       {}},
      {"a plain passage among HTML ones is escaped into the HTML",
       multipart("multipart/mixed", {multipart("multipart/alternative",
                                               {body_part("text/plain", "One"), body_part("text/html", "<p>One</p>")}),
                                     body_part("text/plain", "<b>not markup</b>")}),
       "One\n\n<b>not markup</b>",
       "<p>One</p>\n<div style=\"white-space: pre-wrap\">&lt;b&gt;not markup&lt;/b&gt;</div>",
       {}},
      {"HTML parts around a picture within one alternative",
       multipart("multipart/alternative", {body_part("text/plain", "A B"),
                                           multipart("multipart/related", {body_part("text/html", "<p>A</p>"),
                                                                           body_part("text/html", "<p>B</p>")})}),
       "A B",
       "<p>A</p>\n<p>B</p>",
       {}},
      {"another rendering beside the body in its alternative is no file",
       multipart("multipart/alternative", {body_part("text/plain", "Hi"), body_part("text/watch-html", "<b>Hi</b>"),
                                           body_part("text/html", "<p>Hi</p>")}),
       "Hi",
       "<p>Hi</p>",
       {}},
      {"a later text the sender attached is a file",
       multipart("multipart/mixed", {body_part("text/plain", "Body"), unnamed_later}),
       "Body",
       "",
       {"part-1.txt"}},
      {"an attached message keeps its text and is a file named by its subject",
       multipart("multipart/mixed", {body_part("text/plain", "See below"), attached_message}),
       "See below",
       "",
       {"Plans_ a_b.eml"}},
      {"an external-body stub is no file",
       multipart("multipart/mixed", {body_part("text/plain", "On the server"),
                                     file_part("message/external-body", "report.pdf", "A3"),
                                     {{"mimeType", "message/external-body"},
                                      {"filename", ""},
                                      {"body", {{"size", 0}}},
                                      {"parts", {file_part("application/pdf", "report.pdf", "A4")}}}}),
       "On the server",
       "",
       {}},
  };
  for (const auto& c : cases) {
    // The trace names the case, since these expectations carry no message of their own.
    SCOPED_TRACE(c.name);
    const DecodedMessage message = decode(resource(c.payload));
    EXPECT_EQ(message.body_text, c.body_text);
    EXPECT_EQ(message.body_html, c.body_html);
    // Every case has body text, so has_body must hold for all of them.
    EXPECT_TRUE(message.has_body);
    std::vector<std::string> files;
    for (const auto& row : message.attachments) {
      // Only non-inline rows are compared, so inline pictures such as p.png in the first case do
      // not count as files.
      if (!row.inline_part) files.push_back(row.filename);
    }
    EXPECT_EQ(files, c.files);
  }
}

TEST(DecodeMessage, ListsPartsSentWithTheMessageByTheirNumber) {
  json payload = multipart("multipart/mixed", {body_part("text/plain", "Body"), body_part("text/x-diff", "--- a\n"),
                                               body_part("text/x-diff", "--- b\n")});
  // Only the second part gets a number. The third has neither a number nor an attachment id, so it
  // yields no row, and the count below is one.
  payload["parts"][1]["partId"] = "1";
  const DecodedMessage message = decode(resource(payload));
  ASSERT_EQ(message.attachments.size(), 1u) << "a part with neither an id nor a number cannot be opened";
  // A part with no attachment id is addressed by its number with a "part:" prefix, and its
  // generated name takes .txt from the text/x-diff type.
  EXPECT_EQ(message.attachments[0].part_id, "part:1");
  EXPECT_EQ(message.attachments[0].filename, "part-1.txt");
  EXPECT_EQ(message.attachments[0].mime, "text/x-diff");
  EXPECT_EQ(message.body_text, "Body");
}

TEST(DecodeMessage, TakesANamedInlineTextAsTheBodyWhenItIsTheOnlyText) {
  // A text part with a file name and an inline disposition. Because it is the only text, it is
  // taken as the body and listed nowhere.
  json named_inline = body_part("text/plain", "Notes");
  named_inline["filename"] = "notes.txt";
  named_inline["headers"].push_back({{"name", "Content-Disposition"}, {"value", "inline; filename=notes.txt"}});
  EXPECT_EQ(decode(resource(named_inline)).body_text, "Notes");
  EXPECT_TRUE(decode(resource(named_inline)).attachments.empty());

  // Served as an attachment, it is listed as a file until its data is fetched, then it is the body.
  json held =
      file_part("text/plain", "notes.txt", "A1",
                headers({{"Content-Type", "text/plain; charset=iso-8859-1"}, {"Content-Disposition", "inline"}}));
  DecodedMessage message =
      decode(resource(multipart("multipart/mixed", {held, file_part("image/png", "a.png", "A2")})));
  ASSERT_TRUE(message.held_body.has_value());
  EXPECT_EQ(message.held_body->part_id, "A1");
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_FALSE(message.attachments[0].inline_part) << "an inline text that is not shown is a file";
  EXPECT_FALSE(message.has_body);
  // The fetched data is read in the charset that the held part declared, fills body and snippet,
  // clears held_body and drops the part's row. a.png remains, so has_attach stays true.
  fill_held_body(message, base64url_encode("caf\xE9"));
  EXPECT_EQ(message.body_text, "caf\xC3\xA9");
  EXPECT_EQ(message.snippet, "caf\xC3\xA9");
  EXPECT_TRUE(message.has_body);
  EXPECT_FALSE(message.held_body.has_value());
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_EQ(message.attachments[0].filename, "a.png");
  EXPECT_TRUE(message.has_attach);

  // Beside another text it is a file.
  named_inline["partId"] = "1";
  const DecodedMessage beside =
      decode(resource(multipart("multipart/mixed", {body_part("text/plain", "Body"), named_inline})));
  EXPECT_EQ(beside.body_text, "Body");
  ASSERT_EQ(beside.attachments.size(), 1u);
  EXPECT_EQ(beside.attachments[0].filename, "notes.txt");
  EXPECT_EQ(beside.attachments[0].part_id, "part:1");
  EXPECT_FALSE(beside.attachments[0].inline_part);
  EXPECT_TRUE(beside.has_attach);
}

TEST(DecodeMessage, GivesSafeFileNames) {
  // Spaces are trimmed and leading dots dropped, so "../" keeps only its slash. The slash, colon,
  // backslash, the seven characters * ? " < > | and the control byte each become an underscore.
  EXPECT_EQ(safe_file_name(" ../Re: a/b\\c*?\"<>|\x01.txt "), "_Re_ a_b_c_______.txt");
  EXPECT_EQ(safe_file_name("...hidden"), "hidden");
  // Long names are cut to 120 bytes.
  EXPECT_EQ(safe_file_name(std::string(300, 'x')).size(), 120u);
  EXPECT_EQ(safe_file_name(""), "");
}

TEST(DecodeMessage, RecognisesTheCalendarPart) {
  // The UID line is folded, with CRLF followed by a space, so it must be unfolded to read
  // "evt-42@x".
  const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:evt-\r\n 42@x\r\nEND:VEVENT\r\n";
  const DecodedMessage with_data = decode(resource(multipart(
      "multipart/mixed", {multipart("multipart/alternative",
                                    {body_part("text/plain", "Invitation"),
                                     body_part("text/calendar", ics, "text/calendar; charset=UTF-8; method=REQUEST")}),
                          file_part("application/ics", "invite.ics", "A9")})));
  // The calendar text is inline, so its data is read here and no separate fetch is needed, leaving
  // ics_part_id empty. The inline calendar part gives no row, while the separate invite.ics file
  // stays a row.
  EXPECT_EQ(with_data.ical_uid, "evt-42@x");
  EXPECT_EQ(with_data.ical_method, "REQUEST");
  EXPECT_FALSE(with_data.ics_part_id.has_value());
  ASSERT_EQ(with_data.attachments.size(), 1u) << "only the calendar part itself is left out";
  EXPECT_EQ(with_data.attachments[0].filename, "invite.ics");

  // When the invitation exists only as a file, it becomes ics_part_id for a later fetch instead of
  // a row. With no other files, has_attach is false.
  const DecodedMessage attachment_only =
      decode(resource(multipart("multipart/mixed", {body_part("text/plain", "See the invitation"),
                                                    file_part("application/ics", "Invite.ICS", "A7")})));
  EXPECT_FALSE(attachment_only.ical_uid.has_value());
  EXPECT_FALSE(attachment_only.ical_method.has_value());
  EXPECT_EQ(attachment_only.ics_part_id, "A7");
  EXPECT_TRUE(attachment_only.attachments.empty());
  EXPECT_FALSE(attachment_only.has_attach);
}

TEST(DecodeMessage, RefusesOnlyWhatIsNoMessage) {
  // Only input that is not an object, or an object whose id is missing or not a string, is
  // refused.
  EXPECT_FALSE(decode_message(json::array()).ok());
  EXPECT_FALSE(decode_message(json("text")).ok());
  EXPECT_FALSE(decode_message(json{{"threadId", "t"}}).ok());
  const auto no_id = decode_message(json{{"id", 7}});
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().message(), "a message resource has no id");
}

TEST(DecodeMessage, GivesARowForMalformedContent) {
  struct Case {
    const char* name;
    json resource;
  };
  json strange_parts = resource(multipart("multipart/mixed", json::array()));
  // Parts with no type, a non-string type and file name, a body that is a string, non-string data
  // and size, and data that is not base64. The decoder must survive each of these.
  strange_parts["payload"]["parts"] = {{{"body", {{"data", "SGk"}}}},
                                       {{"mimeType", 7}, {"filename", json::array()}, {"body", "none"}},
                                       {{"mimeType", "text/plain"}, {"body", {{"data", 12}, {"size", "big"}}}},
                                       {{"mimeType", "text/html"}, {"body", {{"data", "!!!\xFF not base64 ~~"}}}}};
  json odd_fields = resource(body_part("text/plain", "x"), headers({{"Subject", "\xFF\xFE broken"}}));
  // Non-string labels are dropped, and an invalid byte becomes U+FFFD, as the expectation below
  // confirms.
  odd_fields["labelIds"] = {"INBOX", 5, "\xC3", json::object()};
  odd_fields["internalDate"] = "12abc";
  odd_fields["snippet"] = 12;
  const Case cases[] = {
      {"no payload", json{{"id", "m"}}},
      {"payload is text", json{{"id", "m"}, {"payload", "x"}, {"labelIds", "INBOX"}}},
      {"parts without types and bad bodies", strange_parts},
      {"odd fields", odd_fields},
      {"unknown charset", resource(body_part("text/plain", "x", "text/plain; charset=\"x-\xFF//TRANSLIT\""))},
      {"negative date", json{{"id", "m"}, {"internalDate", "-5"}}},
      {"date out of range", json{{"id", "m"}, {"internalDate", "99999999999999999999999"}}},
      {"date as a number", json{{"id", "m"}, {"internalDate", 1700000000000}}},
      {"date as a fraction", json{{"id", "m"}, {"internalDate", 1.5}}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_message(c.resource);
    ASSERT_TRUE(decoded.ok()) << c.name;
    const DecodedMessage& message = decoded.value();
    // Every text field must be valid UTF-8 whatever the input was, and labels must also parse as
    // JSON.
    for (const std::string* field : {&message.subject, &message.body_text, &message.body_html, &message.snippet,
                                     &message.labels, &message.from_name}) {
      EXPECT_TRUE(text::is_valid_utf8(*field)) << c.name;
    }
    EXPECT_TRUE(json::accept(message.labels)) << c.name;
  }
  // Only the two string labels remain, the second replaced by U+FFFD. "12abc" is not a whole
  // number, so ts falls back to 0.
  EXPECT_EQ(decode_message(odd_fields).value().labels, "[\"INBOX\",\"\xEF\xBF\xBD\"]");
  EXPECT_EQ(decode_message(odd_fields).value().ts, 0);
  EXPECT_EQ(decode_message(odd_fields).value().subject, "\xEF\xBF\xBD\xEF\xBF\xBD broken");
  // A negative date is kept as it is. A date beyond 64 bits becomes 0, and a numeric date is read
  // like the string form.
  EXPECT_EQ(decode_message(cases[5].resource).value().ts, -5);
  EXPECT_EQ(decode_message(cases[6].resource).value().ts, 0);
  EXPECT_EQ(decode_message(cases[7].resource).value().ts, 1700000000000);
  // The last part's data cannot be decoded, yet has_body is still set.
  EXPECT_TRUE(decode_message(strange_parts).value().has_body) << "a body that is not base64 still counts";
}

TEST(DecodeMessage, CopesWithLargeMessages) {
  json many = resource(multipart("multipart/mixed", json::array()));
  // Each of the 10000 image leaves must come out as its own row.
  for (int i = 0; i < 10000; ++i) {
    many["payload"]["parts"].push_back(
        file_part("image/png", "p" + std::to_string(i) + ".png", "A" + std::to_string(i)));
  }
  const DecodedMessage with_many_parts = decode(many);
  EXPECT_EQ(with_many_parts.attachments.size(), 10000u);

  std::string long_header(100 * 1024, 'a');
  // Each 12-character step begins with an encoded-word opener that never closes, so the text stays
  // literal and keeps its length. 102400 is 4 past a multiple of 12, so the last replace finds 4
  // characters and writes 6, which makes the header 102402 long. The checks read its size after
  // the loop.
  for (size_t i = 0; i < long_header.size(); i += 12) long_header.replace(i, 6, "=?x?q?");
  const DecodedMessage with_long_headers = decode(resource(
      body_part("text/plain", "x"),
      headers({{"From", long_header + " <" + long_header + ">"}, {"Subject", long_header}, {"To", long_header}})));
  EXPECT_EQ(with_long_headers.subject.size(), long_header.size());
  EXPECT_EQ(with_long_headers.from_addr.size(), long_header.size());

  // 30 MB of Latin-1 text, every accent converted.
  std::string large;
  large.reserve(30u * 1024 * 1024);
  // Each chunk is 18 bytes. The loop stops at the first whole chunk at or past 31457280 bytes,
  // which is 1747627 chunks or 31457286 bytes, so the size is an exact multiple of 18.
  while (large.size() < 30u * 1024 * 1024)
    large +=
        "Caf\xE9 cr\xE8me br\xFBl\xE9"
        "e ";
  const DecodedMessage with_large_body =
      decode(resource(body_part("text/plain", large, "text/plain; charset=iso-8859-1")));
  // Each chunk holds 4 bytes above ASCII, and each becomes two bytes in UTF-8. That adds 4 bytes
  // per 18, or 6990508 for the whole body.
  EXPECT_EQ(with_large_body.body_text.size(), large.size() + large.size() / 18 * 4);
  EXPECT_TRUE(
      with_large_body.body_text.starts_with("Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                                            "e "));
}

}  // namespace
}  // namespace veltrin::google
