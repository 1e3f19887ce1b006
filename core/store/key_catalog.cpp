/*
 * Defines the table of kv keys, key-prefix families and local tables, each with a wipe class and
 * an account flag, and turns it into the SQL for a derived or a full wipe. removed_by holds the
 * single rule for which keys a wipe deletes. wipe_statements applies that rule to keys and
 * prefixes, then adds table clears in a fixed order. The accessors expose the same arrays, so the
 * catalog and the wipes cannot drift apart.
 */
#include "core/store/key_catalog.h"

namespace veltrin::store {
namespace {

using enum WipeClass;
constexpr auto kAccount = BelongsToAccount::kYes;
constexpr auto kNeutral = BelongsToAccount::kNo;

// Every dead key here is account-neutral, so removed_by keeps them in both wipes. They are
// reachable only through dead_keys.
constexpr CatalogKey kKeys[] = {
    {"history_id", kDerived, kAccount},
    {"backfill_cursor", kDerived, kNeutral},
    {"backfill_done", kDerived, kNeutral},
    {"backfill_complete", kDerived, kNeutral},
    {"backfill_version", kDerived, kNeutral},
    {"backfill_drafts_done", kDerived, kNeutral},
    {"backfill_inbox_done", kDerived, kNeutral},
    {"triage_version", kDerived, kNeutral},
    {"thread_fix", kDerived, kNeutral},
    {"local_markers_stripped", kDerived, kNeutral},
    {"snippet_fix", kDerived, kNeutral},
    {"alerts_judged", kDerived, kNeutral},
    {"alerts_seen", kDerived, kNeutral},
    {"resync_pending", kDerived, kNeutral},
    {"prefs", kKept, kNeutral},
    {"my_address", kKept, kAccount},
    {"my_picture", kKept, kAccount},
    {"gmail_signature", kKept, kAccount},
    {"user_context", kKept, kAccount},
    {"cli_dir:claude", kKept, kAccount},
    {"cli_dir:codex", kKept, kAccount},
    {"model:claude", kKept, kAccount},
    {"model:codex", kKept, kAccount},
    {"pref:provider", kKept, kAccount},
    {"pref:tone", kKept, kAccount},
    {"pref:preDraft", kKept, kAccount},
    {"pref:summarize", kKept, kAccount},
    {"pref:sort", kKept, kAccount},
    {"cal_scope", kKept, kNeutral},
    {"collapse_default", kKept, kNeutral},
    {"stay_here_default", kKept, kNeutral},
    {"errors_swept", kKept, kNeutral},
    {"unsort_orphans_swept", kKept, kNeutral},
    {"kv_dead_swept", kKept, kNeutral},
    {"compose_open", kKept, kNeutral},
    {"compose_draft_id", kKept, kAccount},
    {"usage_since", kKept, kAccount},
    {"update_last_check", kKept, kNeutral},
    {"update_last_failed", kKept, kNeutral},
    {"update_ready", kKept, kNeutral},
    {"theme", kDead, kNeutral},
    {"dbg", kDead, kNeutral},
    {"update_dismissed", kDead, kNeutral},
    {"cal_window", kDead, kNeutral},
    {"cal_version", kDead, kNeutral},
    {"key_probe", kDead, kNeutral},
    {"key_probe2", kDead, kNeutral},
};

// Each prefix becomes one LIKE delete. Example: taskmodel: is kept and belongs to the account, so
// only the full wipe removes that family.
constexpr CatalogKey kPrefixes[] = {
    {"cal_token:", kDerived, kNeutral},   {"cal_window_end:", kDerived, kNeutral}, {"cal_back:", kDerived, kNeutral},
    {"cal_version:", kDerived, kNeutral}, {"digest_", kDerived, kNeutral},         {"taskmodel:", kKept, kAccount},
};

constexpr std::string_view kDerivedTables[] = {
    "fts_rows", "messages",        "threads",   "ai",     "ai_receipts",
    "events",   "event_attendees", "calendars", "labels", "attachments",
};
// These tables are cleared only by the full wipe. The derived wipe leaves them untouched.
constexpr std::string_view kKeptTables[] = {"ops", "snoozed", "muted", "muted_threads", "errors", "usage"};

// Derived entries go in either wipe. Kept and dead entries go only in a full wipe, and only when
// they belong to the account. Example: prefs is kept but neutral, so it survives both wipes.
bool removed_by(WipeKind kind, const CatalogKey& entry) {
  if (entry.wipe == kDerived) return true;
  return kind == WipeKind::kFull && entry.account == kAccount;
}

}  // namespace

std::span<const CatalogKey> catalog_keys() {
  return kKeys;
}
std::span<const CatalogKey> catalog_prefixes() {
  return kPrefixes;
}
std::span<const std::string_view> derived_tables() {
  return kDerivedTables;
}
std::span<const std::string_view> kept_tables() {
  return kKeptTables;
}

std::vector<std::string_view> dead_keys() {
  std::vector<std::string_view> keys;
  for (const CatalogKey& entry : kKeys) {
    if (entry.wipe == kDead) keys.push_back(entry.key);
  }
  return keys;
}

// Escaping stops the wildcards % and _ inside a prefix from matching other characters. Example:
// digest_ becomes digest\_% and matches keys starting with the literal underscore.
std::string like_prefix_pattern(std::string_view prefix) {
  std::string pattern;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

std::vector<Statement> wipe_statements(WipeKind kind, bool fts_available) {
  std::vector<Statement> statements;
  for (const CatalogKey& entry : kKeys) {
    // One statement per key, bound as a parameter rather than pasted into the SQL.
    if (removed_by(kind, entry)) statements.push_back({"DELETE FROM kv WHERE k = $1", {std::string(entry.key)}});
  }
  for (const CatalogKey& entry : kPrefixes) {
    if (removed_by(kind, entry)) {
      statements.push_back({"DELETE FROM kv WHERE k LIKE $1 ESCAPE '\\'", {like_prefix_pattern(entry.key)}});
    }
  }
  // Table names come only from the constant arrays above, so they are concatenated into the SQL
  // without binding.
  for (std::string_view table : kDerivedTables) statements.push_back({"DELETE FROM " + std::string(table), {}});
  if (kind == WipeKind::kFull) {
    for (std::string_view table : kKeptTables) statements.push_back({"DELETE FROM " + std::string(table), {}});
  }
  // The full-text table exists only when the file was prepared with fts5, so it is cleared last
  // and only on request.
  if (fts_available) statements.push_back({"DELETE FROM messages_fts", {}});
  return statements;
}

}  // namespace veltrin::store
