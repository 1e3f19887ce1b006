// The reply box and the compose window driven as the page drives them, against the Google fake
// over loopback, a real store and the real outbox: what Gmail holds once the outbox has drained.
#include "core/app/composer.h"

#include <gtest/gtest.h>

#include "core/app/reply_record.h"
#include "core/app/testing/controller_rig.h"
#include "core/google/text/address.h"
#include "core/google/text/base64url.h"
#include "core/sync/attachment_fetch.h"
#include "tools/fake-google/mailbox.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
using testing::ControllerRig;

// A message Gmail holds: its labels and raw text.
struct HeldMessage {
  std::string id;
  std::string thread_id;
  // gmail_sent tells sent mail from drafts by the SENT and DRAFT labels here.
  std::set<std::string> labels;
  // The whole message text; the tests search it for header lines and attachment file names.
  std::string raw;
  std::string text;  // the decoded text as Gmail's snippet shows it
  json headers;      // the headers as Gmail's message resource lists them
};

// A header's value from Gmail's list, unfolded.
std::string header_value(const json& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.value("name", "") != name) continue;
    std::string value;
    for (char c : header.value("value", "")) {
      if (c != '\r' && c != '\n') value.push_back(c);
    }
    return value;
  }
  return "<none>";
}

class ComposerTest : public ::testing::Test {
 protected:
  std::string deliver(const std::string& from, const std::string& subject, const std::string& headers = {},
                      std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
    // Moving the sync side on by 60 000 ms lets the new message be synced, so thread_of can find
    // its thread.
    auto id = rig.deliver(from, subject, headers, std::move(labels));
    rig.sync.advance(60'000);
    return id;
  }
  std::string thread_of(const std::string& message_id) { return rig.sync.thread_of(message_id); }
  json reply() { return rig.slice("reply")["reply"]; }
  json compose() { return rig.slice("compose"); }
  void set_undo(const std::string& value) {
    // act returns "" when the action succeeded. An ASSERT in a void helper leaves only the helper,
    // not the test.
    ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"undo", value}}}}), "");
  }
  // Lets the outbox drain everything that is due.
  void drain() {
    // Five ticks of 1100 ms come to 5.5 s. The tests that send with a 5-second undo call drain
    // twice, giving 11 s.
    for (int tick = 0; tick < 5; ++tick) rig.advance(1100);
  }
  // Gmail's drafts, as message records.
  std::vector<HeldMessage> gmail_drafts() {
    std::vector<HeldMessage> found;
    rig.sync.server.fake.with_mailbox([&found](fake_google::Mailbox& mailbox) {
      // drafts() pairs each draft id with its message id; a draft whose message cannot be found is
      // skipped.
      for (const auto& [draft_id, message_id] : mailbox.drafts()) {
        const auto* message = mailbox.find(message_id);
        if (message) {
          found.push_back({message->id, message->thread_id, message->labels, mailbox.raw_of(*message),
                           mailbox.parsed(*message)->snippet, mailbox.parsed(*message)->payload["headers"]});
        }
      }
    });
    return found;
  }
  // Gmail's sent messages (not drafts).
  std::vector<HeldMessage> gmail_sent() {
    std::vector<HeldMessage> found;
    rig.sync.server.fake.with_mailbox([&found](fake_google::Mailbox& mailbox) {
      // Walks the mailbox in its date order, so found keeps that order. A draft can carry SENT
      // too, which is why DRAFT is excluded.
      for (const auto& [date, id] : mailbox.order()) {
        const auto* message = mailbox.find(id);
        if (message && message->labels.contains("SENT") && !message->labels.contains("DRAFT")) {
          found.push_back({message->id, message->thread_id, message->labels, mailbox.raw_of(*message),
                           mailbox.parsed(*message)->snippet, mailbox.parsed(*message)->payload["headers"]});
        }
      }
    });
    return found;
  }
  std::string stored_draft_body(const std::string& thread_id) {
    auto rows = rig.sync.rows("SELECT draft_body FROM threads WHERE id = $1", {thread_id});
    // Three distinct results: "<no row>" for an unknown thread, "<null>" when the column is NULL
    // (as after a discard), otherwise the saved text.
    return rows.empty() ? "<no row>" : rows.front().is_null("draft_body") ? "<null>" : rows.front().text("draft_body");
  }

  ControllerRig rig;
};

