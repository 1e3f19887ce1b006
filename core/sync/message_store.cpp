#include "core/sync/message_store.h"

#include <algorithm>
#include <set>

#include "core/store/fts_index.h"
#include "core/store/placeholders.h"
#include "core/sync/row_change.h"
#include "core/sync/sql_args.h"

namespace veltrin::sync {

using store::SqlValue;
using store::Statement;

namespace {

SqlValue text_or_null(const std::optional<std::string>& value) {
  if (!value) return store::sql_null();
  return SqlValue(*value);
}

SqlValue flag(bool value) {
  return SqlValue(std::int64_t{value ? 1 : 0});
}

// `$first, $first+1, …` for `count` parameters.
// The row keeps the first `thread_id`, `ts`, recipients and subject it was stored with: Gmail
// never changes them, and a second decoding must not move a message between threads. The sender is
// taken again only from a newer decoder, which may read it better.
constexpr std::string_view kInsertMessage =
    "INSERT INTO messages (id, thread_id, ts, from_name, from_addr, to_addrs, cc_addrs, subject, snippet, "
    "body_text, body_html, labels, message_id, ical_uid, ical_method, has_body, parse_version, has_attach, "
    "reply_to, list_unsub, list_unsub_post, labels_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22) "
    "ON CONFLICT(id) DO UPDATE SET snippet = excluded.snippet, body_text = excluded.body_text, "
    "body_html = excluded.body_html, has_body = excluded.has_body, ical_uid = excluded.ical_uid, "
    "ical_method = excluded.ical_method, has_attach = excluded.has_attach, list_unsub = excluded.list_unsub, "
    "list_unsub_post = excluded.list_unsub_post, message_id = excluded.message_id, reply_to = excluded.reply_to, "
    "from_name = CASE WHEN excluded.parse_version > messages.parse_version THEN excluded.from_name "
    "ELSE messages.from_name END, "
    "from_addr = CASE WHEN excluded.parse_version > messages.parse_version THEN excluded.from_addr "
    "ELSE messages.from_addr END, "
    "parse_version = excluded.parse_version, "
    "labels = CASE WHEN excluded.labels_at >= messages.labels_at THEN excluded.labels ELSE messages.labels END, "
    "labels_at = MAX(messages.labels_at, excluded.labels_at)";

store::FtsEntry full_text_entry(const google::DecodedMessage& message) {
  return {message.id,
          message.thread_id,
          message.ts,
          message.subject,
          store::fts_people(message.from_name, message.from_addr, message.to_addrs, message.cc_addrs),
          message.body_text};
}

}  // namespace

std::vector<Statement> store_message_statements(const google::DecodedMessage& message, std::int64_t stamp,
                                                bool with_full_text) {
  std::vector<Statement> statements;
  statements.reserve(3 + message.attachments.size() + (with_full_text ? 4 : 0));
  statements.push_back(Statement{std::string(kInsertMessage),
                                 {message.id,
                                  message.thread_id,
                                  message.ts,
                                  message.from_name,
                                  message.from_addr,
                                  message.to_addrs,
                                  message.cc_addrs,
                                  message.subject,
                                  message.snippet,
                                  message.body_text,
                                  message.body_html,
                                  message.labels,
                                  text_or_null(message.message_id),
                                  text_or_null(message.ical_uid),
                                  text_or_null(message.ical_method),
                                  flag(message.has_body),
                                  std::int64_t{google::kParseVersion},
                                  flag(message.has_attach),
                                  message.reply_to,
                                  text_or_null(message.list_unsub),
                                  text_or_null(message.list_unsub_post),
                                  stamp}});

  statements.push_back(Statement{"DELETE FROM attachments WHERE message_id = $1", {message.id}});
  for (const auto& attachment : message.attachments) {
    // A message that names one attachment id twice keeps the last; the whole message must not be
    // refused for it.
    statements.push_back(
        Statement{"INSERT OR REPLACE INTO attachments (message_id, part_id, filename, mime, size, content_id, inline) "
                  "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                  {message.id, attachment.part_id, attachment.filename, attachment.mime, attachment.size,
                   attachment.content_id, flag(attachment.inline_part)}});
  }

