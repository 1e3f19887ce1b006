// The queue and the drain over a real SQLite store in a temporary folder. Google's answers come from
// a script (`ScriptedGoogle`), so each test states exactly what Google said; the executor that
// really talks to Google is tested against the Google fake in google_op_executor_test.cpp.
#include "core/outbox/outbox.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>

#include "core/base/testing/manual_clock.h"
#include "core/outbox/failure.h"
#include "core/outbox/undo.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::outbox {
namespace {

using store::SqlValue;

// Stands in for Google: answers each op with the next scripted result (success when the script is
// empty), and can hold an op in flight until released.
class ScriptedGoogle : public OpExecutor {
 public:
  // Builds the timer on the store's executor, so a held op waits on the same loop that the test
  // drives with settle().
  explicit ScriptedGoogle(boost::asio::any_io_executor executor) : gate_(executor) {}

  // Each call is recorded in `executed` before any wait, so a held op already shows there while it
  // is still in flight. The answer is taken from the front of the script only after the wait ends.
  // With an empty script the op succeeds, so a test that scripts nothing sees every op done.
  Task<Result<void>> execute(store::AccountScope&, std::int64_t op_id, const Op& op) override {
    executed.push_back({op_id, std::string(kind_text(op.kind())), op.thread_id().value_or("")});
    if (hold) {
      // The expiry is pushed to the far end of the clock, so the only thing that ends the wait is
      // the cancel() in release().
      gate_.expires_at(boost::asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      // The cancel ends the wait with an aborted error; redirecting it into `ignored` stops it
      // from being thrown out of the coroutine, and execution then goes on to the scripted answer.
      co_await gate_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    if (answers.empty()) co_return Result<void>();
    Result<void> answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
  // `hold` is cleared as well as the timer cancelled, so ops executed after the release run
  // straight through instead of parking again.
  void release() {
    hold = false;
    gate_.cancel();
  }

  // One recorded call: the op id, its kind as text and its thread id, or an empty string when the
  // op has none. The defaulted == lets tests compare whole call lists in one expectation.
  struct Executed {
    std::int64_t id;
    std::string kind;
    std::string thread;
    bool operator==(const Executed&) const = default;
  };
  std::vector<Executed> executed;
  std::deque<Result<void>> answers;
  bool hold = false;

 private:
  boost::asio::steady_timer gate_;
};

// An API error that carries an HTTP status, as Google's backend answers. The tests use api(503)
// for an answer that is retried and api(400) for one that fails at once.
Error api(int status) {
  return Error("backendError — " + std::to_string(status), ErrorKind::kApi, status);
}

class OutboxTest : public ::testing::Test {
 protected:
  // The fixture is bound to account "a1" before the first outbox is opened over its store.
  OutboxTest() {
    db.bind("a1");
    open_outbox();
  }

  // A fresh outbox over the same file, as after a restart of the app.
  void open_outbox() {
    // The previous outbox is destroyed before the new one is built, so no more than one is alive
    // over the store at a time.
    outbox.reset();
    // The outbox owns its executor; `google` only borrows it, and it stays valid until the next
    // open_outbox. A reopen also brings a fresh script and an empty `executed` list.
    auto google_owned = std::make_unique<ScriptedGoogle>(db.context.get_executor());
    google = google_owned.get();
    // The rebuild callback only records which thread ids the outbox asked to rebuild, into
    // `rebuilt`.
    outbox = std::make_unique<Outbox>(db.context.get_executor(), db.store, db.clock, std::move(google_owned),
                                      [this](std::vector<std::string> ids) { return record_rebuild(std::move(ids)); });
    // Every failure the outbox reports lands in `failures`, together with the op row as it was
    // reported.
    outbox->setOnError([this](const OpRow& row, const Error& error) { failures.push_back({row, error}); });
  }

  Task<Result<void>> record_rebuild(std::vector<std::string> ids) {
    rebuilt.insert(rebuilt.end(), ids.begin(), ids.end());
    co_return Result<void>();
  }

  // `delay_ms` is added to the clock's current time to give the row's `not_before`; for example, a
  // delay of 5000 at now = T stores T + 5000.
  std::int64_t enqueue(Op op, std::int64_t delay_ms = 0) {
    auto id = db.run(outbox->enqueue(std::move(op), delay_ms));
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.value();
  }

  void drain() {
    auto drained = db.run(outbox->drain());
    ASSERT_TRUE(drained.ok()) << drained.error().message();
  }

  // The result is empty when the row is gone, which is how tests check that an op finished or was
  // cancelled.
  std::optional<store::Row> op_row(std::int64_t id) {
    auto row = db.run(db.store.one("SELECT * FROM ops WHERE id = $1", {id}));
    EXPECT_TRUE(row.ok());
    return row.value();
  }

  // Runs whatever is ready on the store's loop (a finished run leaves the loop stopped).
  void settle() {
    // A loop that has run out of work stays stopped, and poll() on a stopped loop does nothing.
    // restart() is needed first; poll() then runs only the handlers that are ready, without
    // blocking.
    db.context.restart();
    db.context.poll();
  }

  void exec(std::string sql, std::vector<SqlValue> args = {}) {
    auto ran = db.run(db.store.run(std::move(sql), std::move(args)));
    ASSERT_TRUE(ran.ok()) << ran.error().message();
  }

  // The query must name its single column `n`.
  std::int64_t count(std::string sql) {
    auto row = db.run(db.store.one(std::move(sql)));
    return row.value()->integer("n");
  }

  store::testing::StoreFixture db;
  ScriptedGoogle* google = nullptr;
  std::unique_ptr<Outbox> outbox;
  std::vector<std::string> rebuilt;
  struct Failure {
    OpRow op;
    Error error;
  };
  std::vector<Failure> failures;
};

// `not_before` is `created` plus the delay. Only ops that have a thread id trigger a rebuild: the
// labels op rebuilds t1, while the RSVP op has a null thread_id and adds nothing to `rebuilt`.
TEST_F(OutboxTest, EnqueueStoresTheOpBumpsAndRebuildsLabelThreads) {
  auto version = db.store.outboxVersion();
  auto now = db.clock.now;
  auto id = enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}}, 5000);
  auto row = op_row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("kind"), "labels");
  EXPECT_EQ(row->text("state"), "pending");
  EXPECT_EQ(row->integer("not_before"), now + 5000);
  EXPECT_EQ(row->integer("created"), now);
  EXPECT_EQ(row->text("thread_id"), "t1");
  EXPECT_EQ(nlohmann::json::parse(row->text("payload"))["remove"], nlohmann::json({"INBOX"}));
  EXPECT_GT(db.store.outboxVersion(), version);
  EXPECT_EQ(rebuilt, std::vector<std::string>{"t1"});

