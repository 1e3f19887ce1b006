// Reading one page of Gmail's history into what the incremental sync must do: which messages to
// fetch, which to delete, which to relabel, and which threads changed. A pure function over the
// page's JSON, so the rules (a deletion beats an addition and a relabel; the last label set seen
// for a message wins) are tested without a store or a network.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/label_set.h"

namespace veltrin::sync {

struct HistoryPageDigest {
  // Ids added on this page and not deleted on it, in the order first seen.
  std::vector<std::string> added;
  // (message id, thread id) of every message deleted on this page.
  std::vector<std::pair<std::string, std::string>> deleted;
  // Each relabelled message that is not being deleted, with the last label set the page shows.
  std::vector<std::pair<std::string, LabelList>> relabelled;
  // Threads touched by any of the above, without duplicates, in the order first seen.
  std::vector<std::string> changed_threads;
  // The page's `historyId`, when it carries one.
  std::optional<std::string> history_id;
  std::optional<std::string> next_page_token;
};

HistoryPageDigest digest_history_page(const nlohmann::json& page);

// Carries one page into the sync's running list of ids to fetch: the page's additions join it and
// its deletions leave it, so a message added on one page and deleted on a later one is never
// fetched.
void fold_fetch_list(std::vector<std::string>& to_fetch, const HistoryPageDigest& page);

}  // namespace veltrin::sync
