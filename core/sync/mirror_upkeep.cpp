// Upkeep of the mirror beside the main sync: re-reading messages stored by an older decoder, the
// label list, remote search, and the repairs of damage older versions left in the store.
#include <algorithm>
#include <map>
#include <set>

#include "core/google/decode/decoded_message.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"

namespace veltrin::sync {
namespace {

constexpr std::string_view kNotLocal = "(id < 'local:' OR id >= 'local;')";
constexpr std::string_view kLocalMarkers[] = {"_ARCHIVED", "_SNOOZED"};

}  // namespace

Task<Result<ReparseCount>> SyncEngine::reparse(int limit) {
  RunEra era(store_);
  auto body = [this, limit, era]() -> Task<Result<ReparseCount>> {
    auto scope = era.scope();
    const std::string below =
        "parse_version < " + std::to_string(google::kParseVersion) + " AND " + std::string(kNotLocal);
    // Braced lists inside a co_await expression trip g++ 12: the arguments are built first.
    std::vector<store::SqlValue> newest_first = {std::int64_t{limit}};
    auto found_stale = co_await scope.all("SELECT id FROM messages WHERE " + below + " ORDER BY ts DESC LIMIT $1",
                                          std::move(newest_first));
    auto rows = VELTRIN_CO_TRY(std::move(found_stale));
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.text("id"));
    auto refetched = co_await fetch_messages(ids, era);
    VELTRIN_CO_TRY(std::move(refetched));
    auto counted_left = co_await scope.one("SELECT count(*) AS n FROM messages WHERE " + below);
    auto left = VELTRIN_CO_TRY(std::move(counted_left));
    co_return ReparseCount{static_cast<std::int64_t>(ids.size()), left ? left->integer("n") : 0};
  };
  co_return internal::quiet(era, co_await body(), ReparseCount{});
}

Task<Result<int>> SyncEngine::labelSync() {
  RunEra era(store_);
  auto body = [this, era]() -> Task<Result<int>> {
    auto listed_labels = co_await gmail_.list_labels();
    auto labels = VELTRIN_CO_TRY(std::move(listed_labels));
    auto scope = era.scope();
    auto found_labels = co_await scope.all("SELECT id, name, type FROM labels");
    auto rows = VELTRIN_CO_TRY(std::move(found_labels));
    std::map<std::string, std::pair<std::string, std::string>> stored;
    for (const auto& row : rows) stored[row.text("id")] = {row.text("name"), row.text("type")};

    std::vector<store::Statement> statements;
    std::set<std::string> listed;
    for (const auto& label : labels) {
      const std::string id = json_text(label, "id");
      if (id.empty()) continue;
      listed.insert(id);
      const std::string name = json_text(label, "name");
      std::string type = json_text(label, "type");
      if (type.empty()) type = "user";
      auto found = stored.find(id);
      if (found != stored.end() && found->second == std::make_pair(name, type)) continue;
      statements.push_back(
          store::Statement{"INSERT INTO labels (id, name, type) VALUES ($1, $2, $3) "
                           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, type = excluded.type",
                           {id, name, type}});
    }
    // A short answer is more likely a bad one than a mailbox that lost its labels.
    if (listed.size() >= kFewestTrustedLabels) {
      for (const auto& [id, name_and_type] : stored) {
        if (!listed.contains(id)) statements.push_back(store::Statement{"DELETE FROM labels WHERE id = $1", {id}});
      }
    }
    VELTRIN_CO_TRY(era.check());
    auto written = co_await scope.batch(std::move(statements));
    VELTRIN_CO_TRY(std::move(written));
    co_return static_cast<int>(labels.size());
  };
  co_return internal::quiet(era, co_await body(), 0);
}