  auto rsvp = enqueue(Op{RsvpOp{"primary", "e1", "accepted"}});
  EXPECT_TRUE(op_row(rsvp)->is_null("thread_id"));
  EXPECT_EQ(rebuilt, std::vector<std::string>{"t1"}) << "only label kinds are laid over thread rows";
}

// Each action checks the op's state. cancel works only on a pending op, and retryFailed only on a
// failed label kind; it resets tries, not_before and error. dismissFailed works only on a failed
// op and deletes its row. Cancelling a label op also rebuilds its thread.
TEST_F(OutboxTest, CancelRetryAndDismissActOnlyInTheirState) {
  auto label_op = enqueue(Op{LabelsOp{"t1", {"STARRED"}, {}}});
  auto send_op = enqueue(Op{SendOp{"t2", false, std::nullopt, {}, {}}});
  exec("UPDATE ops SET state = 'failed', tries = 3, error = 'x', not_before = 99 WHERE id IN ($1, $2)",
       {label_op, send_op});

  EXPECT_FALSE(db.run(outbox->cancel(label_op)).value()) << "a failed op is not pending";
  EXPECT_FALSE(db.run(outbox->retryFailed(send_op)).value()) << "only label kinds are put back";
  EXPECT_TRUE(db.run(outbox->retryFailed(label_op)).value());
  auto retried = op_row(label_op);
  EXPECT_EQ(retried->text("state"), "pending");
  EXPECT_EQ(retried->integer("tries"), 0);
  EXPECT_EQ(retried->integer("not_before"), 0);
  EXPECT_TRUE(retried->is_null("error"));

  EXPECT_FALSE(db.run(outbox->dismissFailed(label_op)).value()) << "a pending op is not dismissed";
  EXPECT_TRUE(db.run(outbox->dismissFailed(send_op)).value());
  EXPECT_FALSE(op_row(send_op));
  rebuilt.clear();
  EXPECT_TRUE(db.run(outbox->cancel(label_op)).value());
  EXPECT_FALSE(op_row(label_op));
  EXPECT_EQ(rebuilt, std::vector<std::string>{"t1"});
}