  if (with_full_text) {
    auto fts = store::fts_index_statements(full_text_entry(message));
    std::move(fts.begin(), fts.end(), std::back_inserter(statements));
  }
  return statements;
}

std::vector<Statement> store_page_statements(const std::vector<google::DecodedMessage>& messages, std::int64_t stamp,
                                             bool with_full_text) {
  std::vector<Statement> statements;
  std::vector<store::FtsEntry> entries;
  for (const auto& message : messages) {
    auto own = store_message_statements(message, stamp, false);
    std::move(own.begin(), own.end(), std::back_inserter(statements));
    if (with_full_text) entries.push_back(full_text_entry(message));
  }
  if (with_full_text) store::fts_index_many(std::move(entries), statements);
  return statements;
}

MessageStore::MessageStore(store::Store& store, Clock& clock, SenderFilter filter)
    : store_(store), filter_(std::make_shared<const SenderFilter>(std::move(filter))), stamp_(clock) {}

Task<Result<void>> MessageStore::storeMessages(std::vector<google::DecodedMessage> messages, std::int64_t stamp) {
  auto scope = store_.accountScope();
  // The flag is known once the store is open.
  if (auto awaited = co_await store_.db(); !awaited.ok()) co_return std::move(awaited).error();
  if (messages.empty()) co_return Result<void>();
  // Oldest first: rowids of the full-text index follow time (see fts_index.h).
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  const bool with_full_text = store_.ftsAvailable();

  // The whole call as one transaction: a commit per message costs about as much again as the
  // writing itself. Should it fail, it is rolled back and the messages go one batch each, so a
  // message that cannot be stored costs only itself and those after it, as it always has. The
  // page's statements are made on the writer's thread, where they run.
  auto page = std::make_shared<const std::vector<google::DecodedMessage>>(std::move(messages));
  store::BatchMaker make_page = [page, stamp, with_full_text](store::Connection&) -> Result<std::vector<Statement>> {
    return store_page_statements(*page, stamp, with_full_text);
  };
  auto awaited_all = co_await scope.batchMade(std::move(make_page));
  if (awaited_all.ok()) co_return Result<void>();
  if (page->size() == 1) co_return std::move(awaited_all).error();
  VELTRIN_CO_TRY(scope.check());
  for (const auto& message : *page) {
    if (auto awaited = co_await scope.batch(store_message_statements(message, stamp, with_full_text)); !awaited.ok())
      co_return std::move(awaited).error();
  }
  co_return Result<void>();
}

Task<Result<void>> MessageStore::confirmLabels(std::vector<ConfirmedLabels> messages, LabelChange change) {
  auto scope = store_.accountScope();
  const std::int64_t stamp = newLabelStamp();

  std::map<std::string, LabelList> resulting;
  std::vector<std::string> unanswered;
  for (auto& message : messages) {
    if (message.labels) {
      resulting[message.id] = std::move(*message.labels);
    } else {
      unanswered.push_back(message.id);
    }
  }
  for (std::size_t start = 0; start < unanswered.size(); start += kIdChunk) {
    auto count = std::min(kIdChunk, unanswered.size() - start);
    std::vector<SqlValue> args(unanswered.begin() + start, unanswered.begin() + start + count);
    auto rows_awaited =
        co_await scope.all("SELECT id, labels FROM messages WHERE id IN (" + store::placeholders(1, count) + ")", args);
    auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));
    for (const auto& row : rows) {
      auto labels = parse_labels(row.text("labels"));
      apply_label_change(labels, change);
      resulting[row.text("id")] = std::move(labels);
    }
  }

  // One update per distinct label set: a thread's messages mostly end with the same labels.
  std::map<std::vector<std::string>, std::vector<std::string>> groups;
  for (auto& [id, labels] : resulting) {
    std::vector<std::string> set = labels;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    groups[std::move(set)].push_back(id);
  }
  std::vector<Statement> updates;
  for (const auto& [set, ids] : groups) {
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
      auto count = std::min(kIdChunk, ids.size() - start);
      auto args = sql_args(labels_json(set), stamp);
      args.insert(args.end(), ids.begin() + start, ids.begin() + start + count);
      updates.push_back(Statement{
          "UPDATE messages SET labels = $1, labels_at = $2 WHERE id IN (" + store::placeholders(3, count) + ")", args});
    }
  }
  if (auto awaited = co_await scope.batch(std::move(updates)); !awaited.ok()) co_return std::move(awaited).error();
  co_return Result<void>();
}

