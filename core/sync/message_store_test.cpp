// The message store against real SQLite files: the upsert rules of stored messages, attachments and
// full-text rows, confirming labels in chunks, and thread rows with pending ops laid over them.
#include "core/sync/message_store.h"
#include "core/sync/row_change.h"

#include <gtest/gtest.h>

#include <set>

#include "core/store/testing/store_fixture.h"

namespace veltrin::sync {
namespace {

using store::testing::StoreFixture;

google::DecodedMessage decoded(std::string id, std::string thread_id, std::int64_t ts, std::string labels,
                               std::string from = "ann@example.com") {
  google::DecodedMessage message;
  message.id = std::move(id);
  message.thread_id = std::move(thread_id);
  message.ts = ts;
  message.from_name = "Ann Example";
  message.from_addr = std::move(from);
  message.to_addrs = "Bob <bob@example.com>";
  message.cc_addrs = "carol@example.com";
  message.subject = "Quarterly figures";
  message.snippet = "first snippet";
  message.body_text = "the harvest numbers are in";
  message.labels = std::move(labels);
  message.has_body = true;
  return message;
}

class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.bind("a1"); }

  store::Row one(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    auto row = fixture.run(fixture.store.one(sql, std::move(args)));
    if (!row.ok() || !row.value()) throw std::runtime_error("no row for " + sql);
    return *row.value();
  }
  std::int64_t count(const std::string& sql, std::vector<store::SqlValue> args = {}) {
    return one(sql, std::move(args)).integer("n");
  }
  void store_messages(std::vector<google::DecodedMessage> messages, std::int64_t stamp) {
    auto stored = fixture.run(messages_.storeMessages(std::move(messages), stamp));
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }
  void rebuild(std::vector<std::string> thread_ids) {
    auto rebuilt = fixture.run(messages_.rebuildThreadRows(std::move(thread_ids)));
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
  }
  void queue_op(const std::string& kind, nlohmann::json payload, const std::string& state = "pending",
                bool with_thread_column = true) {
    payload["kind"] = kind;
    store::SqlValue thread = store::sql_null();
    if (with_thread_column) thread = payload["threadId"].get<std::string>();
    auto inserted = fixture.run(
        fixture.store.run("INSERT INTO ops (kind, payload, state, created, thread_id) VALUES ($1, $2, $3, 0, $4)",
                          {kind, payload.dump(), state, thread}));
    ASSERT_TRUE(inserted.ok()) << inserted.error().message();
  }
  std::string thread_labels(const std::string& thread_id) {
    return one("SELECT labels FROM threads WHERE id = $1", {thread_id}).text("labels");
  }

  StoreFixture fixture;
  MessageStore messages_{fixture.store, fixture.clock, SenderFilter({"reminder@service.example"})};
};