TEST(ReplyRecordEvents, TheEditsCounterKeepsLateRestoresAndDiscardsOut) {
  StoredDraft stored;
  stored.body = "saved text";
  stored.to = "kim@example.org";
  stored.cc = "";

  ReplyRecord record;
  reply_open(record, "t1");
  // edits counts changes to the record. A restore or a discard carries the count from when it
  // started and is refused once a later change has raised it.
  const auto opened_at = record.edits;
  reply_typed(record, "typed first", std::nullopt);
  // Typing raised edits past opened_at, so the late restore is refused and the typed text stays.
  EXPECT_FALSE(reply_restored(record, "t1", opened_at, stored)) << "a restore started before the typing";
  EXPECT_EQ(record.body, "typed first");

  reply_open(record, "t2");
  // The record now belongs to t2, so a restore for t1 is refused even with a current count.
  EXPECT_FALSE(reply_restored(record, "t1", record.edits, stored)) << "another thread's restore";
  EXPECT_TRUE(reply_restored(record, "t2", record.edits, stored));
  EXPECT_EQ(record.body, "saved text");
  EXPECT_EQ(record.to, "kim@example.org");
  EXPECT_EQ(record.cc, "") << "an empty stored Cc leaves Cc as it is";

  const auto before_discard = record.edits;
  // An empty optional for To counts as an edit, which is why a discard started at before_discard
  // is refused below.
  reply_addressed(record, std::optional<std::string>(), std::nullopt, std::nullopt);
  EXPECT_EQ(record.to, std::nullopt) << "To set back to the default recipient";
  EXPECT_FALSE(reply_discarded(record, "t2", before_discard)) << "a discard started before the last change";
  EXPECT_TRUE(reply_discarded(record, "t2", record.edits));
  EXPECT_EQ(record.body, std::nullopt);
}

TEST_F(ComposerTest, OpeningAnotherThreadWithinTheSaveDelayStillSavesTheFirstReply) {
  auto first_message = deliver("sam@example.org", "Plans for Friday", "Message-ID: <friday-1@example.org>\r\n");
  auto second_message = deliver("kim@example.org", "Other things");
  rig.start();
  auto first = thread_of(first_message);
  auto second = thread_of(second_message);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", first}}), "");
  ASSERT_EQ(rig.act({{"t", "reply"}}), "");
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", "Friday works for me"}, {"html", nullptr}}), "");
  // 500 ms is still inside the save delay, so the save has not yet run when the second thread
  // opens.
  rig.advance(500);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", second}}), "");
  EXPECT_EQ(reply()["threadId"], second);
  EXPECT_EQ(reply()["body"], nullptr) << "the second thread has no reply";
  drain();

  EXPECT_EQ(stored_draft_body(first), "Friday works for me");
  auto drafts = gmail_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts.front().thread_id, first);
  EXPECT_NE(drafts.front().text.find("Friday works for me"), std::string::npos);
  // With no To typed, the reply goes to the sender of the message being answered.
  EXPECT_NE(drafts.front().raw.find("To: sam@example.org"), std::string::npos) << "the default recipient";
  EXPECT_NE(drafts.front().raw.find("Subject: Re: Plans for Friday"), std::string::npos);

  // Reopening the first thread brings the saved reply back into the box.
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", first}}), "");
  EXPECT_EQ(reply()["body"], "Friday works for me");
}

