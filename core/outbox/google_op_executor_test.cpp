// The ops carried out for real: the Gmail operations over the curl transport against the Google
// fake on a loopback port, the message store writing what Gmail answered, and a manual clock. The
// no-duplicate-send proofs count what reached the fake.
#include "core/outbox/google_op_executor.h"

#include <gtest/gtest.h>

#include "core/base/testing/temporary_folder.h"
#include "core/google/api/testing/api_fixture.h"
#include "core/google/compose/attachment_budget.h"
#include "core/outbox/outbox.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::outbox {
namespace {

using google::testing::Driver;
using google::testing::LoopbackFake;
using store::SqlValue;

class FakeTokens : public google::AccessTokens {
 public:
  explicit FakeTokens(std::string token) : token_(std::move(token)) {}
  Task<Result<std::string>> access_token() override { co_return token_; }
  void mark_expired() override {}

 private:
  std::string token_;
};

class GoogleOpExecutorTest : public ::testing::Test {
 protected:
  GoogleOpExecutorTest()
      : store_(driver.context.get_executor(), store::folder_database_access(folder.path()), driver.clock,
               [](std::string) {}),
        tokens(loopback.fake.grant_access_token()),
        api(http, driver.clock, store_, tokens, google::GoogleEndpoints::all_at(loopback.origin),
            [](int) { return 0; }),
        gmail(api),
        messages(store_, driver.clock, sync::SenderFilter(sync::default_filtered_senders())) {
    auto bound = store_.bindAccount(store::make_account_record("a1", "alex.rivera@example.com", 0));
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
    outbox = std::make_unique<Outbox>(driver.context.get_executor(), store_, driver.clock,
                                      std::make_unique<GoogleOpExecutor>(gmail, messages),
                                      [this](std::vector<std::string> ids) { return messages.rebuildThreadRows(ids); });
    outbox->setOnError([this](const OpRow& row, const Error& error) { failures.push_back({row.kind, error}); });
  }

  // Delivers a message to the fake and mirrors it locally; answers {message id, thread id}.
  std::pair<std::string, std::string> seed_message(const std::string& subject) {
    auto delivered = loopback.fake.deliver(fake_google::testing::mail("sam@example.org", subject, "Hello"));
    EXPECT_TRUE(delivered.ok());
    auto resource = fake_google::testing::call(loopback.fake, "GET",
                                               "/gmail/v1/users/me/messages/" + delivered.value() + "?format=minimal",
                                               loopback.fake.grant_access_token());
    std::string thread = resource.json["threadId"];
    exec(
        "INSERT INTO messages (id, thread_id, ts, from_addr, subject, labels) VALUES ($1, $2, 1, 'sam@example.org', "
        "$3, '[\"INBOX\",\"UNREAD\"]')",
        {delivered.value(), thread, subject});
    return {delivered.value(), thread};
  }

  nlohmann::json fake_message(const std::string& id) {
    return fake_google::testing::call(loopback.fake, "GET", "/gmail/v1/users/me/messages/" + id + "?format=minimal",
                                      loopback.fake.grant_access_token())
        .json;
  }

  void exec(std::string sql, std::vector<SqlValue> args = {}) {
    auto ran = driver.run(store_.run(std::move(sql), std::move(args)));
    ASSERT_TRUE(ran.ok()) << ran.error().message();
  }

  std::optional<store::Row> one(std::string sql, std::vector<SqlValue> args = {}) {
    auto row = driver.run(store_.one(std::move(sql), std::move(args)));
    EXPECT_TRUE(row.ok());
    return row.ok() ? row.value() : std::nullopt;
  }

  std::int64_t enqueue(Op op) {
    auto id = driver.run(outbox->enqueue(std::move(op)));
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? id.value() : 0;
  }

  void drain(std::function<bool()> on_idle = {}) {
    auto drained = driver.run(outbox->drain(), std::move(on_idle));
    ASSERT_TRUE(drained.ok()) << drained.error().message();
  }