// The stored restore is a merge. The body given by the caller wins over the row's text. The other
// columns come from the row, with NULL turned into "". `dropped` is always taken from the row,
// which holds 0, not the 5 given here. The thread's draft columns are then cleared and
// draft_dropped is set to 1.
TEST_F(OutboxTest, DiscardingAReplyDraftCarriesItsColumnsAndClearsThem) {
  exec(
      "INSERT INTO threads (id, draft_body, draft_html, draft_to, draft_cc, draft_bcc, draft_auto, draft_dropped) "
      "VALUES ('t1', 'stored text', '<p>stored</p>', NULL, 'c@x.org', NULL, 1, 0)");
  DraftRestore given;
  given.body = "what the box held";
  given.dropped = 5;  // the row's value always wins for this one
  auto id = enqueue(Op{DiscardDraftOp{"t1", given, true}});

  auto payload = nlohmann::json::parse(op_row(id)->text("payload"));
  EXPECT_EQ(payload["restore"], (nlohmann::json{{"body", "what the box held"},
                                                {"html", "<p>stored</p>"},
                                                {"to", ""},
                                                {"cc", "c@x.org"},
                                                {"bcc", ""},
                                                {"auto", 1},
                                                {"dropped", 0}}));
  auto thread = db.run(db.store.one("SELECT * FROM threads WHERE id = 't1'")).value();
  for (auto column : {"draft_body", "draft_html", "draft_to", "draft_cc", "draft_bcc", "draft_auto"}) {
    EXPECT_TRUE(thread->is_null(column)) << column;
  }
  EXPECT_EQ(thread->integer("draft_dropped"), 1);

  // A compose window's draft has no thread row to clear.
  auto compose = enqueue(Op{DiscardDraftOp{"local:compose:2", std::nullopt, false}});
  EXPECT_FALSE(nlohmann::json::parse(op_row(compose)->text("payload")).contains("restore"));
}

// A 400 fails the op after one try. The error text is stored as given, the failure is reported
// once, and the thread is rebuilt.
TEST_F(OutboxTest, A400FailsALabelOpAtOnce) {
  auto id = enqueue(Op{LabelsOp{"t1", {"Label_9"}, {}}});
  google->answers.push_back(Error("invalidArgument — Invalid label", ErrorKind::kApi, 400));
  rebuilt.clear();
  drain();
  auto row = op_row(id);
  EXPECT_EQ(row->text("state"), "failed");
  EXPECT_EQ(row->integer("tries"), 1);
  EXPECT_EQ(row->text("error"), "invalidArgument — Invalid label");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].op.id, id);
  EXPECT_EQ(failures[0].error.status(), 400);
  EXPECT_EQ(rebuilt, std::vector<std::string>{"t1"}) << "the thread row drops the change that did not happen";
}

// Retryable errors back off by doubling: after try n the pause is 2000·2^(n−1) ms, so 2000, 4000,
// 8000, 16000 and 32000. The sixth 503 fails the op instead of scheduling a seventh try.
TEST_F(OutboxTest, A503IsRetriedAfter2To32SecondsAndFailsOnTheSixth) {
  auto id = enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}});
  std::vector<std::int64_t> pauses;
  for (int attempt = 1; attempt <= 6; ++attempt) {
    google->answers.push_back(api(503));
    drain();
    auto row = op_row(id);
    if (row->text("state") == "failed") break;
    EXPECT_EQ(row->text("state"), "pending");
    EXPECT_EQ(row->integer("tries"), attempt);
    pauses.push_back(row->integer("not_before") - db.clock.now);
    // Not due yet: the next drain leaves it alone.
    drain();
    EXPECT_EQ(google->executed.size(), static_cast<std::size_t>(attempt));
    // The clock is moved exactly to the due time, so the next loop's drain finds the op ready.
    db.clock.now = row->integer("not_before");
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{2000, 4000, 8000, 16'000, 32'000}));
  EXPECT_EQ(op_row(id)->text("state"), "failed");
  EXPECT_EQ(op_row(id)->integer("tries"), 6);
  EXPECT_EQ(google->executed.size(), 6u);
  EXPECT_EQ(failures.size(), 1u);
}