TEST_F(MessageStoreTest, StoresTheRowAttachmentsAndOneFullTextRow) {
  ASSERT_TRUE(fixture.store.ftsAvailable());
  auto message = decoded("m1", "t1", 1000, R"(["INBOX"])");
  message.message_id = "<abc@example.com>";
  message.has_attach = true;
  message.attachments = {{"att-1", "figures.pdf", "application/pdf", 2048, "", false},
                         {"att-2", "logo.png", "image/png", 100, "logo@x", true}};
  store_messages({message}, 77);

  auto row = one("SELECT * FROM messages WHERE id = 'm1'");
  EXPECT_EQ(row.text("thread_id"), "t1");
  EXPECT_EQ(row.integer("parse_version"), google::kParseVersion);
  EXPECT_EQ(row.integer("labels_at"), 77);
  EXPECT_EQ(row.text("message_id"), "<abc@example.com>");
  EXPECT_TRUE(row.is_null("ical_uid"));
  EXPECT_EQ(row.integer("has_attach"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM attachments WHERE message_id = 'm1'"), 2);
  EXPECT_EQ(one("SELECT content_id, inline FROM attachments WHERE part_id = 'att-2'").integer("inline"), 1);

  // Stored again with one attachment fewer and a new body: the old attachment and the old
  // full-text row are gone, and the message is found by its new words and its people.
  message.attachments.pop_back();
  message.body_text = "the orchard report";
  store_messages({message}, 78);
  EXPECT_EQ(count("SELECT count(*) AS n FROM attachments WHERE message_id = 'm1'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM fts_rows WHERE id = 'm1'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages_fts WHERE messages_fts MATCH 'harvest'"), 0);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages_fts WHERE messages_fts MATCH 'orchard'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages_fts WHERE messages_fts MATCH 'people:carol'"), 1);
}

TEST_F(MessageStoreTest, UpsertReplacesLabelsOnlyForANewerOrEqualStampAndKeepsFirstValues) {
  store_messages({decoded("m1", "t1", 1000, R"(["INBOX","UNREAD"])")}, 100);

  auto later = decoded("m1", "t-other", 9999, R"(["OLD"])", "someone@else.example");
  later.subject = "Changed subject";
  later.to_addrs = "changed@example.com";
  later.snippet = "second snippet";
  later.reply_to = "replies@example.com";
  later.list_unsub = "<mailto:off@example.com>";
  store_messages({later}, 50);  // fetched before a relabel, stored after it

  auto row = one("SELECT * FROM messages WHERE id = 'm1'");
  EXPECT_EQ(row.text("labels"), R"(["INBOX","UNREAD"])");
  EXPECT_EQ(row.integer("labels_at"), 100);
  EXPECT_EQ(row.text("snippet"), "second snippet");
  EXPECT_EQ(row.text("reply_to"), "replies@example.com");
  EXPECT_EQ(row.text("list_unsub"), "<mailto:off@example.com>");
  EXPECT_EQ(row.text("thread_id"), "t1");
  EXPECT_EQ(row.integer("ts"), 1000);
  EXPECT_EQ(row.text("from_addr"), "ann@example.com");
  EXPECT_EQ(row.text("subject"), "Quarterly figures");
  EXPECT_EQ(row.text("to_addrs"), "Bob <bob@example.com>");

  store_messages({decoded("m1", "t1", 1000, R"(["EQUAL"])")}, 100);
  EXPECT_EQ(one("SELECT labels FROM messages WHERE id = 'm1'").text("labels"), R"(["EQUAL"])");
  store_messages({decoded("m1", "t1", 1000, R"(["NEWER"])")}, 150);
  row = one("SELECT labels, labels_at FROM messages WHERE id = 'm1'");
  EXPECT_EQ(row.text("labels"), R"(["NEWER"])");
  EXPECT_EQ(row.integer("labels_at"), 150);
}

TEST_F(MessageStoreTest, AFetchedPageIsOneTransactionAndAMessageThatFailsCostsOnlyItselfAndNewerOnes) {
  // As a listing gives them: newest first. The middle one carries an attachment.
  auto newest = decoded("m3", "t1", 3000, R"(["INBOX"])");
  auto middle = decoded("m2", "t1", 2000, R"(["INBOX"])");
  middle.attachments.push_back({"ANGjdJ1", "report.pdf", "application/pdf", 1234, "", false});
  auto oldest = decoded("m1", "t1", 1000, R"(["INBOX"])");

  int transactions = 0;
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (sql == "BEGIN IMMEDIATE") ++transactions;
    return std::nullopt;
  };
  store_messages({newest, middle, oldest}, 10);
  EXPECT_EQ(transactions, 1);
  // Full-text rowids follow time, oldest lowest.
  EXPECT_EQ(count("SELECT count(*) AS n FROM fts_rows a JOIN fts_rows b ON a.id = 'm1' AND b.id = 'm3' "
                  "WHERE a.fts_rowid < b.fts_rowid"),
            1);

  ASSERT_TRUE(fixture
                  .run(fixture.store.batch(
                      {{"DELETE FROM messages", {}}, {"DELETE FROM fts_rows", {}}, {"DELETE FROM messages_fts", {}}}))
                  .ok());
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("INSERT OR REPLACE INTO attachments")) return "disk I/O error";
    return std::nullopt;
  };
  auto stored = fixture.run(messages_.storeMessages({newest, middle, oldest}, 10));
  fixture.fault = nullptr;
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().message().find("disk I/O error"), std::string::npos) << stored.error().message();
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages WHERE id = 'm1'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages WHERE id IN ('m2', 'm3')"), 0);
  EXPECT_EQ(count("SELECT count(*) AS n FROM fts_rows"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages_fts"), 1);
}

TEST(MessageStoreWithoutFullText, StoresWithoutAnyFullTextStatement) {
  StoreFixture fixture;
  std::vector<std::string> statements;
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    statements.emplace_back(sql);
    if (sql.find("USING fts5") != std::string_view::npos) return "no such module: fts5";
    return std::nullopt;
  };
  fixture.bind("a1");
  ASSERT_FALSE(fixture.store.ftsAvailable());
  statements.clear();
  MessageStore messages(fixture.store, fixture.clock, SenderFilter({}));
  auto stored = fixture.run(messages.storeMessages({decoded("m1", "t1", 1, "[]")}, 1));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  for (const auto& sql : statements) {
    EXPECT_EQ(sql.find("fts"), std::string::npos) << sql;
  }
  auto row = fixture.run(fixture.store.one("SELECT count(*) AS n FROM messages"));
  EXPECT_EQ(row.value()->integer("n"), 1);
}

