// Real-world-shaped messages imported through the Google fake and read back as Gmail gives them
// (messages.get, format=full), then decoded: the whole path a synced message takes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/google/decode/decode_message.h"
#include "core/google/text/utf8.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::google {
namespace {

namespace fake = veltrin::fake_google;

// Every message of the fake's mailbox, fetched in full and decoded, keyed by Message-ID (or by the
// Gmail id for a message without one or with one seen before).
// With VELTRIN_WRITE_FUZZ_SEEDS set to a folder, each resource of this project's own fixtures is
// written there as the decoder fuzz target's seed, named after the fixture folder and Message-ID.
void write_fuzz_seed(const std::filesystem::path& folder, const nlohmann::json& resource) {
  const char* seeds = std::getenv("VELTRIN_WRITE_FUZZ_SEEDS");
  if (seeds == nullptr || *seeds == '\0' || folder.string().find(VELTRIN_DECODE_TESTDATA) != 0) return;
  std::string name = folder.filename().string() + "-";
  for (const auto& header : resource["payload"].value("headers", nlohmann::json::array())) {
    if (header.value("name", "") != "Message-ID") continue;
    for (char c : header.value("value", "")) {
      if (c == '@') break;
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') name.push_back(c);
    }
  }
  std::ofstream(std::filesystem::path(seeds) / (name + ".json")) << resource.dump() << "\n";
}

// A body Gmail serves as an attachment is fetched and filled in, as the sync engine does.
std::map<std::string, DecodedMessage> import_and_decode(const std::filesystem::path& folder, size_t& imported) {
  fake::FakeGoogle google;
  const auto count = google.import_folder(folder);
  EXPECT_TRUE(count.ok()) << (count.ok() ? "" : count.error().message());
  imported = count.ok() ? count.value() : 0;
  const std::string token = google.grant_access_token();
  std::map<std::string, DecodedMessage> decoded;
  std::string page_token;
  do {
    const auto page = fake::testing::call(
        google, "GET",
        "/gmail/v1/users/me/messages?maxResults=500" + (page_token.empty() ? "" : "&pageToken=" + page_token), token);
    EXPECT_EQ(page.status, 200);
    for (const auto& item : page.json.value("messages", nlohmann::json::array())) {
      const std::string id = item["id"];
      const auto full = fake::testing::call(google, "GET", "/gmail/v1/users/me/messages/" + id + "?format=full", token);
      EXPECT_EQ(full.status, 200) << id;
      write_fuzz_seed(folder, full.json);
      auto message = decode_message(full.json);
      EXPECT_TRUE(message.ok()) << id;
      if (!message.ok()) continue;
      if (message.value().held_body) {
        const auto held = fake::testing::call(
            google, "GET", "/gmail/v1/users/me/messages/" + id + "/attachments/" + message.value().held_body->part_id,
            token);
        EXPECT_EQ(held.status, 200) << id;
        fill_held_body(message.value(), held.json.value("data", ""));
      }
      const std::string key = message.value().message_id.value_or(id);
      decoded.emplace(decoded.contains(key) ? id : key, std::move(message).value());
    }
    page_token = page.json.value("nextPageToken", "");
  } while (!page_token.empty());
  return decoded;
}

// Line breaks as LF and the text trimmed, so expectations do not depend on the file's line ends.
std::string normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  const size_t first = out.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \n") - first + 1);
}

struct Attachment {
  std::string filename;
  std::string mime;
  bool inline_part;
};

struct Expectation {
  std::string message_id;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string body_text;  // normalised
  bool has_html;
  std::vector<Attachment> attachments = {};
  std::optional<std::string> ical_uid = std::nullopt;
  std::optional<std::string> ical_method = std::nullopt;
  bool needs_ics_fetch = false;
};