TEST_F(ComposerTest, EmptyingTheBoxQueuesADiscardAndNoDraft) {
  auto thread_message = deliver("sam@example.org", "Lunch");
  rig.start();
  auto thread = thread_of(thread_message);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread}}), "");
  // Typing straight after thread.open, with no reply action, still starts a reply for that thread.
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", "Sure"}, {"html", "<div>Sure</div>"}}), "");
  drain();
  ASSERT_EQ(gmail_drafts().size(), 1u) << "the first save made a Gmail draft";
  // Counts the draft creates and updates so far; the same sum after the second drain shows whether
  // anything else was written.
  const auto drafts_written =
      rig.sync.count("POST", "/gmail/v1/users/me/drafts") + rig.sync.count("PUT", "/gmail/v1/users/me/drafts/*");

  // Both edits land before the save delay runs out, so the intermediate "Sure, " is never written
  // and only the final empty state counts.
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", "Sure, "}, {"html", nullptr}}), "");
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", ""}, {"html", nullptr}}), "");
  drain();
  EXPECT_TRUE(gmail_drafts().empty()) << "the emptied reply left a draft in Gmail";
  EXPECT_EQ(rig.sync.count("POST", "/gmail/v1/users/me/drafts") + rig.sync.count("PUT", "/gmail/v1/users/me/drafts/*"),
            drafts_written)
      << "no draft was written for the empty box";
  EXPECT_EQ(stored_draft_body(thread), "<null>");
}

TEST_F(ComposerTest, UndoTwentySecondsIntoAThirtySecondSendBringsTheReplyBackAndNothingReachesGmail) {
  auto thread_message = deliver("sam@example.org", "Quarterly numbers");
  rig.start();
  auto thread = thread_of(thread_message);
  set_undo("30 seconds");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread}}), "");
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", "Numbers attached soon"}, {"html", nullptr}}), "");
  ASSERT_EQ(rig.act({{"t", "reply.address"}, {"to", "lee@example.org"}, {"cc", "kim@example.org"}, {"bcc", ""}}), "");
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  EXPECT_EQ(rig.toast_text(), "Sending to lee@example.org");
  EXPECT_EQ(reply()["body"], nullptr) << "the box is cleared at once";
  auto messages = rig.slice("thread")["messages"];
  ASSERT_FALSE(messages.empty());
  // rfind with position 0 only matches at the start, so this asks whether the id begins with
  // "local:".
  EXPECT_EQ(messages.back()["id"].get<std::string>().rfind("local:", 0), 0u) << "the placeholder is shown";

  // Twenty seconds in, ten seconds short of the 30-second undo window.
  for (int second = 0; second < 20; ++second) rig.advance(1000);
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(rig.toast_text(), "Unsent — the draft is back");
  EXPECT_EQ(reply()["body"], "Numbers attached soon");
  EXPECT_EQ(reply()["to"], "lee@example.org");
  EXPECT_EQ(reply()["cc"], "kim@example.org");
  // Forty more seconds runs well past the original 30-second deadline, so a send that survived the
  // undo would have reached Gmail.
  for (int second = 0; second < 40; ++second) rig.advance(1000);
  EXPECT_TRUE(gmail_sent().empty()) << "the undone message reached Gmail";
  messages = rig.slice("thread")["messages"];
  EXPECT_EQ(messages.back()["id"].get<std::string>().rfind("local:", 0), std::string::npos)
      << "the placeholder went with the undo";
}

TEST_F(ComposerTest, ASentReplyReachesGmailInItsThreadWithTheReplyHeaders) {
  auto thread_message = deliver("sam@example.org", "RE: plans", "Message-ID: <plans-1@example.org>\r\n");
  rig.start();
  auto thread = thread_of(thread_message);
  set_undo("5 seconds");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread}}), "");
  ASSERT_EQ(rig.act({{"t", "reply"}}), "");
  EXPECT_EQ(reply()["subject"], "RE: plans") << "a subject that already says re keeps its own prefix";
  // With an empty body the send is dropped without a toast.
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  EXPECT_EQ(rig.toast_text(), "") << "an empty reply is not sent";
  ASSERT_EQ(rig.act({{"t", "reply.type"}, {"body", "See you there"}, {"html", nullptr}}), "");
  ASSERT_EQ(rig.act({{"t", "reply.address"}, {"to", "nobody"}, {"cc", ""}, {"bcc", ""}}), "");
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  EXPECT_EQ(rig.toast_text(), "That does not look like an email address yet");
  // A null To goes back to the default recipient, the sender of the message.
  ASSERT_EQ(rig.act({{"t", "reply.address"}, {"to", nullptr}, {"cc", ""}, {"bcc", ""}}), "");
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  EXPECT_EQ(rig.toast_text(), "Sending to sam@example.org");
  // Twelve seconds covers the 5-second undo and leaves time for the outbox to send.
  for (int second = 0; second < 12; ++second) rig.advance(1000);

  auto sent = gmail_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().thread_id, thread);
  // In-Reply-To takes the Message-ID of the message answered.
  EXPECT_NE(sent.front().raw.find("In-Reply-To: <plans-1@example.org>"), std::string::npos);
  EXPECT_NE(sent.front().raw.find("Subject: RE: plans"), std::string::npos);
  EXPECT_NE(sent.front().text.find("See you there"), std::string::npos);
  EXPECT_TRUE(gmail_drafts().empty());
}