TEST_F(MessageStoreTest, ConfirmLabelsWithAndWithoutAnswersAcrossChunks) {
  // 1,000 messages of one thread, labelled INBOX+UNREAD: Gmail answered for 950, not for 50.
  std::vector<store::Statement> inserts;
  std::vector<ConfirmedLabels> confirmed;
  for (int i = 0; i < 1000; ++i) {
    auto id = "m" + std::to_string(i);
    inserts.push_back({"INSERT INTO messages (id, thread_id, ts, labels) VALUES ($1, 't', $2, $3)",
                       {id, std::int64_t{i}, std::string(R"(["INBOX","UNREAD"])")}});
    if (i < 950) {
      // The same set in two orders still makes one group.
      confirmed.push_back({id, i % 2 ? LabelList{"UNREAD", "Label_9"} : LabelList{"Label_9", "UNREAD"}});
    } else {
      confirmed.push_back({id, std::nullopt});
    }
  }
  confirmed.push_back({"gone", std::nullopt});
  ASSERT_TRUE(fixture.run(fixture.store.batch(inserts)).ok());
  // A copy fetched before the relabel.
  auto early_stamp = messages_.newLabelStamp();

  std::vector<std::string> updates;
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("UPDATE messages SET labels")) updates.emplace_back(sql);
    return std::nullopt;
  };
  auto done = fixture.run(messages_.confirmLabels(confirmed, LabelChange{"labels", {"Label_9"}, {"INBOX"}}));
  ASSERT_TRUE(done.ok()) << done.error().message();
  fixture.fault = nullptr;

  EXPECT_EQ(updates.size(), 2u);  // one group of 1,000 ids: 900 + 100
  EXPECT_EQ(count(R"(SELECT count(*) AS n FROM messages WHERE labels = '["Label_9","UNREAD"]')"), 1000);
  EXPECT_EQ(count("SELECT count(DISTINCT labels_at) AS n FROM messages"), 1);
  EXPECT_GT(one("SELECT labels_at FROM messages WHERE id = 'm999'").integer("labels_at"), early_stamp);
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages WHERE id = 'gone'"), 0);

  // The early copy arrives now: it does not undo the confirmed labels.
  store_messages({decoded("m5", "t", 5, R"(["INBOX","UNREAD"])")}, early_stamp);
  EXPECT_EQ(one("SELECT labels FROM messages WHERE id = 'm5'").text("labels"), R"(["Label_9","UNREAD"])");
}

TEST_F(MessageStoreTest, ConfirmLabelsGroupsDifferentResultsApart) {
  store_messages({decoded("a", "t", 1, R"(["INBOX"])"), decoded("b", "t", 2, R"(["INBOX","STARRED"])")}, 1);
  auto done =
      fixture.run(messages_.confirmLabels({{"a", std::nullopt}, {"b", std::nullopt}}, LabelChange{"trash", {}, {}}));
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(one("SELECT labels FROM messages WHERE id = 'a'").text("labels"), R"(["TRASH"])");
  EXPECT_EQ(one("SELECT labels FROM messages WHERE id = 'b'").text("labels"), R"(["STARRED","TRASH"])");
}

TEST_F(MessageStoreTest, ThreadRowShowsPendingOpsInOrderUntilTheCacheSeesTheOutboxMove) {
  store_messages({decoded("m1", "t1", 100, R"(["INBOX","UNREAD"])"), decoded("m2", "t1", 200, R"(["INBOX"])")}, 1);
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["INBOX","UNREAD"])");

  // Archive pending: out of the inbox at once.
  queue_op("labels", {{"threadId", "t1"}, {"remove", {"INBOX"}}});
  fixture.store.bumpOutbox();
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["UNREAD"])");

  // Queued without telling the store: the cached grouping still holds.
  queue_op("trash", {{"threadId", "t1"}}, "running");
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["UNREAD"])");
  fixture.store.bumpOutbox();
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["UNREAD","TRASH"])");

  // Then restored, then labelled and unlabelled: applied in op order. An op without the thread
  // column is found by its payload; failed ops and other threads' ops are not laid over.
  queue_op("untrash", {{"threadId", "t1"}}, "pending", /*with_thread_column=*/false);
  queue_op("labels", {{"threadId", "t1"}, {"add", {"Label_1"}}});
  queue_op("labels", {{"threadId", "t1"}, {"remove", {"Label_1", "UNREAD"}}});
  queue_op("labels", {{"threadId", "t1"}, {"add", {"Label_failed"}}}, "failed");
  queue_op("labels", {{"threadId", "t2"}, {"add", {"Label_other"}}});
  fixture.store.bumpOutbox();
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["INBOX"])");
  EXPECT_EQ(one("SELECT unread FROM threads WHERE id = 't1'").integer("unread"), 0);

  // Gmail confirmed and the ops are gone: the stored labels rule again.
  ASSERT_TRUE(fixture.run(fixture.store.run("DELETE FROM ops")).ok());
  fixture.store.bumpOutbox();
  rebuild({"t1"});
  EXPECT_EQ(thread_labels("t1"), R"(["INBOX","UNREAD"])");
}

