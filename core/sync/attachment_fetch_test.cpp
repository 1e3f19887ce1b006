// Fetching attachments, with recovery from attachment ids that have gone stale since the message
// was stored, against the Google fake over loopback with a real store.
#include "core/sync/attachment_fetch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <vector>

#include "core/sync/sql_args.h"
#include "core/sync/testing/gmail_store_rig.h"

namespace veltrin::sync {
namespace {

constexpr const char* kReport = "Quarterly figures, version 3";
constexpr const char* kLogo = "PNG-ish bytes of a logo";

// Base64 of the two attachment bodies above, as the message carries them.
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string decoded_data(const std::string& base64url) {
  std::string standard = base64url;
  for (auto& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : standard) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    buffer = buffer << 6 | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// A message with a PDF attachment and an inline image that has a content id.
std::string message_with_attachments() {
  return "From: Dana Fox <dana@example.org>\r\nTo: alex.rivera@example.com\r\nSubject: Figures\r\n"
         "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nThe figures are attached.\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64(kReport) +
         "\r\n--b1\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@example.org>\r\n"
         "Content-Disposition: inline; filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64(kLogo) + "\r\n--b1--\r\n";
}

struct AttachmentRig : testing::GmailStoreRig {
  AttachmentRig() {
    auto id = server.fake.deliver(message_with_attachments());
    if (!id.ok()) throw std::runtime_error(id.error().message());
    message_id = id.value();
    current = fetched(message_id);
    if (current.attachments.size() != 2) throw std::runtime_error("the message should carry two attachments");
  }

  // Stores the message with the attachment `index` under another id, and perhaps another name and
  // size, as if Gmail had changed its ids since. Answers the stored (stale) id.
  std::string store_stale(std::size_t index, const std::string& filename = {}, std::int64_t size = -1) {
    auto stale = current;
    stale.attachments[index].part_id = "ANGjdJstale" + std::to_string(index);
    if (!filename.empty()) stale.attachments[index].filename = filename;
    if (size >= 0) stale.attachments[index].size = size;
    store_messages({stale});
    return stale.attachments[index].part_id;
  }

  std::string attachment_path(const std::string& part_id) const {
    return "/gmail/v1/users/me/messages/" + message_id + "/attachments/" + part_id;
  }
  std::size_t message_fetches() const { return count("GET", "/gmail/v1/users/me/messages/" + message_id); }

  std::string message_id;
  google::DecodedMessage current;
};

TEST(AttachmentFetchTest, AFreshIdIsFetchedDirectly) {
  AttachmentRig rig;
  rig.store_messages({rig.current});
  const auto fetches = rig.message_fetches();
  auto got =
      rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, rig.current.attachments[0].part_id));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(decoded_data(got.value().data), kReport);
  EXPECT_EQ(got.value().size, static_cast<std::int64_t>(std::string(kReport).size()));
  EXPECT_EQ(rig.message_fetches(), fetches);
}

TEST(AttachmentFetchTest, AStaleIdIsRecoveredByRefetchingTheMessageOnce) {
  struct Case {
    const char* name;
    std::size_t index;
    std::string stored_filename;  // empty: as it is
    const char* bytes;
  };
  const Case cases[] = {
      // Without a content id the attachment is found again by file name and size.
      {"by file name and size", 0, {}, kReport},
      // With one, the content id finds it even under another stored name.
      {"by content id", 1, "renamed.png", kLogo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttachmentRig rig;
    auto stale = rig.store_stale(c.index, c.stored_filename);
    const auto fetches = rig.message_fetches();
    auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, stale));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(decoded_data(got.value().data), c.bytes);
    EXPECT_EQ(rig.message_fetches(), fetches + 1);
    EXPECT_EQ(rig.count("GET", rig.attachment_path(stale)), 1u);
    EXPECT_EQ(rig.count("GET", rig.attachment_path(rig.current.attachments[c.index].part_id)), 1u);

    // The message was stored again: its rows carry the current ids.
    EXPECT_FALSE(rig.row("SELECT 1 AS hit FROM attachments WHERE part_id = $1", {stale}));
    EXPECT_TRUE(rig.row("SELECT 1 AS hit FROM attachments WHERE message_id = $1 AND part_id = $2",
                        {rig.message_id, rig.current.attachments[c.index].part_id}));
  }
}

// Archives a message here, as the outbox's optimistic write would, without Gmail's answer.
Task<void> archive(MessageStore& messages, std::string message_id) {
  std::vector<ConfirmedLabels> unanswered;
  unanswered.push_back(ConfirmedLabels{std::move(message_id), std::nullopt});
  LabelChange change;
  change.kind = "labels";
  change.remove = one_label("INBOX");
  auto confirming = messages.confirmLabels(std::move(unanswered), std::move(change));
  auto done = co_await std::move(confirming);
  if (!done.ok()) throw std::runtime_error(done.error().message());
}