TEST_F(ComposerTest, ReplyAllWhenTheUserSentLastAddressesTheFirstOtherParticipant) {
  auto first = deliver("sam@example.org", "Offsite", "Cc: kim@example.org\r\nMessage-ID: <offsite-1@example.org>\r\n");
  // The user's own answer, labelled SENT, becomes the thread's latest message, so reply-all has to
  // work from the other participants rather than the last sender.
  auto mine = rig.sync.server.fake.deliver(
      fake_google::testing::mail(std::string(testing::kMyAddress), "Re: Offsite", "Count me in",
                                 "Cc: kim@example.org, lee@example.org\r\nIn-Reply-To: <offsite-1@example.org>\r\n",
                                 "sam@example.org"),
      {"SENT"});
  ASSERT_TRUE(mine.ok());
  rig.sync.advance(60'000);
  rig.start();
  auto thread = thread_of(first);
  ASSERT_EQ(thread_of(mine.value()), thread) << "the fake threads the user's answer with the first message";
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread}}), "");
  ASSERT_EQ(rig.act({{"t", "compose.replyAll"}}), "");
  auto window = compose();
  EXPECT_EQ(window["open"], true);
  EXPECT_EQ(window["title"], "Reply to everyone");
  EXPECT_EQ(window["to"], "sam@example.org");
  // The Cc list comes from the user's message and leaves the user's own address out.
  EXPECT_EQ(window["cc"], "kim@example.org, lee@example.org");
  EXPECT_EQ(window["subject"], "Re: Offsite");
}

TEST_F(ComposerTest, ForwardKeepsItsOwnPrefixAndAFileOverTheCapIsRefusedWithTheNote) {
  auto thread_message = deliver("sam@example.org", "Fw: plans");
  rig.start();
  auto thread = thread_of(thread_message);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread}}), "");
  ASSERT_EQ(rig.act({{"t", "compose.forward"}}), "");
  auto window = compose();
  EXPECT_EQ(window["title"], "Forward");
  EXPECT_EQ(window["subject"], "Fw: plans");
  EXPECT_EQ(window["to"], "");
  EXPECT_EQ(window["quoted"]["count"], 1);

  // 19 × 1024 × 1024 = 19,922,944 bytes. The note calls this "19 MB", so it counts a megabyte as
  // 1024 × 1024 bytes, and the file lies over the 18 MB cap.
  const std::int64_t nineteen_mb = 19LL * 1024 * 1024;
  ASSERT_EQ(
      rig.act({{"t", "compose.attach"},
               {"files", json::array({{{"name", "big.zip"}, {"mime", ""}, {"size", nineteen_mb}, {"data", ""}}})}}),
      "");
  EXPECT_EQ(compose()["note"],
            "That is 19 MB of files, and Gmail takes about 18 MB. Remove something, or send a link.");
  // The whole batch is refused; nothing is added below the cap.
  EXPECT_TRUE(compose()["files"].empty()) << "nothing is added";
  ASSERT_EQ(
      rig.act({{"t", "compose.attach"},
               {"files",
                json::array({{{"name", "notes.txt"}, {"mime", "text/plain"}, {"size", 5}, {"data", "aGVsbG8="}}})}}),
      "");
  // A file that fits clears the earlier note.
  EXPECT_EQ(compose()["note"], "");
  ASSERT_EQ(compose()["files"].size(), 1u);
  EXPECT_EQ(compose()["files"][0]["sizeText"], "5 B");
}

