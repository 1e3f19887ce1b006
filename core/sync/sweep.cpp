// The sweep: after a resync, reconcile the mirror with a complete listing of the mailbox. Stored
// messages Gmail no longer lists are deleted, within a tolerance, and labels that differ are set
// to the listing's, unless a local change newer than the sweep has touched them meanwhile.
#include <map>
#include <set>

#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"
#include "core/sync/sync_rules.h"

namespace veltrin::sync {
namespace {

// Writes go in batches of this many statements so a large mailbox is not one long transaction.
constexpr std::size_t kSweepBatch = 400;
// The widest page Gmail allows: the sweep only needs ids.
constexpr int kSweepPageSize = 500;

}  // namespace

Task<Result<void>> SyncEngine::sweep() {
  RunEra era(store_);
  co_return internal::quiet(era, co_await reconcile_with_listing(era));
}

Task<Result<void>> SyncEngine::reconcile_with_listing(const RunEra& era) {
  const std::int64_t stamp = messages_.newLabelStamp();
  std::set<std::string> listed;
  google::ListMessagesQuery everything;
  everything.max_results = kSweepPageSize;
  everything.include_spam_trash = true;
  PageVisitor collect = [&listed](std::vector<std::string> ids) -> Task<Result<void>> {
    listed.insert(ids.begin(), ids.end());
    co_return Result<void>();
  };
  auto listed_everything = co_await list_all_pages(everything, collect);
  VELTRIN_CO_TRY(std::move(listed_everything));

  std::map<std::string, LabelList> listed_labels;
  auto found_labels = co_await gmail_.list_labels();
  auto labels = VELTRIN_CO_TRY(std::move(found_labels));
  for (const auto& label : labels) {
    const std::string label_id = json_text(label, "id");
    if (label_id.empty()) continue;
    google::ListMessagesQuery carrying = everything;
    carrying.label_ids = {label_id};
    PageVisitor note = [&listed_labels, &label_id](std::vector<std::string> ids) -> Task<Result<void>> {
      for (const auto& id : ids) listed_labels[id].push_back(label_id);
      co_return Result<void>();
    };
    auto listed_carrying = co_await list_all_pages(carrying, note);
    VELTRIN_CO_TRY(std::move(listed_carrying));
  }

  auto scope = era.scope();
  std::vector<store::SqlValue> outside_local_range = {std::string(kLocalIdFirst), std::string(kLocalIdEnd)};
  auto found_local =
      co_await scope.all("SELECT id, thread_id, labels, labels_at FROM messages WHERE id < $1 OR id >= $2",
                         std::move(outside_local_range));
  const auto stored = VELTRIN_CO_TRY(std::move(found_local));
  std::int64_t absent = 0;
  for (const auto& row : stored) absent += listed.contains(row.text("id")) ? 0 : 1;
  const auto refusal = sweep_refusal(absent, static_cast<std::int64_t>(stored.size()));
  if (refusal) co_await store_.logError("resync", *refusal);

  std::vector<std::string> touched;
  std::vector<store::Statement> statements;
  auto flush = [&]() -> Task<Result<void>> {
    if (statements.empty()) co_return Result<void>();
    VELTRIN_CO_TRY(era.check());
    auto written = co_await scope.batch(std::move(statements));
    VELTRIN_CO_TRY(std::move(written));
    statements.clear();
    co_return Result<void>();
  };
  for (const auto& row : stored) {
    const std::string id = row.text("id");
    if (!listed.contains(id)) {
      if (refusal) continue;
      auto deletion = delete_message_statements(id);
      statements.insert(statements.end(), deletion.begin(), deletion.end());
    } else {
      auto found = listed_labels.find(id);
      const LabelList listing = found == listed_labels.end() ? LabelList{} : found->second;
      if (same_labels(parse_labels(row.text("labels")), listing) || row.integer("labels_at") > stamp) continue;
      // The condition is checked again at write time: a local change during the sweep wins.
      statements.push_back(
          store::Statement{"UPDATE messages SET labels = $1, labels_at = $2 WHERE id = $3 AND labels_at <= $2",
                           {labels_json(listing), stamp, id}});
    }
    touched.push_back(row.text("thread_id"));
    if (statements.size() >= kSweepBatch) {
      auto flushed = co_await flush();
      VELTRIN_CO_TRY(std::move(flushed));
    }
  }
  auto flushed_rest = co_await flush();
  VELTRIN_CO_TRY(std::move(flushed_rest));
  VELTRIN_CO_TRY(era.check());
  co_return co_await messages_.rebuildThreadRows(std::move(touched));
}

}  // namespace veltrin::sync
