/*
 * Keeps per-key thread totals in `thread_counts` up to date through SQLite triggers on `threads`,
 * and reads them back as MailboxCounts. key_selects turns one thread row into a UNION ALL of the
 * keys it counts under. adjust wraps that in an upsert that adds +1 or -1 to each of those keys.
 * The install batch puts adjust into the insert, delete and update triggers and then refills the
 * table with a grouped count over every row. ensureCountIndex runs that batch only when the kv
 * stamp differs or the update trigger is absent. readCounts maps the keys to fields and takes out
 * the snoozed share, and recountFully computes the same figures with direct queries.
 */
#include "core/app/count_index.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string_view>

namespace veltrin::app {
namespace {

// Bump when the keys or their conditions change, or an index joins the install: the next start
// rebuilds the totals and creates what is missing.
constexpr std::string_view kCountIndexStamp = "2";

// Conditions over a thread row named `@` (NEW, OLD or a table alias).
constexpr std::string_view kInInbox = "instr(@.labels, '\"INBOX\"') > 0";
// The quotes around each name make the match a whole JSON string element, so '"TRASH"' is not
// found inside '["TRASHED"]'.
constexpr std::string_view kInTrash = "instr(@.labels, '\"TRASH\"') > 0";
constexpr std::string_view kInSpam = "instr(@.labels, '\"SPAM\"') > 0";

// Replaces every '@' with the alias, so kInInbox with "NEW" becomes instr(NEW.labels, '"INBOX"') >
// 0; the condition texts hold no other '@'.
std::string with_alias(std::string_view text, std::string_view alias) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += alias;
    } else {
      out += c;
    }
  }
  return out;
}

// One SELECT per key a row counts under, joined by UNION ALL. `from` is empty inside a trigger
// (the row is NEW or OLD) or "FROM threads t" over the table.
std::string key_selects(std::string_view alias, std::string_view from) {
  const std::string inbox = with_alias(kInInbox, alias);
  const std::string trash = with_alias(kInTrash, alias);
  const std::string spam = with_alias(kInSpam, alias);
  const std::string a(alias);
  // Threads in the trash or spam are left out of every key except archive's complement, spam,
  // trash and user labels.
  const std::string not_bin = "NOT (" + trash + " OR " + spam + ")";
  // The condition the stream and unsorted keys share: in the inbox or starred, and in neither
  // trash nor spam.
  const std::string kept = "(" + inbox + " OR " + a + ".starred = 1) AND " + not_bin;
  // With `from` empty, each SELECT has no FROM and yields at most one row, computed from NEW or
  // OLD alone.
  const std::string f = from.empty() ? std::string() : " " + std::string(from);
  // Labels that are not valid JSON are read as an empty array, so json_each yields no rows instead
  // of raising an error inside a trigger.
  const std::string labels_json =
      "json_each(CASE WHEN json_valid(" + a + ".labels) THEN " + a + ".labels ELSE '[]' END) j";
  // Inside a trigger the label SELECT still needs json_each as its FROM; over the table it joins
  // after it, giving " FROM threads t, json_each(...) j".
  const std::string labels_from = from.empty() ? " FROM " + labels_json : f + ", " + labels_json;
  std::string out;
  auto add = [&out](const std::string& select) {
    if (!out.empty()) out += " UNION ALL ";
    out += select;
  };
  // Only streams 0 to 8 get an 's:N' key, matching kStreamCount; a kept row with any other stream
  // value counts under no stream key.
  add("SELECT 's:' || " + a + ".stream AS k" + f + " WHERE " + kept + " AND " + a + ".stream BETWEEN 0 AND 8");
  add("SELECT 'unsorted'" + f + " WHERE " + kept + " AND " + a + ".stream IS NULL");
  add("SELECT 'unread'" + f + " WHERE " + a + ".unread = 1 AND " + inbox + " AND " + not_bin);
  add("SELECT 'starred'" + f + " WHERE " + a + ".starred = 1 AND " + not_bin);
  add("SELECT 'sent'" + f + " WHERE instr(" + a + ".labels, '\"SENT\"') > 0 AND " + not_bin);
  // COALESCE treats a NULL draft_body like an empty one, so only non-empty text makes a draft.
  add("SELECT 'drafts'" + f + " WHERE (" + a + ".draft_id IS NOT NULL OR COALESCE(" + a +
      ".draft_body, '') <> '' OR instr(" + a + ".labels, '\"DRAFT\"') > 0) AND " + not_bin);
  // Snoozed threads are still counted here; readCounts subtracts them.
  add("SELECT 'archive'" + f + " WHERE NOT (" + inbox + " OR " + trash + " OR " + spam + ")");
  add("SELECT 'spam'" + f + " WHERE " + spam);
  add("SELECT 'trash'" + f + " WHERE " + trash);
  // The backslash escapes '_', so LIKE matches a literal underscore and not any single character.
  // Label keys leave out only trashed threads, so spam threads still count.
  add("SELECT 'l:' || j.value" + labels_from + " WHERE j.value LIKE 'Label\\_%' ESCAPE '\\' AND NOT " + trash);
  return out;
}