TEST(AttachmentFetchTest, ALocalRelabelMadeWhileTheMessageIsRefetchedIsNotUndone) {
  AttachmentRig rig;
  auto stale = rig.store_stale(0);
  // The refetch takes a while; meanwhile the user archives the conversation here.
  auto slow = google::testing::ApiRig::fault("GET", "/gmail/v1/users/me/messages/" + rig.message_id,
                                             fake_google::FaultRule::Kind::delay);
  slow.delay_ms = 300;
  rig.server.fake.add_fault(slow);
  const auto fetches = rig.message_fetches();
  bool archived = false;
  auto archive_during_fetch = [&] {
    if (archived || rig.message_fetches() == fetches) return false;
    archived = true;
    // Started from inside the loop, so the coroutine frame comes from the loop's own allocator.
    boost::asio::post(rig.driver.context, [&rig] {
      boost::asio::co_spawn(rig.driver.context, archive(rig.messages, rig.message_id), boost::asio::detached);
    });
    return true;
  };
  auto got = rig.driver.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, stale),
                            std::function<bool()>(archive_during_fetch));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(archived);
  auto labels = rig.row("SELECT labels FROM messages WHERE id = $1", {rig.message_id});
  ASSERT_TRUE(labels);
  EXPECT_FALSE(has_label(parse_labels(labels->text("labels")), "INBOX")) << labels->text("labels");
}

TEST(AttachmentFetchTest, WhenRecoveryCannotHelpTheFirstErrorIsAnswered) {
  struct Case {
    const char* name;
    bool store_row;            // whether the message is stored with the stale id
    std::int64_t stored_size;  // -1: as it is
    bool refetches;
  };
  const Case cases[] = {
      {"no stored row for the id", false, -1, false},
      {"the stored row matches no attachment any more", true, 999, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttachmentRig rig;
    std::string part_id = "ANGjdJunknown";
    if (c.store_row) part_id = rig.store_stale(0, {}, c.stored_size);
    const auto fetches = rig.message_fetches();
    auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, part_id));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::kApi);
    EXPECT_EQ(got.error().status(), 400);
    EXPECT_NE(got.error().message().find("Invalid attachment token"), std::string::npos) << got.error().message();
    EXPECT_EQ(rig.message_fetches(), fetches + (c.refetches ? 1 : 0));
  }
}

TEST(AttachmentFetchTest, AnIdThatDidNotChangeAnswersTheFirstError) {
  AttachmentRig rig;
  rig.store_messages({rig.current});
  const auto part_id = rig.current.attachments[0].part_id;
  rig.server.fake.add_fault(google::testing::ApiRig::fault("GET", rig.attachment_path(part_id),
                                                           fake_google::FaultRule::Kind::status, 403, "domainPolicy"));
  const auto fetches = rig.message_fetches();
  auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, part_id));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().status(), 403);
  // The message was looked at once; the same id was not asked for a second time.
  EXPECT_EQ(rig.message_fetches(), fetches + 1);
  EXPECT_EQ(rig.count("GET", rig.attachment_path(part_id)), 1u);
}

TEST(AttachmentFetchTest, OtherFailuresPassThrough) {
  // No answer at all from Gmail says nothing about the id: the message is not fetched again.
  {
    AttachmentRig rig;
    auto stale = rig.store_stale(0);
    auto drop = google::testing::ApiRig::fault("GET", rig.attachment_path(stale),
                                               fake_google::FaultRule::Kind::drop_before_applying);
    drop.times = 0;
    rig.server.fake.add_fault(drop);
    const auto fetches = rig.message_fetches();
    auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, stale));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().kind(), ErrorKind::kApi);
    EXPECT_EQ(rig.message_fetches(), fetches);
  }
  // A failed refetch of the message answers its own error.
  {
    AttachmentRig rig;
    auto stale = rig.store_stale(0);
    rig.server.fake.add_fault(google::testing::ApiRig::fault("GET", "/gmail/v1/users/me/messages/" + rig.message_id,
                                                             fake_google::FaultRule::Kind::status, 404, "notFound"));
    auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, rig.message_id, stale));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().status(), 404);
  }
}

// A part without a name whose data Gmail sends with the message (a log the sender's program
// added as text) is listed all the same and opened from the message itself.
TEST(AttachmentFetchTest, APartSentWithTheMessageIsReadFromIt) {
  testing::GmailStoreRig rig;
  const std::string log = "12:00 started\r\n12:01 stopped";  // the line end before the boundary is the boundary's
  auto id = rig.server.fake.deliver(
      "From: ci@example.org\r\nTo: alex.rivera@example.com\r\nSubject: Build log\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nThe build stopped.\r\n"
      "--b1\r\nContent-Type: text/x-log\r\n\r\n" +
      log + "\r\n--b1--\r\n");
  ASSERT_TRUE(id.ok());
  const auto decoded = rig.fetched(id.value());
  ASSERT_EQ(decoded.attachments.size(), 1u);
  const auto& row = decoded.attachments[0];
  EXPECT_EQ(row.filename, "part-1.txt");
  EXPECT_EQ(row.mime, "text/x-log");
  EXPECT_EQ(row.part_id, "part:1");
  EXPECT_EQ(row.size, static_cast<std::int64_t>(log.size()));
  EXPECT_EQ(decoded.body_text, "The build stopped.");
  rig.store_messages({decoded});

  auto got = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, id.value(), row.part_id));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(decoded_data(got.value().data), log);
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/" + id.value() + "/attachments/part:1"), 0u);

  auto missing = rig.run(getAttachment(rig.messages, rig.store, rig.gmail, id.value(), "part:9"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Gmail's message had no part 9");
}

}  // namespace
}  // namespace veltrin::sync
