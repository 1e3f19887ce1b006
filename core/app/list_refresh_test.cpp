// The list and the counts after each operation, as the page sees them, against a full reload of the
// list and a full recount of the mailbox: the rows refreshed in place after a change must be the
// rows a reload would show, and the counts kept by the index must be the counts a recount finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/app/controller.h"
#include "core/app/count_index.h"
#include "core/app/testing/controller_rig.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
using testing::ControllerRig;

std::string describe(const MailboxCounts& counts) {
  json labels = json::object();
  for (const auto& [id, n] : counts.labels) labels[id] = n;
  return json{{"streams", counts.streams}, {"unsorted", counts.unsorted},
              {"unread", counts.unread},   {"starred", counts.starred},
              {"snoozed", counts.snoozed}, {"sent", counts.sent},
              {"drafts", counts.drafts},   {"archive", counts.archive},
              {"spam", counts.spam},       {"trash", counts.trash},
              {"labels", labels}}
      .dump();
}

class ListRefreshTest : public ::testing::Test {
 protected:
  // The published counts against a recount of every thread row.
  void expect_counts_exact(const std::string& after) {
    auto scope = rig.sync.store.accountScope();
    auto full = rig.sync.run(recountFully(scope));
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_EQ(describe(rig.controller->state().counts), describe(full.value())) << "after " << after;
    EXPECT_EQ(rig.slice("counts")["folderCounts"]["inbox"].get<std::int64_t>(), full.value().inbox())
        << "after " << after;
  }

  // The published rows and cursor against what a full reload of the list shows.
  void expect_as_reloaded(const std::string& after) {
    const json shown = rig.rows();
    const json cursor = rig.slice("listCursor");
    ASSERT_TRUE(rig.sync.run(rig.controller->loadList()).ok());
    rig.settle();
    const json reloaded = rig.rows();
    ASSERT_EQ(shown.size(), reloaded.size()) << "after " << after;
    // Rows of the same time may stand in either order; times in order and the same rows are what count.
    std::vector<std::int64_t> shown_times, reloaded_times;
    std::map<std::string, json> reloaded_by_id;
    for (const auto& row : shown) shown_times.push_back(row["last_ts"].get<std::int64_t>());
    for (const auto& row : reloaded) {
      reloaded_times.push_back(row["last_ts"].get<std::int64_t>());
      reloaded_by_id[row["id"].get<std::string>()] = row;
    }
    EXPECT_EQ(shown_times, reloaded_times) << "after " << after;
    for (const auto& row : shown) {
      auto found = reloaded_by_id.find(row["id"].get<std::string>());
      ASSERT_NE(found, reloaded_by_id.end()) << row["id"] << " is not in the reloaded list, after " << after;
      EXPECT_EQ(row, found->second) << "after " << after;
    }
    EXPECT_EQ(cursor, rig.slice("listCursor")) << "after " << after;
  }

  std::string label_id(const std::string& name) {
    auto rows = rig.sync.rows("SELECT id FROM labels WHERE name = $1", {name});
    return rows.empty() ? std::string() : rows.front().text("id");
  }

  ControllerRig rig;
};

// A list cut at its limit of 200 rows, with rows of equal times across the cut, and a table of
// operations each checked, then undone and checked again; at the end the outbox drains, a sync
// runs, and the rows and counts still agree with a reload and a recount.
TEST_F(ListRefreshTest, RowsAndCountsAfterEachOperationEqualAReloadAndAFullRecount) {
  ASSERT_TRUE(rig.sync.run(rig.sync.gmail.create_label("Receipts")).ok());
  std::vector<std::string> delivered;
  for (int index = 0; index < 16; ++index) {
    std::vector<std::string> labels = {"INBOX", "UNREAD"};
    if (index % 3 == 0) labels.push_back("STARRED");
    delivered.push_back(
        rig.deliver("sender" + std::to_string(index) + "@example.org", "Topic " + std::to_string(index), {}, labels));
    rig.sync.advance(60'000);
  }
  rig.start();
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  // Older rows below the delivered ones, three to a time, so that the list's end falls among rows
  // of one time; some in streams, one with the label.
  std::vector<store::Statement> fillers;
  const std::string receipts = label_id("Receipts");
  for (int index = 0; index < 240; ++index) {
    const std::string labels = index % 7 == 0 ? "[\"INBOX\",\"" + receipts + "\"]" : "[\"INBOX\"]";
    fillers.push_back(
        {"INSERT INTO threads (id, last_ts, subject, labels, stream, unread) VALUES ($1, $2, $3, $4, $5, $6)",
         {"filler" + std::to_string(index), std::int64_t{100'000 - index / 3}, "Filler " + std::to_string(index),
          labels, index % 4 == 0 ? store::sql_null() : store::SqlValue(std::int64_t{index % 9}),
          std::int64_t{index % 2}}});
  }
  rig.sync.execute(fillers);
  ASSERT_TRUE(rig.sync.run(rig.controller->loadList()).ok());
  rig.settle();
  ASSERT_EQ(rig.rows().size(), 200u);

  struct Case {
    std::string name;
    std::vector<int> selected;  // rows selected first; none: the cursor row
    json record;
  };
  const std::vector<Case> cases = {
      {"archive the cursor row", {}, {{"t", "archive"}}},
      {"archive a selection", {0, 2}, {{"t", "archive"}}},
      {"star", {}, {{"t", "star"}}},
      {"mark read", {0, 1}, {{"t", "markRead"}}},
      {"label", {}, {{"t", "label.toggle"}, {"labelId", "@Receipts"}}},
      {"spam", {}, {{"t", "spam"}}},
      {"delete", {1}, {{"t", "trash"}}},
      {"move to a stream", {}, {{"t", "move.pick"}, {"index", 3}}},
      {"mute", {}, {{"t", "mute.thread"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 0}}), "");
    for (int row : test.selected) {
      ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", row}}), "");
      ASSERT_EQ(rig.act({{"t", "select.toggle"}}), "");
    }
    json record = test.record;
    if (record.contains("labelId")) record["labelId"] = label_id(record["labelId"].get<std::string>().substr(1));
    ASSERT_EQ(rig.act(record), "");
    expect_counts_exact(test.name);
    expect_as_reloaded(test.name);
    ASSERT_EQ(rig.act({{"t", "undo"}}), "");
    expect_counts_exact(test.name + ", undone");
    expect_as_reloaded(test.name + ", undone");
    // Done again and left done, so later cases meet a changed mailbox.
    for (int row : test.selected) {
      ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", row}}), "");
      ASSERT_EQ(rig.act({{"t", "select.toggle"}}), "");
    }
    ASSERT_EQ(rig.act(record), "");
    expect_counts_exact(test.name + ", again");
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(rig.sync.run(rig.outbox.drain()).ok());
  rig.settle();
  ASSERT_EQ(rig.act({{"t", "sync"}}), "");
  expect_counts_exact("the drain and a sync");
  expect_as_reloaded("the drain and a sync");
}

}  // namespace
}  // namespace veltrin::app
