// The statements that keep the full-text index of one message: its row in `messages_fts` and the
// `fts_rows` entry that lets the row be found again by message id. Every writer of messages (the
// sync, the bench generator) builds them here, so the index is kept one way everywhere.
//
// Full-text rowids follow time. A message's row gets the rowid ts × 1024 + k, k being the first
// slot above the rows already filed under the same millisecond, so `ORDER BY rowid DESC` on
// `messages_fts` is newest first and a search for a common word stops after the first rows it
// needs instead of joining every match to `messages` and sorting them all. The rule is
// collision-free: the slot is one above the highest rowid `fts_rows` holds in that millisecond's
// range, and should 1024 messages share one millisecond the next goes above every rowid there is.
//
// Files indexed before this rule have small rowids in insertion order. They stay correct under the
// other search form (join, then sort by `ts`); the store notes with `kFtsTimeRowidsKey` when every
// row follows time and the fast form may be used (see `fts_search_statement`).
//
// Speed: see `fts_index_many` for how a batch that indexes many messages should be ordered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::store {

// Slots per millisecond in the rowid rule.
inline constexpr std::int64_t kFtsSlotsPerMs = 1024;
// `kv` key, "1" while every full-text row has a rowid that follows its message's time.
inline constexpr std::string_view kFtsTimeRowidsKey = "fts_time_rowids";

// The `people` column: sender name, sender address, To and Cc joined by single spaces.
std::string fts_people(const std::string& from_name, const std::string& from_addr, const std::string& to_addrs,
                       const std::string& cc_addrs);

// One message's full-text entry.
struct FtsEntry {
  std::string id;
  std::string thread_id;
  std::int64_t ts = 0;
  std::string subject;
  std::string people;
  std::string body_text;
};

// (Re)indexes one message, to run in one batch with the message row: removes the rows the message
// had, inserts the new row and records its rowid in `fts_rows`. The last statement reads
// `last_insert_rowid()`, so the four must run in order on one connection with nothing in between.
std::vector<Statement> fts_index_statements(const FtsEntry& entry);

// (Re)indexes many messages in one batch, appending to `batch`: every removal first, then every
// insert, oldest first, one entry per id (the last given). FTS5 writes out the rows it holds
// whenever a statement of the transaction opens a statement savepoint (a DELETE with a subquery, an
// INSERT … SELECT and other statements that may change several rows), and whenever a rowid is
// lower than the one before; each write-out is a new index segment that later has to be merged.
// In this order the inserts come last and rise, so the batch's new rows become one segment (and
// the removals, when it indexes messages again, a second) — about a third of the cost of indexing
// message by message. Append these after the batch's other statements for the same reason.
void fts_index_many(std::vector<FtsEntry> entries, std::vector<Statement>& batch);

// Removes a message from the index: the first two of the statements above.
std::vector<Statement> fts_remove_statements(const std::string& id);

// Messages matching the FTS5 query `match`, newest first, at most `limit`, leaving out trash and
// spam; columns id, thread_id, ts, subject. With `rowids_follow_time` the index is walked from its
// newest row and stops after `limit` hits; without it every match is joined and sorted, which is
// what a file with older rowids needs to be answered correctly.
Statement fts_search_statement(const std::string& match, std::int64_t limit, bool rowids_follow_time);

// Whether every full-text row of the open file follows time, as `kFtsTimeRowidsKey` records it. An
// index without rows is marked here: from its first row on, every row is written by the rule above.
Result<bool> note_fts_time_rowids(Connection& connection);

// Moves up to `limit` rows that do not follow their message's time to rowids that do, oldest rowid
// first, each in its own small transaction step of one batch. Rows whose message is gone are left
// alone: no search returns them. When no row is left out of place it records `kFtsTimeRowidsKey`
// and answers true. For files indexed before the rule; the caller spreads the work over idle time.
Result<bool> fts_renumber_step(Connection& connection, std::int64_t limit);

}  // namespace veltrin::store