Task<Result<std::shared_ptr<const PendingChanges>>> MessageStore::pending_changes(store::AccountScope& scope) {
  std::pair<std::int64_t, std::int64_t> version{scope.epoch(), store_.outboxVersion()};
  if (pending_version_ != version) {
    auto rows_awaited = co_await scope.all(
        "SELECT kind, payload, thread_id FROM ops WHERE state IN ('pending', 'running') "
        "AND kind IN ('labels', 'trash', 'untrash') ORDER BY id");
    auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));
    auto grouped = std::make_shared<PendingChanges>();
    for (const auto& row : rows) {
      auto payload = nlohmann::json::parse(row.text("payload"), nullptr, /*allow_exceptions=*/false);
      // An unreadable payload is the drain's to fail; it changes nothing here.
      if (!payload.is_object()) continue;
      auto change = label_change_from_payload(row.text("kind"), payload);
      if (!change) continue;
      std::string thread_id = row.text("thread_id");
      if (row.is_null("thread_id")) {
        auto found = payload.find("threadId");
        if (found == payload.end() || !found->is_string()) continue;
        thread_id = found->get<std::string>();
      }
      (*grouped)[thread_id].push_back(std::move(*change));
    }
    pending_ = std::move(grouped);
    pending_version_ = version;
  }
  co_return pending_;
}

Task<Result<void>> MessageStore::rebuildThreadRows(std::vector<std::string> thread_ids) {
  auto scope = store_.accountScope();
  // Every caller takes its turns in the same (sorted) order, so two rebuilds of overlapping
  // threads never wait for each other in a circle.
  std::sort(thread_ids.begin(), thread_ids.end());
  thread_ids.erase(std::unique(thread_ids.begin(), thread_ids.end()), thread_ids.end());
  std::vector<ThreadChains::Turn> turns;
  turns.reserve(thread_ids.size());
  for (const auto& thread_id : thread_ids) {
    auto turn = co_await chains_.take(thread_id);
    turns.push_back(std::move(turn));
  }
  auto found_pending = co_await pending_changes(scope);
  std::shared_ptr<const PendingChanges> pending = VELTRIN_CO_TRY(std::move(found_pending));
  // All rows in one transaction: a commit per thread cost more than deriving the row. The rows are
  // read and derived in the writer's job, inside that transaction, so a page's worth of reads does
  // not hold the loop and nothing is written between a read and the row made from it.
  auto threads = std::make_shared<const std::vector<std::string>>(std::move(thread_ids));
  store::BatchMaker derive_rows = [threads, pending,
                                   filter = filter_](store::Connection& connection) -> Result<std::vector<Statement>> {
    std::vector<Statement> writes;
    writes.reserve(threads->size());
    for (const auto& thread_id : *threads) {
      writes.push_back(VELTRIN_TRY(thread_row_statement(connection, thread_id, *pending, *filter)));
    }
    return writes;
  };
  auto written = co_await scope.batchMade(std::move(derive_rows));
  VELTRIN_CO_TRY(std::move(written));
  co_return Result<void>();
}

