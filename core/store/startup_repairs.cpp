/*
 * Builds the list of one-time repairs and runs them through the store at start. Each repair is
 * skipped when its `kv` gate already holds its stamp. Its statements run in order, stopping at the
 * first failure, and the stamp is written only after all of them succeed. The delete repairs use
 * the joined name list as their stamp, so a changed list runs them again.
 */
#include "core/store/startup_repairs.h"

#include "core/store/key_catalog.h"
#include "core/store/placeholders.h"
#include "core/store/schema.h"

namespace veltrin::store {
namespace {

template <class Names>
std::string joined(const Names& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// `DELETE FROM <table> WHERE <column> IN ($1, $2, …)` with the names as arguments.
template <class Names>
Statement delete_named(std::string_view table, std::string_view column, const Names& names) {
  Statement statement;
  for (std::string_view name : names) statement.args.emplace_back(std::string(name));
  // Numbered from `$1` so the nth name binds as the nth argument.
  statement.sql = "DELETE FROM " + std::string(table) + " WHERE " + std::string(column) + " IN (" +
                  placeholders(1, statement.args.size()) + ")";
  return statement;
}

}  // namespace

std::vector<StartupRepair> startup_repairs(const std::vector<std::string_view>& dead,
                                           std::span<const std::string_view> purged_scopes) {
  std::vector<StartupRepair> repairs;
  // A fixed stamp of "1" makes this run once, unless it fails; it is the only repair with a scope
  // for logging its failure.
  repairs.push_back({"unsort_orphans_swept",
                     "1",
                     {{"UPDATE threads SET " + std::string(kVerdictReset) + " WHERE stream IS NULL", {}}},
                     "repair:orphans"});
  repairs.push_back({"kv_dead_swept", joined(dead), {delete_named("kv", "k", dead)}, std::nullopt});
  repairs.push_back(
      {"errors_swept", joined(purged_scopes), {delete_named("errors", "scope", purged_scopes)}, std::nullopt});
  return repairs;
}

std::vector<StartupRepair> startup_repairs() {
  return startup_repairs(dead_keys(), kPurgedErrorScopes);
}

Task<void> runStartupRepairs(Store& store, std::vector<StartupRepair> repairs) {
  for (StartupRepair& repair : repairs) {
    auto gate = co_await store.kvGet(repair.gate);
    // A failed gate read counts as "not yet run", so the repair runs.
    if (gate.ok() && gate.value() == repair.stamp) continue;
    bool failed = false;
    for (Statement& statement : repair.statements) {
      auto done = co_await store.run(statement.sql, statement.args);
      if (!done.ok()) {
        if (repair.scope) co_await store.logError(*repair.scope, done.error().message());
        failed = true;
        break;
      }
    }
    if (failed) continue;
    // The result is ignored; if the stamp was not stored, the repair runs again at the next start.
    auto stamped = co_await store.kvSet(repair.gate, repair.stamp);
    (void)stamped;
  }
}

}  // namespace veltrin::store