// An error built from a message alone carries no status. Twelve such failures leave the op
// pending, with the last message stored and nothing reported, well past the six tries that fail a
// 503.
TEST_F(OutboxTest, FailuresWithoutAStatusAreRetriedForever) {
  auto id = enqueue(Op{TrashOp{"t1"}});
  for (int attempt = 1; attempt <= 12; ++attempt) {
    google->answers.push_back(Error("could not resolve host"));
    drain();
    db.clock.now = op_row(id)->integer("not_before");
  }
  auto row = op_row(id);
  EXPECT_EQ(row->text("state"), "pending");
  EXPECT_EQ(row->integer("tries"), 12);
  EXPECT_EQ(row->text("error"), "could not resolve host");
  EXPECT_TRUE(failures.empty());
}

// An unconfirmed write is never retried. Its own message is stored as it is. A timeout becomes the
// in-flight text for its kind: the draft text for a draft, and the general text for a send or a
// calendar event. Every case is reported as kUnconfirmedWrite with the stored text.
TEST_F(OutboxTest, UnconfirmedWritesAreFinalAndReported) {
  struct Case {
    Op op;
    Error error;
    std::string stored;
  };
  std::string server_error =
      "Google returned 500 after this write — it may have succeeded, so it was not repeated. Check Sent, Drafts or "
      "Calendar.";
  const std::vector<Case> cases = {
      {Op{SendOp{"t1", false, std::nullopt, {}, {}}}, Error(server_error, ErrorKind::kUnconfirmedWrite), server_error},
      {Op{SendOp{"t2", false, std::nullopt, {}, {}}}, Error("no answer from Google", ErrorKind::kTimeout),
       std::string(kInFlightMessage)},
      {Op{DraftOp{"t3", std::nullopt, std::nullopt, {}}}, Error("no answer from Google", ErrorKind::kTimeout),
       std::string(kDraftInFlightMessage)},
      {Op{CreateEventOp{"primary", nlohmann::json::object(), std::nullopt}},
       Error("no answer from Google", ErrorKind::kTimeout), std::string(kInFlightMessage)},
  };
  for (const auto& test : cases) {
    failures.clear();
    auto id = enqueue(test.op);
    google->answers.push_back(test.error);
    drain();
    auto row = op_row(id);
    EXPECT_EQ(row->text("state"), "failed") << test.stored;
    EXPECT_EQ(row->text("error"), test.stored);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error.kind(), ErrorKind::kUnconfirmedWrite);
    EXPECT_EQ(failures[0].error.message(), test.stored);
  }
}

// The row is inserted directly, bypassing enqueue. Its payload fails to parse, so it is failed on
// its first try and the executor is never called.
TEST_F(OutboxTest, UnreadablePayloadFailsAtOnceWithoutRunning) {
  exec("INSERT INTO ops (kind, payload, created, thread_id) VALUES ('labels', '{broken', 0, 't1')");
  drain();
  auto row = db.run(db.store.one("SELECT * FROM ops")).value();
  EXPECT_EQ(row->text("state"), "failed");
  EXPECT_EQ(row->integer("tries"), 1);
  EXPECT_EQ(row->text("error"), "the op's payload is not readable JSON");
  EXPECT_TRUE(google->executed.empty());
}

// A send delayed by 10 s blocks the later ops of t1 only. Once it is due it runs first, and t1's
// archive follows in the order the ops were queued.
TEST_F(OutboxTest, AWaitingSendHoldsBackItsOwnThreadOnly) {
  auto send = enqueue(Op{SendOp{"t1", true, "local:1", {}, {}}}, 10'000);
  auto archive_same = enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}});
  auto archive_other = enqueue(Op{LabelsOp{"t2", {}, {"INBOX"}}});
  drain();
  using Executed = ScriptedGoogle::Executed;
  EXPECT_EQ(google->executed, (std::vector<Executed>{{archive_other, "labels", "t2"}}));
  EXPECT_TRUE(op_row(archive_same));

  db.clock.now += 10'000;
  drain();
  EXPECT_EQ(
      google->executed,
      (std::vector<Executed>{{archive_other, "labels", "t2"}, {send, "send", "t1"}, {archive_same, "labels", "t1"}}));
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops"), 0);
}