  std::size_t sends() const { return loopback.fake.count_requests("POST", "/gmail/v1/users/me/messages/send"); }

  Driver driver;
  LoopbackFake loopback;
  TemporaryFolder folder;
  host::CurlHttpClient http;
  store::Store store_;
  FakeTokens tokens;
  google::GoogleApi api;
  google::GmailApi gmail;
  sync::MessageStore messages;
  std::unique_ptr<Outbox> outbox;
  struct Failure {
    std::optional<OpKind> kind;
    Error error;
  };
  std::vector<Failure> failures;
};

TEST_F(GoogleOpExecutorTest, ArchiveAndTrashReachGmailAndTheMirror) {
  auto [message_id, thread_id] = seed_message("Quarterly numbers");
  enqueue(Op{LabelsOp{thread_id, {"STARRED"}, {"INBOX"}}});
  drain();
  auto labels = fake_message(message_id)["labelIds"];
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "INBOX"), 0);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "STARRED"), 1);
  auto stored = one("SELECT labels FROM messages WHERE id = $1", {message_id});
  EXPECT_EQ(nlohmann::json::parse(stored->text("labels")), labels) << "the mirror holds what Gmail confirmed";

  enqueue(Op{TrashOp{thread_id}});
  drain();
  labels = fake_message(message_id)["labelIds"];
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "TRASH"), 1);
  EXPECT_EQ(one("SELECT count(*) AS n FROM ops")->integer("n"), 0);
  EXPECT_TRUE(failures.empty());
}