TEST(DecodeCorpus, DecodesEachKindOfMessageAsTheReaderShouldSeeIt) {
  size_t imported = 0;
  const auto messages = import_and_decode(VELTRIN_DECODE_TESTDATA "/corpus", imported);
  const std::string maya = "Maya Lindqvist";
  const std::string maya_addr = "maya.lindqvist@northwind.example";
  const Expectation expectations[] = {
      {"<alternative@corpus.example>",
       maya,
       maya_addr,
       "Lunch on Thursday?",
       "Hi Alex,\n\nLunch on Thursday at noon?\n\nMaya",
       true,
       {}},
      {"<related@corpus.example>",
       maya,
       maya_addr,
       "Our new logo",
       "Here it is:\n\nThoughts?",  // the paragraph holding only the image leaves an empty line
       true,
       {{"logo.png", "image/png", true}, {"Logo.png", "image/png", true}, {"chart.png", "image/png", false}}},
      {"<nested@corpus.example>",
       "Berg, Jonas",
       "jonas.berg@fabrikam.example",
       "Q3 numbers",
       "Numbers attached, summary inside.",
       true,
       {{"summary.csv", "text/csv", false}, {"q3.pdf", "application/pdf", false}}},
      // The attached message's own text stays in it.
      {"<forwarded@corpus.example>",
       maya,
       maya_addr,
       "Fwd: Venue options",
       "Forwarding Priya's note, see attached.",
       false,
       {{"Venue options.eml", "message/rfc822", false}}},
      {"<invite-inline@corpus.example>",
       maya,
       maya_addr,
       "Invitation: Design review @ Thu Dec 10, 2026",
       "You have been invited to Design review.",
       true,
       {{"invite.ics", "application/ics", false}},
       "7kq2v9c3b1@google.example",
       "REQUEST"},
      {"<invite-attachment@corpus.example>",
       "Jonas Berg",
       "jonas.berg@fabrikam.example",
       "Cancelled: Budget sync",
       "This event has been cancelled.",
       false,
       {},
       std::nullopt,
       std::nullopt,
       true},
      {"<rfc2231@corpus.example>",
       maya,
       maya_addr,
       "Documents for the trip",
       "Tickets and the itinerary.",
       false,
       {{"Reise\xC3\xBC"
         "bersicht \xE2\x82\xAC.pdf",
         "application/pdf", false},
        {"Billet \xC3\xA0 Lyon d\xC3\xA9part.pdf", "application/pdf", false}}},
      {"<latin1@corpus.example>",
       "\xC3\x89lodie Martin",
       "elodie.martin@lucerne.example",
       "R\xC3\xA9sum\xC3\xA9 de la r\xC3\xA9union",
       "Voil\xC3\xA0 le r\xC3\xA9sum\xC3\xA9 de la r\xC3\xA9union : caf\xC3\xA9 \xC3\xA0 10 h, d\xC3\xA9jeuner "
       "\xC3\xA0 "
       "midi - merci \xC3\xA0 tous.",
       false,
       {}},
      {"<cp1252@corpus.example>",
       maya,
       maya_addr,
       "Quarterly report",
       "\xE2\x80\x9CQuarterly\xE2\x80\x9D report \xE2\x80\x93 costs rose by \xE2\x82\xAC"
       "1,200\xE2\x80\xA6 "
       "that\xE2\x80\x99s all.",
       false,
       {}},
      {"<iso2022jp@corpus.example>",
       "\xE7\x94\xB0\xE4\xB8\xAD \xE5\x84\xAA\xE5\xB8\x8C",
       "yuki.tanaka@coho.example",
       "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE3\x82\xA2\xE3\x83\xAC\xE3\x83\x83"
       "\xE3\x82\xAF\xE3\x82\xB9\xE3\x81\x95\xE3\x82\x93\xE3\x80\x82\n\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAF\xE6\x9C\xA8"
       "\xE6\x9B\x9C\xE6\x97\xA5\xE3\x81\xAE\xE5\x8D\x88\xE5\xBE\x8C\xE4\xB8\x89\xE6\x99\x82\xE3\x81\xA7\xE3\x81\x99"
       "\xE3\x80\x82",
       false,
       {}},
      {"<shiftjis@corpus.example>",
       maya,
       maya_addr,
       "Shift_JIS body",
       "\xE3\x81\x8A\xE4\xB8\x96\xE8\xA9\xB1\xE3\x81\xAB\xE3\x81\xAA\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x8A\xE3\x82\x8A"
       "\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\xE8\xB3\x87\xE6\x96\x99\xE3\x82\x92\xE6\xB7\xBB\xE4\xBB\x98\xE3\x81\x84"
       "\xE3\x81\x9F\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
       false,
       {}},
      {"<gbk@corpus.example>",
       "Wei Chen",
       "wei.chen@litware.example",
       "\xE4\xBC\x9A\xE8\xAE\xAE\xE6\x97\xB6\xE9\x97\xB4",
       "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE5\x91\xA8\xE4\xBA\x94\xE7\x9A\x84\xE4\xBC\x9A\xE8\xAE\xAE\xE6\x94\xB9"
       "\xE5\x88\xB0\xE4\xB8\x8B\xE5\x8D\x88\xE4\xB8\xA4\xE7\x82\xB9\xE3\x80\x82\xE8\xB0\xA2\xE8\xB0\xA2\xEF\xBC\x81",
       true,
       {}},
      {"<koi8r@corpus.example>",
       maya,
       maya_addr,
       "\xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82! \xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0 "
       "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB5\xD1\x81\xD0\xB5\xD0\xBD\xD0\xB0 \xD0\xBD\xD0\xB0 "
       "\xD0\xBF\xD1\x8F\xD1\x82\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83.",
       false,
       {}},
      {"<qp@corpus.example>",
       maya,
       maya_addr,
       "Long line",
       "This paragraph is long enough that the sender's mail program wrapped it with soft line breaks in the middle "
       "of a word, and it says 2 + 2 = 4 and costs \xE2\x82\xAC"
       "5.\n\nSecond paragraph.",
       false,
       {}},
      {"<newsletter@corpus.example>",
       "Trailhead Outfitters",
       "deals@trailhead.example",
       "This week: trail maps & 20% off",
       "Trail maps are here\nNew maps for every park (https://trailhead.example/maps).\nSave 20% this week.\n"
       "Unsubscribe (https://trailhead.example/u/abc123)",
       true,
       {}},
      {"<outlook@corpus.example>",
       "Daniel Evans",
       "daniel.evans@fourthcoffee.example",
       "RE: Budget sync",
       "Works for me.\n\nDaniel\n\nFrom: Alex Rivera <alex.rivera@example.com>\nSent: Monday, December 7, 2026 9:12 "
       "AM\nTo: Daniel Evans <daniel.evans@fourthcoffee.example>\nSubject: Budget sync\n\nCan we move the budget sync "
       "to 3pm?",
       true,
       {}},
      {"<nobody@corpus.example>", "Noah Fischer", "noah.fischer@alpine.example", "Subject only", "", false, {}},
  };
  EXPECT_EQ(imported, std::size(expectations));
  for (const auto& expected : expectations) {
    SCOPED_TRACE(expected.message_id);
    const auto found = messages.find(expected.message_id);
    ASSERT_NE(found, messages.end());
    const DecodedMessage& message = found->second;
    EXPECT_EQ(message.from_name, expected.from_name);
    EXPECT_EQ(message.from_addr, expected.from_addr);
    EXPECT_EQ(message.subject, expected.subject);
    EXPECT_EQ(message.to_addrs, "Alex Rivera <alex.rivera@example.com>");
    EXPECT_EQ(normalised(message.body_text), expected.body_text);
    EXPECT_EQ(!message.body_html.empty(), expected.has_html);
    EXPECT_EQ(message.has_body, !expected.body_text.empty());
    ASSERT_EQ(message.attachments.size(), expected.attachments.size());
    bool has_file = false;
    for (size_t i = 0; i < expected.attachments.size(); ++i) {
      EXPECT_EQ(message.attachments[i].filename, expected.attachments[i].filename);
      EXPECT_EQ(message.attachments[i].mime, expected.attachments[i].mime);
      EXPECT_EQ(message.attachments[i].inline_part, expected.attachments[i].inline_part)
          << message.attachments[i].filename;
      EXPECT_FALSE(message.attachments[i].part_id.empty());
      has_file = has_file || !expected.attachments[i].inline_part;
    }
    EXPECT_EQ(message.has_attach, has_file);
    EXPECT_EQ(message.ical_uid, expected.ical_uid);
    EXPECT_EQ(message.ical_method, expected.ical_method);
    EXPECT_EQ(message.ics_part_id.has_value(), expected.needs_ics_fetch);
  }
  const DecodedMessage& newsletter = messages.at("<newsletter@corpus.example>");
  EXPECT_EQ(newsletter.list_unsub,
            "<https://trailhead.example/u/abc123>, <mailto:unsubscribe@trailhead.example?subject=unsubscribe>");
  EXPECT_EQ(newsletter.list_unsub_post, "List-Unsubscribe=One-Click");
  EXPECT_EQ(messages.at("<related@corpus.example>").attachments[0].content_id, "logo.png@01da0001");
}

