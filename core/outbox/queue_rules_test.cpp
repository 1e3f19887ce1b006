// The outbox's pure rules: which op runs next, what a failure leads to, how payloads are read, what
// kinds are called, and where draft ids of compose windows live.
#include <gtest/gtest.h>

#include "core/outbox/compose_keys.h"
#include "core/outbox/failed_alerts.h"
#include "core/outbox/failure.h"
#include "core/outbox/op.h"
#include "core/outbox/pick_next.h"

namespace veltrin::outbox {
namespace {

TEST(PickNext, TakesTheFirstDueOpWhoseThreadNoEarlierOpHolds) {
  const std::int64_t now = 10'000;
  struct Case {
    const char* name;
    std::vector<PendingOp> pending;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"empty queue", {}, std::nullopt},
      {"first due op", {{1, 0, "t1"}, {2, 0, "t2"}}, 1},
      {"a waiting send holds its own thread", {{1, 20'000, "t1"}, {2, 0, "t1"}}, std::nullopt},
      {"a waiting send does not hold another thread", {{1, 20'000, "t1"}, {2, 0, "t1"}, {3, 0, "t2"}}, 3},
      {"ops without a thread never hold anything back", {{1, 20'000, std::nullopt}, {2, 0, std::nullopt}}, 2},
      {"an op without a thread passes a waiting thread", {{1, 20'000, "t1"}, {2, 0, std::nullopt}}, 2},
      {"due exactly now", {{4, now, "t1"}}, 4},
      {"nothing due", {{1, now + 1, "t1"}, {2, now + 1, std::nullopt}}, std::nullopt},
      {"an empty thread id is no thread", {{1, 20'000, ""}, {2, 0, ""}}, 2},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(pickNext(test.pending, now), test.expected) << test.name;
  }
}

Error api(int status, std::string body = {}) {
  return Error(std::to_string(status) + ": failed", ErrorKind::kApi, status, std::move(body));
}

TEST(ClassifyFailure, FinalRetriedOrUnconfirmed) {
  using Outcome = FailureVerdict::Outcome;
  struct Case {
    const char* name;
    std::string kind;
    Error error;
    int tries;
    Outcome outcome;
    std::int64_t pause_ms;
    std::string text;  // empty: the error's own message
  };
  const std::vector<Case> cases = {
      {"a refusal is final at once", "labels", api(400), 1, Outcome::kGiveUp, 0, ""},
      {"a missing thread is final", "trash", api(404), 1, Outcome::kGiveUp, 0, ""},
      {"a server error is retried", "labels", api(503), 1, Outcome::kRetry, 2000, ""},
      {"the fifth server error waits 32 s", "labels", api(503), 5, Outcome::kRetry, 32'000, ""},
      {"the sixth failure with a status is final", "labels", api(503), 6, Outcome::kGiveUp, 0, ""},
      {"429 is retried, not refused", "labels", api(429), 1, Outcome::kRetry, 2000, ""},
      {"a 403 rate limit counts as 429", "labels",
       api(403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"), 2, Outcome::kRetry, 4000, ""},
      {"a plain 403 is refused", "labels", api(403, R"({"error":{"errors":[{"reason":"forbidden"}]}})"), 1,
       Outcome::kGiveUp, 0, ""},
      {"no status is retried forever", "labels", Error("could not connect"), 40, Outcome::kRetry, 60'000, ""},
      {"an unconfirmed write is final", "send",
       Error("Google returned 500 after this write — it may have succeeded, so it was not repeated. Check Sent, "
             "Drafts or Calendar.",
             ErrorKind::kUnconfirmedWrite),
       1, Outcome::kGiveUp, 0, ""},
      {"a timed-out send is reported", "send", Error("no answer from Google", ErrorKind::kTimeout), 1, Outcome::kGiveUp,
       0, std::string(kInFlightMessage)},
      {"a timed-out event insert is reported", "createEvent", Error("no answer from Google", ErrorKind::kTimeout), 1,
       Outcome::kGiveUp, 0, std::string(kInFlightMessage)},
      {"a timed-out draft is reported", "draft", Error("no answer from Google", ErrorKind::kTimeout), 1,
       Outcome::kGiveUp, 0, std::string(kDraftInFlightMessage)},
      {"a timed-out label change is retried", "labels", Error("no answer from Google", ErrorKind::kTimeout), 3,
       Outcome::kRetry, 8000, ""},
  };
  for (const auto& test : cases) {
    auto verdict = classify_failure(*parse_kind(test.kind), test.error, test.tries);
    EXPECT_EQ(verdict.outcome, test.outcome) << test.name;
    EXPECT_EQ(verdict.pause_ms, test.pause_ms) << test.name;
    EXPECT_EQ(verdict.error, test.text.empty() ? test.error.message() : test.text) << test.name;
  }
}

TEST(ClassifyFailure, PausesDoubleUpToOneMinute) {
  std::vector<std::int64_t> pauses;
  for (int tries = 1; tries <= 8; ++tries) pauses.push_back(retry_pause_ms(tries));
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{2000, 4000, 8000, 16'000, 32'000, 60'000, 60'000, 60'000}));
  EXPECT_EQ(retry_pause_ms(1000), 60'000);
}

TEST(OpPayload, EveryKindSurvivesTheColumn) {
  std::vector<Op> ops = {
      Op{LabelsOp{"t1", {"STARRED"}, {"INBOX"}}},
      Op{TrashOp{"t1"}},
      Op{UntrashOp{"t1"}},
      Op{DraftOp{"local:compose:2", "local:compose:row", std::nullopt, {"a@x.org", "", "", "Hi", "text", "", "", {}}}},
      Op{DiscardDraftOp{"t1", DraftRestore{"body", std::nullopt, "", "", "", 1, 0}, true}},
      Op{SendOp{"t1",
                true,
                "local:5",
                {{"a.pdf", "application/pdf", "QUJD"}},
                {"a@x.org", "c@x.org", "", "Re: Hi", "text", "<p>text</p>", "<m@x>", "<m@x>"}}},
      Op{RsvpOp{"primary", "e1", "accepted"}},
      Op{CreateEventOp{"primary", nlohmann::json{{"summary", "Call"}}, "t1"}},
      Op{DeleteEventOp{"primary", "e1", "all"}},
  };
  for (const auto& op : ops) {
    auto text = op.to_json().dump();
    auto parsed = parse_op(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed.value().to_json(), op.to_json());
    EXPECT_EQ(parsed.value().thread_id(), op.thread_id());
    EXPECT_EQ(op.to_json()["kind"], std::string(kind_text(op.kind())));
  }
}

TEST(OpPayload, UnreadablePayloadsSayWhy) {
  struct Case {
    std::string payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{not json", "the op's payload is not readable JSON"},
      {R"({"kind":"labels"})", "the op has no threadId"},
      {R"({"kind":"labels","threadId":"t1","add":"INBOX"})", "the op's add is not a list"},
      {R"({"kind":"teleport","threadId":"t1"})", "this app does not know how to carry out an op of kind teleport"},
      {R"({"kind":"rsvp","calendarId":"primary","eventId":"e1"})", "the op has no response"},
  };
  for (const auto& test : cases) {
    auto parsed = parse_op(test.payload);
    ASSERT_FALSE(parsed.ok()) << test.payload;
    EXPECT_EQ(parsed.error().message(), test.error);
  }
}

TEST(OpKinds, NamesSafetyAndInverses) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"labels", "A label change"},
      {"trash", "A delete"},
      {"untrash", "A restore"},
      {"discardDraft", "A discarded draft"},
      {"rsvp", "An RSVP"},
      {"deleteEvent", "A cancelled meeting"},
      {"send", "A reply"},
      {"draft", "A draft"},
      {"createEvent", "A meeting invite"},
      {"teleport", "A change"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(kind_name(parse_kind(kind)), name);
  for (std::string kind : {"send", "draft", "createEvent"}) EXPECT_FALSE(is_safe_to_rerun(parse_kind(kind))) << kind;
  for (std::string kind : {"labels", "trash", "untrash", "discardDraft", "rsvp", "deleteEvent"}) {
    EXPECT_TRUE(is_safe_to_rerun(parse_kind(kind))) << kind;
  }
  EXPECT_EQ(inverse_op(Op{LabelsOp{"t1", {"A"}, {"B"}}})->to_json(), (Op{LabelsOp{"t1", {"B"}, {"A"}}}.to_json()));
  EXPECT_EQ(inverse_op(Op{TrashOp{"t1"}})->kind(), OpKind::kUntrash);
  EXPECT_EQ(inverse_op(Op{UntrashOp{"t1"}})->kind(), OpKind::kTrash);
  EXPECT_FALSE(inverse_op(Op{SendOp{}}).has_value());
}

TEST(ComposeKeys, KeysSlotsAndTheOldPlainValue) {
  EXPECT_TRUE(is_compose_key("local:compose"));
  EXPECT_TRUE(is_compose_key("local:compose:12"));
  EXPECT_FALSE(is_compose_key("local:compose:"));
  EXPECT_FALSE(is_compose_key("local:compose:1a"));
  EXPECT_FALSE(is_compose_key("local:composer"));
  EXPECT_FALSE(is_compose_key("18c2f0e4a1b2c3d4"));
  EXPECT_EQ(compose_slot("local:compose"), "");
  EXPECT_EQ(compose_slot("local:compose:7"), "7");

  EXPECT_EQ(read_compose_draft_ids(std::string("r-123")), (std::map<std::string, std::string>{{"", "r-123"}}));
  EXPECT_EQ(read_compose_draft_ids(std::string(R"({"":"r-1","3":"r-3"})")),
            (std::map<std::string, std::string>{{"", "r-1"}, {"3", "r-3"}}));
  EXPECT_TRUE(read_compose_draft_ids(std::nullopt).empty());
  auto ids = std::map<std::string, std::string>{{"", "r-1"}, {"3", "r-3"}};
  EXPECT_EQ(read_compose_draft_ids(write_compose_draft_ids(ids)), ids);
}

TEST(FailedAlerts, TextsByKind) {
  auto labels = failed_op_alert(OpKind::kLabels, "invalidArgument — Invalid label", std::nullopt, true);
  EXPECT_EQ(labels.title, "A label change that never reached Gmail");
  EXPECT_EQ(labels.body,
            "A label change was given up on. Gmail said: invalidArgument — Invalid label. Nothing here is out of step "
            "— it simply did not happen.");
  EXPECT_EQ(labels.action, FailedAlertAction::kTryAgain);

  auto send = failed_op_alert(OpKind::kSend, std::string(kInFlightMessage), std::string("Lunch"), true);
  EXPECT_EQ(send.title, "Lunch");
  EXPECT_EQ(send.body,
            "A reply was given up on. Gmail said: " + std::string(kInFlightMessage) +
                ". It may have gone before the error — check Sent. The words themselves are back in the box.");
  EXPECT_EQ(send.action, FailedAlertAction::kOpenThread);

  auto draft = failed_op_alert(OpKind::kDraft, "", std::nullopt, true);
  EXPECT_EQ(draft.body,
            "A draft was given up on. The text is still here and typing pushes it again; only Gmail's copy is behind.");
  auto event = failed_op_alert(OpKind::kCreateEvent, "", std::nullopt, false);
  EXPECT_EQ(event.body,
            "A meeting invite was given up on. It may have reached the calendar before the error — look there before "
            "making it again.");
  EXPECT_EQ(event.action, FailedAlertAction::kNone);
  auto rsvp = failed_op_alert(OpKind::kRsvp, "boom", std::nullopt, false);
  EXPECT_EQ(rsvp.body,
            "An RSVP was given up on. Gmail said: boom. This one is not put back automatically — repeat it by hand "
            "if it still needs doing.");
}

}  // namespace
}  // namespace veltrin::outbox