TEST_F(MessageStoreTest, RebuildWritesOnlyTheDerivedColumnsAndDeletesEmptyThreads) {
  auto reminder = decoded("r", "t1", 300, R"(["INBOX","UNREAD"])", "reminder@service.example");
  reminder.subject = "Reminder";
  auto draft = decoded("d", "t1", 400, R"(["DRAFT"])", "me@example.com");
  auto first = decoded("m1", "t1", 100, R"(["INBOX","STARRED"])");
  first.has_attach = true;
  store_messages({reminder, draft, first}, 1);
  ASSERT_TRUE(fixture
                  .run(fixture.store.run("INSERT INTO threads (id, stream, draft_body, ai_reason) "
                                         "VALUES ('t1', 3, 'my reply', 'waiting')"))
                  .ok());
  rebuild({"t1", "t1"});

  auto row = one("SELECT * FROM threads WHERE id = 't1'");
  EXPECT_EQ(row.integer("last_ts"), 100);  // the reminder and the draft do not count
  EXPECT_EQ(row.integer("msg_count"), 1);
  EXPECT_EQ(row.text("from_addr"), "ann@example.com");
  EXPECT_EQ(row.integer("unread"), 0);
  EXPECT_EQ(row.integer("starred"), 1);
  EXPECT_EQ(row.integer("has_attach"), 1);
  EXPECT_EQ(row.text("labels"), R"(["INBOX","STARRED","UNREAD","DRAFT"])");
  EXPECT_EQ(row.integer("stream"), 3);
  EXPECT_EQ(row.text("draft_body"), "my reply");
  EXPECT_EQ(row.text("ai_reason"), "waiting");

  ASSERT_TRUE(fixture.run(fixture.store.run("DELETE FROM messages WHERE thread_id = 't1'")).ok());
  rebuild({"t1"});
  EXPECT_EQ(count("SELECT count(*) AS n FROM threads WHERE id = 't1'"), 0);
}

// A change laid on the stored row must leave the row a rebuild from the messages with the op
// pending would: the same labels (in any order), unread and starred flags. Threads with a draft, a
// filtered sender's message and one wholly in the trash cover the rules that decide what counts.
TEST_F(MessageStoreTest, AChangeLaidOnTheRowGivesTheRebuiltRowOrIsRefused) {
  auto reminder = decoded("r1", "t2", 300, R"(["INBOX","UNREAD"])", "reminder@service.example");
  auto draft = decoded("d1", "t2", 400, R"(["DRAFT"])", "me@example.com");
  store_messages({decoded("m1", "t1", 100, R"(["INBOX","UNREAD"])"), decoded("m2", "t1", 200, R"(["INBOX"])"), reminder,
                  draft, decoded("m3", "t2", 100, R"(["INBOX","STARRED"])"),
                  decoded("m4", "t3", 100, R"(["TRASH","Label_1"])"), decoded("m5", "t3", 200, R"(["TRASH"])")},
                 1);
  struct Case {
    const char* thread;
    LabelList add;
    LabelList remove;
    bool laid;
  };
  const Case cases[] = {
      {"t1", {}, {"INBOX"}, true},                        // archive
      {"t1", {}, {"UNREAD"}, true},                       // read
      {"t2", {"UNREAD"}, {}, true},                       // unread: the draft and the reminder do not count
      {"t2", {}, {"UNREAD", "STARRED"}, true},            // only the reminder was unread
      {"t3", {"STARRED", "Label_2"}, {"Label_1"}, true},  // in the trash everywhere, stays there
      {"t1", {"TRASH"}, {"INBOX"}, false},
      {"t3", {}, {"TRASH"}, false},
      {"t1", {"SPAM"}, {}, false},
      {"t2", {"DRAFT"}, {}, false},
      {"t1", {"Label_1"}, {"Label_1"}, false},
      {"t-none", {}, {"INBOX"}, false},
  };
  auto label_set = [](const std::string& text) {
    auto labels = parse_labels(text);
    return std::set<std::string>(labels.begin(), labels.end());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.thread) + " +" + labels_json(c.add) + " -" + labels_json(c.remove));
    ASSERT_TRUE(fixture.run(fixture.store.run("DELETE FROM ops")).ok());
    fixture.store.bumpOutbox();
    rebuild({"t1", "t2", "t3"});
    auto connection = fixture.run(fixture.store.db());
    ASSERT_TRUE(connection.ok());
    auto laid = thread_row_change_statement(*connection.value(), c.thread, LabelChange{"labels", c.add, c.remove});
    ASSERT_TRUE(laid.ok()) << laid.error().message();
    EXPECT_EQ(laid.value().has_value(), c.laid);
    if (!laid.value()) continue;
    ASSERT_TRUE(fixture.run(fixture.store.batch({*laid.value()})).ok());
    const std::string sql = "SELECT labels, unread, starred FROM threads WHERE id = $1";
    auto on_row = one(sql, {std::string(c.thread)});

    queue_op("labels", {{"threadId", c.thread}, {"add", c.add}, {"remove", c.remove}});
    fixture.store.bumpOutbox();
    rebuild({c.thread});
    auto rebuilt = one(sql, {std::string(c.thread)});
    EXPECT_EQ(label_set(on_row.text("labels")), label_set(rebuilt.text("labels")));
    EXPECT_EQ(on_row.integer("unread"), rebuilt.integer("unread"));
    EXPECT_EQ(on_row.integer("starred"), rebuilt.integer("starred"));
  }
}