Result<Statement> thread_row_statement(store::Connection& connection, const std::string& thread_id,
                                       const PendingChanges& pending, const SenderFilter& filter) {
  auto rows = VELTRIN_TRY(
      connection.query("SELECT id, ts, from_name, from_addr, subject, snippet, labels, has_attach FROM messages "
                       "WHERE thread_id = $1 ORDER BY ts, id",
                       sql_args(thread_id)));

  std::vector<ThreadMessage> messages;
  messages.reserve(rows.size());
  auto changes = pending.find(thread_id);
  for (const auto& row : rows) {
    ThreadMessage message{row.text("id"),
                          row.integer("ts"),
                          row.text("from_name"),
                          row.text("from_addr"),
                          row.text("subject"),
                          row.text("snippet"),
                          parse_labels(row.text("labels")),
                          row.integer("has_attach") != 0};
    if (changes != pending.end()) {
      for (const auto& change : changes->second) apply_label_change(message.labels, change);
    }
    messages.push_back(std::move(message));
  }

  auto derived = derive_thread_row(std::move(messages), filter);
  if (!derived) return Statement{"DELETE FROM threads WHERE id = $1", sql_args(thread_id)};
  // Only the ten derived columns: sorting verdicts, follow-ups and drafts belong to other writers.
  return Statement{
      "INSERT INTO threads (id, last_ts, subject, from_name, from_addr, snippet, msg_count, unread, starred, "
      "has_attach, labels) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
      "ON CONFLICT(id) DO UPDATE SET last_ts = excluded.last_ts, subject = excluded.subject, "
      "from_name = excluded.from_name, from_addr = excluded.from_addr, snippet = excluded.snippet, "
      "msg_count = excluded.msg_count, unread = excluded.unread, starred = excluded.starred, "
      "has_attach = excluded.has_attach, labels = excluded.labels",
      sql_args(thread_id, derived->last_ts, derived->subject, derived->from_name, derived->from_addr, derived->snippet,
               derived->msg_count, flag(derived->unread), flag(derived->starred), flag(derived->has_attach),
               labels_json(derived->labels))};
}

Result<std::optional<Statement>> thread_row_change_statement(store::Connection& connection,
                                                             const std::string& thread_id, const LabelChange& change) {
  if (change.kind != "labels") return std::optional<Statement>();
  for (std::string_view decisive : {"DRAFT", "TRASH", "SPAM"}) {
    if (has_label(change.add, decisive) || has_label(change.remove, decisive)) return std::optional<Statement>();
  }
  for (const auto& label : change.add) {
    if (has_label(change.remove, label)) return std::optional<Statement>();
  }
  auto rows =
      VELTRIN_TRY(connection.query("SELECT labels, unread, starred FROM threads WHERE id = $1", sql_args(thread_id)));
  if (rows.empty()) return std::optional<Statement>();
  const auto& row = rows.front();
  LabelList labels = parse_labels(row.text("labels"));
  apply_label_change(labels, change);
  // A thread is unread (starred) when a message that counts has the label: taking it from every
  // message clears the flag, giving it to every message sets it, and a thread always has a message
  // that counts (without one, all of them count).
  auto flag_after = [&change](std::string_view label, std::int64_t before) -> std::int64_t {
    if (has_label(change.remove, label)) return 0;
    if (has_label(change.add, label)) return 1;
    return before;
  };
  return std::optional<Statement>(
      Statement{"UPDATE threads SET labels = $2, unread = $3, starred = $4 WHERE id = $1",
                sql_args(thread_id, labels_json(labels), flag_after("UNREAD", row.integer("unread")),
                         flag_after("STARRED", row.integer("starred")))});
}

Task<Result<int>> MessageStore::rebuildOrphanThreads() {
  auto scope = store_.accountScope();
  auto rows_awaited = co_await scope.all(
      "SELECT DISTINCT m.thread_id AS thread_id FROM messages m "
      "WHERE NOT EXISTS (SELECT 1 FROM threads t WHERE t.id = m.thread_id)");
  auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));
  std::vector<std::string> thread_ids;
  for (const auto& row : rows) thread_ids.push_back(row.text("thread_id"));
  if (auto awaited = co_await rebuildThreadRows(thread_ids); !awaited.ok()) co_return std::move(awaited).error();
  co_return static_cast<int>(thread_ids.size());
}

Task<Result<std::vector<LocalRow>>> MessageStore::localRows() {
  auto scope = store_.accountScope();
  auto rows_awaited =
      co_await scope.all("SELECT id, thread_id, ts FROM messages WHERE id >= $1 AND id < $2 ORDER BY id",
                         sql_args(std::string(kLocalIdFirst), std::string(kLocalIdEnd)));
  auto rows = VELTRIN_CO_TRY(std::move(rows_awaited));
  std::vector<LocalRow> local;
  for (const auto& row : rows) local.push_back(LocalRow{row.text("id"), row.text("thread_id"), row.integer("ts")});
  co_return local;
}

}  // namespace veltrin::sync
