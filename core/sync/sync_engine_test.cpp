// The sync engine against the Google fake over loopback, with a real store in a temporary folder.
// The mirror is always checked against the fake's mailbox, never against the store itself.
#include "core/sync/sync_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/google/decode/decoded_message.h"
#include "core/sync/testing/mirror_check.h"
#include "core/sync/testing/sync_rig.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync {
namespace {

using testing::SyncRig;

// The pauses a run asked for, without the request wrapper's 120-second time limits that race
// every request, and without the short waits of the account's request budget (a few tens of
// milliseconds per read once its burst is spent; these runs draw no retry).
std::vector<std::int64_t> run_pauses(const std::vector<std::int64_t>& pauses) {
  std::vector<std::int64_t> kept;
  for (auto pause : pauses) {
    // Drops every pause of exactly 120000 ms and every pause under 1000 ms; for the pauses
    // {120000, 40, 80100} the result is {80100}.
    if (pause != 120'000 && pause >= 1'000) kept.push_back(pause);
  }
  return kept;
}

fake_google::FaultRule status_fault(const std::string& path, int status, const std::string& reason) {
  // Every rule built here matches GET only, so other methods pass through untouched; callers give
  // either an exact path or one ending in '*'.
  fake_google::FaultRule rule;
  rule.method = "GET";
  rule.path_pattern = path;
  rule.kind = fake_google::FaultRule::Kind::status;
  rule.status = status;
  rule.reason = reason;
  return rule;
}

// The ids of the fake's mailbox, in id order.
std::vector<std::string> gmail_ids(SyncRig& rig) {
  std::vector<std::string> ids;
  // The ids come from the keys of the mirror view of the fake's mailbox, so callers can index
  // them, as ids[0] and ids[2] are used below.
  for (const auto& [id, view] : testing::gmail_mirror(rig.server.fake)) ids.push_back(id);
  return ids;
}

TEST(SyncEngineMirrorTest, BackfillThenHistoryKeepsTheStoreEqualToTheMailbox) {
  SyncRig rig;
  // 450 messages need more than two listing pages of at most 200 ids, so the backfill crosses page
  // boundaries.
  rig.deliver_plain(450);
  auto first = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // An empty text from the mirror check means no difference was found between the store and the
  // fake's mailbox; each test ends its writing steps on this check.
  EXPECT_EQ(rig.mirror(), "");
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  EXPECT_EQ(rig.kv("backfill_inbox_done"), "inbox:2");
  // backfill_done counts messages, so it equals the 450 delivered.
  EXPECT_EQ(rig.kv("backfill_done"), "450");
  EXPECT_FALSE(rig.kv("history_id").empty());
  // Every message was fetched once: the inbox pass and the pages do not fetch twice.
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/*"), 450u);

  // Changes made elsewhere: new mail, a reply, label changes, a deletion, a message added and
  // deleted between two syncs.
  std::string first_id;
  std::string second_id;
  // The two oldest entries of the mailbox order are picked; the second member of each entry is the
  // message id.
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    auto position = mailbox.order().begin();
    first_id = position->second;
    second_id = std::next(position)->second;
  });
  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("new@example.org", "Fresh", "hello"));
  ASSERT_TRUE(fresh.ok());
  // The first message gets two label changes in a row, so the sync must fold both history records
  // into one final set: STARRED and IMPORTANT, without INBOX.
  rig.server.fake.change_labels(first_id, {"STARRED"}, {"INBOX"});
  rig.server.fake.change_labels(first_id, {"IMPORTANT"}, {});
  // Deleting the second message makes the sync remove a stored row, not just add or relabel one.
  rig.server.fake.delete_message(second_id);
  // This message is delivered and deleted before any sync, so its add and delete sit in the same
  // stretch of history; the check after the sync proves it was never fetched by id.
  auto fleeting = rig.server.fake.deliver(fake_google::testing::mail("x@example.org", "Gone soon", "bye"));
  ASSERT_TRUE(fleeting.ok());
  rig.server.fake.delete_message(fleeting.value());

  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  // The history id from the backfill is still valid here, so the engine follows history instead of
  // resyncing.
  EXPECT_FALSE(changes.value().resynced);
  EXPECT_FALSE(changes.value().changed.empty());
  EXPECT_EQ(rig.mirror(), "");
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/" + fleeting.value()), 0u);

  // A second sync with nothing new changes nothing.
  auto quiet = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(quiet.value().changed.empty());
}

TEST(SyncEngineMirrorTest, AnExpiredHistoryIdResyncsSweepsAndThenFollowsTheNewHistory) {
  SyncRig rig;
  rig.deliver_plain(60);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  // Kept to prove the resync stores a different history id afterwards.
  const std::string old_history_id = rig.kv("history_id");
  std::string gone_id;
  // The oldest message is deleted after the history has expired, so only a full resync can learn
  // it is gone, and the sweep has to remove its stored row.
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { gone_id = mailbox.order().begin()->second; });
  rig.server.fake.expire_history_and_sync_tokens();
  rig.server.fake.delete_message(gone_id);
  std::string relabelled;
  // After the deletion the next entry in order becomes the first, so the relabelled message is one
  // still present.
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) { relabelled = mailbox.order().begin()->second; });
  rig.server.fake.change_labels(relabelled, {"STARRED"}, {});
  // Expiring again after the changes puts them outside any history the engine could ask for, so
  // incremental sync cannot see them.
  rig.server.fake.expire_history_and_sync_tokens();

  auto resync = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(resync.ok()) << resync.error().message();
  // resynced reports that the stored history id was refused and a full pass ran instead.
  EXPECT_TRUE(resync.value().resynced);
  EXPECT_EQ(rig.mirror(), "");
  // resync_pending reads empty once the resync has finished, so a later cycle owes no further
  // resync.
  EXPECT_EQ(rig.kv("resync_pending"), "");
  EXPECT_EQ(rig.kv("backfill_drafts_done"), "drafts:2");
  // The resync stores a fresh history id, which the next sync below follows.
  EXPECT_NE(rig.kv("history_id"), old_history_id);

  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("after@example.org", "After", "resync"));
  ASSERT_TRUE(fresh.ok());
  auto next = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_FALSE(next.value().resynced);
  // Exactly one thread changes, the one holding the new mail, showing that the sync starts from
  // the history id the resync left.
  EXPECT_EQ(next.value().changed.size(), 1u);
  EXPECT_EQ(rig.mirror(), "");
}

TEST(SyncEngineBackfillTest, EachPageCostsOneListingAndAtMostAPageOfFetchesAndIsSpacedByItsCost) {
  SyncRig rig;
  rig.deliver_plain(450);
  // The inbox pass runs first and fetches the inbox messages, so the backfill should find them
  // stored and fetch nothing for them.
  ASSERT_TRUE(rig.run(rig.engine.inboxPass()).ok());
  const auto gets_before = rig.count("GET", "/gmail/v1/users/me/messages/*");
  // Pauses from the inbox pass are discarded so that only the backfill's pauses are measured.
  rig.driver.clock.pauses.clear();
  // The late message carries CATEGORY_UPDATES, not the labels the inbox pass takes, so the
  // backfill is the only step that fetches it.
  ASSERT_TRUE(
      rig.server.fake.deliver(fake_google::testing::mail("late@example.org", "Late", "x"), {"CATEGORY_UPDATES"}).ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kPaced)).ok());

  std::vector<std::size_t> fetches_per_page;
  for (const auto& request : rig.server.fake.requests()) {
    // Only GET requests under the messages path are counted; label, history and other reads are
    // skipped.
    if (request.method != "GET" || request.path.find("/gmail/v1/users/me/messages") != 0) continue;
    if (request.path == "/gmail/v1/users/me/messages") {
      // A listing whose query excludes chats opens a new page bucket; the assertion of three
      // buckets shows only the backfill's listings carry that term.
      if (request.query.find("q=-in:chats") != std::string::npos) fetches_per_page.push_back(0);
    } else if (!fetches_per_page.empty()) {
      ++fetches_per_page.back();
    }
  }
  // Three pages of 200, 200 and 51 ids; only the message the inbox pass did not take is fetched.
  ASSERT_EQ(fetches_per_page.size(), 3u);
  // Of the 451 messages only the late one is missing from the store, so the backfill adds exactly
  // one fetch.
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/*") - gets_before, 1u);
  // A page costs 5 units for its listing plus 20 per fetch: a full page of 200 fetches gives 5 +
  // 200 × 20 = 4005, and the page here with one fetch costs 25.
  for (auto fetches : fetches_per_page) EXPECT_LE(5 + 20 * static_cast<int>(fetches), kPageCost);
  // 4005 units at half of 6000 a minute: 80.1 seconds after each page that has a successor, less
  // what the page already spent (here only waits for the account's request budget).
  const auto spacing = run_pauses(rig.driver.clock.pauses);
  // Three pages give two spacing pauses, since the last page has no successor to wait for.
  ASSERT_EQ(spacing.size(), 2u);
  // The bounds leave room for up to 1.1 seconds already spent within the page; a pause of exactly
  // 80100 ms means the page spent nothing.
  for (auto pause : spacing) EXPECT_TRUE(pause > 79'000 && pause <= 80'100) << pause;
  // 450 delivered plus the late message gives 451.
  EXPECT_EQ(rig.kv("backfill_done"), "451");
}

TEST(SyncEngineBackfillTest, AnUnpacedRunStopsAtItsAmountAndTheBackgroundLoopFinishesTheWalk) {
  SyncRig rig;
  rig.deliver_plain(450);
  // With kPageSize as the amount, the unpaced run stops after one page of 200.
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kPageSize, Pacing::kUnpaced)).ok());
  EXPECT_EQ(rig.kv("backfill_done"), "200");
  // The saved cursor is where the background loop resumes.
  EXPECT_FALSE(rig.kv("backfill_cursor").empty());
  EXPECT_EQ(rig.kv("backfill_complete"), "");
  // An unpaced run makes no pause that the filter keeps, so no page spacing happened.
  EXPECT_TRUE(run_pauses(rig.driver.clock.pauses).empty());

  std::vector<SyncProgress> seen;
  // subscribeProgress returns a callable that ends the subscription; it is called right after the
  // loop, so no report reaches seen later.
  auto unsubscribe = rig.engine.subscribeProgress([&seen](const SyncProgress& progress) { seen.push_back(progress); });
  auto loop = rig.run(rig.engine.backgroundBackfill());
  unsubscribe();
  ASSERT_TRUE(loop.ok()) << loop.error().message();
  EXPECT_EQ(rig.kv("backfill_complete"), "1");
  EXPECT_EQ(rig.mirror(), "");
  ASSERT_FALSE(seen.empty());
  // The last report has indexing false, marking the walk as finished.
  EXPECT_FALSE(seen.back().indexing);
  // The loop reports a running total: 200 from the first run plus its own first page of 200 gives
  // the note "400 messages".
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SyncProgress& p) { return p.note == "400 messages"; }));
}

TEST(SyncEngineBackfillTest, ARunOutlivingItsAccountWritesNothingIntoTheNext) {
  SyncRig rig;
  rig.deliver_plain(30);
  bool switched = false;
  // The engine calls this callback during the run; on the first call it rebinds the rig to account
  // "a2", so the run's later writes belong to an account no longer bound. It always returns false,
  // so only the rebinding differs from a normal run.
  rig.engine.setSortingBusy([&] {
    if (!switched) {
      switched = true;
      rig.bind("a2");
    }
    return false;
  });
  auto run = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
  EXPECT_TRUE(run.ok());  // ended quietly
  // No messages and no backfill count are found after the switch: the outlived run stored nothing.
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 0);
  EXPECT_EQ(rig.kv("backfill_done"), "");
  // The era line is found by its scope tag set between two-space gaps, the way the rig's log lines
  // are laid out.
  auto era_line = std::find_if(rig.log_lines.begin(), rig.log_lines.end(),
                               [](const std::string& line) { return line.find("  sync:era  ") != std::string::npos; });
  ASSERT_NE(era_line, rig.log_lines.end());
  EXPECT_NE(era_line->find("was asked to write into"), std::string::npos);
}

TEST(SyncEngineFetchTest, AMessageGoneBeforeItsFetchIsSkippedAndOtherFailuresFailTheCall) {
  SyncRig rig;
  rig.deliver_plain(3);
  // Of three ids, the first is answered with 404 and the others are fetched normally.
  const auto ids = gmail_ids(rig);
  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/messages/" + ids[0], 404, "notFound"));
  auto stored = rig.run(rig.engine.fetchAndStore(ids));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // A 404 counts as gone: the message is skipped, the call still succeeds, and it returns 2
  // stored.
  EXPECT_EQ(stored.value(), 2);
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 2);

  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/messages/" + ids[0], 403, "forbidden"));
  // A 403 on the same message is not treated as gone, so the call fails even with a single id.
  auto failed = rig.run(rig.engine.fetchAndStore({ids[0]}));
  EXPECT_FALSE(failed.ok());
}

TEST(SyncEngineSweepTest, DeletesAbsentMessagesWithinToleranceAndRefusesBeyondIt) {
  SyncRig rig;
  // The ghost rows have empty labels and ids the fake never issued, so each one is absent from its
  // listing.
  auto plant = [&rig](int count) {
    std::vector<store::Statement> statements;
    for (int index = 0; index < count; ++index) {
      statements.push_back(store::Statement{"INSERT INTO messages (id, thread_id, labels) VALUES ($1, $1, '[]')",
                                            {"ghost" + std::to_string(index)}});
    }
    return rig.run(rig.store.batch(std::move(statements)));
  };
  // With the fake's mailbox empty, 51 of 51 stored ids are absent, which is past the limit: the
  // sweep deletes nothing and logs the refusal.
  ASSERT_TRUE(plant(51).ok());
  ASSERT_TRUE(rig.run(rig.engine.sweep()).ok());
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 51);
  EXPECT_TRUE(std::any_of(rig.log_lines.begin(), rig.log_lines.end(), [](const std::string& line) {
    return line.find("resync  sweep refused: 51 of 51 stored ids absent from the listing") != std::string::npos;
  }));
  // Removing one ghost leaves 50 of 50 absent, and this time the sweep deletes them all, so the
  // limit here lies between 50 and 51.
  ASSERT_TRUE(rig.run(rig.store.run("DELETE FROM messages WHERE id = 'ghost50'")).ok());
  ASSERT_TRUE(rig.run(rig.engine.sweep()).ok());
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 0);
}

TEST(SyncEngineRepairTest, ReparseReadsTwentyFiveAtATimeAndLabelSyncFollowsGmail) {
  SyncRig rig;
  rig.deliver_plain(30);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  // 3 is below the current parse version, so each of the 30 rows counts as written by an older
  // decoder.
  ASSERT_TRUE(rig.run(rig.store.run("UPDATE messages SET parse_version = 3")).ok());
  auto first = rig.run(rig.engine.reparse());
  ASSERT_TRUE(first.ok()) << first.error().message();
  // A pass re-reads at most 25 rows and reports how many remain: 30 gives {25, 5}, and the next
  // pass gives {5, 0}.
  EXPECT_EQ(first.value(), (ReparseCount{25, 5}));
  auto second = rig.run(rig.engine.reparse());
  EXPECT_EQ(second.value(), (ReparseCount{5, 0}));

  // A label the fake does not hold; the stored set must come out equal to the fake's, so label
  // sync has to remove it.
  ASSERT_TRUE(rig.run(rig.store.run("INSERT INTO labels (id, name, type) VALUES ('Label_stale', 'Old', 'user')")).ok());
  auto count = rig.run(rig.engine.labelSync());
  ASSERT_TRUE(count.ok()) << count.error().message();
  std::map<std::string, std::string> fake_labels;
  rig.server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto& [id, label] : mailbox.labels()) fake_labels[id] = label.name;
  });
  std::map<std::string, std::string> stored;
  auto label_rows = rig.run(rig.store.all("SELECT id, name FROM labels"));
  for (const auto& row : label_rows.value()) {
    stored[row.text("id")] = row.text("name");
  }
  EXPECT_EQ(stored, fake_labels);
  // The returned count is the number of labels the fake holds, not the number of rows changed.
  EXPECT_EQ(count.value(), static_cast<int>(fake_labels.size()));
}

// Rows the previous decoder wrote lack what the current one reads: the text after a picture, a
// forwarded message, a sender named only in a comment, a body sent as a named inline part. The
// re-reading pass brings it all in.
TEST(SyncEngineRepairTest, ReparseShowsWhatThePreviousDecoderHid) {
  SyncRig rig;
  // Four parts: text, an inline picture, more text, and a forwarded message whose own Subject is
  // Minutes.
  auto picture = rig.server.fake.deliver(
      "From: bbb@ddd.example (John X. Doe)\r\nTo: alex.rivera@example.com\r\nSubject: Picture\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nBefore.\r\n"
      "--b\r\nContent-Type: image/png; name=p.png\r\nContent-Disposition: inline; filename=p.png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nAfter.\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: Minutes\r\n\r\nHeld back.\r\n--b--\r\n");
  // A single text part that still carries a file name and an inline disposition; it is read as the
  // body, not as an attachment.
  auto notes = rig.server.fake.deliver(
      "From: ann@ddd.example\r\nTo: alex.rivera@example.com\r\nSubject: Notes\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; name=notes.txt\r\nContent-Disposition: inline; filename=notes.txt\r\n\r\n"
      "The notes.\r\n");
  ASSERT_TRUE(picture.ok() && notes.ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  // The current decoder already reads the single named part as the body when the message is first
  // stored.
  EXPECT_EQ(rig.rows("SELECT body_text FROM messages WHERE id = $1", {notes.value()}).at(0).text("body_text"),
            "The notes.\r\n");

  // The rows as the previous version stored them.
  const std::int64_t previous = google::kParseVersion - 1;
  // These writes make both rows look as an older decoder left them: the picture mail keeps only
  // its first text part and the raw From text, the notes mail loses its body, and each attachment
  // row except p.png is removed.
  rig.execute({{"UPDATE messages SET parse_version = $1, body_text = 'Before.', from_name = $2, from_addr = $3 "
                "WHERE id = $4",
                {previous, "bbb@ddd.example (John X. Doe)", "bbb@ddd.example (john x. doe)", picture.value()}},
               {"UPDATE messages SET parse_version = $1, body_text = '', has_body = 0 WHERE id = $2",
                {previous, notes.value()}},
               {"DELETE FROM attachments WHERE filename <> 'p.png'", {}}});
  auto reparsed = rig.run(rig.engine.reparse());
  ASSERT_TRUE(reparsed.ok()) << reparsed.error().message();
  // Both rows are re-read and none remain.
  EXPECT_EQ(reparsed.value(), (ReparseCount{2, 0}));

  const auto row = rig.rows("SELECT * FROM messages WHERE id = $1", {picture.value()}).at(0);
  // The two text parts around the picture are joined with a blank line.
  EXPECT_EQ(row.text("body_text"), "Before.\n\nAfter.");
  // The display name comes from the comment in the From header, and the address is stored without
  // it.
  EXPECT_EQ(row.text("from_name"), "John X. Doe");
  EXPECT_EQ(row.text("from_addr"), "bbb@ddd.example");
  EXPECT_EQ(row.integer("parse_version"), google::kParseVersion);
  EXPECT_EQ(row.integer("has_attach"), 1);
  std::vector<std::string> files;
  for (const auto& attachment :
       rig.rows("SELECT filename, mime, inline FROM attachments WHERE message_id = $1 ORDER BY filename",
                {picture.value()})) {
    files.push_back(attachment.text("filename") + " " + attachment.text("mime") + " " +
                    std::to_string(attachment.integer("inline")));
  }
  // The forwarded message becomes an attachment named after its Subject with .eml added, not
  // inline, while the picture keeps its inline flag.
  EXPECT_EQ(files, (std::vector<std::string>{"Minutes.eml message/rfc822 0", "p.png image/png 1"}));
  const auto notes_row = rig.rows("SELECT * FROM messages WHERE id = $1", {notes.value()}).at(0);
  EXPECT_EQ(notes_row.text("body_text"), "The notes.\r\n");
  EXPECT_EQ(notes_row.integer("has_body"), 1);
  // No attachment row is made for the notes part, since it is the body.
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM attachments WHERE message_id = $1", {notes.value()}), 0);
}

// Mail that starts a conversation, with a Message-ID its replies can name.
std::string opening(const std::string& from, const std::string& subject, const std::string& message_id) {
  // The Message-ID goes in as an extra header so that replies can name it.
  return fake_google::testing::mail(from, subject, "one", "Message-ID: <" + message_id + ">\r\n");
}
// A reply: Gmail (and the fake) threads it by its In-Reply-To and the subject.
std::string reply(const std::string& from, const std::string& subject, const std::string& to_message_id) {
  // Both In-Reply-To and References name the opening mail.
  return fake_google::testing::mail(from, "Re: " + subject, "two",
                                    "In-Reply-To: <" + to_message_id + ">\r\nReferences: <" + to_message_id + ">\r\n");
}

TEST(SyncEngineFreshMailTest, NewMailResetsAssistantStateButKeepsAStreamChosenByHand) {
  SyncRig rig;
  auto first = rig.server.fake.deliver(opening("a@example.org", "Plans", "plans@example.org"));
  auto other = rig.server.fake.deliver(opening("b@example.org", "Trip", "trip@example.org"));
  auto mine = rig.server.fake.deliver(opening("c@example.org", "Lunch", "lunch@example.org"));
  auto quiet = rig.server.fake.deliver(opening("d@example.org", "Quiet", "quiet@example.org"));
  ASSERT_TRUE(first.ok() && other.ok() && mine.ok() && quiet.ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  const std::string locked = rig.thread_of(first.value());
  const std::string sorted = rig.thread_of(other.value());
  const std::string drafted = rig.thread_of(mine.value());
  const std::string untouched = rig.thread_of(quiet.value());
  // Four threads in four states: locked has a stream chosen by hand, sorted has an automatic draft
  // and a stored summary, drafted has a hand-written draft, and untouched has an automatic draft
  // and a summary but gets only a label change.
  rig.execute({
      {"UPDATE threads SET stream = 2, stream_locked = 1, awaiting_since = 5, draft_dropped = 1 WHERE id = $1",
       {locked}},
      {"UPDATE threads SET stream = 0, awaiting_since = 5, draft_auto = 1, draft_id = 'r1', draft_body = 'auto' "
       "WHERE id = $1",
       {sorted}},
      {"UPDATE threads SET stream = 1, draft_auto = 0, draft_body = 'mine' WHERE id = $1", {drafted}},
      {"UPDATE threads SET stream = 1, awaiting_since = 5, draft_auto = 1, draft_body = 'kept' WHERE id = $1",
       {untouched}},
      {"INSERT INTO ai (thread_id, kind, json, ts) VALUES ($1, 'summary', '{}', 1)", {sorted}},
      {"INSERT INTO ai (thread_id, kind, json, ts) VALUES ($1, 'summary', '{}', 1)", {untouched}},
  });
  // Replies go to the first three threads only.
  ASSERT_TRUE(rig.server.fake.deliver(reply("a@example.org", "Plans", "plans@example.org")).ok());
  ASSERT_TRUE(rig.server.fake.deliver(reply("b@example.org", "Trip", "trip@example.org")).ok());
  ASSERT_TRUE(rig.server.fake.deliver(reply("c@example.org", "Lunch", "lunch@example.org")).ok());
  // A label change is news too, but not new mail: its thread keeps everything.
  rig.server.fake.change_labels(quiet.value(), {"STARRED"}, {});

  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  auto changed = changes.value().changed;
  std::sort(changed.begin(), changed.end());
  std::vector<std::string> expected = {locked, sorted, drafted, untouched};
  std::sort(expected.begin(), expected.end());
  // All four threads are reported, the label-only change included, so changed lists threads with
  // any news, not only new mail.
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(rig.mirror(), "");

  auto row = [&rig](const std::string& thread) {
    return rig
        .rows(
            "SELECT stream, awaiting_since, draft_id, draft_body, draft_auto, draft_stale, draft_dropped, "
            "msg_count FROM threads WHERE id = $1",
            {thread})
        .at(0);
  };
  auto locked_row = row(locked);
  // The locked thread keeps its hand-chosen stream but loses its wait and its dropped-draft mark,
  // and now counts both messages.
  EXPECT_EQ(locked_row.integer("stream", -1), 2);
  EXPECT_TRUE(locked_row.is_null("awaiting_since"));
  EXPECT_TRUE(locked_row.is_null("draft_dropped"));
  EXPECT_EQ(locked_row.integer("msg_count"), 2);
  auto sorted_row = row(sorted);
  // Without a lock, new mail clears the stream, the wait and the automatic draft.
  EXPECT_TRUE(sorted_row.is_null("stream"));
  EXPECT_TRUE(sorted_row.is_null("awaiting_since"));
  EXPECT_TRUE(sorted_row.is_null("draft_id"));
  EXPECT_TRUE(sorted_row.is_null("draft_body"));
  EXPECT_TRUE(sorted_row.is_null("draft_auto"));
  auto drafted_row = row(drafted);
  EXPECT_TRUE(drafted_row.is_null("stream"));
  // The hand-written draft is kept, but marked stale against the new message.
  EXPECT_EQ(drafted_row.text("draft_body"), "mine");
  EXPECT_EQ(drafted_row.integer("draft_stale"), 1);
  auto untouched_row = row(untouched);
  // A label change alone resets nothing.
  EXPECT_EQ(untouched_row.integer("stream", -1), 1);
  EXPECT_EQ(untouched_row.integer("awaiting_since"), 5);
  EXPECT_EQ(untouched_row.text("draft_body"), "kept");
  // The stored assistant result is removed for the thread that got new mail and kept for the one
  // that did not.
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM ai WHERE thread_id = $1", {sorted}), 0);
  EXPECT_EQ(rig.number("SELECT count(*) AS n FROM ai WHERE thread_id = $1", {untouched}), 1);
}

TEST(SyncEnginePollTest, ACycleReportsChangedThreadsAndPublishesSuccess) {
  SyncRig rig;
  rig.deliver_plain(30);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  auto fresh = rig.server.fake.deliver(fake_google::testing::mail("c@example.org", "Hello", "x"));
  ASSERT_TRUE(fresh.ok());
  std::vector<std::vector<std::string>> changed;
  std::vector<std::string> errors;
  // The first callback receives the changed thread ids of each cycle, the second the error text of
  // a failing cycle.
  rig.engine.startPolling(
      kPollInterval, [&changed](std::vector<std::string> ids) { changed.push_back(ids); },
      [&errors](std::string text) { errors.push_back(text); });
  // Stopping right after the start waits for the cycle the start began.
  ASSERT_TRUE(rig.run(rig.engine.stopPollingAndWait()).ok());
  ASSERT_EQ(changed.size(), 1u);
  // The first cycle reports just the thread of the new message.
  EXPECT_EQ(changed[0], std::vector<std::string>{rig.thread_of(fresh.value())});
  EXPECT_TRUE(errors.empty());
  // lastOk is the rig clock's time of the successful cycle, and no error is published.
  EXPECT_EQ(rig.engine.progress().lastOk, rig.driver.clock.now_ms());
  EXPECT_FALSE(rig.engine.progress().error.has_value());
  EXPECT_EQ(rig.mirror(), "");

  // Rows stored by an older decoder are re-read 25 a cycle, with a note while some are left.
  rig.execute({{"UPDATE messages SET parse_version = 3", {}}});
  // All 31 rows, the 30 delivered plus the new one, are now old: a cycle re-reads 25 and leaves 31
  // − 25 = 6, which its note reports.
  rig.run(rig.engine.pollCycle());
  EXPECT_EQ(rig.engine.progress().note, "re-reading 6 older messages");
  ASSERT_EQ(changed.size(), 2u);
  // A cycle with no news still calls the changed callback, with an empty list.
  EXPECT_TRUE(changed[1].empty());
  rig.run(rig.engine.pollCycle());
  // The second cycle reads the last 6 and clears the note.
  EXPECT_FALSE(rig.engine.progress().note.has_value());
  EXPECT_EQ(
      rig.number("SELECT count(*) AS n FROM messages WHERE parse_version < $1", {std::int64_t{google::kParseVersion}}),
      0);
  ASSERT_EQ(changed.size(), 3u);

  // A failing stage is logged under its scope, published, and reported with an empty text.
  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/history", 400, "failedPrecondition"));
  // The history read fails with 400, so the cycle fails at that stage.
  rig.run(rig.engine.pollCycle());
  // The error callback receives one empty text, while the progress carries the error itself.
  ASSERT_EQ(errors, std::vector<std::string>{""});
  ASSERT_TRUE(rig.engine.progress().error.has_value());
  EXPECT_EQ(rig.logged("poll:history").size(), 1u);
  // A failed cycle does not call the changed callback.
  EXPECT_EQ(changed.size(), 3u);
}

TEST(SyncEngineDraftTest, AReplyDraftWrittenInGmailIsAdoptedByItsThreadWithoutResettingIt) {
  SyncRig rig;
  // The draft below is written from this address.
  ASSERT_TRUE(rig.run(rig.store.kvSet("my_address", "alex.rivera@example.com")).ok());
  auto first = rig.server.fake.deliver(opening("Dana Fox <dana@example.org>", "Plans", "plans@example.org"));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  const std::string thread = rig.thread_of(first.value());
  // The thread is given a stream and a wait so that the adoption can be shown not to reset them.
  rig.execute({{"UPDATE threads SET stream = 1, awaiting_since = 5 WHERE id = $1", {thread}}});

  // Written on another device: a reply draft in the conversation, quoting it.
  auto raw = fake_google::testing::mail(
      "Alex Rivera <alex.rivera@example.com>", "Re: Plans",
      "Friday works.\r\n\r\nOn Mon, 7 Dec 2026 at 10:00, Dana Fox <dana@example.org> wrote:\r\n> one",
      "In-Reply-To: <plans@example.org>\r\n", "dana@example.org");
  // The raw draft is base64url-encoded for the draft call and placed in the thread; the check
  // after it confirms the fake threaded it there.
  auto created = rig.run(rig.gmail.create_draft(fake_google::base64url_encode(raw), thread));
  ASSERT_TRUE(created.ok()) << created.error().message();
  ASSERT_EQ(created.value()["message"]["threadId"], thread);

  auto changes = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  // The thread is reported as changed although no mail arrived.
  EXPECT_EQ(changes.value().changed, std::vector<std::string>{thread});
  auto row = rig.rows("SELECT draft_id, draft_body, stream, awaiting_since FROM threads WHERE id = $1", {thread}).at(0);
  EXPECT_EQ(row.text("draft_id"), created.value()["id"].get<std::string>());
  // The draft body keeps only the new text: the attribution line and the quoted lines are left
  // out.
  EXPECT_EQ(row.text("draft_body"), "Friday works.");
  // A draft is not new mail: the thread keeps its stream and its wait.
  EXPECT_EQ(row.integer("stream", -1), 1);
  EXPECT_EQ(row.integer("awaiting_since"), 5);
  // A successful adoption logs nothing under drafts:adopt.
  EXPECT_TRUE(rig.logged("drafts:adopt").empty());
  EXPECT_EQ(rig.mirror(), "");

  // The draft list cannot be read: the message is stored anyway and the failure is logged.
  auto second = rig.server.fake.deliver(opening("Sam <sam@example.org>", "Budget", "budget@example.org"));
  ASSERT_TRUE(second.ok());
  // This sync stores the new message, so its thread exists before the draft is made.
  ASSERT_TRUE(rig.run(rig.engine.incrementalSync()).ok());
  const std::string other = rig.thread_of(second.value());
  auto other_raw = fake_google::testing::mail("Alex Rivera <alex.rivera@example.com>", "Re: Budget", "Agreed.",
                                              "In-Reply-To: <budget@example.org>\r\n", "sam@example.org");
  ASSERT_TRUE(rig.run(rig.gmail.create_draft(fake_google::base64url_encode(other_raw), other)).ok());
  rig.driver.clock.advance(kDraftCacheMs + 1);  // the cached draft list is old
  rig.server.fake.add_fault(status_fault("/gmail/v1/users/me/drafts", 403, "forbidden"));
  // A failure to read the draft list does not fail the sync.
  auto failed_adoption = rig.run(rig.engine.incrementalSync());
  ASSERT_TRUE(failed_adoption.ok()) << failed_adoption.error().message();
  EXPECT_EQ(rig.logged("drafts:adopt").size(), 1u);
  // Without the list the draft is not adopted, so the thread has no draft id.
  EXPECT_TRUE(rig.rows("SELECT draft_id FROM threads WHERE id = $1", {other}).at(0).is_null("draft_id"));
  EXPECT_EQ(rig.mirror(), "");
}

TEST(SyncEngineSearchTest, RemoteSearchLeavesOutSpamAndTrashAndFetchQueryStoresWhatIsMissing) {
  SyncRig rig;
  // The lambda throws instead of asserting because it returns a value, and gtest's fatal
  // assertions only work in functions returning void.
  auto deliver = [&rig](const std::string& subject, std::vector<std::string> labels) {
    auto id = rig.server.fake.deliver(fake_google::testing::mail("a@example.org", subject, "text"), std::move(labels));
    if (!id.ok()) throw std::runtime_error(id.error().message());
    return id.value();
  };
  const std::string inbox = deliver("Budget review", {"INBOX"});
  // Delivered with no labels: outside the inbox and outside spam and trash.
  const std::string archived = deliver("Budget draft numbers", {});
  const std::string spam = deliver("Budget offer", {"SPAM"});
  const std::string trash = deliver("Budget old", {"TRASH"});
  deliver("Lunch", {"INBOX"});
  auto draft_raw = fake_google::testing::mail("alex.rivera@example.com", "Budget reply", "mine");
  // The draft is created without a thread, and its subject also matches Budget.
  auto draft = rig.run(rig.gmail.create_draft(fake_google::base64url_encode(draft_raw)));
  ASSERT_TRUE(draft.ok()) << draft.error().message();
  const std::string draft_message = draft.value()["message"]["id"].get<std::string>();

  auto remote = rig.run(rig.engine.remoteSearchIds("Budget"));
  ASSERT_TRUE(remote.ok()) << remote.error().message();
  std::set<std::string> found(remote.value().begin(), remote.value().end());
  // Spam and trash are left out, while the archived message and the draft's message are found;
  // Lunch does not match.
  EXPECT_EQ(found, (std::set<std::string>{inbox, archived, draft_message}));
  auto limited = rig.run(rig.engine.remoteSearchIds("Budget", 2));
  ASSERT_TRUE(limited.ok());
  // The second argument caps the number of ids returned.
  EXPECT_EQ(limited.value().size(), 2u);

  // One match is stored already: only the others are fetched, spam, trash and the draft included.
  ASSERT_TRUE(rig.run(rig.engine.fetchAndStore({inbox})).ok());
  const auto fetches_before = rig.count("GET", "/gmail/v1/users/me/messages/*");
  auto stored = rig.run(rig.engine.fetchQuery("Budget"));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // Four of the five matches are missing from the store: archived, spam, trash and the draft's
  // message.
  EXPECT_EQ(stored.value(), 4);
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/*") - fetches_before, 4u);
  std::set<std::string> listed_queries;
  for (const auto& request : rig.server.fake.requests()) {
    // Listings that include spam and trash are gathered, and one of them must also search the
    // drafts.
    if (request.path == "/gmail/v1/users/me/messages" &&
        request.query.find("includeSpamTrash=true") != std::string::npos)
      listed_queries.insert(request.query);
  }
  EXPECT_TRUE(std::any_of(listed_queries.begin(), listed_queries.end(),
                          [](const std::string& q) { return q.find("q=Budget in:drafts") != std::string::npos; }));
  std::set<std::string> stored_ids;
  for (const auto& row : rig.rows("SELECT id FROM messages")) stored_ids.insert(row.text("id"));
  EXPECT_EQ(stored_ids, (std::set<std::string>{inbox, archived, spam, trash, draft_message}));
  // A second fetch finds all five matches stored and fetches nothing.
  EXPECT_EQ(rig.run(rig.engine.fetchQuery("Budget")).value(), 0);
}

// An invitation whose calendar part comes as an attachment.
std::string invitation(const std::string& uid) {
  return "From: host@example.org\r\nTo: alex.rivera@example.com\r\nSubject: Review\r\n"
         "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nJoin us.\r\n"
         "--b\r\nContent-Type: text/calendar; method=REQUEST; name=\"invite.ics\"\r\n"
         "Content-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n"
         "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:" +
         uid + "\r\nSUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n--b--\r\n";
}

TEST(SyncEngineFetchTest, AnInvitationsCalendarAttachmentFillsItsUidAndAFailedFetchOnlyLogs) {
  SyncRig rig;
  // Two invitations with distinct uids; the second serves the failed-attachment case.
  auto invited = rig.server.fake.deliver(invitation("event-1@example.org"));
  auto unreadable = rig.server.fake.deliver(invitation("event-2@example.org"));
  ASSERT_TRUE(invited.ok() && unreadable.ok());
  ASSERT_EQ(rig.run(rig.engine.fetchAndStore({invited.value()})).value(), 1);
  auto row = rig.rows("SELECT ical_uid, ical_method FROM messages WHERE id = $1", {invited.value()}).at(0);
  EXPECT_EQ(row.text("ical_uid"), "event-1@example.org");
  EXPECT_EQ(row.text("ical_method"), "REQUEST");
  // The calendar part is an attachment, so reading its uid takes one attachment fetch.
  EXPECT_EQ(rig.count("GET", "/gmail/v1/users/me/messages/" + invited.value() + "/attachments/*"), 1u);

  rig.server.fake.add_fault(
      status_fault("/gmail/v1/users/me/messages/" + unreadable.value() + "/attachments/*", 403, "forbidden"));
  // The attachment fetch fails with 403, yet the message is still stored and counted.
  ASSERT_EQ(rig.run(rig.engine.fetchAndStore({unreadable.value()})).value(), 1);
  EXPECT_TRUE(rig.rows("SELECT ical_uid FROM messages WHERE id = $1", {unreadable.value()}).at(0).is_null("ical_uid"));
  ASSERT_EQ(rig.logged("ics").size(), 1u);
  // The log names the message whose calendar part could not be read.
  EXPECT_NE(rig.logged("ics")[0].find(unreadable.value()), std::string::npos);
}

TEST(SyncEngineRepairTest, SnippetRepairDecodesEntitiesOnceInTheirOrder) {
  SyncRig rig;
  struct Case {
    std::string stored;
    std::string repaired;
  };
  // The cases cover one entity, several kinds at once, a double-encoded entity that must lose only
  // one layer, an ampersand that starts no entity, and plain text.
  const std::vector<Case> cases = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"it&#39;s &lt;b&gt; &quot;bold&quot;", "it's <b> \"bold\""},
      {"&amp;lt; stays an entity", "&lt; stays an entity"},
      {"a & b; c", "a & b; c"},
      {"no entities", "no entities"},
  };
  // Each case gets a message row and a thread row with the same id, since both tables hold
  // snippets.
  std::vector<store::Statement> plant;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const std::string id = "m" + std::to_string(index);
    plant.push_back({"INSERT INTO messages (id, thread_id, snippet) VALUES ($1, $1, $2)", {id, cases[index].stored}});
    plant.push_back({"INSERT INTO threads (id, snippet) VALUES ($1, $2)", {id, cases[index].stored}});
  }
  rig.execute(std::move(plant));
  ASSERT_TRUE(rig.run(rig.engine.snippetRepair()).ok());
  // "&amp;lt;" must come out as "&lt;", not "<": each entity is decoded once in one pass, so
  // decoding &amp; does not yield a new entity to decode.
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].stored);
    const std::string id = "m" + std::to_string(index);
    EXPECT_EQ(rig.rows("SELECT snippet FROM messages WHERE id = $1", {id}).at(0).text("snippet"),
              cases[index].repaired);
    EXPECT_EQ(rig.rows("SELECT snippet FROM threads WHERE id = $1", {id}).at(0).text("snippet"), cases[index].repaired);
  }
  // The gate key is set after the first pass.
  EXPECT_EQ(rig.kv("snippet_fix"), "1");
  // Done once: a later snippet with an entity is left as it is.
  rig.execute({{"UPDATE messages SET snippet = 'x &amp; y' WHERE id = 'm0'", {}}});
  ASSERT_TRUE(rig.run(rig.engine.snippetRepair()).ok());
  // With the gate set, the repair changes nothing.
  EXPECT_EQ(rig.rows("SELECT snippet FROM messages WHERE id = 'm0'").at(0).text("snippet"), "x &amp; y");
}

TEST(SyncEngineRepairTest, StoreRepairsStripLocalMarkersRebuildDamagedThreadsOnceAndOrphansGetRows) {
  SyncRig rig;
  rig.deliver_plain(4);
  ASSERT_TRUE(rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced)).ok());
  const auto ids = gmail_ids(rig);
  // An older version kept local markers among Gmail's labels, and its thread rows show them.
  rig.execute({
      {"UPDATE messages SET labels = '[\"_ARCHIVED\",\"INBOX\",\"_SNOOZED\"]' WHERE id = $1", {ids[0]}},
      {"UPDATE messages SET labels = '[\"INBOX\",\"_SNOOZED\"]' WHERE id = $1", {ids[1]}},
      {"UPDATE threads SET labels = '[\"_ARCHIVED\",\"INBOX\"]' WHERE id = $1", {rig.thread_of(ids[0])}},
      // A thread row whose derived columns went wrong, in a thread holding a draft.
      {"UPDATE messages SET labels = '[\"DRAFT\"]' WHERE id = $1", {ids[2]}},
      {"UPDATE threads SET msg_count = 9, draft_stale = 1 WHERE id = $1", {rig.thread_of(ids[2])}},
  });
  // The fake gets the same labels the store now holds for the third message, so the mirror can
  // match after the repair.
  rig.server.fake.change_labels(ids[2], {"DRAFT"}, {"INBOX", "UNREAD"});
  // storeRepairs strips the underscore markers from message labels, rebuilds the damaged thread
  // row and clears its draft_stale.
  ASSERT_TRUE(rig.run(rig.engine.storeRepairs()).ok());
  EXPECT_EQ(rig.rows("SELECT labels FROM messages WHERE id = $1", {ids[0]}).at(0).text("labels"), "[\"INBOX\"]");
  EXPECT_EQ(rig.rows("SELECT labels FROM messages WHERE id = $1", {ids[1]}).at(0).text("labels"), "[\"INBOX\"]");
  // local_markers_stripped reads "1" once stripping has run.
  EXPECT_EQ(rig.kv("local_markers_stripped"), "1");
  EXPECT_EQ(rig.kv("thread_fix"), "4");
  EXPECT_TRUE(
      rig.rows("SELECT draft_stale FROM threads WHERE id = $1", {rig.thread_of(ids[2])}).at(0).is_null("draft_stale"));
  // The planted messages now hold just INBOX; with Gmail saying the same, the mirror is exact.
  rig.server.fake.change_labels(ids[0], {}, {"UNREAD"});
  rig.server.fake.change_labels(ids[1], {}, {"UNREAD"});
  EXPECT_EQ(rig.mirror(), "");

  // Once done, the gates hold: damage made afterwards stays.
  rig.execute({{"UPDATE threads SET msg_count = 9 WHERE id = $1", {rig.thread_of(ids[2])}}});
  ASSERT_TRUE(rig.run(rig.engine.storeRepairs()).ok());
  // The gate keeps the repair from running again, so the planted 9 stays.
  EXPECT_EQ(rig.number("SELECT msg_count AS n FROM threads WHERE id = $1", {rig.thread_of(ids[2])}), 9);

  // Threads with messages but no row get one.
  rig.execute({{"DELETE FROM threads", {}}});
  auto orphans = rig.run(rig.engine.orphanThreadRepair());
  ASSERT_TRUE(orphans.ok()) << orphans.error().message();
  // Each of the 4 messages sits in its own thread here, so four rows are rebuilt.
  EXPECT_EQ(orphans.value(), 4);
  EXPECT_EQ(rig.mirror(), "");
}

TEST(SyncEnginePollTest, StopAndWaitGivesUpAfterTwentySecondsWhileACycleRunsOn) {
  SyncRig rig;
  // 450 messages make a paced backfill of three pages with two spacing pauses of about 80 s each,
  // far longer than the stop's limit.
  rig.deliver_plain(450);
  // A resync is owed on a store without a history id: the cycle's backfill paces its pages, so the
  // cycle outlasts the stop's limit.
  ASSERT_TRUE(rig.run(rig.store.kvSet("resync_pending", "1")).ok());
  rig.engine.startPolling(
      kPollInterval, [](std::vector<std::string>) {}, [](std::string) {});
  auto stopped = rig.run(rig.engine.stopPollingAndWait());
  // The first stop gives up and reports the switch undone, while the cycle keeps running.
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "a sync cycle did not stop in time — the switch was left undone");
  // The cycle goes on to its end; a second stop-and-wait sees it finish.
  Result<void> finished = Error("not yet");
  // Each stop-and-wait waits up to its limit again; twenty tries give the paced cycle time to
  // finish.
  for (int attempt = 0; attempt < 20 && !finished.ok(); ++attempt) finished = rig.run(rig.engine.stopPollingAndWait());
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  // The cycle ran to its end and cleared the owed resync.
  EXPECT_EQ(rig.kv("resync_pending"), "");
  EXPECT_EQ(rig.mirror(), "");
}

// Every entry point that writes ends quietly when the account changes under it: it answers an
// empty result, writes nothing into the next account, and leaves the era line.
TEST(SyncEngineEraTest, EveryEntryPointDropsItsWritesWhenTheAccountChangesUnderIt) {
  struct Case {
    const char* name;
    std::function<Task<bool>(SyncEngine&, const std::vector<std::string>&)> run;  // true: an empty answer
  };
  // Each case wraps one entry point and returns true only for the answer a switched account should
  // give: zero stored, empty changes, or a plain success.
  const std::vector<Case> cases = {
      {"fetch and store",
       [](SyncEngine& engine, const std::vector<std::string>& ids) -> Task<bool> {
         auto stored = co_await engine.fetchAndStore(ids);
         co_return stored.ok() && stored.value() == 0;
       }},
      {"fetch query",
       [](SyncEngine& engine, const std::vector<std::string>&) -> Task<bool> {
         auto stored = co_await engine.fetchQuery("Note");
         co_return stored.ok() && stored.value() == 0;
       }},
      {"incremental sync",
       [](SyncEngine& engine, const std::vector<std::string>&) -> Task<bool> {
         auto changes = co_await engine.incrementalSync();
         co_return changes.ok() && changes.value() == SyncChanges{};
       }},
      {"inbox pass",
       [](SyncEngine& engine, const std::vector<std::string>&) -> Task<bool> {
         auto pass = co_await engine.inboxPass();
         co_return pass.ok();
       }},
      {"background backfill",
       [](SyncEngine& engine, const std::vector<std::string>&) -> Task<bool> {
         auto loop = co_await engine.backgroundBackfill();
         co_return loop.ok();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    // Each case gets a new rig, so a switch in one case cannot touch the next.
    const auto ids = rig.deliver_plain(20);
    // Incremental sync needs a history id, and news to fetch.
    ASSERT_TRUE(rig.run(rig.store.kvSet("history_id", std::to_string(1000))).ok());
    // The account changes while the first message fetch is on its way: the fake holds its answer
    // back a moment, so the change cannot miss it on a busy machine.
    fake_google::FaultRule hold;
    hold.method = "GET";
    hold.path_pattern = "/gmail/v1/users/me/messages/*";
    hold.kind = fake_google::FaultRule::Kind::delay;
    hold.delay_ms = 300;
    rig.server.fake.add_fault(hold);
    bool switched = false;
    // Passed to rig.run as a second argument; it switches only after at least one message fetch
    // has been requested, does so once, and returns true on the call that switched.
    auto switch_midway = [&rig, &switched]() {
      if (switched || rig.count("GET", "/gmail/v1/users/me/messages/*") == 0) return false;
      switched = true;
      rig.bind("a2");
      return true;
    };
    auto ran = c.run(rig.engine, ids);
    // The run must yield true, the empty answer.
    EXPECT_TRUE(rig.run(std::move(ran), switch_midway));
    EXPECT_TRUE(switched);
    // No messages, no threads and no sync keys are found after the switch.
    EXPECT_EQ(rig.number("SELECT count(*) AS n FROM messages"), 0);
    EXPECT_EQ(rig.number("SELECT count(*) AS n FROM threads"), 0);
    EXPECT_EQ(rig.number("SELECT count(*) AS n FROM kv WHERE k LIKE 'backfill%' OR k = 'history_id'"), 0);
    // Exactly one era line is logged in each case.
    EXPECT_EQ(rig.logged("sync:era").size(), 1u);
  }
}

}  // namespace
}  // namespace veltrin::sync