TEST_F(MessageStoreTest, TwoRebuildsOfOneThreadNeverInterleave) {
  store_messages({decoded("m1", "t1", 100, R"(["INBOX"])")}, 1);
  // The first rebuild's write meets a locked database and backs off; meanwhile a second message
  // arrives and a second rebuild starts. Interleaved, the first would write its older view last.
  bool locked_once = false;
  std::future<Result<void>> second;
  fixture.fault = [&](std::string_view sql) -> std::optional<std::string> {
    if (!locked_once && sql.starts_with("INSERT INTO threads")) {
      locked_once = true;
      return "database is locked";
    }
    return std::nullopt;
  };
  auto connection = fixture.run(fixture.store.db()).value();
  bool arrived = false;
  fixture.clock.on_sleep = [&] {
    if (arrived) return;
    arrived = true;
    auto statements = store_message_statements(decoded("m2", "t1", 200, R"(["INBOX"])"), 2, false);
    ASSERT_TRUE(connection->batch(statements).ok());
    second = boost::asio::co_spawn(fixture.context, messages_.rebuildThreadRows({"t1"}), boost::asio::use_future);
  };
  rebuild({"t1"});
  ASSERT_TRUE(locked_once);
  ASSERT_TRUE(second.valid());
  while (second.wait_for(std::chrono::seconds(0)) != std::future_status::ready && fixture.context.run_one() > 0) {
  }
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(one("SELECT msg_count FROM threads WHERE id = 't1'").integer("msg_count"), 2);
}

TEST_F(MessageStoreTest, OrphanRebuildGivesRowsToThreadsWithoutOne) {
  store_messages({decoded("a", "t1", 1, "[]"), decoded("b", "t1", 2, "[]"), decoded("c", "t2", 3, "[]"),
                  decoded("d", "t3", 4, "[]")},
                 1);
  rebuild({"t3"});
  auto rebuilt = fixture.run(messages_.rebuildOrphanThreads());
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt.value(), 2);
  EXPECT_EQ(count("SELECT count(*) AS n FROM threads"), 3);
  EXPECT_EQ(fixture.run(messages_.rebuildOrphanThreads()).value(), 0);
}

TEST_F(MessageStoreTest, LocalRowsAreExactlyTheLocalKeyRange) {
  store_messages({decoded("local:1700000000000", "t1", 1, "[]"), decoded("local:compose:row", "local:compose", 2, "[]"),
                  decoded("local", "t1", 3, "[]"), decoded("local;x", "t1", 4, "[]"), decoded("localx", "t1", 5, "[]"),
                  decoded("m1", "t1", 6, "[]")},
                 1);
  auto rows = fixture.run(messages_.localRows());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].id, "local:1700000000000");
  EXPECT_EQ(rows.value()[1].id, "local:compose:row");
  EXPECT_EQ(rows.value()[1].thread_id, "local:compose");
}

}  // namespace
}  // namespace veltrin::sync