// An undo within the 10 s delay deletes the op and the local message row; once the send has run,
// undo reports that it is too late. The executor is called only once.
TEST_F(OutboxTest, UndoingASendInTimeTakesItBackAndLateSaysSo) {
  exec("INSERT INTO messages (id, thread_id, ts, labels) VALUES ('local:1', 't1', 0, '[\"SENT\"]')");
  auto send = enqueue(Op{SendOp{"t1", true, "local:1", {}, {}}}, 10'000);
  db.clock.now += 4000;
  auto undone = db.run(undoSend(*outbox, send, "local:1", "t1"));
  ASSERT_TRUE(undone.ok());
  EXPECT_TRUE(undone.value().cancelled);
  EXPECT_EQ(undone.value().text, "Unsent — the draft is back");
  EXPECT_EQ(count("SELECT count(*) AS n FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops"), 0);

  auto second = enqueue(Op{SendOp{"t1", true, "local:2", {}, {}}}, 10'000);
  db.clock.now += 10'000;
  drain();
  auto late = db.run(undoSend(*outbox, second, "local:2", "t1"));
  EXPECT_FALSE(late.value().cancelled);
  EXPECT_EQ(late.value().text, "Too late — already sent");
  EXPECT_EQ(google->executed.size(), 1u);
}

// t1's archive already ran, so undo queues its inverse, which adds INBOX back. t2's archive is
// still waiting and is simply deleted. The text counts both threads. An empty step list gives
// "Nothing to undo".
TEST_F(OutboxTest, UndoingABulkChangeCancelsWhatWaitsAndInvertsWhatRan) {
  std::vector<QueuedStep> steps;
  for (std::string thread : {"t1", "t2"}) {
    BulkStep step = archiveStep(thread);
    steps.push_back({step, enqueue(*step.op)});
  }
  // t1's archive reaches Gmail; t2's is still queued behind a held op of its thread.
  exec("UPDATE ops SET not_before = $1 WHERE thread_id = 't2'", {db.clock.now + 60'000});
  drain();
  auto undone = db.run(undoBulk(*outbox, steps));
  ASSERT_TRUE(undone.ok()) << undone.error().message();
  EXPECT_EQ(undone.value().text, "Undone · 2 threads");
  ASSERT_EQ(undone.value().inverse_op_ids.size(), 1u);
  auto inverse = nlohmann::json::parse(op_row(undone.value().inverse_op_ids[0])->text("payload"));
  EXPECT_EQ(inverse["threadId"], "t1");
  EXPECT_EQ(inverse["add"], nlohmann::json({"INBOX"}));
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops WHERE thread_id = 't2'"), 0);

  EXPECT_EQ(db.run(undoBulk(*outbox, {})).value().text, "Nothing to undo");
}

// A bulk change's waiting ops are cancelled together; one the drain has claimed meanwhile is left
// to run and answered with its inverse.
TEST_F(OutboxTest, UndoingABulkChangeCancelsOnlyTheOpsStillWaiting) {
  std::vector<QueuedStep> steps;
  for (std::string thread : {"t1", "t2", "t3"}) {
    BulkStep step = archiveStep(thread);
    steps.push_back({step, enqueue(*step.op, 5000)});
  }
  // A step with no op id: the expected text still says 3 threads, so this step adds nothing to the
  // count.
  steps.push_back({BulkStep{}, std::nullopt});
  // Marking t2 running stands for an op the drain has already claimed. It is left in place and
  // answered with an inverse op.
  exec("UPDATE ops SET state = 'running' WHERE thread_id = 't2'");
  auto undone = db.run(undoBulk(*outbox, steps));
  ASSERT_TRUE(undone.ok()) << undone.error().message();
  EXPECT_EQ(undone.value().text, "Undone · 3 threads");
  EXPECT_TRUE(undone.value().cancelled);
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops WHERE thread_id IN ('t1', 't3')"), 0);
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops WHERE thread_id = 't2' AND state = 'running'"), 1);
  ASSERT_EQ(undone.value().inverse_op_ids.size(), 1u);
  auto inverse = nlohmann::json::parse(op_row(undone.value().inverse_op_ids[0])->text("payload"));
  EXPECT_EQ(inverse["threadId"], "t2");
  EXPECT_EQ(inverse["add"], nlohmann::json({"INBOX"}));
}

// Reopening over rows left in state running: the send is failed with tries set back to 0 and
// reported as unconfirmed, while the label change is executed again and its row removed.
TEST_F(OutboxTest, AfterARestartARunningSendIsReportedAndALabelChangeRunsAgain) {
  auto send = enqueue(Op{SendOp{"t1", false, "local:1", {}, {}}});
  auto labels = enqueue(Op{LabelsOp{"t2", {}, {"INBOX"}}});
  exec("UPDATE ops SET state = 'running', tries = 2");
  open_outbox();  // the app stopped while both were in flight
  drain();

  auto failed = op_row(send);
  EXPECT_EQ(failed->text("state"), "failed");
  EXPECT_EQ(failed->integer("tries"), 0);
  EXPECT_EQ(failed->text("error"), "the app stopped while this was in flight, so it was not repeated — check Sent");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].op.id, send);
  EXPECT_EQ(failures[0].error.kind(), ErrorKind::kUnconfirmedWrite);
  using Executed = ScriptedGoogle::Executed;
  EXPECT_EQ(google->executed, (std::vector<Executed>{{labels, "labels", "t2"}}));
  EXPECT_FALSE(op_row(labels));
}

// An op two days ahead is pulled back and run, while one 30 minutes ahead keeps its not_before.
// The second drain shows this is done only once per epoch: a new op two days ahead is left alone.
TEST_F(OutboxTest, TheFirstDrainOfAnEpochPullsStrandedOpsBack) {
  auto far = enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}}, 2 * 86'400'000);
  auto soon = enqueue(Op{LabelsOp{"t2", {}, {"INBOX"}}}, 30 * 60'000);
  drain();
  EXPECT_FALSE(op_row(far)) << "two days ahead after a clock change: pulled back and run";
  EXPECT_EQ(op_row(soon)->integer("not_before"), db.clock.now + 30 * 60'000) << "within the hour: left alone";

  // Later drains of the same epoch leave a new far-future op alone.
  auto later = enqueue(Op{LabelsOp{"t3", {}, {"INBOX"}}}, 2 * 86'400'000);
  drain();
  EXPECT_TRUE(op_row(later));
}

// The thread starts each case with its old draft. Google's 403 fails the discard, and the draft is
// put back only when nothing newer exists: the user's new text is kept, and a later queued draft
// leaves the columns cleared with draft_dropped still 1.
TEST_F(OutboxTest, AFailedDiscardPutsTheDraftBackOnlyWhenNothingNewerExists) {
  enum class Meanwhile { kNothing, kUserTyped, kLaterDraftQueued };
  for (auto meanwhile : {Meanwhile::kNothing, Meanwhile::kUserTyped, Meanwhile::kLaterDraftQueued}) {
    exec("DELETE FROM threads");
    exec("DELETE FROM ops");
    exec(
        "INSERT INTO threads (id, draft_body, draft_to, draft_auto, draft_dropped) "
        "VALUES ('t1', 'old text', 'a@x.org', 0, 0)");
    auto discard = enqueue(Op{DiscardDraftOp{"t1", std::nullopt, true}});
    if (meanwhile == Meanwhile::kUserTyped) exec("UPDATE threads SET draft_body = 'new text' WHERE id = 't1'");
    if (meanwhile == Meanwhile::kLaterDraftQueued) {
      enqueue(Op{DraftOp{"t1", std::nullopt, "t1", {}}}, 60'000);
    }
    google->answers.push_back(Error("notFound — Requested entity was not found.", ErrorKind::kApi, 403));
    drain();
    ASSERT_EQ(op_row(discard)->text("state"), "failed");
    auto thread = db.run(db.store.one("SELECT * FROM threads WHERE id = 't1'")).value();
    switch (meanwhile) {
      case Meanwhile::kNothing:
        EXPECT_EQ(thread->text("draft_body"), "old text");
        EXPECT_EQ(thread->text("draft_to"), "a@x.org");
        // draft_cc was NULL in the row and comes back as "".
        EXPECT_EQ(thread->text("draft_cc"), "");
        EXPECT_EQ(thread->integer("draft_dropped"), 0);
        break;
      case Meanwhile::kUserTyped: EXPECT_EQ(thread->text("draft_body"), "new text"); break;
      case Meanwhile::kLaterDraftQueued:
        EXPECT_TRUE(thread->is_null("draft_body"));
        EXPECT_EQ(thread->integer("draft_dropped"), 1);
        break;
    }
  }
}

// 205 failed rows are seeded with ids 1 to 205. The new op, id 206, fails too, making 206 in all.
// The cap keeps the newest 200, so ids 1 to 6 go and the smallest id left is 7.
TEST_F(OutboxTest, FailedOpsAreCappedAtTheNewest200) {
  for (int index = 0; index < 205; ++index) {
    exec("INSERT INTO ops (kind, payload, state, created, error) VALUES ('labels', '{}', 'failed', 0, 'old')");
  }
  auto id = enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}});
  google->answers.push_back(api(400));
  drain();
  EXPECT_EQ(count("SELECT count(*) AS n FROM ops WHERE state = 'failed'"), 200);
  EXPECT_EQ(op_row(id)->text("state"), "failed") << "the newest is kept";
  EXPECT_EQ(count("SELECT min(id) AS n FROM ops"), 7) << "the six oldest are gone";
}

