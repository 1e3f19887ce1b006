#include "core/sync/history_digest.h"

#include <gtest/gtest.h>

namespace veltrin::sync {
namespace {

nlohmann::json message(const std::string& id, const std::string& thread, std::vector<std::string> labels = {}) {
  nlohmann::json m = {{"id", id}, {"threadId", thread}};
  if (!labels.empty()) m["labelIds"] = labels;
  return m;
}

nlohmann::json added(const nlohmann::json& m) {
  return {{"messagesAdded", {{{"message", m}}}}};
}
nlohmann::json deleted(const nlohmann::json& m) {
  return {{"messagesDeleted", {{{"message", m}}}}};
}
nlohmann::json labels_added(const nlohmann::json& m) {
  return {{"labelsAdded", {{{"message", m}, {"labelIds", {"X"}}}}}};
}
nlohmann::json labels_removed(const nlohmann::json& m) {
  return {{"labelsRemoved", {{{"message", m}, {"labelIds", {"X"}}}}}};
}

TEST(HistoryDigestTest, AddsDeletesAndLabelChangesOfOnePage) {
  nlohmann::json page = {
      {"historyId", "905"},
      {"nextPageToken", "p2"},
      {"history",
       {
           added(message("m1", "t1", {"INBOX"})), labels_added(message("m2", "t2", {"INBOX", "STARRED"})),
           labels_removed(message("m2", "t2", {"STARRED"})),                            // the last label set seen wins
           deleted(message("m3", "t3")), labels_added(message("m3", "t3", {"INBOX"})),  // deleted: not relabelled
           added(message("m4", "t1")), added(message("m5", "t5")),
           deleted(message("m5", "t5")),  // added and deleted on one page: gone, not fetched
       }},
  };
  auto digest = digest_history_page(page);
  EXPECT_EQ(digest.added, (std::vector<std::string>{"m1", "m4"}));
  ASSERT_EQ(digest.deleted.size(), 2u);
  EXPECT_EQ(digest.deleted[0], std::make_pair(std::string("m3"), std::string("t3")));
  EXPECT_EQ(digest.deleted[1], std::make_pair(std::string("m5"), std::string("t5")));
  ASSERT_EQ(digest.relabelled.size(), 1u);
  EXPECT_EQ(digest.relabelled[0].first, "m2");
  EXPECT_EQ(digest.relabelled[0].second, (LabelList{"STARRED"}));
  EXPECT_EQ(digest.changed_threads, (std::vector<std::string>{"t1", "t2", "t3", "t5"}));
  EXPECT_EQ(digest.history_id, "905");
  EXPECT_EQ(digest.next_page_token, "p2");
}

TEST(HistoryDigestTest, ALabelChangeWithoutLabelIdsClearsTheLabels) {
  auto digest = digest_history_page({{"history", {labels_removed(message("m1", "t1"))}}});
  ASSERT_EQ(digest.relabelled.size(), 1u);
  EXPECT_TRUE(digest.relabelled[0].second.empty());
}

TEST(HistoryDigestTest, ToleratesPagesWithoutHistoryAndMalformedRecords) {
  auto empty = digest_history_page({{"historyId", 77}});
  EXPECT_TRUE(empty.added.empty());
  EXPECT_EQ(empty.history_id, "77");
  EXPECT_FALSE(empty.next_page_token);
  auto odd = digest_history_page(
      {{"history", {1, {{"messagesAdded", "x"}}, {{"messagesAdded", {{{"message", {{"threadId", "t"}}}}}}}}}});
  EXPECT_TRUE(odd.added.empty());
  EXPECT_TRUE(odd.changed_threads.empty());
  EXPECT_TRUE(digest_history_page(nlohmann::json()).added.empty());
}

TEST(HistoryDigestTest, AMessageAddedOnOnePageAndDeletedOnALaterOneIsNeverFetched) {
  std::vector<std::string> to_fetch;
  fold_fetch_list(to_fetch, digest_history_page({{"history", {added(message("a", "t")), added(message("b", "t"))}}}));
  fold_fetch_list(to_fetch, digest_history_page({{"history", {deleted(message("a", "t")), added(message("b", "t"))}}}));
  EXPECT_EQ(to_fetch, (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace veltrin::sync
