// The pure rules of the message store: label effects of queued ops, which messages count, the
// label stamp, and how a thread row is derived from its messages.
#include <gtest/gtest.h>

#include "core/store/testing/store_fixture.h"
#include "core/sync/label_set.h"
#include "core/sync/label_stamp.h"
#include "core/sync/thread_row.h"

namespace veltrin::sync {
namespace {

TEST(LabelEffect, EachKindChangesTheSetAsQueued) {
  struct Case {
    const char* name;
    LabelList before;
    LabelChange change;
    LabelList after;
  };
  const std::vector<Case> cases = {
      {"archive", {"INBOX", "UNREAD"}, {"labels", {}, {"INBOX"}}, {"UNREAD"}},
      {"add without duplicate", {"INBOX", "STARRED"}, {"labels", {"STARRED", "L1"}, {}}, {"INBOX", "STARRED", "L1"}},
      {"remove before add", {"INBOX"}, {"labels", {"INBOX"}, {"INBOX"}}, {"INBOX"}},
      {"trash", {"INBOX", "UNREAD"}, {"trash", {}, {}}, {"UNREAD", "TRASH"}},
      {"trash twice stays one", {"TRASH"}, {"trash", {}, {}}, {"TRASH"}},
      {"untrash", {"TRASH", "UNREAD"}, {"untrash", {}, {}}, {"UNREAD", "INBOX"}},
      {"other kind", {"INBOX"}, {"send", {"X"}, {"INBOX"}}, {"INBOX"}},
  };
  for (const auto& c : cases) {
    auto labels = c.before;
    apply_label_change(labels, c.change);
    EXPECT_EQ(labels, c.after) << c.name;
  }
}

TEST(LabelEffect, ReadFromPayloadsOfLabelKindsOnly) {
  auto payload = nlohmann::json::parse(R"({"kind":"labels","threadId":"t","add":["A"],"remove":["INBOX", 3]})");
  auto change = label_change_from_payload("labels", payload);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->add, LabelList{"A"});
  EXPECT_EQ(change->remove, LabelList{"INBOX"});
  EXPECT_TRUE(label_change_from_payload("trash", nlohmann::json::object()));
  EXPECT_FALSE(label_change_from_payload("send", payload));
}

TEST(LabelList, DamagedColumnsReadAsEmpty) {
  EXPECT_EQ(parse_labels(R"(["INBOX","UNREAD"])"), (LabelList{"INBOX", "UNREAD"}));
  EXPECT_TRUE(parse_labels("not json").empty());
  EXPECT_TRUE(parse_labels(R"({"a":1})").empty());
  EXPECT_EQ(parse_labels(labels_json({"A", "B"})), (LabelList{"A", "B"}));
}

TEST(SenderFilter, FilteredSendersAndDraftsDoNotCount) {
  SenderFilter filter({"Reminders@Service.example"});
  EXPECT_TRUE(filter.counts("friend@example.com", {"INBOX"}));
  EXPECT_FALSE(filter.counts("  reminders@service.EXAMPLE ", {"INBOX"}));
  EXPECT_FALSE(filter.counts("friend@example.com", {"DRAFT"}));
}

TEST(LabelStamp, StrictlyIncreasesWhenTheClockStallsOrGoesBack) {
  store::testing::FakeClock clock;
  LabelStamp stamp(clock);
  clock.now = 1000;
  EXPECT_EQ(stamp.next(), 1000);
  EXPECT_EQ(stamp.next(), 1001);  // clock stands still
  clock.now = 500;                // clock goes back
  EXPECT_EQ(stamp.next(), 1002);
  clock.now = 5000;
  EXPECT_EQ(stamp.next(), 5000);
}

ThreadMessage message(std::string id, std::int64_t ts, std::string from, LabelList labels, std::string subject = "",
                      bool attach = false) {
  return ThreadMessage{std::move(id),     ts,    "Name " + from, from, std::move(subject), "snippet of " + from,
                       std::move(labels), attach};
}

TEST(ThreadRowDerivation, CountedMessagesGiveTheRowAndAllMessagesGiveTheLabels) {
  SenderFilter filter({"reminder@service.example"});
  // Out of order on purpose: the derivation sorts by time.
  auto row = derive_thread_row({message("m3", 300, "me@example.com", {"DRAFT"}, "Re: Plans"),
                                message("m1", 100, "ann@example.com", {"INBOX"}, "", true),
                                message("m2", 200, "bob@example.com", {"INBOX", "UNREAD", "Label_1"}, "Plans"),
                                message("m4", 400, "reminder@service.example", {"INBOX", "STARRED"}, "Reminder")},
                               filter);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->last_ts, 200);
  EXPECT_EQ(row->from_addr, "bob@example.com");
  EXPECT_EQ(row->from_name, "Name bob@example.com");
  EXPECT_EQ(row->snippet, "snippet of bob@example.com");
  EXPECT_EQ(row->subject, "Plans");  // the oldest counted has none, so the newest's
  EXPECT_EQ(row->msg_count, 2);
  EXPECT_TRUE(row->unread);
  EXPECT_FALSE(row->starred);  // only the filtered reminder is starred
  EXPECT_TRUE(row->has_attach);
  EXPECT_EQ(row->labels, (LabelList{"INBOX", "UNREAD", "Label_1", "DRAFT", "STARRED"}));
}

TEST(ThreadRowDerivation, AllMessagesAreUsedWhenNoneCounts) {
  SenderFilter filter({"reminder@service.example"});
  auto row = derive_thread_row({message("d", 100, "me@example.com", {"DRAFT"}, "Draft subject"),
                                message("r", 200, "reminder@service.example", {"INBOX"}, "Reminder")},
                               filter);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->msg_count, 2);
  EXPECT_EQ(row->last_ts, 200);
  EXPECT_EQ(row->subject, "Draft subject");
  EXPECT_FALSE(derive_thread_row({}, filter));
}

TEST(ThreadRowDerivation, TrashAndSpamOnlyWhenEveryMessageCarriesThem) {
  SenderFilter filter({});
  auto partly = derive_thread_row(
      {message("a", 1, "a@x", {"INBOX"}), message("b", 2, "b@x", {"TRASH"}), message("c", 3, "c@x", {"SPAM"})}, filter);
  EXPECT_EQ(partly->labels, LabelList{"INBOX"});
  auto wholly =
      derive_thread_row({message("a", 1, "a@x", {"TRASH", "SPAM"}), message("b", 2, "b@x", {"TRASH"})}, filter);
  EXPECT_EQ(wholly->labels, LabelList{"TRASH"});
}

}  // namespace
}  // namespace veltrin::sync