// A forward of a 25 MB thread takes the files that fit within 18 MiB in stored order (a later,
// smaller file may still fit) and names the rest; the files come from Gmail through the fetcher.
TEST_F(ComposerTest, AForwardOfATwentyFiveMegabyteThreadAttachesWhatFitsAndNamesTheRest) {
  struct File {
    std::string name;
    std::size_t size;
  };
  // Splits the base64 into lines of 76 characters, each ending in CRLF, which is the MIME limit
  // for encoded lines.
  auto wrapped = [](const std::string& base64) {
    std::string lines;
    for (std::size_t at = 0; at < base64.size(); at += 76) lines += base64.substr(at, 76) + "\r\n";
    return lines;
  };
  // 25,000,000 bytes in all against an 18 MiB budget of 18,874,368. plans.pdf fits at 10,000,000.
  // photos.zip would reach 19,000,000 and is named instead. notes.txt brings the total to
  // 16,000,000, so it still fits.
  const std::vector<File> files = {{"plans.pdf", 10'000'000}, {"photos.zip", 9'000'000}, {"notes.txt", 6'000'000}};
  std::string raw =
      "From: sam@example.org\r\nTo: alex.rivera@example.com\r\nSubject: Site visit\r\n"
      "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nAll of it.\r\n";
  for (const auto& file : files) {
    raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + file.name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           wrapped(google::text::base64_encode(std::string(file.size, file.name[0])));
  }
  auto delivered = rig.sync.server.fake.deliver(raw + "--b--\r\n", {"INBOX"});
  ASSERT_TRUE(delivered.ok());
  rig.sync.advance(60'000);
  int fetches = 0;
  // Routes fetches through sync::getAttachment against the rig's sync parts and counts the calls,
  // so the test can show which files were downloaded.
  rig.controller->composer().setAttachmentFetcher(
      [this, &fetches](std::string message_id, std::string part_id) -> Task<Result<std::string>> {
        ++fetches;
        auto fetched = co_await sync::getAttachment(rig.sync.messages, rig.sync.store, rig.sync.gmail,
                                                    std::move(message_id), std::move(part_id));
        auto data = VELTRIN_CO_TRY(std::move(fetched));
        co_return std::move(data.data);
      });
  rig.start();
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(delivered.value())}}), "");
  ASSERT_EQ(rig.act({{"t", "compose.forward"}}), "");
  // Settles the rig while the toast still reads "Attaching", bounded at 500 rounds so a stuck
  // forward cannot hang the test.
  for (int round = 0; round < 500 && rig.toast_text().starts_with("Attaching"); ++round) rig.settle();
  EXPECT_EQ(rig.toast_text(),
            "Attached what fit — photos.zip too large to send. Attach them yourself if you need them.");
  const auto attached = compose()["files"];
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0]["name"], "plans.pdf");
  EXPECT_EQ(attached[0]["size"], 10'000'000);
  EXPECT_EQ(attached[1]["name"], "notes.txt");
  EXPECT_EQ(fetches, 2) << "the file over the budget is never fetched";
}