// SQLite needs a WHERE clause before ON CONFLICT in an INSERT…SELECT to parse the upsert, hence
// WHERE 1. A key whose total reaches zero stays in the table with n = 0.
std::string adjust(std::string_view alias, int delta) {
  return "INSERT INTO thread_counts (k, n) SELECT k, " + std::to_string(delta) + " FROM (" + key_selects(alias, "") +
         ") WHERE 1 ON CONFLICT(k) DO UPDATE SET n = n + excluded.n;";
}

// An exact element match, so "INBOX" inside a longer string does not count; a non-array, such as a
// discarded parse, has no labels.
bool has_label(const nlohmann::json& labels, std::string_view label) {
  if (!labels.is_array()) return false;
  for (const auto& entry : labels) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == label) return true;
  }
  return false;
}

}  // namespace

// The sum of the nine stream totals; unsorted threads are not part of it.
std::int64_t MailboxCounts::inbox() const {
  std::int64_t sum = 0;
  for (auto count : streams) sum += count;
  return sum;
}

// The statements run in order: the table, then the old triggers dropped so the new text replaces
// them, the new triggers, an emptied table, the index, the refill, and finally the stamp.
std::vector<store::Statement> count_index_install_statements() {
  // IS NOT treats NULL as a value, so NULL to 3 counts as a change. With the WHEN clause, writes
  // that touch these columns but leave them unchanged skip the -1/+1 pair.
  const std::string changed =
      "OLD.labels IS NOT NEW.labels OR OLD.starred IS NOT NEW.starred OR OLD.stream IS NOT NEW.stream OR "
      "OLD.unread IS NOT NEW.unread OR OLD.draft_id IS NOT NEW.draft_id OR OLD.draft_body IS NOT NEW.draft_body";
  return {
      {"CREATE TABLE IF NOT EXISTS thread_counts (k TEXT PRIMARY KEY, n INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID", {}},
      {"DROP TRIGGER IF EXISTS thread_counts_insert", {}},
      {"DROP TRIGGER IF EXISTS thread_counts_delete", {}},
      {"DROP TRIGGER IF EXISTS thread_counts_update", {}},
      {"CREATE TRIGGER thread_counts_insert AFTER INSERT ON threads BEGIN " + adjust("NEW", 1) + " END", {}},
      {"CREATE TRIGGER thread_counts_delete AFTER DELETE ON threads BEGIN " + adjust("OLD", -1) + " END", {}},
      {"CREATE TRIGGER thread_counts_update AFTER UPDATE OF labels, starred, stream, unread, draft_id, draft_body "
       "ON threads WHEN " +
           changed + " BEGIN " + adjust("OLD", -1) + " " + adjust("NEW", 1) + " END",
       {}},
      {"DELETE FROM thread_counts", {}},
      // The list's attachment count reads each listed thread's message ids; with the ids in the
      // index it never visits the message rows (bodies and all) to find them.
      {"CREATE INDEX IF NOT EXISTS messages_thread_ids ON messages(thread_id, id)", {}},
      {"INSERT INTO thread_counts (k, n) SELECT k, count(*) FROM (" + key_selects("t", "FROM threads t") +
           ") GROUP BY k",
       {}},
      {"INSERT INTO kv (k, v) VALUES ('count_index', $1) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
       {std::string(kCountIndexStamp)}},
  };
}

