// The incremental sync: following Gmail's history from the stored history id, the resync when
// that id has expired, and the reset a thread gets when new mail arrives in it.
#include <algorithm>
#include <set>

#include "core/store/placeholders.h"
#include "core/store/schema.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"

namespace veltrin::sync {
namespace {

void add_unique(std::vector<std::string>& list, const std::string& value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

Task<Result<SyncChanges>> SyncEngine::incrementalSync() {
  RunEra era(store_);
  co_return internal::quiet(era, co_await follow_history(era), SyncChanges{});
}

Task<Result<SyncChanges>> SyncEngine::follow_history(const RunEra& era) {
  auto read_history_id = co_await kv_text(era, kHistoryIdKey);
  const std::string start_id = VELTRIN_CO_TRY(std::move(read_history_id));
  auto read_resync_pending = co_await kv_text(era, kResyncPendingKey);
  if (VELTRIN_CO_TRY(std::move(read_resync_pending)) == "1") {
    auto resync_finished = co_await finish_resync(era, start_id.empty());
    VELTRIN_CO_TRY(std::move(resync_finished));
    co_return SyncChanges{{}, true};
  }
  // The backfill has not started yet: it stores the first history id.
  if (start_id.empty()) co_return SyncChanges{};

  std::vector<std::string> to_fetch;
  std::vector<std::string> changed;
  std::string last_history_id;
  std::string page_token;
  for (;;) {
    auto page = co_await gmail_.history_page(start_id, page_token);
    if (!page.ok()) {
      // Gmail keeps history for a limited time: an id older than that answers 404.
      if (page.error().kind() == ErrorKind::kApi && page.error().status() == 404) {
        co_return co_await resync_after_expired_history(era);
      }
      co_return std::move(page).error();
    }
    const auto digest = digest_history_page(page.value());
    fold_fetch_list(to_fetch, digest);
    for (const auto& thread_id : digest.changed_threads) add_unique(changed, thread_id);
    auto applied = co_await apply_history_page(digest, era);
    VELTRIN_CO_TRY(std::move(applied));
    if (digest.history_id) last_history_id = *digest.history_id;
    if (!digest.next_page_token || *digest.next_page_token == page_token) break;
    page_token = *digest.next_page_token;
  }

  auto stored_changes = co_await fetch_messages(std::move(to_fetch), era);
  auto fetched = VELTRIN_CO_TRY(std::move(stored_changes));
  std::vector<std::string> fresh;
  for (const auto& message : fetched) {
    add_unique(changed, message.thread_id);
    if (!message.draft) add_unique(fresh, message.thread_id);
  }
  auto reset_fresh = co_await fresh_mail_reset(fresh, era);
  VELTRIN_CO_TRY(std::move(reset_fresh));
  VELTRIN_CO_TRY(era.check());
  auto rebuilt = co_await messages_.rebuildThreadRows(changed);
  VELTRIN_CO_TRY(std::move(rebuilt));
  VELTRIN_CO_TRY(era.check());
  auto scope = era.scope();
  auto stored_history_id =
      co_await scope.kvSet(std::string(kHistoryIdKey), last_history_id.empty() ? start_id : last_history_id);
  VELTRIN_CO_TRY(std::move(stored_history_id));
  co_return SyncChanges{std::move(changed), false};
}

Task<Result<void>> SyncEngine::apply_history_page(const HistoryPageDigest& digest, const RunEra& era) {
  std::vector<store::Statement> statements;
  for (const auto& [id, thread_id] : digest.deleted) {
    auto deletion = delete_message_statements(id);
    statements.insert(statements.end(), deletion.begin(), deletion.end());
  }
  if (!digest.relabelled.empty()) {
    const std::int64_t stamp = messages_.newLabelStamp();
    for (const auto& [id, labels] : digest.relabelled) {
      // A later local change (a newer stamp) is never overwritten by this older news.
      statements.push_back(
          store::Statement{"UPDATE messages SET labels = $1, labels_at = $2 WHERE id = $3 AND labels_at <= $2",
                           {labels_json(labels), stamp, id}});
    }
  }
  if (statements.empty()) co_return Result<void>();
  VELTRIN_CO_TRY(era.check());
  auto scope = era.scope();
  auto written = co_await scope.batch(std::move(statements));
  VELTRIN_CO_TRY(std::move(written));
  co_return Result<void>();
}

Task<Result<SyncChanges>> SyncEngine::resync_after_expired_history(const RunEra& era) {
  auto scope = era.scope();
  std::vector<store::Statement> reset;
  for (auto key :
       {kHistoryIdKey, kBackfillCursorKey, kBackfillCompleteKey, kBackfillDraftsDoneKey, kBackfillInboxDoneKey}) {
    reset.push_back(store::Statement{"INSERT OR REPLACE INTO kv (k, v) VALUES ($1, '')", {std::string(key)}});
  }
  reset.push_back(
      store::Statement{"INSERT OR REPLACE INTO kv (k, v) VALUES ($1, '0')", {std::string(kBackfillDoneKey)}});
  VELTRIN_CO_TRY(era.check());
  auto reset_written = co_await scope.batch(std::move(reset));
  VELTRIN_CO_TRY(std::move(reset_written));
  if (!era.current()) co_return SyncChanges{};
  auto marked_pending = co_await scope.kvSet(std::string(kResyncPendingKey), "1");
  VELTRIN_CO_TRY(std::move(marked_pending));
  auto resync_finished = co_await finish_resync(era, true);
  VELTRIN_CO_TRY(std::move(resync_finished));
  co_return SyncChanges{{}, true};
}

Task<Result<void>> SyncEngine::finish_resync(const RunEra& era, bool run_backfill) {
  // The backfill stores a fresh history id from the profile before its first page.
  if (run_backfill) {
    auto backfilled = co_await join_backfill_run(kDefaultBackfillAmount, Pacing::kPaced, era);
    VELTRIN_CO_TRY(std::move(backfilled));
  }
  auto swept = co_await reconcile_with_listing(era);
  VELTRIN_CO_TRY(std::move(swept));
  auto drafts = co_await take_drafts(era);
  if (!drafts.ok()) {
    if (store::is_account_changed(drafts.error())) co_return drafts;
    co_await store_.logError("backfill", "drafts: " + drafts.error().message());
  }
  VELTRIN_CO_TRY(era.check());
  auto scope = era.scope();
  co_return co_await scope.kvSet(std::string(kResyncPendingKey), "");
}

Task<Result<void>> SyncEngine::fresh_mail_reset(const std::vector<std::string>& thread_ids, const RunEra& era) {
  if (thread_ids.empty()) co_return Result<void>();
  auto scope = era.scope();
  for (std::size_t first = 0; first < thread_ids.size(); first += kIdChunk) {
    const std::size_t count = std::min(kIdChunk, thread_ids.size() - first);
    std::vector<std::string> chunk(thread_ids.begin() + first, thread_ids.begin() + first + count);
    const std::string in = " id IN (" + store::placeholders(1, count) + ")";
    const auto args = internal::text_values(chunk);
    std::vector<store::Statement> statements = {
        // A stream the user chose by hand stays; only the wait for an answer ends.
        {"UPDATE threads SET " + std::string(store::kVerdictReset) + " WHERE" + in +
             " AND COALESCE(stream_locked, 0) != 1",
         args},
        {"UPDATE threads SET awaiting_since = NULL WHERE" + in + " AND stream_locked = 1", args},
        {"DELETE FROM ai WHERE thread_id IN (" + store::placeholders(1, count) + ")", args},
        // A draft the assistant wrote answered older mail; a draft the user wrote is kept but
        // marked stale.
        {"UPDATE threads SET draft_id = NULL, draft_body = NULL, draft_html = NULL, draft_to = NULL, "
         "draft_cc = NULL, draft_bcc = NULL, draft_auto = NULL WHERE" +
             in + " AND draft_auto = 1",
         args},
        {"UPDATE threads SET draft_dropped = NULL WHERE" + in, args},
        {"UPDATE threads SET draft_stale = 1 WHERE" + in +
             " AND COALESCE(draft_auto, 0) = 0 AND COALESCE(draft_body, '') != ''",
         args},
    };
    VELTRIN_CO_TRY(era.check());
    auto written = co_await scope.batch(std::move(statements));
    VELTRIN_CO_TRY(std::move(written));
  }
  co_return Result<void>();
}

}  // namespace veltrin::sync