Task<Result<std::vector<std::string>>> SyncEngine::remoteSearchIds(std::string query, int limit) {
  google::ListMessagesQuery listing;
  listing.max_results = limit;
  listing.q = std::move(query);
  auto listed = co_await gmail_.list_messages(listing);
  auto page = VELTRIN_CO_TRY(std::move(listed));
  auto ids = internal::listed_ids(page);
  if (ids.size() > static_cast<std::size_t>(limit)) ids.resize(static_cast<std::size_t>(limit));
  co_return ids;
}

Task<Result<int>> SyncEngine::fetchQuery(std::string query, int limit) {
  RunEra era(store_);
  auto body = [this, query, limit, era]() -> Task<Result<int>> {
    std::vector<std::string> ids;
    for (const std::string& q : {query, query + " in:drafts"}) {
      google::ListMessagesQuery listing;
      listing.max_results = limit;
      listing.q = q;
      listing.include_spam_trash = true;
      auto listed_next = co_await gmail_.list_messages(listing);
      auto page = VELTRIN_CO_TRY(std::move(listed_next));
      auto listed = internal::listed_ids(page);
      if (listed.size() > static_cast<std::size_t>(limit)) listed.resize(static_cast<std::size_t>(limit));
      ids.insert(ids.end(), listed.begin(), listed.end());
    }
    auto checked_ids = co_await missing_ids(ids, era);
    auto missing = VELTRIN_CO_TRY(std::move(checked_ids));
    auto stored_page = co_await fetch_messages(std::move(missing), era);
    auto fetched = VELTRIN_CO_TRY(std::move(stored_page));
    co_return static_cast<int>(fetched.size());
  };
  co_return internal::quiet(era, co_await body(), 0);
}

Task<Result<void>> SyncEngine::snippetRepair() {
  RunEra era(store_);
  auto body = [this, era]() -> Task<Result<void>> {
    auto read_fix_stamp = co_await kv_text(era, kSnippetFixKey);
    if (VELTRIN_CO_TRY(std::move(read_fix_stamp)) == "1") co_return Result<void>();
    // `&amp;` goes last, so "&amp;lt;" becomes "&lt;" as written and not "<".
    const std::string decoded =
        "REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(snippet, '&#39;', ''''), '&lt;', '<'), '&gt;', '>'), "
        "'&quot;', '\"'), '&amp;', '&')";
    std::vector<store::Statement> statements;
    for (const char* table : {"messages", "threads"}) {
      statements.push_back(store::Statement{
          std::string("UPDATE ") + table + " SET snippet = " + decoded + " WHERE snippet LIKE '%&%;%'", {}});
    }
    statements.push_back(
        store::Statement{"INSERT OR REPLACE INTO kv (k, v) VALUES ($1, '1')", {std::string(kSnippetFixKey)}});
    VELTRIN_CO_TRY(era.check());
    auto scope = era.scope();
    auto written = co_await scope.batch(std::move(statements));
    VELTRIN_CO_TRY(std::move(written));
    co_return Result<void>();
  };
  auto result = internal::quiet(era, co_await body());
  if (!result.ok()) co_await store_.logError("repair:snippets", result.error().message());
  co_return result;
}

Task<Result<int>> SyncEngine::orphanThreadRepair() {
  RunEra era(store_);
  auto result = internal::quiet(era, co_await messages_.rebuildOrphanThreads(), 0);
  if (!result.ok()) co_await store_.logError("repair:threads", result.error().message());
  co_return result;
}

Task<Result<void>> SyncEngine::storeRepairs() {
  RunEra era(store_);
  auto body = [this, era]() -> Task<Result<void>> {
    auto stripped = co_await strip_local_markers(era);
    VELTRIN_CO_TRY(std::move(stripped));
    auto fixed = co_await fix_thread_rows(era);
    VELTRIN_CO_TRY(std::move(fixed));
    co_return Result<void>();
  };
  co_return internal::quiet(era, co_await body());
}