// Reinstalls when either the stamp differs or no object named thread_counts_update exists in
// sqlite_master, so a dropped trigger is restored even under the current stamp.
Task<Result<void>> ensureCountIndex(store::AccountScope& scope) {
  auto stamp_read = co_await scope.kvGet("count_index");
  auto stamp = VELTRIN_CO_TRY(std::move(stamp_read));
  auto table_read = co_await scope.one("SELECT 1 AS n FROM sqlite_master WHERE name = 'thread_counts_update'");
  auto table = VELTRIN_CO_TRY(std::move(table_read));
  if (stamp == std::string(kCountIndexStamp) && table) co_return Result<void>();
  auto installed = co_await scope.batch(count_index_install_statements());
  VELTRIN_CO_TRY(std::move(installed));
  co_return Result<void>();
}

// Unknown keys are ignored. A stream key outside 0 to 8 is dropped after atoi.
Task<Result<MailboxCounts>> readCounts(store::AccountScope& scope) {
  MailboxCounts counts;
  auto totals_read = co_await scope.all("SELECT k, n FROM thread_counts");
  auto totals = VELTRIN_CO_TRY(std::move(totals_read));
  for (const auto& row : totals) {
    const std::string key = row.text("k");
    const std::int64_t n = row.integer("n");
    if (key.starts_with("s:")) {
      const int stream = std::atoi(key.c_str() + 2);
      if (stream >= 0 && stream < kStreamCount) counts.streams[static_cast<std::size_t>(stream)] = n;
    } else if (key.starts_with("l:")) {
      // Label rows that fall to zero stay in the table; leaving out n <= 0 keeps them out of the
      // map, as the recount's GROUP BY never yields them.
      if (n > 0) counts.labels[key.substr(2)] = n;
    } else if (key == "unsorted") {
      counts.unsorted = n;
    } else if (key == "unread") {
      counts.unread = n;
    } else if (key == "starred") {
      counts.starred = n;
    } else if (key == "sent") {
      counts.sent = n;
    } else if (key == "drafts") {
      counts.drafts = n;
    } else if (key == "archive") {
      counts.archive = n;
    } else if (key == "spam") {
      counts.spam = n;
    } else if (key == "trash") {
      counts.trash = n;
    }
  }
  // The snoozed threads outside the trash and spam: counted as snoozed, and not where the "not
  // snoozed" conditions leave them out. CROSS JOIN keeps the few snoozed rows as the outer loop:
  // without table statistics SQLite would otherwise walk every thread row.
  auto snoozed_read = co_await scope.all(
      "SELECT t.stream AS stream, t.unread AS unread, t.starred AS starred, t.labels AS labels "
      "FROM snoozed s CROSS JOIN threads t ON t.id = s.thread_id "
      "WHERE instr(t.labels, '\"TRASH\"') = 0 AND instr(t.labels, '\"SPAM\"') = 0");
  auto snoozed = VELTRIN_CO_TRY(std::move(snoozed_read));
  // Each snoozed thread not in the trash or spam counts once as snoozed and is taken out of the
  // keys whose recount says "not snoozed". Unsorted keeps it. For example, a snoozed unread INBOX
  // thread on stream 3 lowers streams[3] and unread, and leaves archive unchanged.
  for (const auto& row : snoozed) {
    ++counts.snoozed;
    // With exceptions off, invalid JSON yields a discarded value, which has_label reads as no
    // labels.
    auto labels = nlohmann::json::parse(row.text("labels"), nullptr, false);
    const bool inbox = has_label(labels, "INBOX");
    const bool starred = row.integer("starred") == 1;
    if ((inbox || starred) && !row.is_null("stream")) {
      const auto stream = row.integer("stream");
      if (stream >= 0 && stream < kStreamCount) --counts.streams[static_cast<std::size_t>(stream)];
    }
    if (row.integer("unread") == 1 && inbox) --counts.unread;
    if (starred) --counts.starred;
    // Archive counts only threads without INBOX, so only those snoozed threads are taken out of
    // it.
    if (!inbox) --counts.archive;
  }
  co_return counts;
}