TEST_F(GoogleOpExecutorTest, ADraftIsCreatedThenUpdatedThenDiscarded) {
  auto [message_id, thread_id] = seed_message("Plans");
  exec("INSERT INTO threads (id) VALUES ($1)", {thread_id});
  MessageFields fields{"sam@example.org", "", "", "Re: Plans", "first words", "", "", std::nullopt};
  enqueue(Op{DraftOp{thread_id, std::nullopt, thread_id, fields}});
  drain();
  auto draft_id = one("SELECT draft_id FROM threads WHERE id = $1", {thread_id})->text("draft_id");
  ASSERT_FALSE(draft_id.empty());

  fields.body = "second words";
  enqueue(Op{DraftOp{thread_id, std::nullopt, thread_id, fields}});
  drain();
  EXPECT_EQ(one("SELECT draft_id FROM threads WHERE id = $1", {thread_id})->text("draft_id"), draft_id)
      << "the same Gmail draft was updated";
  EXPECT_EQ(loopback.fake.count_requests("POST", "/gmail/v1/users/me/drafts"), 1u);

  enqueue(Op{DiscardDraftOp{thread_id, std::nullopt, true}});
  drain();
  EXPECT_TRUE(one("SELECT draft_id FROM threads WHERE id = $1", {thread_id})->is_null("draft_id"));
  EXPECT_EQ(loopback.fake.count_requests("DELETE", "/gmail/v1/users/me/drafts/*"), 1u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(GoogleOpExecutorTest, SendingFromADraftDeletedElsewhereSendsDirectlyAndClearsTheDraft) {
  auto [message_id, thread_id] = seed_message("Offer");
  exec("INSERT INTO threads (id, draft_id, draft_body) VALUES ($1, 'r-gone', 'words')", {thread_id});
  exec("INSERT INTO messages (id, thread_id, ts, labels) VALUES ('local:9', $1, 2, '[\"SENT\"]')", {thread_id});
  MessageFields fields{"sam@example.org", "", "", "Re: Offer", "words", "", "", std::nullopt};
  enqueue(Op{SendOp{thread_id, true, "local:9", {}, fields}});
  drain();
  EXPECT_EQ(sends(), 1u);
  auto thread = one("SELECT draft_id, draft_body FROM threads WHERE id = $1", {thread_id});
  EXPECT_TRUE(thread->is_null("draft_id"));
  EXPECT_TRUE(thread->is_null("draft_body"));
  EXPECT_FALSE(one("SELECT id FROM messages WHERE id = 'local:9'")) << "the placeholder became the sent message";
  EXPECT_TRUE(failures.empty());
}

// A fault on sending a message.
fake_google::FaultRule send_fault(fake_google::FaultRule::Kind kind, int status = 503,
                                  std::string reason = "backendError", int delay_ms = 0) {
  fake_google::FaultRule rule;
  rule.method = "POST";
  rule.path_pattern = "/gmail/v1/users/me/messages/send";
  rule.kind = kind;
  rule.status = status;
  rule.reason = std::move(reason);
  rule.delay_ms = delay_ms;
  return rule;
}

TEST_F(GoogleOpExecutorTest, ASendIsNeverRepeatedAfterItMayHaveReachedGoogle) {
  using Kind = fake_google::FaultRule::Kind;
  struct Case {
    const char* name;
    fake_google::FaultRule fault;
    bool time_out;
  };
  const std::vector<Case> cases = {
      {"connection dropped after the fake applied it", send_fault(Kind::drop_after_applying), false},
      {"a 500 answer", send_fault(Kind::status, 500), false},
      {"a 503 answer", send_fault(Kind::status, 503), false},
      {"no answer in time", send_fault(Kind::delay, 200, "", 3000), true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    failures.clear();
    auto sends_before = sends();
    loopback.fake.clear_faults();
    loopback.fake.add_fault(test.fault);
    MessageFields fields{"sam@example.org", "", "", "Hello", "words", "", "", std::nullopt};
    auto id = enqueue(Op{SendOp{std::nullopt, false, std::nullopt, {}, fields}});
    bool advanced = false;
    drain([&] {
      // The limit may pass only once the fake holds the request; earlier, the send never left.
      if (!test.time_out || advanced || sends() == sends_before) return false;
      advanced = true;
      driver.clock.advance(google::kRequestTimeLimit.count());
      return true;
    });
    // Later drains, hours later, never send it again.
    for (int tick = 0; tick < 3; ++tick) {
      driver.clock.advance(3'600'000);
      drain();
    }
    EXPECT_EQ(sends() - sends_before, 1u);
    auto row = one("SELECT state, error FROM ops WHERE id = $1", {id});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("state"), "failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error.kind(), ErrorKind::kUnconfirmedWrite);
    EXPECT_EQ(row->text("error"), failures[0].error.message());
  }
}

// Input the outbox cannot carry out as it stands. Gmail's own refusals of an oversized message and
// of a To without an address are answered here by a fault, since the fake takes both. Whatever the
// input, the op ends done or failed with its reason, is never left running, and nothing is sent
// twice.
TEST_F(GoogleOpExecutorTest, BadInputEndsDoneOrFailedWithItsReasonAndNeverRunning) {
  using Kind = fake_google::FaultRule::Kind;
  const std::string long_subject = [] {
    std::string subject;
    while (subject.size() < 100 * 1024) subject += "A very long subject line ";
    subject.resize(100 * 1024 - 1);
    return subject + ".";
  }();
  // One byte over the cap, as base64: three zero bytes are "AAAA", one is "AA==".
  const std::string oversized =
      std::string(static_cast<std::size_t>(google::compose::kAttachmentCap / 3) * 4, 'A') + "AA==";
  auto vanished_thread = [this](const std::string& subject) {
    auto [message_id, thread_id] = seed_message(subject);
    loopback.fake.delete_message(message_id);
    return thread_id;
  };
  auto send = [](const std::string& to, const std::string& subject, std::optional<std::string> thread_id = {}) {
    return Op{SendOp{std::move(thread_id), false, std::nullopt, {}, {to, "", "", subject, "words", "", "", {}}}};
  };
  struct Case {
    std::string name;
    std::function<std::int64_t()> queue;  // answers the op's id
    std::optional<fake_google::FaultRule> gmail_refuses;
    std::string error;  // empty: the op is done and gone
    std::size_t sends;
  };
  const std::vector<Case> cases = {
      {"an op of a kind this app does not know",
       [this] {
         exec(
             "INSERT INTO ops (kind, payload, created, thread_id) VALUES ('teleport', "
             "'{\"kind\":\"teleport\",\"threadId\":\"t9\"}', 0, 't9')");
         return one("SELECT max(id) AS id FROM ops")->integer("id");
       },
       std::nullopt, "this app does not know how to carry out an op of kind teleport", 0},
      {"an attachment over the cap",
       [&] {
         Op op = send("sam@example.org", "Big file");
         std::get<SendOp>(op.payload).attachments.push_back({"big.bin", "application/octet-stream", oversized});
         return enqueue(std::move(op));
       },
       send_fault(Kind::status, 413, "uploadTooLarge"), "uploadTooLarge — Injected failure: uploadTooLarge", 1},
      {"a To with no address shape", [&] { return enqueue(send("not an address", "Hello")); },
       send_fault(Kind::status, 400, "invalidArgument"), "invalidArgument — Injected failure: invalidArgument", 1},
      {"a subject of 100 KB", [&] { return enqueue(send("sam@example.org", long_subject)); }, std::nullopt, "", 1},
      {"a label change on a thread Gmail no longer has",
       [&] {
         return enqueue(Op{LabelsOp{vanished_thread("Gone"), {"STARRED"}, {"INBOX"}}});
       },
       std::nullopt, "", 0},
      {"a reply into a thread Gmail no longer has",
       [&] { return enqueue(send("sam@example.org", "Re: Gone too", vanished_thread("Gone too"))); }, std::nullopt, "",
       1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    failures.clear();
    loopback.fake.clear_faults();
    if (test.gmail_refuses) loopback.fake.add_fault(*test.gmail_refuses);
    auto sends_before = sends();
    auto id = test.queue();
    drain();
    loopback.fake.clear_faults();
    // Hours later nothing about it has changed, and it was not tried again.
    for (int tick = 0; tick < 2; ++tick) {
      driver.clock.advance(3'600'000);
      drain();
    }
    EXPECT_EQ(sends() - sends_before, test.sends);
    EXPECT_EQ(one("SELECT count(*) AS n FROM ops WHERE state != 'failed'")->integer("n"), 0) << "none waits or runs";
    auto row = one("SELECT state, tries, error FROM ops WHERE id = $1", {id});
    if (test.error.empty()) {
      EXPECT_FALSE(row) << row->text("error");
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("state"), "failed");
    EXPECT_EQ(row->integer("tries"), 1);
    EXPECT_EQ(row->text("error"), test.error);
    // Gmail's refusal reaches the interface, which puts the words back; an op no one can read is only
    // listed among the failed ones.
    EXPECT_EQ(failures.size(), test.gmail_refuses ? 1u : 0u);
  }
  // What Gmail took arrived whole: the long subject was neither cut nor folded into something else.
  std::size_t long_subjects = 0;
  loopback.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto& [date, id] : mailbox.order()) {
      if (mailbox.find(id)->summary.subject == long_subject) ++long_subjects;
    }
  });
  EXPECT_EQ(long_subjects, 1u);
}

TEST_F(GoogleOpExecutorTest, CalendarKindsFailClearlyWithoutACalendarConnection) {
  auto id = enqueue(Op{RsvpOp{"primary", "e1", "accepted"}});
  drain();
  auto row = one("SELECT state, error FROM ops WHERE id = $1", {id});
  EXPECT_EQ(row->text("state"), "failed");
  EXPECT_EQ(row->text("error"), std::string(kNoCalendarMessage));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(loopback.fake.requests().size(), 0u) << "nothing was sent to Google";
}

}  // namespace
}  // namespace veltrin::outbox