// Mail that hid part of what it holds from earlier decoders, one small message per kind: senders
// named only in a comment, text around a picture, forwarded and bounced messages, digests, parts
// without names, external-body stubs, and messages the import must read as Gmail does.
TEST(DecodeCorpus, ShowsEverythingTheSenderSent) {
  size_t imported = 0;
  const auto messages = import_and_decode(VELTRIN_DECODE_TESTDATA "/fidelity", imported);
  struct Row {
    std::string filename;
    std::string mime;
    std::int64_t size;
    bool inline_part;
  };
  struct Expectation {
    std::string message_id;
    std::string from_name;
    std::string from_addr;
    std::string body_text;  // normalised
    std::vector<Row> attachments;
    std::string html_holds = {};  // a text the HTML body must hold, when it has one
  };
  const std::string maya = "Maya Lindqvist";
  const std::string maya_addr = "maya@northwind.example";
  const Expectation expectations[] = {
      {"<comment@fidelity.example>", "John X. Doe", "bbb@ddd.example", "The sender is named only in a comment.", {}},
      {"<empty-sender@fidelity.example>", "", "", "Nobody sent this.", {}},
      {"<text-image-text@fidelity.example>",
       maya,
       maya_addr,
       "Before the picture.\n\nAfter the picture, caf\xC3\xA9.",
       {{"photo.png", "image/png", 16, true}}},
      {"<html-image-html@fidelity.example>",
       maya,
       maya_addr,
       "First paragraph.\n\nSecond paragraph.",
       {{"chart.png", "image/png", 16, true}},
       "<p>First paragraph.</p>\n<p>Second paragraph.</p>"},
      {"<forward-attached@fidelity.example>",
       maya,
       maya_addr,
       "See the note below.",
       {{"Catering _ men\xC3\xBC.eml", "message/rfc822", 264, false}}},
      {"<bounce@fidelity.example>",
       "Mail Delivery System",
       "mailer-daemon@mx.northwind.example",
       "Your message to nobody@contoso.example could not be delivered: the mailbox does not exist.",
       {{"delivery-status.txt", "message/delivery-status", 122, false},
        {"part-2.txt", "text/rfc822-headers", 87, false}}},
      {"<digest@fidelity.example>",
       "List Digest",
       "digest@lists.example",
       "Today's topics: Issue one, Issue two.",
       {{"Issue one.eml", "message/rfc822", 75, false}, {"Issue two.eml", "message/rfc822", 75, false}}},
      {"<unnamed-parts@fidelity.example>",
       "Build Robot",
       "ci@fabrikam.example",
       "The nightly build failed; the core dump and the diff are attached.",
       {{"part-1.bin", "application/octet-stream", 8, false}, {"part-2.txt", "text/x-diff", 26, false}}},
      {"<named-inline@fidelity.example>", maya, maya_addr, "The only text, sent with a file name.", {}},
      {"<external-body@fidelity.example>", maya, maya_addr, "The report is on the file server.", {}},
      {"<bare-text@fidelity.example>", maya, maya_addr, "Words under a type without a subtype.", {}},
      {"<headerless@fidelity.example>",
       maya,
       maya_addr,
       "This first line of the body follows the headers directly.\nAnd a second line.",
       {}},
      {"<glued-zone@fidelity.example>", maya, maya_addr, "Sent one minute after midnight.", {}},
  };
  EXPECT_EQ(imported, std::size(expectations));
  for (const auto& expected : expectations) {
    SCOPED_TRACE(expected.message_id);
    const auto found = messages.find(expected.message_id);
    ASSERT_NE(found, messages.end());
    const DecodedMessage& message = found->second;
    EXPECT_EQ(message.from_name, expected.from_name);
    EXPECT_EQ(message.from_addr, expected.from_addr);
    EXPECT_EQ(normalised(message.body_text), expected.body_text);
    EXPECT_TRUE(message.has_body);
    EXPECT_FALSE(message.held_body.has_value());
    EXPECT_EQ(message.body_html.find(expected.html_holds) != std::string::npos && !message.body_html.empty(),
              !expected.html_holds.empty())
        << message.body_html;
    ASSERT_EQ(message.attachments.size(), expected.attachments.size());
    bool has_file = false;
    for (size_t i = 0; i < expected.attachments.size(); ++i) {
      SCOPED_TRACE(expected.attachments[i].filename);
      EXPECT_EQ(message.attachments[i].filename, expected.attachments[i].filename);
      EXPECT_EQ(message.attachments[i].mime, expected.attachments[i].mime);
      EXPECT_EQ(message.attachments[i].size, expected.attachments[i].size);
      EXPECT_EQ(message.attachments[i].inline_part, expected.attachments[i].inline_part);
      EXPECT_FALSE(message.attachments[i].part_id.empty());
      has_file = has_file || !expected.attachments[i].inline_part;
    }
    EXPECT_EQ(message.has_attach, has_file);
  }
  // Addresses read beside the sender, and the time of a Date whose zone follows the minutes.
  const DecodedMessage& commented = messages.at("<comment@fidelity.example>");
  EXPECT_EQ(commented.cc_addrs, "\"Doe, John\" <J.Doe@Ddd.example>, ccc@ddd.example (Carla (Finance) Diaz)");
  EXPECT_EQ(commented.reply_to, "team: bbb@ddd.example;");
  EXPECT_EQ(messages.at("<empty-sender@fidelity.example>").to_addrs, "undisclosed-recipients:;");
  EXPECT_EQ(messages.at("<glued-zone@fidelity.example>").ts, 1796860860000);  // 2026-12-10 00:01 UTC
}