Task<Result<void>> SyncEngine::strip_local_markers(const RunEra& era) {
  auto read_stamp = co_await kv_text(era, kLocalMarkersStrippedKey);
  if (!VELTRIN_CO_TRY(std::move(read_stamp)).empty()) co_return Result<void>();
  auto scope = era.scope();
  std::string any_marker;
  for (auto marker : kLocalMarkers) {
    if (!any_marker.empty()) any_marker += " OR ";
    any_marker += "instr(labels, '\"" + std::string(marker) + "\"') > 0";
  }
  auto found_marked = co_await scope.one("SELECT id FROM threads WHERE " + any_marker + " LIMIT 1");
  auto marked_thread = VELTRIN_CO_TRY(std::move(found_marked));
  if (marked_thread) {
    auto found_threads = co_await scope.all("SELECT DISTINCT thread_id FROM messages WHERE " + any_marker);
    auto rows = VELTRIN_CO_TRY(std::move(found_threads));
    std::string stripped = "labels";
    for (auto marker : kLocalMarkers) {
      // "X", then ,"X", then a lone "X": the list stays valid JSON wherever X stood.
      const std::string quoted = "\"" + std::string(marker) + "\"";
      stripped = "REPLACE(REPLACE(REPLACE(" + stripped + ", '" + quoted + ",', ''), '," + quoted + "', ''), '" +
                 quoted + "', '')";
    }
    VELTRIN_CO_TRY(era.check());
    auto updated = co_await scope.run("UPDATE messages SET labels = " + stripped + " WHERE " + any_marker);
    VELTRIN_CO_TRY(std::move(updated));
    std::vector<std::string> threads;
    for (const auto& row : rows) threads.push_back(row.text("thread_id"));
    auto rebuilt = co_await messages_.rebuildThreadRows(std::move(threads));
    VELTRIN_CO_TRY(std::move(rebuilt));
  }
  VELTRIN_CO_TRY(era.check());
  co_return co_await scope.kvSet(std::string(kLocalMarkersStrippedKey), "1");
}

Task<Result<void>> SyncEngine::fix_thread_rows(const RunEra& era) {
  auto read_fix_stamp = co_await kv_text(era, kThreadFixKey);
  const std::string done = VELTRIN_CO_TRY(std::move(read_fix_stamp));
  if (done == "4" || done == "5") co_return Result<void>();
  auto scope = era.scope();
  std::vector<store::SqlValue> args;
  std::string filtered = "0";
  for (const auto& address : default_filtered_senders()) {
    args.emplace_back(address);
    filtered += " OR lower(trim(from_addr)) = $" + std::to_string(args.size());
  }
  // Threads whose rows older rebuilds derived wrongly: filtered senders, drafts, attachments, and
  // conversations that disagree about the trash or spam (they used to show in the bin and the
  // inbox at once).
  const std::string select =
      "SELECT DISTINCT thread_id FROM messages WHERE (" + filtered +
      ") OR instr(labels, '\"DRAFT\"') > 0 OR has_attach = 1 OR id IN (SELECT message_id FROM attachments) "
      "UNION SELECT thread_id FROM messages GROUP BY thread_id HAVING "
      "(sum(instr(labels, '\"TRASH\"') > 0) BETWEEN 1 AND count(*) - 1) OR "
      "(sum(instr(labels, '\"SPAM\"') > 0) BETWEEN 1 AND count(*) - 1)";
  auto found_rows = co_await scope.all(select, std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(found_rows));
  std::vector<std::string> threads;
  for (const auto& row : rows) threads.push_back(row.text("thread_id"));
  VELTRIN_CO_TRY(era.check());
  auto rebuilt = co_await messages_.rebuildThreadRows(std::move(threads));
  VELTRIN_CO_TRY(std::move(rebuilt));
  VELTRIN_CO_TRY(era.check());
  auto cleared_stale = co_await scope.run(
      "UPDATE threads SET draft_stale = NULL WHERE COALESCE(draft_body, '') = '' "
      "AND draft_stale IS NOT NULL");
  VELTRIN_CO_TRY(std::move(cleared_stale));
  co_return co_await scope.kvSet(std::string(kThreadFixKey), "4");
}

}  // namespace veltrin::sync
