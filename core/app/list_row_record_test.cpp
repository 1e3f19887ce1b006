/*
 * Checks list_row_record against one fully filled row: which fields drop at their defaults, which
 * falsy values stay, and that the snippet is cut by characters. It also checks that render_slice
 * sends short records in the list slice but the open row unchanged in the thread slice. full_row
 * carries every field the record knows, plus the controller's own columns urgency, followup_ts,
 * snooze_label and woken.
 */
#include "core/app/list_row_record.h"

#include <gtest/gtest.h>

#include "core/app/interface_state.h"

namespace veltrin::app {
namespace {

using nlohmann::json;

// starred, has_draft, attach_count and the null times sit at their defaults here, so the first
// expected record lacks them.
json full_row() {
  return {{"id", "t1"},
          {"last_ts", 1700000000000},
          {"subject", "Lunch"},
          {"from_name", "Ada"},
          {"from_addr", "ada@x.example"},
          {"snippet", "Shall we"},
          {"msg_count", 3},
          {"unread", true},
          {"starred", false},
          {"stream", 0},
          {"needs_reply", false},
          {"urgency", 2},
          {"due_ts", nullptr},
          {"proposal_ts", nullptr},
          {"awaiting_since", nullptr},
          {"followup_ts", 1700000001000},
          {"has_draft", false},
          {"attach_count", 0},
          {"snooze_label", "Tomorrow"},
          {"snooze_until", nullptr},
          {"woken", true},
          {"labels", json::array({"INBOX"})}};
}

TEST(ListRowRecord, LeavesOutDefaultsAndTheControllersOwnColumns) {
  // Falsy values that are not the field's default stay: stream 0 is a stream, needs_reply false an answer.
  EXPECT_EQ(list_row_record(full_row()), json({{"id", "t1"},
                                               {"last_ts", 1700000000000},
                                               {"subject", "Lunch"},
                                               {"from_name", "Ada"},
                                               {"from_addr", "ada@x.example"},
                                               {"snippet", "Shall we"},
                                               {"msg_count", 3},
                                               {"unread", true},
                                               {"stream", 0},
                                               {"needs_reply", false},
                                               {"labels", json::array({"INBOX"})}}));

  auto bare = full_row();
  bare["subject"] = "";
  bare["labels"] = json::array();
  bare["stream"] = nullptr;
  bare["needs_reply"] = nullptr;
  bare["unread"] = false;
  bare["msg_count"] = 0;
  // last_ts is a kNone field, so 0 stays in the record. Subject, labels, stream, needs_reply,
  // unread and msg_count are now at their defaults and drop.
  bare["last_ts"] = 0;
  // due_ts, attach_count and starred move off their defaults, so they now appear.
  bare["due_ts"] = 1700000002000;
  bare["attach_count"] = 2;
  bare["starred"] = true;
  EXPECT_EQ(list_row_record(bare), json({{"id", "t1"},
                                         {"last_ts", 0},
                                         {"from_name", "Ada"},
                                         {"from_addr", "ada@x.example"},
                                         {"snippet", "Shall we"},
                                         {"starred", true},
                                         {"due_ts", 1700000002000},
                                         {"attach_count", 2}}));
}

TEST(ListRowRecord, CutsTheSnippetByCharactersNotBytes) {
  auto row = full_row();
  std::string long_snippet;
  // 150 two-byte characters: the cut keeps 100 characters, 200 bytes, and splits no character.
  for (int i = 0; i < 150; ++i) long_snippet += "é";  // two bytes each
  row["snippet"] = long_snippet;
  const auto cut = list_row_record(row)["snippet"].get<std::string>();
  EXPECT_EQ(cut.size(), 2 * kListSnippetCharacters);
  EXPECT_EQ(cut, long_snippet.substr(0, 2 * kListSnippetCharacters));
}

TEST(ListRowRecord, TheListSliceSendsShortRowsAndTheOpenRowWhole) {
  InterfaceState state;
  state.rows.push_back({"t1", 1700000000000, full_row()});
  state.open_row = full_row();
  const auto list = render_slice(state, Slice::kList, 0, "");
  ASSERT_EQ(list["rows"].size(), 1u);
  // woken is not in kFields and starred is false, so the list record carries neither.
  EXPECT_FALSE(list["rows"][0].contains("woken"));
  EXPECT_FALSE(list["rows"][0].contains("starred"));
  const auto thread = render_slice(state, Slice::kThread, 0, "");
  // The thread slice's openRow equals full_row, with the controller's columns and the defaults
  // included.
  EXPECT_EQ(thread["openRow"], full_row());
}

}  // namespace
}  // namespace veltrin::app
