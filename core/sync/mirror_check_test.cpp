// The mirror check itself: silent on an exact mirror, and naming each kind of difference a sync
// fault can leave behind.
#include "core/sync/testing/mirror_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/sync/testing/sync_rig.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync {
namespace {

using testing::SyncRig;

// A small synced mailbox: two conversations of two messages and a few single ones.
struct SyncedMailbox {
  SyncedMailbox() {
    auto opening = rig.server.fake.deliver(
        fake_google::testing::mail("dana@example.org", "Plans", "Friday?", "Message-ID: <plans@example.org>\r\n"));
    auto answer = rig.server.fake.deliver(
        fake_google::testing::mail("sam@example.org", "Re: Plans", "Yes.", "In-Reply-To: <plans@example.org>\r\n"));
    if (!opening.ok() || !answer.ok()) throw std::runtime_error("delivery failed");
    first = opening.value();
    reply = answer.value();
    single = rig.deliver_plain(4).front();
    auto synced = rig.run(rig.engine.backfillRun(kDefaultBackfillAmount, Pacing::kUnpaced));
    if (!synced.ok()) throw std::runtime_error(synced.error().message());
    thread = rig.thread_of(first);
  }

  SyncRig rig;
  std::string first;   // opens `thread`
  std::string reply;   // the second message of `thread`
  std::string single;  // alone in its thread, unread in the inbox
  std::string thread;
};

TEST(MirrorCheckTest, AnExactMirrorHasNoDifferences) {
  SyncedMailbox mailbox;
  EXPECT_EQ(mailbox.rig.mirror(), "");
  EXPECT_EQ(mailbox.rig.number("SELECT count(*) AS n FROM messages"), 6);
  EXPECT_EQ(mailbox.rig.number("SELECT msg_count AS n FROM threads WHERE id = $1", {mailbox.thread}), 2);
}

TEST(MirrorCheckTest, NamesEveryKindOfDifference) {
  struct Case {
    const char* what;
    std::function<void(SyncedMailbox&)> damage;
    std::vector<std::string> expected;  // lines, or parts of lines, the answer must hold
  };
  const std::vector<Case> cases = {
      {"a message Gmail has is not stored",
       [](SyncedMailbox& m) {
         m.rig.execute(
             {{"DELETE FROM fts_rows WHERE id = $1", {m.single}}, {"DELETE FROM messages WHERE id = $1", {m.single}}});
       },
       {"message @: at Gmail, but not stored"}},
      {"a stored message Gmail does not have",
       [](SyncedMailbox& m) { m.rig.server.fake.delete_message(m.reply); },
       {"message @reply: stored, but Gmail does not have it"}},
      {"labels differ",
       [](SyncedMailbox& m) {
         m.rig.execute({{"UPDATE messages SET labels = '[\"INBOX\"]' WHERE id = $1", {m.single}}});
       },
       {"message @: labels [INBOX] stored, [INBOX,UNREAD] at Gmail"}},
      {"a message sits in another thread",
       [](SyncedMailbox& m) {
         m.rig.execute({{"UPDATE messages SET thread_id = $1 WHERE id = $2", {m.single, m.reply}}});
       },
       {"message @reply: thread @single stored, @thread at Gmail"}},
      {"a derived column of a thread row is stale",
       [](SyncedMailbox& m) {
         m.rig.execute({{"UPDATE threads SET msg_count = 1 WHERE id = $1", {m.thread}}});
       },
       {"thread @thread: msg_count is '1', its messages give '2'"}},
      {"a thread has no row",
       [](SyncedMailbox& m) {
         m.rig.execute({{"DELETE FROM threads WHERE id = $1", {m.thread}}});
       },
       {"thread @thread: 2 messages but no row"}},
      {"a thread row without messages",
       [](SyncedMailbox& m) {
         m.rig.execute({{"INSERT INTO threads (id, last_ts, msg_count, labels) VALUES ('lonely', 1, 1, '[]')", {}}});
       },
       {"thread lonely: a row without messages"}},
      {"a message without its full-text row",
       [](SyncedMailbox& m) {
         m.rig.execute({{"DELETE FROM fts_rows WHERE id = $1", {m.first}}});
       },
       {"message @first: no full-text row"}},
      {"a deleted message left in the index and its attachments",
       [](SyncedMailbox& m) {
         m.rig.execute(
             {{"INSERT INTO attachments (message_id, part_id, filename) VALUES ($1, '1', 'a.pdf')", {m.single}},
              {"DELETE FROM messages WHERE id = $1", {m.single}}});
       },
       {"message @: gone, but still indexed", "message @: gone, but its attachment rows stay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncedMailbox mailbox;
    // The index checks need a store with full-text search.
    const bool about_the_index = std::string(c.what).find("full-text") != std::string::npos ||
                                 std::string(c.what).find("index") != std::string::npos;
    if (about_the_index && !mailbox.rig.store.ftsAvailable()) continue;
    c.damage(mailbox);
    const std::string differences = mailbox.rig.mirror();
    for (std::string line : c.expected) {
      // "@reply", "@single", "@thread", "@first" and a bare "@" (the single message) stand for ids.
      for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"@reply", mailbox.reply},
                                                                                        {"@single", mailbox.single},
                                                                                        {"@thread", mailbox.thread},
                                                                                        {"@first", mailbox.first},
                                                                                        {"@", mailbox.single}}) {
        for (auto at = line.find(name); at != std::string::npos; at = line.find(name))
          line.replace(at, name.size(), value);
      }
      EXPECT_NE(differences.find(line + "\n"), std::string::npos) << "missing: " << line << "\nanswer:\n"
                                                                  << differences;
    }
  }
}

TEST(MirrorCheckTest, ALongListIsCutShortWithACount) {
  SyncedMailbox mailbox;
  mailbox.rig.deliver_plain(40);  // at Gmail only
  const std::string differences = mailbox.rig.mirror();
  EXPECT_EQ(std::count(differences.begin(), differences.end(), '\n'), 31);
  EXPECT_NE(differences.find("… and 10 more\n"), std::string::npos) << differences;
}

}  // namespace
}  // namespace veltrin::sync