// The shared corpus of real messages from other projects' test suites: malformed structure, rare
// charsets, nested messages. Every message must give a sane row.
TEST(DecodeCorpus, GivesASaneRowForEveryRealWorldMessage) {
  const std::filesystem::path folder = VELTRIN_CORPORA_DIR "/mime";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared corpus at " << folder;
  size_t imported = 0;
  const auto messages = import_and_decode(folder, imported);
  ASSERT_GT(imported, 0u);
  EXPECT_EQ(messages.size(), imported);
  for (const auto& [key, message] : messages) {
    SCOPED_TRACE(key);
    for (const std::string* field :
         {&message.id, &message.from_name, &message.from_addr, &message.to_addrs, &message.cc_addrs, &message.subject,
          &message.snippet, &message.body_text, &message.body_html, &message.labels}) {
      EXPECT_TRUE(text::is_valid_utf8(*field));
    }
    EXPECT_EQ(message.subject.find("=?"), std::string::npos) << "an encoded word was left: " << message.subject;
    EXPECT_EQ(message.from_name.find("=?"), std::string::npos) << message.from_name;
    EXPECT_TRUE(nlohmann::json::accept(message.labels));
    EXPECT_GT(message.ts, 0);
    EXPECT_LE(text::count_code_points(message.snippet), 200u);
    if (!message.has_body) {
      EXPECT_TRUE(message.body_text.empty());
      EXPECT_TRUE(message.body_html.empty());
    }
    bool has_file = false;
    for (const auto& attachment : message.attachments) {
      EXPECT_FALSE(attachment.part_id.empty());
      EXPECT_FALSE(attachment.filename.empty());
      EXPECT_FALSE(attachment.mime.empty());
      EXPECT_GE(attachment.size, 0);
      EXPECT_TRUE(text::is_valid_utf8(attachment.filename));
      has_file = has_file || !attachment.inline_part;
    }
    EXPECT_EQ(message.has_attach, has_file);
  }

  // A few facts known of particular messages: legacy charsets read, invitations found, inline
  // images told apart from files.
  const auto message = [&](const std::string& message_id) -> const DecodedMessage& {
    static const DecodedMessage kMissing;
    const auto found = messages.find(message_id);
    EXPECT_NE(found, messages.end()) << message_id;
    return found == messages.end() ? kMissing : found->second;
  };
  const DecodedMessage& shift_jis = message("<xxxxx@docomo.ne.jp>");
  EXPECT_TRUE(shift_jis.body_text.starts_with("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A"))
      << shift_jis.body_text;
  EXPECT_EQ(shift_jis.body_text.find("\xEF\xBF\xBD"), std::string::npos);
  const DecodedMessage& google_invitation = message("<calendar-7791cb16-a4f3-43ae-a9a0-ed4003535ae7@google.com>");
  EXPECT_EQ(google_invitation.ical_method, "REQUEST");
  EXPECT_TRUE(google_invitation.ical_uid.has_value());
  EXPECT_EQ(message("<742f7c086bc34282b8eb4ffc135652ef@MBX01C-ORD1.mex06.mlsrvr.com>").ical_method, "REQUEST");
  const DecodedMessage& nodemailer = message("<012d606e-3550-2d94-b566-6cd996de88e3@kreata.ee>");
  ASSERT_EQ(nodemailer.attachments.size(), 3u);
  EXPECT_TRUE(nodemailer.attachments[0].inline_part);
  EXPECT_TRUE(nodemailer.attachments[1].inline_part);
  EXPECT_EQ(nodemailer.attachments[1].filename, "nyan cat \xE2\x9C\x94.gif");
  EXPECT_FALSE(nodemailer.attachments[2].inline_part);
}

}  // namespace
}  // namespace veltrin::google
