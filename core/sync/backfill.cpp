// The backfill: the walk through the whole mailbox, a page at a time, after the inbox and the
// drafts; the background loop that keeps it going; and fetching older mail on request.
#include <charconv>

#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"
#include "core/sync/sync_rules.h"

namespace veltrin::sync {
namespace {

std::int64_t parse_count(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::int64_t json_count(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_string()) return parse_count(found->get<std::string>());
  return 0;
}

}  // namespace

Task<Result<std::string>> SyncEngine::kv_text(const RunEra& era, std::string_view key) {
  auto scope = era.scope();
  auto awaited_1 = co_await scope.kvGet(std::string(key));
  if (!awaited_1.ok()) co_return std::move(awaited_1).error();
  auto value = std::move(awaited_1).value();
  co_return value.value_or("");
}

Task<void> SyncEngine::wait_while_sorting() {
  std::chrono::milliseconds waited{0};
  while (sorting_busy_ && sorting_busy_() && !userFetchRunning() && waited < kSortingYieldLimit) {
    co_await clock_.sleep(kSortingYieldStep);
    waited += kSortingYieldStep;
  }
}

Task<Result<void>> SyncEngine::backfillRun(int amount, Pacing pacing) {
  RunEra era(store_);
  co_return internal::quiet(era, co_await backfill_run(amount, pacing, era));
}

Task<Result<void>> SyncEngine::backfill_run(int amount, Pacing pacing, const RunEra& era) {
  auto start = [this, amount, pacing, era]() -> Task<Result<void>> {
    progress_.publish([](SyncProgress& progress) {
      progress.indexing = true;
      progress.done = 0;
      progress.total = 0;
    });
    auto result = co_await backfill_steps(amount, pacing, era);
    if (result.ok()) co_return result;
    if (store::is_account_changed(result.error())) {
      progress_.publish([](SyncProgress& progress) {
        progress.indexing = false;
        progress.note.reset();
      });
      co_return result;
    }
    co_await store_.logError("backfill", result.error().message());
    progress_.publish([&result](SyncProgress& progress) {
      progress.indexing = false;
      progress.note.reset();
      progress.error = result.error().message();
    });
    co_return result;
  };
  co_return co_await backfill_runs_.run_or_join(era.epoch(), start);
}

Task<Result<void>> SyncEngine::backfill_steps(int amount, Pacing pacing, const RunEra& era) {
  auto scope = era.scope();
  auto awaited_2 = co_await kv_text(era, kHistoryIdKey);
  if (!awaited_2.ok()) co_return std::move(awaited_2).error();
  const std::string history_id = std::move(awaited_2).value();
  const bool first_run = history_id.empty();
  std::int64_t total = 0;
  auto profile = co_await gmail_.profile();
  if (profile.ok()) {
    total = json_count(profile.value(), "messagesTotal");
    // The incremental sync takes over from this point, so nothing that happens during the walk
    // is missed.
    if (first_run) {
      VELTRIN_CO_TRY(era.check());
      auto awaited_3 =
          co_await scope.kvSet(std::string(kHistoryIdKey), internal::json_text(profile.value(), "historyId"));
      if (!awaited_3.ok()) co_return std::move(awaited_3).error();
    }
  } else if (first_run) {
    co_return std::move(profile).error();
  }

  auto awaited_4 = co_await kv_text(era, kBackfillVersionKey);
  if (!awaited_4.ok()) co_return std::move(awaited_4).error();
  if (std::move(awaited_4).value() != kBackfillVersion) {
    VELTRIN_CO_TRY(era.check());
    auto awaited_5 = co_await scope.kvSet(std::string(kBackfillCursorKey), "");
    if (!awaited_5.ok()) co_return std::move(awaited_5).error();
    auto awaited_6 = co_await scope.kvSet(std::string(kBackfillDoneKey), "0");
    if (!awaited_6.ok()) co_return std::move(awaited_6).error();
    auto awaited_7 = co_await scope.kvSet(std::string(kBackfillVersionKey), std::string(kBackfillVersion));
    if (!awaited_7.ok()) co_return std::move(awaited_7).error();
  }
  auto awaited_8 = co_await kv_text(era, kBackfillCursorKey);
  if (!awaited_8.ok()) co_return std::move(awaited_8).error();
  std::string cursor = std::move(awaited_8).value();
  auto awaited_9 = co_await kv_text(era, kBackfillDoneKey);
  if (!awaited_9.ok()) co_return std::move(awaited_9).error();
  std::int64_t done = parse_count(std::move(awaited_9).value());
  const std::int64_t target = done + amount;
  progress_.publish([done, total](SyncProgress& progress) {
    progress.done = done;
    progress.total = total;
  });

  VELTRIN_CO_TRY(era.check());
  auto awaited_10 = co_await label_pass("INBOX", kBackfillInboxDoneKey, kInboxDoneMarker, era);
  if (!awaited_10.ok()) co_return std::move(awaited_10).error();

  while (done < target) {
    co_await wait_while_sorting();
    VELTRIN_CO_TRY(era.check());
    const std::int64_t page_started = clock_.now_ms();
    google::ListMessagesQuery query;
    query.max_results = kPageSize;
    query.include_spam_trash = true;
    query.q = std::string(kBackfillQuery);
    query.page_token = cursor;
    auto awaited_11 = co_await gmail_.list_messages(query);
    if (!awaited_11.ok()) co_return std::move(awaited_11).error();
    auto page = std::move(awaited_11).value();
    const auto ids = internal::listed_ids(page);
    if (ids.empty()) {
      VELTRIN_CO_TRY(era.check());
      auto awaited_12 = co_await scope.kvSet(std::string(kBackfillCursorKey), "");
      if (!awaited_12.ok()) co_return std::move(awaited_12).error();
      cursor.clear();
      break;
    }
    auto awaited_13 = co_await missing_ids(ids, era);
    if (!awaited_13.ok()) co_return std::move(awaited_13).error();
    auto missing = std::move(awaited_13).value();
    auto awaited_14 = co_await fetch_and_store(std::move(missing), era);
    if (!awaited_14.ok()) co_return std::move(awaited_14).error();
    VELTRIN_CO_TRY(era.check());
    done += static_cast<std::int64_t>(ids.size());
    std::string next = internal::json_text(page, "nextPageToken");
    if (!next.empty() && next == cursor) {
      // A token that repeats the one just used would walk this page forever: the listing ends.
      co_await store_.logError("backfill", "the listing repeated its page token; the walk ends there");
      next.clear();
    }
    cursor = std::move(next);
    auto awaited_15 = co_await scope.kvSet(std::string(kBackfillDoneKey), std::to_string(done));
    if (!awaited_15.ok()) co_return std::move(awaited_15).error();
    auto awaited_16 = co_await scope.kvSet(std::string(kBackfillCursorKey), cursor);
    if (!awaited_16.ok()) co_return std::move(awaited_16).error();
    progress_.publish([done](SyncProgress& progress) {
      progress.done = done;
      progress.note = std::to_string(done) + " messages";
    });
    if (cursor.empty()) break;
    const std::int64_t spacing = api_.page_spacing(kPageCost, clock_.now_ms() - page_started, userFetchRunning());
    if (spacing > 0 && (pacing == Pacing::kPaced || done < target)) {
      co_await clock_.sleep(std::chrono::milliseconds(spacing));
    }
  }

  if (cursor.empty()) {
    VELTRIN_CO_TRY(era.check());
    auto awaited_17 = co_await scope.kvSet(std::string(kBackfillCompleteKey), "1");
    if (!awaited_17.ok()) co_return std::move(awaited_17).error();
  }
  const std::int64_t now = clock_.now_ms();
  progress_.publish([now](SyncProgress& progress) {
    progress.indexing = false;
    progress.note.reset();
    progress.error.reset();
    progress.lastOk = now;
  });
  co_return Result<void>();
}

Task<Result<bool>> SyncEngine::backfill_is_needed(const RunEra& era) {
  auto awaited_18 = co_await kv_text(era, kBackfillCursorKey);
  if (!awaited_18.ok()) co_return std::move(awaited_18).error();
  const auto cursor = std::move(awaited_18).value();
  auto awaited_19 = co_await kv_text(era, kBackfillCompleteKey);
  if (!awaited_19.ok()) co_return std::move(awaited_19).error();
  const auto complete = std::move(awaited_19).value();
  auto awaited_20 = co_await kv_text(era, kBackfillVersionKey);
  if (!awaited_20.ok()) co_return std::move(awaited_20).error();
  const auto version = std::move(awaited_20).value();
  co_return backfill_needed(cursor, complete, version);
}

Task<Result<void>> SyncEngine::backgroundBackfill() {
  RunEra era(store_);
  auto start = [this, era]() -> Task<Result<void>> { co_return co_await background_loop(era); };
  co_return internal::quiet(era, co_await background_loops_.run_or_join(era.epoch(), start));
}

Task<Result<void>> SyncEngine::background_loop(RunEra era) {
  int failures = 0;
  for (;;) {
    VELTRIN_CO_TRY(era.check());
    auto awaited_21 = co_await backfill_is_needed(era);
    if (!awaited_21.ok()) co_return std::move(awaited_21).error();
    if (!std::move(awaited_21).value()) co_return Result<void>();
    auto run = co_await backfill_run(kPageSize, Pacing::kUnpaced, era);
    if (run.ok()) {
      failures = 0;
      co_await clock_.sleep(std::chrono::milliseconds(api_.page_spacing(kPageCost, 0, false)));
      continue;
    }
    if (!is_retryable_background_failure(run.error())) co_return run;
    co_await clock_.sleep(background_retry_pause(failures++));
  }
}

Task<Result<void>> SyncEngine::fetchOlderMail(std::int64_t listed_threads) {
  RunEra era(store_);
  auto scope = era.scope();
  auto cleared = co_await scope.kvSet(std::string(kBackfillCompleteKey), "");
  if (!cleared.ok()) co_return internal::quiet(era, std::move(cleared));
  ++user_fetches_;
  auto run = co_await backfill_run(static_cast<int>(listed_threads + kOlderMailMargin), Pacing::kUnpaced, era);
  --user_fetches_;
  co_return internal::quiet(era, std::move(run));
}

Task<Result<void>> SyncEngine::label_pass(std::string label, std::string_view marker_key, std::string_view marker,
                                          const RunEra& era) {
  auto awaited_22 = co_await kv_text(era, marker_key);
  if (!awaited_22.ok()) co_return std::move(awaited_22).error();
  if (std::move(awaited_22).value() == marker) co_return Result<void>();
  google::ListMessagesQuery query;
  query.max_results = kPageSize;
  query.include_spam_trash = true;
  query.label_ids = {std::move(label)};
  PageVisitor visit = [this, &era](std::vector<std::string> ids) -> Task<Result<void>> {
    co_await wait_while_sorting();
    VELTRIN_CO_TRY(era.check());
    auto awaited_23 = co_await missing_ids(ids, era);
    if (!awaited_23.ok()) co_return std::move(awaited_23).error();
    auto missing = std::move(awaited_23).value();
    auto awaited_24 = co_await fetch_and_store(std::move(missing), era);
    if (!awaited_24.ok()) co_return std::move(awaited_24).error();
    co_return Result<void>();
  };
  auto awaited_25 = co_await list_all_pages(std::move(query), visit);
  if (!awaited_25.ok()) co_return std::move(awaited_25).error();
  VELTRIN_CO_TRY(era.check());
  auto scope = era.scope();
  co_return co_await scope.kvSet(std::string(marker_key), std::string(marker));
}

Task<Result<void>> SyncEngine::inboxPass() {
  RunEra era(store_);
  co_return internal::quiet(era, co_await label_pass("INBOX", kBackfillInboxDoneKey, kInboxDoneMarker, era));
}

Task<Result<void>> SyncEngine::draftsPass() {
  RunEra era(store_);
  co_return internal::quiet(era, co_await drafts_pass(era));
}

Task<Result<void>> SyncEngine::drafts_pass(const RunEra& era) {
  auto start = [this, era]() -> Task<Result<void>> {
    co_return co_await label_pass("DRAFT", kBackfillDraftsDoneKey, kDraftsDoneMarker, era);
  };
  co_return co_await drafts_passes_.run_or_join(era.epoch(), start);
}

}  // namespace veltrin::sync
