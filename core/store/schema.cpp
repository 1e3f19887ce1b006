/*
 * Holds the SQL DDL for two SQLite databases as fixed arrays of statements and hands each list out
 * as a read-only span. global_schema creates an accounts table and a global key/value table.
 * local_schema creates the mail, calendar, operation-queue, AI and bookkeeping tables together
 * with their indexes. local_column_migrations lists ALTER TABLE statements that add columns to
 * those local tables, so it can only run on a database where local_schema has already run. Every
 * CREATE and DROP uses IF NOT EXISTS or IF EXISTS, so the two schema lists can be replayed each
 * time a database is opened.
 */
#include "core/store/schema.h"

namespace veltrin::store {
namespace {

// Holds two statements. accounts keeps a db_file and a secret_key text for each id, and gives
// address and added defaults so an insert may leave them out. global_kv is a plain text key/value
// table keyed on k.
constexpr std::string_view kGlobalSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, address TEXT NOT NULL DEFAULT '', "
    "db_file TEXT NOT NULL, secret_key TEXT NOT NULL, added INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS global_kv (k TEXT PRIMARY KEY, v TEXT)",
};

// Each index comes after the table it indexes, so reordering must keep every table ahead of its
// indexes. messages_from_v3 is built on lower(from_addr), so SQLite uses it only for queries that
// write lower(from_addr). messages_ical is a partial index and serves only queries whose WHERE
// clause implies ical_uid IS NOT NULL. The two DROP INDEX lines remove messages_from_v2 and
// messages_from when they exist and do nothing otherwise.
constexpr std::string_view kLocalSchema[] = {
    "CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, last_ts INTEGER NOT NULL DEFAULT 0, subject TEXT, "
    "from_name TEXT, from_addr TEXT, snippet TEXT, msg_count INTEGER NOT NULL DEFAULT 0, "
    "unread INTEGER NOT NULL DEFAULT 0, starred INTEGER NOT NULL DEFAULT 0, has_attach INTEGER NOT NULL DEFAULT 0, "
    "labels TEXT NOT NULL DEFAULT '[]', message_id TEXT, stream INTEGER, stream_locked INTEGER, "
    "needs_reply INTEGER, urgency INTEGER NOT NULL DEFAULT 0, ai_reason TEXT, ai_ts INTEGER)",
    "CREATE INDEX IF NOT EXISTS threads_ts ON threads(last_ts DESC)",
    "CREATE INDEX IF NOT EXISTS threads_stream ON threads(stream, last_ts DESC)",
    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, "
    "ts INTEGER NOT NULL DEFAULT 0, from_name TEXT, from_addr TEXT, to_addrs TEXT, cc_addrs TEXT, subject TEXT, "
    "snippet TEXT, body_text TEXT, body_html TEXT, labels TEXT NOT NULL DEFAULT '[]', message_id TEXT, "
    "ical_uid TEXT, ical_method TEXT, has_body INTEGER NOT NULL DEFAULT 0, "
    "parse_version INTEGER NOT NULL DEFAULT 0, has_attach INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id, ts)",
    "CREATE INDEX IF NOT EXISTS messages_reparse ON messages(parse_version, ts, id)",
    "CREATE INDEX IF NOT EXISTS messages_from_v3 ON messages(lower(from_addr), ts, from_name, to_addrs)",
    "DROP INDEX IF EXISTS messages_from_v2",
    "DROP INDEX IF EXISTS messages_from",
    "CREATE INDEX IF NOT EXISTS messages_ical ON messages(ical_uid, thread_id) WHERE ical_uid IS NOT NULL",
    "CREATE TABLE IF NOT EXISTS ops (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
    "payload TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending', not_before INTEGER NOT NULL DEFAULT 0, "
    "tries INTEGER NOT NULL DEFAULT 0, error TEXT, created INTEGER NOT NULL, thread_id TEXT)",
    "CREATE INDEX IF NOT EXISTS ops_state ON ops(state, id)",
    "CREATE TABLE IF NOT EXISTS ai (thread_id TEXT NOT NULL, kind TEXT NOT NULL, key TEXT, json TEXT NOT NULL, "
    "ts INTEGER NOT NULL, PRIMARY KEY(thread_id, kind))",
    "CREATE TABLE IF NOT EXISTS ai_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, "
    "task TEXT NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL, thread_ids TEXT NOT NULL DEFAULT '[]', "
    "bytes INTEGER NOT NULL DEFAULT 0, system TEXT NOT NULL DEFAULT '', prompt TEXT NOT NULL DEFAULT '', "
    "sent INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS ai_receipts_ts ON ai_receipts(ts)",
    "CREATE TABLE IF NOT EXISTS attachments (message_id TEXT NOT NULL, part_id TEXT NOT NULL, "
    "filename TEXT NOT NULL, mime TEXT, size INTEGER NOT NULL DEFAULT 0, content_id TEXT NOT NULL DEFAULT '', "
    "inline INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(message_id, part_id))",
    "CREATE TABLE IF NOT EXISTS labels (id TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT)",
    "CREATE TABLE IF NOT EXISTS muted (addr TEXT PRIMARY KEY, since INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS muted_threads (thread_id TEXT PRIMARY KEY, since INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS fts_rows (fts_rowid INTEGER PRIMARY KEY, id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS fts_rows_id ON fts_rows(id)",
    "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT)",
    "CREATE TABLE IF NOT EXISTS errors (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, "
    "scope TEXT NOT NULL, message TEXT NOT NULL, n INTEGER NOT NULL DEFAULT 1, first_ts INTEGER)",
    "CREATE TABLE IF NOT EXISTS usage (task TEXT NOT NULL, model TEXT NOT NULL, calls INTEGER NOT NULL DEFAULT 0, "
    "in_tok INTEGER NOT NULL DEFAULT 0, out_tok INTEGER NOT NULL DEFAULT 0, cost REAL NOT NULL DEFAULT 0, "
    "measured INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(task, model))",
    "CREATE TABLE IF NOT EXISTS snoozed (thread_id TEXT PRIMARY KEY, until_ts INTEGER NOT NULL, label TEXT, "
    "set_ts INTEGER)",
    "CREATE TABLE IF NOT EXISTS calendars (id TEXT PRIMARY KEY, summary TEXT, is_primary INTEGER NOT NULL DEFAULT 0, "
    "color TEXT, selected INTEGER NOT NULL DEFAULT 1, access_role TEXT)",
    "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, calendar_id TEXT NOT NULL, ical_uid TEXT, "
    "start_ts INTEGER NOT NULL DEFAULT 0, end_ts INTEGER NOT NULL DEFAULT 0, all_day INTEGER NOT NULL DEFAULT 0, "
    "summary TEXT, description TEXT, location TEXT, organizer TEXT, hangout_link TEXT, status TEXT, "
    "recurring_event_id TEXT, my_response TEXT, source_thread_id TEXT, updated TEXT)",
    "CREATE INDEX IF NOT EXISTS events_start ON events(start_ts)",
    "CREATE INDEX IF NOT EXISTS events_uid ON events(ical_uid)",
    "CREATE INDEX IF NOT EXISTS events_cal ON events(calendar_id, start_ts)",
    "CREATE TABLE IF NOT EXISTS event_attendees (event_id TEXT NOT NULL, email TEXT NOT NULL, name TEXT, "
    "response TEXT, optional INTEGER NOT NULL DEFAULT 0, self INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY(event_id, email))",
};

// Several of these columns appear nowhere in kLocalSchema, so a fresh database gets them only from
// this list: events.event_type, messages.reply_to, labels_at, list_unsub and list_unsub_post, and
// the threads columns such as no_reply_needed, draft_*, followup_ts, awaiting_since, due_ts and
// proposal_ts. Others are already in the CREATE TABLE text, such as messages.parse_version,
// has_attach and message_id, threads.stream_locked, and the attachments, snoozed, calendars and
// errors columns. SQLite rejects adding a column that already exists with a duplicate-column
// error, so whatever runs this list has to treat that error per statement as expected and carry
// on. Each NOT NULL entry carries a non-null DEFAULT, which ADD COLUMN requires.
constexpr std::string_view kColumnMigrations[] = {
    "ALTER TABLE attachments ADD COLUMN content_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE attachments ADD COLUMN inline INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE threads ADD COLUMN stream_locked INTEGER",
    "ALTER TABLE events ADD COLUMN event_type TEXT NOT NULL DEFAULT 'default'",
    "ALTER TABLE messages ADD COLUMN parse_version INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN reply_to TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN labels_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE ops ADD COLUMN thread_id TEXT",
    "ALTER TABLE threads ADD COLUMN no_reply_needed INTEGER",
    "ALTER TABLE threads ADD COLUMN draft_auto INTEGER",
    "ALTER TABLE threads ADD COLUMN draft_cc TEXT",
    "ALTER TABLE threads ADD COLUMN draft_to TEXT",
    "ALTER TABLE threads ADD COLUMN draft_bcc TEXT",
    "ALTER TABLE threads ADD COLUMN followup_ts INTEGER",
    "ALTER TABLE threads ADD COLUMN awaiting_since INTEGER",
    "ALTER TABLE threads ADD COLUMN draft_stale INTEGER",
    "ALTER TABLE threads ADD COLUMN due_ts INTEGER",
    "ALTER TABLE threads ADD COLUMN proposal_ts INTEGER",
    "ALTER TABLE threads ADD COLUMN draft_id TEXT",
    "ALTER TABLE threads ADD COLUMN draft_body TEXT",
    "ALTER TABLE threads ADD COLUMN draft_html TEXT",
    "ALTER TABLE snoozed ADD COLUMN set_ts INTEGER",
    "ALTER TABLE threads ADD COLUMN draft_dropped INTEGER",
    "ALTER TABLE messages ADD COLUMN has_attach INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN list_unsub TEXT",
    "ALTER TABLE messages ADD COLUMN list_unsub_post TEXT",
    "ALTER TABLE messages ADD COLUMN message_id TEXT",
    "ALTER TABLE calendars ADD COLUMN access_role TEXT",
    "ALTER TABLE errors ADD COLUMN n INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE errors ADD COLUMN first_ts INTEGER",
};

}  // namespace

// The spans point at arrays with static storage whose string_views refer to string literals, so
// both stay valid for the whole program. Callers see the statements in array order.
std::span<const std::string_view> global_schema() {
  return kGlobalSchema;
}
// Run these in order, and run them before local_column_migrations on the same database.
std::span<const std::string_view> local_schema() {
  return kLocalSchema;
}
// Apply after local_schema. Each entry adds exactly one column and does not depend on any other
// entry.
std::span<const std::string_view> local_column_migrations() {
  return kColumnMigrations;
}

}  // namespace veltrin::store