// A chosen file that went away or changed while the page read it arrives without its bytes: the
// note and the toast say so, nothing of that batch is added, and the message sent carries only
// what was whole.
TEST_F(ComposerTest, AFileThatWentAwayWhileBeingReadIsNotAttachedAndNothingHalfReadIsSent) {
  rig.start();
  set_undo("5 seconds");
  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  ASSERT_EQ(rig.act({{"t", "compose.change"},
                     {"fields", {{"to", "kim@example.org"}, {"subject", "Files"}, {"body", "Two files."}}}}),
            "");
  // A null data leaves the "data" key out altogether, which is the "no data" case below.
  auto file = [](const std::string& name, std::int64_t size, json data) {
    json record = {{"name", name}, {"mime", "text/plain"}, {"size", size}};
    if (!data.is_null()) record["data"] = std::move(data);
    return record;
  };
  // The one whole file, attached first; every later batch must leave it as the only file.
  ASSERT_EQ(rig.act({{"t", "compose.attach"}, {"files", json::array({file("whole.txt", 5, "aGVsbG8=")})}}), "");
  const std::string vanished = "Couldn't read that file: report.txt changed or went away while it was being read";
  struct Case {
    std::string name;
    json files;
    std::string note;
  };
  for (const auto& test : std::vector<Case>{
           {"cut short", json::array({file("more.txt", 5, "aGVsbG8="), file("report.txt", 4000, "aGVsbG8=")}),
            vanished},
           {"no data", json::array({file("report.txt", 4000, nullptr)}), vanished},
           {"data that is not text", json::array({file("report.txt", 4000, 12)}), vanished},
           {"the page could not read it", json::array({{{"error", "NotFoundError: the file is gone"}}}),
            "Couldn't read that file: NotFoundError: the file is gone"},
       }) {
    ASSERT_EQ(rig.act({{"t", "compose.attach"}, {"files", test.files}}), "") << test.name;
    EXPECT_EQ(compose()["note"], test.note) << test.name;
    EXPECT_EQ(rig.toast_text(), test.note) << test.name;
    ASSERT_EQ(compose()["files"].size(), 1u) << test.name << ": only the whole file stays";
  }
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  drain();
  // Two drains, 11 s in all, outlast the 5-second undo before the sent mail is checked.
  drain();
  const auto sent = gmail_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent.front().raw.find("whole.txt"), std::string::npos);
  EXPECT_EQ(sent.front().raw.find("more.txt"), std::string::npos);
  EXPECT_EQ(sent.front().raw.find("report.txt"), std::string::npos);
}

TEST_F(ComposerTest, ClosingAnEmptyWindowLeavesNoDraftAndAWrittenOneGoesToDraftsAndComesBack) {
  rig.start();
  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  EXPECT_EQ(compose()["open"], true);
  EXPECT_EQ(rig.slice("overlays")["compose"], true);
  ASSERT_EQ(rig.act({{"t", "compose.close"}}), "");
  drain();
  EXPECT_EQ(compose()["open"], false);
  EXPECT_TRUE(gmail_drafts().empty());
  // Closing the empty window left no local placeholder in the store either.
  EXPECT_EQ(rig.sync.number("SELECT count(*) AS n FROM messages WHERE id LIKE 'local:%'"), 0);

  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  ASSERT_EQ(
      rig.act(
          {{"t", "compose.change"},
           {"fields",
            {{"to", "kim@example.org"}, {"subject", "Line one\r\nBcc: evil@example.org"}, {"body", "Draft text"}}}}),
      "");
  // Lets the window's edits settle before closing, so the close has written text to save.
  rig.advance(500);
  ASSERT_EQ(rig.act({{"t", "compose.close"}}), "");
  EXPECT_EQ(rig.toast_text(), "Saved to Drafts");
  drain();
  auto drafts = gmail_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_NE(drafts.front().text.find("Draft text"), std::string::npos);
  EXPECT_EQ(drafts.front().raw.find("\r\nBcc: evil@example.org"), std::string::npos)
      << "a line break in the subject started a header of its own";

  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  // compose.new reopens the window that was closed into Drafts rather than a blank one.
  EXPECT_EQ(compose()["to"], "kim@example.org") << "the stored window is reopened";
  EXPECT_EQ(compose()["body"], "Draft text");
  ASSERT_EQ(rig.act({{"t", "compose.discard"}}), "");
  drain();
  EXPECT_TRUE(gmail_drafts().empty()) << "discard removes the Gmail draft";
  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  // After a discard, compose.new starts blank.
  EXPECT_EQ(compose()["to"], "") << "a discarded window is not reopened";
}