// The held op keeps the first drain running. The clock jumps an hour without a tick counting it,
// then 400 ticks, one second apart, follow. Only one stall line is logged in all, and it reports
// 181 s.
TEST_F(OutboxTest, AStalledDrainIsLoggedOnceAndSleepIsNotStall) {
  enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}});
  google->hold = true;
  outbox->tick();
  settle();
  ASSERT_TRUE(outbox->draining());
  db.clock.now += 3'600'000;  // the machine slept for an hour: more than five intervals counts nothing
  outbox->tick();
  for (int second = 0; second < 400; ++second) {
    db.clock.now += 1000;
    outbox->tick();
    settle();
  }
  std::vector<std::string> stalled;
  for (const auto& line : db.log_lines) {
    if (line.find("outbox:stalled") != std::string::npos) stalled.push_back(line);
  }
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_NE(stalled[0].find("  outbox:stalled  a drain has held the outbox for 181s"), std::string::npos) << stalled[0];
  google->release();
  settle();
  EXPECT_FALSE(outbox->draining());
}

// The first call finds no drain running and succeeds at once. Both enqueues happen before the
// hold, so the held drain has a second op left to run after the release.
TEST_F(OutboxTest, StopAndWaitWaitsForTheRunningDrainAtMost20Seconds) {
  EXPECT_TRUE(db.run(outbox->stopAndWait()).ok()) << "nothing running: stops at once";

  // A clock whose pauses really wait, so the time limit races the held drain.
  veltrin::testing::ManualClock clock(db.clock.now);
  auto google_owned = std::make_unique<ScriptedGoogle>(db.context.get_executor());
  ScriptedGoogle& held_google = *google_owned;
  Outbox held(db.context.get_executor(), db.store, clock, std::move(google_owned), nullptr);
  ASSERT_TRUE(db.run(held.enqueue(Op{LabelsOp{"t1", {}, {"INBOX"}}})).ok());
  ASSERT_TRUE(db.run(held.enqueue(Op{LabelsOp{"t2", {}, {"INBOX"}}})).ok());
  held_google.hold = true;
  held.startDraining(kDrainInterval, nullptr);
  settle();
  ASSERT_TRUE(held.draining());

  // co_spawn with a future lets the test check readiness with wait_for(0) while settle() alone
  // advances the loop.
  auto spawn_stop = [&] { return boost::asio::co_spawn(db.context, held.stopAndWait(), boost::asio::use_future); };
  auto timed_out = spawn_stop();
  settle();
  // At 19 999 ms the limit has not passed yet; one more millisecond, reaching 20 000, makes the
  // stop fail with its message.
  clock.advance(19'999);
  settle();
  ASSERT_NE(timed_out.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  clock.advance(1);
  settle();
  ASSERT_EQ(timed_out.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto failed = timed_out.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "the outbox did not stop in time — the switch was left undone");

  // A drain that ends within the limit is waited for.
  auto finished = spawn_stop();
  settle();
  ASSERT_NE(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // This time the release comes before any clock advance, so the drain ends within the limit, the
  // stop succeeds and both queued ops are executed.
  held_google.release();
  settle();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(finished.get().ok());
  EXPECT_FALSE(held.draining());
  EXPECT_EQ(held_google.executed.size(), 2u) << "the run finished its queue";
}

}  // namespace
}  // namespace veltrin::outbox