// Each figure comes from its own query, with the snooze conditions inside the SQL rather than
// subtracted afterwards.
Task<Result<MailboxCounts>> recountFully(store::AccountScope& scope) {
  // Written independently of the trigger text, with json_each instead of text matching, so the two
  // can be compared.
  auto query = [](std::string_view condition, std::string_view extra_columns = "", std::string_view group = "") {
    return "SELECT " + std::string(extra_columns) + "count(*) AS n FROM threads t WHERE " + std::string(condition) +
           (group.empty() ? "" : " GROUP BY ") + std::string(group);
  };
  const std::string labels = "json_each(CASE WHEN json_valid(t.labels) THEN t.labels ELSE '[]' END)";
  // An open EXISTS; each use appends a quoted label and the closing parenthesis.
  const std::string has = "EXISTS (SELECT 1 FROM " + labels + " WHERE value = ";
  const std::string inbox = has + "'INBOX')";
  const std::string bin = "(" + has + "'TRASH') OR " + has + "'SPAM'))";
  const std::string snoozed = "EXISTS (SELECT 1 FROM snoozed s WHERE s.thread_id = t.id)";
  const std::string kept = "(" + inbox + " OR t.starred = 1) AND NOT " + bin;
  MailboxCounts counts;
  auto number = [&scope](std::string sql) -> Task<Result<std::int64_t>> {
    auto row_read = co_await scope.one(std::move(sql));
    auto row = VELTRIN_CO_TRY(std::move(row_read));
    // A missing row counts as 0.
    co_return row ? row->integer("n") : 0;
  };
  std::string streams_sql =
      query(kept + " AND NOT " + snoozed + " AND t.stream IS NOT NULL", "t.stream AS stream, ", "t.stream");
  auto streams_read = co_await scope.all(std::move(streams_sql));
  auto stream_rows = VELTRIN_CO_TRY(std::move(streams_read));
  for (const auto& row : stream_rows) {
    const auto stream = row.integer("stream");
    // Stream values outside 0 to 8 are grouped but not stored.
    if (stream >= 0 && stream < kStreamCount) counts.streams[static_cast<std::size_t>(stream)] = row.integer("n");
  }
  // The pointer lets one loop fill each field from its condition.
  struct Named {
    std::int64_t* target;
    std::string condition;
  };
  const std::vector<Named> folders = {
      {&counts.unsorted, kept + " AND t.stream IS NULL"},
      {&counts.unread, "t.unread = 1 AND " + inbox + " AND NOT " + bin + " AND NOT " + snoozed},
      {&counts.starred, "t.starred = 1 AND NOT " + bin + " AND NOT " + snoozed},
      {&counts.snoozed, snoozed + " AND NOT " + bin},
      {&counts.sent, has + "'SENT') AND NOT " + bin},
      {&counts.drafts,
       "(t.draft_id IS NOT NULL OR COALESCE(t.draft_body, '') <> '' OR " + has + "'DRAFT')) AND NOT " + bin},
      {&counts.archive, "NOT " + inbox + " AND NOT " + bin + " AND NOT " + snoozed},
      {&counts.spam, has + "'SPAM')"},
      {&counts.trash, has + "'TRASH')"},
  };
  // The queries run one after another, and the first failure returns its error with the counts
  // discarded.
  for (const auto& folder : folders) {
    auto counting = number(query(folder.condition));
    auto counted = co_await std::move(counting);
    *folder.target = VELTRIN_CO_TRY(std::move(counted));
  }
  // The same Label_ filter as the trigger, grouped per label id, so labels with no remaining
  // threads never appear.
  std::string labels_sql = "SELECT j.value AS label, count(*) AS n FROM threads t, " + labels +
                           " j "
                           "WHERE j.value LIKE 'Label\\_%' ESCAPE '\\' AND NOT " +
                           has + "'TRASH') GROUP BY j.value";
  auto labels_read = co_await scope.all(std::move(labels_sql));
  auto label_rows = VELTRIN_CO_TRY(std::move(labels_read));
  for (const auto& row : label_rows) counts.labels[row.text("label")] = row.integer("n");
  co_return counts;
}

}  // namespace veltrin::app