TEST_F(ComposerTest, AMailLinkSavesTheOpenWindowAndOpensTheLinksFields) {
  rig.start();
  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  ASSERT_EQ(rig.act({{"t", "compose.change"}, {"fields", {{"to", "kim@example.org"}, {"body", "First window"}}}}), "");
  // The link's %20 turns into a space in the subject, and its cc parameter fills Cc.
  ASSERT_EQ(rig.act({{"t", "mailto"}, {"url", "mailto:lee@example.org?subject=Hello%20there&cc=sam@example.org"}}), "");
  auto window = compose();
  EXPECT_EQ(window["to"], "lee@example.org");
  EXPECT_EQ(window["cc"], "sam@example.org");
  EXPECT_EQ(window["subject"], "Hello there");
  drain();
  auto drafts = gmail_drafts();
  ASSERT_EQ(drafts.size(), 1u) << "the first window was saved to Drafts";
  EXPECT_NE(drafts.front().text.find("First window"), std::string::npos);
}

// A pasted list of a thousand people whose names hold commas, and subjects with line breaks: the
// window keeps the list as typed and the subject on one line, and Gmail receives every recipient
// and no header the subject tried to start.
TEST_F(ComposerTest, AThousandQuotedRecipientsAndALineBreakInTheSubjectReachGmailIntact) {
  rig.start();
  set_undo("5 seconds");
  ASSERT_EQ(rig.act({{"t", "compose.new"}}), "");
  std::string to;
  // Each name holds a comma, so it stays one recipient only when the quoting is kept.
  for (int person = 0; person < 1000; ++person) {
    if (person > 0) to += ", ";
    to += "\"Doe, Jane " + std::to_string(person) + "\" <jane" + std::to_string(person) + "@example.org>";
  }
  struct Case {
    std::string typed;
    std::string kept;
  };
  // Each line break (CR, LF, CRLF or U+2028) becomes a single space. A trailing break is dropped
  // rather than left as a trailing space, as the third case shows.
  for (const auto& test : std::vector<Case>{
           {"Plans\r\nBcc: evil@example.org", "Plans Bcc: evil@example.org"},
           {"Plans\rnext", "Plans next"},
           {"Plans\nnext\n", "Plans next"},
           {"Plans\xE2\x80\xA8next", "Plans next"},  // U+2028, a line separator
           {"Plans for Friday", "Plans for Friday"},
       }) {
    ASSERT_EQ(rig.act({{"t", "compose.change"}, {"fields", {{"subject", test.typed}}}}), "");
    EXPECT_EQ(compose()["subject"], test.kept) << test.typed;
  }
  ASSERT_EQ(rig.act({{"t", "compose.change"},
                     {"fields",
                      {{"to", to},
                       {"cc", "kim@example.org,\r\nlee@example.org"},
                       {"subject", "Plans\r\nBcc: evil@example.org"},
                       {"body", "Hello all"}}}}),
            "");
  EXPECT_EQ(compose()["to"], to) << "the list is kept as typed";
  EXPECT_EQ(compose()["cc"], "kim@example.org, lee@example.org");
  // A null sendCheck means the window raised no warning that would hold the send back.
  EXPECT_EQ(compose()["sendCheck"], nullptr);
  ASSERT_EQ(rig.act({{"t", "send"}}), "");
  drain();
  drain();

  const auto sent = gmail_sent();
  ASSERT_EQ(sent.size(), 1u);
  // Parses the unfolded To header; 1000 entries means no quoted comma split a name.
  const auto recipients = google::text::parse_address_list(header_value(sent.front().headers, "To"));
  ASSERT_EQ(recipients.size(), 1000u);
  // Spot-checks the first, second, middle and last recipient for both the display name and the
  // address.
  for (const int person : {0, 1, 500, 999}) {
    EXPECT_EQ(recipients[person].name, "Doe, Jane " + std::to_string(person));
    EXPECT_EQ(recipients[person].addr, "jane" + std::to_string(person) + "@example.org");
  }
  EXPECT_EQ(google::text::parse_address_list(header_value(sent.front().headers, "Cc")).size(), 2u);
  EXPECT_EQ(header_value(sent.front().headers, "Subject"), "Plans Bcc: evil@example.org");
  EXPECT_EQ(header_value(sent.front().headers, "Bcc"), "<none>") << "the subject started a header of its own";
}

}  // namespace
}  // namespace veltrin::app
