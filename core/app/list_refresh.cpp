// Refreshing the list after a change to some of its threads: only their rows are read again, the
// ones that no longer belong to the list leave it, and rows from below the list's end move up to
// keep it at its length. Archiving the cursor row costs a few small queries instead of a reload of
// the whole list with its resurfacing pass.
//
// A change that could bring a thread into the list or move one within it (search results, a
// thread that is not a row of the list, a row whose time changed) falls back to `loadList`.
#include <algorithm>
#include <map>
#include <set>

#include "core/app/controller.h"
#include "core/app/list_conditions.h"
#include "core/store/placeholders.h"

namespace veltrin::app {

Task<Result<void>> Controller::refreshRows(std::vector<std::string> touched) {
  const std::set<std::string> changed(touched.begin(), touched.end());
  const bool all_listed = !changed.empty() && std::all_of(changed.begin(), changed.end(), [this](const auto& id) {
    return std::any_of(state_.rows.begin(), state_.rows.end(), [&id](const ListRow& row) { return row.id == id; });
  });
  // Above a few thousand ids a reload is as quick, and the query stays far below SQLite's bound
  // on parameters.
  constexpr std::size_t kMostRowsRefreshed = 2000;
  if (state_.results || !all_listed || changed.size() > kMostRowsRefreshed) co_return co_await loadList();

  const std::int64_t generation = ++list_generation_;
  auto scope = parts_.store.accountScope();
  const int limit = std::max(kFirstPageSize, state_.page_size);
  auto condition = list_condition(state_.folder, state_.stream, state_.label);

  // The changed threads that still belong to the list, as they are now.
  std::vector<store::SqlValue> args = condition.args;
  for (const auto& id : changed) args.emplace_back(id);
  std::string sql = std::string(kListColumns) + "WHERE (" + condition.where + ") AND t.id IN (" +
                    store::placeholders(condition.args.size() + 1, changed.size()) + ")";
  auto still_read = co_await scope.all(std::move(sql), std::move(args));
  auto still = VELTRIN_CO_TRY(std::move(still_read));
  std::map<std::string, ListRow> staying;
  for (const auto& row : still) {
    auto fresh = list_row_from(row, woken_.contains(row.text("id")));
    staying.emplace(fresh.id, std::move(fresh));
  }
  if (generation != list_generation_) co_return Result<void>();

  std::vector<ListRow> rows;
  rows.reserve(state_.rows.size());
  std::int64_t oldest = state_.rows.empty() ? 0 : state_.rows.front().last_ts;
  for (const auto& row : state_.rows) {
    oldest = std::min(oldest, row.last_ts);
    if (!changed.contains(row.id)) {
      rows.push_back(row);
      continue;
    }
    auto found = staying.find(row.id);
    if (found == staying.end()) continue;
    // A new time moves the row; only a reload puts it where it belongs.
    if (found->second.last_ts != row.last_ts) co_return co_await loadList();
    rows.push_back(std::move(found->second));
  }

  // A list cut at its limit takes the next rows from below its oldest one. Rows as old as that one
  // may be in the list already, so as many more are asked for and the ones listed are skipped.
  const bool was_full = static_cast<int>(state_.rows.size()) >= limit;
  if (was_full && static_cast<int>(rows.size()) < limit) {
    std::set<std::string> listed;
    std::int64_t as_old = 0;
    for (const auto& row : rows) {
      listed.insert(row.id);
      if (row.last_ts == oldest) ++as_old;
    }
    const auto missing = static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(rows.size());
    std::vector<store::SqlValue> below_args = condition.args;
    below_args.emplace_back(oldest);
    below_args.emplace_back(missing + as_old);
    const auto count = condition.args.size();
    std::string below_sql = std::string(kListColumns) + "WHERE (" + condition.where + ") AND t.last_ts <= $" +
                            std::to_string(count + 1) + " ORDER BY t.last_ts DESC LIMIT $" + std::to_string(count + 2);
    auto below_read = co_await scope.all(std::move(below_sql), std::move(below_args));
    auto below = VELTRIN_CO_TRY(std::move(below_read));
    if (generation != list_generation_) co_return Result<void>();
    for (const auto& row : below) {
      if (static_cast<int>(rows.size()) >= limit) break;
      const std::string id = row.text("id");
      if (listed.contains(id)) continue;
      rows.push_back(list_row_from(row, woken_.contains(id)));
    }
    // Woken threads stand first until opened, as a reload places them.
    std::stable_partition(rows.begin(), rows.end(), [this](const ListRow& row) { return woken_.contains(row.id); });
  }
  apply_rows(std::move(rows), limit);

  if (state_.open_row) {
    const std::string open_id = (*state_.open_row)["id"];
    if (changed.contains(open_id)) {
      std::vector<store::SqlValue> open_args = {open_id};
      auto open_read = co_await scope.one(std::string(kListColumns) + "WHERE t.id = $1", std::move(open_args));
      if (open_read.ok() && open_read.value() && generation == list_generation_) {
        state_.open_row = open_row_from(*open_read.value(), woken_.contains(open_id));
        mark(Slice::kThread);
      }
    }
  }
  auto counted = co_await recount(scope);
  if (!counted.ok()) log("list:count", counted.error().message());
  co_return Result<void>();
}

}  // namespace veltrin::app
