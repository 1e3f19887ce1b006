#include "core/store/fts_index.h"

#include <algorithm>
#include <set>

namespace veltrin::store {
namespace {

// The rowid of a new full-text row for the time $3, as a subquery over `fts_rows` answering the
// column `slot`: the bottom of the millisecond's range when it is empty, one above its highest row
// while the range has room, and one above every row otherwise. Times are clamped so that
// ts × 1024 + 1023 stays an integer (2^52 ms is far beyond any real date); SQLite would turn an
// overflowing product into a real.
#define VELTRIN_FTS_BASE(ts) "max(-4503599627370496, min(" ts ", 4503599627370495)) * 1024"
#define VELTRIN_FTS_SLOT(ts)                                                                                   \
  "(SELECT CASE WHEN top IS NULL THEN base WHEN top < base + 1023 THEN top + 1 "                               \
  "ELSE (SELECT max(fts_rowid) + 1 FROM fts_rows) END AS slot FROM (SELECT base, (SELECT max(fts_rowid) FROM " \
  "fts_rows WHERE fts_rowid BETWEEN base AND base + 1023) AS top FROM (SELECT " VELTRIN_FTS_BASE(ts) " AS base)))"

// A single-row VALUES insert on purpose: an INSERT … SELECT opens a statement savepoint, and FTS5
// writes out its pending rows at every savepoint (see `fts_index_many`).
constexpr const char* kInsertRow =
    "INSERT INTO messages_fts (rowid, id, thread_id, subject, people, body_text) "
    "VALUES ((SELECT slot FROM " VELTRIN_FTS_SLOT("$3") "), $1, $2, $4, $5, $6)";

// Copies row $1 to the slot of time $2; the copy's text comes from the index's own stored columns.
constexpr const char* kCopyRow =
    "INSERT INTO messages_fts (rowid, id, thread_id, subject, people, body_text) "
    "SELECT slot, f.id, f.thread_id, f.subject, f.people, f.body_text FROM messages_fts f, " VELTRIN_FTS_SLOT(
        "$2") " WHERE f.rowid = $1";

// Rows whose rowid lies outside their message's millisecond range, lowest rowid first: the rows
// of the older scheme sit at the bottom. Rows whose message is gone never reach a search result and
// are left where they are.
constexpr const char* kOutOfPlace =
    "SELECT r.fts_rowid AS old, r.id AS id, m.ts AS ts FROM fts_rows r JOIN messages m ON m.id = r.id "
    "WHERE r.fts_rowid NOT BETWEEN " VELTRIN_FTS_BASE("m.ts") " AND " VELTRIN_FTS_BASE(
        "m.ts") " + 1023 ORDER BY r.fts_rowid LIMIT $1";

#undef VELTRIN_FTS_SLOT
#undef VELTRIN_FTS_BASE

}  // namespace

std::string fts_people(const std::string& from_name, const std::string& from_addr, const std::string& to_addrs,
                       const std::string& cc_addrs) {
  std::string people;
  people.reserve(from_name.size() + from_addr.size() + to_addrs.size() + cc_addrs.size() + 3);
  people.append(from_name).append(" ").append(from_addr).append(" ").append(to_addrs).append(" ").append(cc_addrs);
  return people;
}

std::vector<Statement> fts_remove_statements(const std::string& id) {
  return {
      {"DELETE FROM messages_fts WHERE rowid IN (SELECT fts_rowid FROM fts_rows WHERE id = $1)", {id}},
      {"DELETE FROM fts_rows WHERE id = $1", {id}},
  };
}

namespace {

// The new row and its `fts_rows` entry, once the message's old rows are gone.
std::vector<Statement> fts_insert_statements(const FtsEntry& entry) {
  return {
      {kInsertRow, {entry.id, entry.thread_id, entry.ts, entry.subject, entry.people, entry.body_text}},
      {"INSERT INTO fts_rows (fts_rowid, id) VALUES (last_insert_rowid(), $1)", {entry.id}},
  };
}

}  // namespace

std::vector<Statement> fts_index_statements(const FtsEntry& entry) {
  std::vector<Statement> statements = fts_remove_statements(entry.id);
  for (auto& statement : fts_insert_statements(entry)) statements.push_back(std::move(statement));
  return statements;
}

void fts_index_many(std::vector<FtsEntry> entries, std::vector<Statement>& batch) {
  // The last entry of an id wins, as it would had each been indexed in turn.
  std::vector<FtsEntry> kept;
  std::set<std::string> seen;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (seen.insert(entry->id).second) kept.push_back(std::move(*entry));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  for (const auto& entry : kept) {
    for (auto& statement : fts_remove_statements(entry.id)) batch.push_back(std::move(statement));
  }
  for (const auto& entry : kept) {
    for (auto& statement : fts_insert_statements(entry)) batch.push_back(std::move(statement));
  }
}

Statement fts_search_statement(const std::string& match, std::int64_t limit, bool rowids_follow_time) {
  // The label test is the one the search compiler appends to every query that is not scoped.
  if (rowids_follow_time) {
    return {
        "SELECT m.id, m.thread_id, m.ts, m.subject FROM messages_fts f JOIN messages m ON m.id = f.id "
        "WHERE messages_fts MATCH $1 AND m.labels NOT LIKE '%TRASH%' AND m.labels NOT LIKE '%SPAM%' "
        "ORDER BY f.rowid DESC LIMIT $2",
        {match, limit}};
  }
  return {
      "SELECT m.id, m.thread_id, m.ts, m.subject FROM messages_fts f JOIN messages m ON m.id = f.id "
      "WHERE messages_fts MATCH $1 AND m.labels NOT LIKE '%TRASH%' AND m.labels NOT LIKE '%SPAM%' "
      "ORDER BY m.ts DESC LIMIT $2",
      {match, limit}};
}

Result<bool> note_fts_time_rowids(Connection& connection) {
  Rows noted = VELTRIN_TRY(connection.query("SELECT v FROM kv WHERE k = $1", {std::string(kFtsTimeRowidsKey)}));
  if (!noted.empty()) return noted.front().text("v") == "1";
  Rows any = VELTRIN_TRY(connection.query("SELECT rowid FROM messages_fts LIMIT 1"));
  if (!any.empty()) return false;
  VELTRIN_TRY(connection.run("INSERT OR REPLACE INTO kv (k, v) VALUES ($1, '1')", {std::string(kFtsTimeRowidsKey)}));
  return true;
}

Result<bool> fts_renumber_step(Connection& connection, std::int64_t limit) {
  // A row that has to go above every other (a millisecond that already holds 1024 rows) stays out
  // of place wherever it goes: such a file keeps the join-then-sort search, which is correct.
  Rows rows = VELTRIN_TRY(connection.query(kOutOfPlace, {limit}));
  if (rows.empty()) {
    VELTRIN_TRY(connection.run("INSERT OR REPLACE INTO kv (k, v) VALUES ($1, '1')", {std::string(kFtsTimeRowidsKey)}));
    return true;
  }
  std::vector<Statement> statements;
  for (const Row& row : rows) {
    std::int64_t old = row.integer("old");
    statements.push_back({kCopyRow, {old, row.integer("ts")}});
    statements.push_back({"INSERT INTO fts_rows (fts_rowid, id) VALUES (last_insert_rowid(), $1)", {row.text("id")}});
    statements.push_back({"DELETE FROM messages_fts WHERE rowid = $1", {old}});
    statements.push_back({"DELETE FROM fts_rows WHERE fts_rowid = $1", {old}});
  }
  VELTRIN_TRY(connection.batch(statements));
  return false;
}

}  // namespace veltrin::store
