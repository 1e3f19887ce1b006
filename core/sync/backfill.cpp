// The backfill: the walk through the whole mailbox, a page at a time, after the inbox and the
// drafts; the background loop that keeps it going; and fetching older mail on request.
#include <charconv>

#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"
#include "core/sync/sync_rules.h"

namespace veltrin::sync {
namespace {

// Parses leading decimal digits and ignores anything after them, so "42x" gives 42. Empty or
// non-numeric text leaves value at 0, because the from_chars result is not checked.
std::int64_t parse_count(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Accepts the count either as a JSON integer or as a numeric string. A non-object, a missing key
// or any other type gives 0.
std::int64_t json_count(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_string()) return parse_count(found->get<std::string>());
  return 0;
}

}  // namespace

// A missing key comes back as an empty string, so callers treat "never stored" and "stored empty"
// the same way.
Task<Result<std::string>> SyncEngine::kv_text(const RunEra& era, std::string_view key) {
  auto scope = era.scope();
  auto found = co_await scope.kvGet(std::string(key));
  auto value = VELTRIN_CO_TRY(std::move(found));
  co_return value.value_or("");
}

// Sleeps in kSortingYieldStep slices while the sorting callback reports busy. It stops as soon as
// a user fetch is running. The limit is checked before each sleep, so the total wait can reach
// kSortingYieldLimit rounded up to a whole step. With no callback set it returns at once.
Task<void> SyncEngine::wait_while_sorting() {
  std::chrono::milliseconds waited{0};
  while (sorting_busy_ && sorting_busy_() && !userFetchRunning() && waited < kSortingYieldLimit) {
    co_await clock_.sleep(kSortingYieldStep);
    waited += kSortingYieldStep;
  }
}

// Each call opens its own RunEra, and the run's result is passed through internal::quiet with that
// era.
Task<Result<void>> SyncEngine::backfillRun(int amount, Pacing pacing) {
  RunEra era(store_);
  co_return internal::quiet(era, co_await join_backfill_run(amount, pacing, era));
}

// start captures amount, pacing and era by value, so its coroutine does not rely on this call's
// parameters. It is handed to backfill_runs_ under the era's epoch.
Task<Result<void>> SyncEngine::join_backfill_run(int amount, Pacing pacing, const RunEra& era) {
  auto start = [this, amount, pacing, era]() -> Task<Result<void>> {
    // Counts are zeroed here; backfill_position fills in the stored done count and the profile
    // total once it has read them.
    progress_.publish([](SyncProgress& progress) {
      progress.indexing = true;
      progress.done = 0;
      progress.total = 0;
    });
    auto result = co_await backfill_steps(amount, pacing, era);
    if (result.ok()) co_return result;
    // An account change clears indexing and the note but sets no error and logs nothing.
    if (store::is_account_changed(result.error())) {
      progress_.publish([](SyncProgress& progress) {
        progress.indexing = false;
        progress.note.reset();
      });
      co_return result;
    }
    // Any other failure is logged under "backfill" and shown as the progress error.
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

// An empty stored history id marks the first run. The profile supplies the total for progress.
// Failing to fetch the profile aborts only a first run; later runs go on with a total of 0.
Task<Result<SyncEngine::BackfillPosition>> SyncEngine::backfill_position(const RunEra& era) {
  auto scope = era.scope();
  auto read_history_id = co_await kv_text(era, kHistoryIdKey);
  const std::string history_id = VELTRIN_CO_TRY(std::move(read_history_id));
  const bool first_run = history_id.empty();
  std::int64_t total = 0;
  auto profile = co_await gmail_.profile();
  if (profile.ok()) {
    total = json_count(profile.value(), "messagesTotal");
    // The incremental sync takes over from this point, so nothing that happens during the walk
    // is missed.
    if (first_run) {
      // Stops before any write if era.check() reports a failure; the same guard precedes the other
      // writes below.
      VELTRIN_CO_TRY(era.check());
      auto stored_history_id =
          co_await scope.kvSet(std::string(kHistoryIdKey), json_text(profile.value(), "historyId"));
      VELTRIN_CO_TRY(std::move(stored_history_id));
    }
  } else if (first_run) {
    // On a first run no history id can be stored without the profile, so the error is returned.
    co_return std::move(profile).error();
  }

  // A walk begun by an older version of the backfill starts over.
  auto read_version = co_await kv_text(era, kBackfillVersionKey);
  // A missing version reads as empty and also differs from kBackfillVersion, so a walk that never
  // stored one is reset too. An empty cursor means the listing starts at its first page.
  if (VELTRIN_CO_TRY(std::move(read_version)) != kBackfillVersion) {
    VELTRIN_CO_TRY(era.check());
    auto cleared_cursor = co_await scope.kvSet(std::string(kBackfillCursorKey), "");
    VELTRIN_CO_TRY(std::move(cleared_cursor));
    auto cleared_done = co_await scope.kvSet(std::string(kBackfillDoneKey), "0");
    VELTRIN_CO_TRY(std::move(cleared_done));
    auto stored_version = co_await scope.kvSet(std::string(kBackfillVersionKey), std::string(kBackfillVersion));
    VELTRIN_CO_TRY(std::move(stored_version));
  }
  BackfillPosition position;
  auto read_cursor = co_await kv_text(era, kBackfillCursorKey);
  position.cursor = VELTRIN_CO_TRY(std::move(read_cursor));
  auto read_done = co_await kv_text(era, kBackfillDoneKey);
  // A blank or unreadable done count parses as 0.
  position.done = parse_count(VELTRIN_CO_TRY(std::move(read_done)));
  progress_.publish([done = position.done, total](SyncProgress& progress) {
    progress.done = done;
    progress.total = total;
  });
  co_return position;
}

// Lists one page of up to kPageSize ids matching kBackfillQuery, spam and trash included, starting
// from the cursor (an empty cursor means the first page). Only ids not yet stored are fetched. The
// done count and next cursor are then saved, so an interrupted walk resumes on the page after the
// last saved one.
Task<Result<void>> SyncEngine::backfill_page(BackfillPosition& position, const RunEra& era) {
  auto scope = era.scope();
  google::ListMessagesQuery query;
  query.max_results = kPageSize;
  query.include_spam_trash = true;
  query.q = std::string(kBackfillQuery);
  query.page_token = position.cursor;
  auto listed = co_await gmail_.list_messages(query);
  auto page = VELTRIN_CO_TRY(std::move(listed));
  const auto ids = internal::listed_ids(page);
  // The cursor is cleared but done is kept, and the caller reads the empty cursor as the end of
  // the walk.
  if (ids.empty()) {
    // Nothing more to list: the walk is over.
    VELTRIN_CO_TRY(era.check());
    auto restarted_cursor = co_await scope.kvSet(std::string(kBackfillCursorKey), "");
    VELTRIN_CO_TRY(std::move(restarted_cursor));
    position.cursor.clear();
    co_return Result<void>();
  }
  auto checked_ids = co_await missing_ids(ids, era);
  auto missing = VELTRIN_CO_TRY(std::move(checked_ids));
  auto stored_page = co_await fetch_messages(std::move(missing), era);
  VELTRIN_CO_TRY(std::move(stored_page));
  VELTRIN_CO_TRY(era.check());
  // done counts every listed id, not only the ones fetched: a page of 100 ids with 30 already
  // stored still adds 100.
  position.done += static_cast<std::int64_t>(ids.size());
  std::string next = json_text(page, "nextPageToken");
  if (!next.empty() && next == position.cursor) {
    // A token that repeats the one just used would walk this page forever: the listing ends.
    co_await store_.logError("backfill", "the listing repeated its page token; the walk ends there");
    next.clear();
  }
  // An empty nextPageToken marks the last page and leaves the cursor empty.
  position.cursor = std::move(next);
  auto saved_done = co_await scope.kvSet(std::string(kBackfillDoneKey), std::to_string(position.done));
  VELTRIN_CO_TRY(std::move(saved_done));
  auto saved_cursor = co_await scope.kvSet(std::string(kBackfillCursorKey), position.cursor);
  VELTRIN_CO_TRY(std::move(saved_cursor));
  progress_.publish([done = position.done](SyncProgress& progress) {
    progress.done = done;
    progress.note = std::to_string(done) + " messages";
  });
  co_return Result<void>();
}

// Takes the inbox pass first, then walks pages until done reaches done + amount or the listing
// ends. For example, with done at 500 and an amount of 100 the target is 600. Starting a page at
// 550, a page listing 100 ids ends the loop at 650, because only whole pages are taken.
Task<Result<void>> SyncEngine::backfill_steps(int amount, Pacing pacing, const RunEra& era) {
  auto scope = era.scope();
  auto found_position = co_await backfill_position(era);
  BackfillPosition position = VELTRIN_CO_TRY(std::move(found_position));
  const std::int64_t target = position.done + amount;

  VELTRIN_CO_TRY(era.check());
  auto inbox_taken = co_await label_pass("INBOX", kBackfillInboxDoneKey, kInboxDoneMarker, era);
  VELTRIN_CO_TRY(std::move(inbox_taken));

  while (position.done < target) {
    co_await wait_while_sorting();
    VELTRIN_CO_TRY(era.check());
    const std::int64_t page_started = clock_.now_ms();
    auto page_taken = co_await backfill_page(position, era);
    VELTRIN_CO_TRY(std::move(page_taken));
    // An empty cursor means no further page exists: the listing was empty, ended, or repeated its
    // token.
    if (position.cursor.empty()) break;
    const std::int64_t spacing = api_.page_spacing(kPageCost, clock_.now_ms() - page_started, userFetchRunning());
    // Unpaced runs sleep only when another page will follow in this run. Paced runs also sleep
    // after the page that met the target.
    if (spacing > 0 && (pacing == Pacing::kPaced || position.done < target)) {
      co_await clock_.sleep(std::chrono::milliseconds(spacing));
    }
  }

  // The complete mark is set only when the listing ended. Stopping at the target leaves the cursor
  // in place for the next run.
  if (position.cursor.empty()) {
    VELTRIN_CO_TRY(era.check());
    auto marked_complete = co_await scope.kvSet(std::string(kBackfillCompleteKey), "1");
    VELTRIN_CO_TRY(std::move(marked_complete));
  }
  // A successful run clears any earlier error and stamps lastOk.
  const std::int64_t now = clock_.now_ms();
  progress_.publish([now](SyncProgress& progress) {
    progress.indexing = false;
    progress.note.reset();
    progress.error.reset();
    progress.lastOk = now;
  });
  co_return Result<void>();
}

// The decision itself comes from backfill_needed, applied to the stored cursor, complete mark and
// version.
Task<Result<bool>> SyncEngine::backfill_is_needed(const RunEra& era) {
  auto read_cursor = co_await kv_text(era, kBackfillCursorKey);
  const auto cursor = VELTRIN_CO_TRY(std::move(read_cursor));
  auto read_complete = co_await kv_text(era, kBackfillCompleteKey);
  const auto complete = VELTRIN_CO_TRY(std::move(read_complete));
  auto read_version = co_await kv_text(era, kBackfillVersionKey);
  const auto version = VELTRIN_CO_TRY(std::move(read_version));
  co_return backfill_needed(cursor, complete, version);
}

// The loop is handed to background_loops_ under the era's epoch.
Task<Result<void>> SyncEngine::backgroundBackfill() {
  RunEra era(store_);
  auto start = [this, era]() -> Task<Result<void>> { co_return co_await background_loop(era); };
  co_return internal::quiet(era, co_await background_loops_.run_or_join(era.epoch(), start));
}

// Each round takes at most kPageSize messages, then sleeps for one page's spacing (zero elapsed,
// no user fetch) before asking again. It ends when no backfill is needed or on a failure
// is_retryable_background_failure rejects. Retryable failures pause for
// background_retry_pause(failures), starting at 0, and the count grows until a run succeeds.
Task<Result<void>> SyncEngine::background_loop(RunEra era) {
  int failures = 0;
  for (;;) {
    VELTRIN_CO_TRY(era.check());
    auto checked_need = co_await backfill_is_needed(era);
    if (!VELTRIN_CO_TRY(std::move(checked_need))) co_return Result<void>();
    auto run = co_await join_backfill_run(kPageSize, Pacing::kUnpaced, era);
    if (run.ok()) {
      failures = 0;
      co_await clock_.sleep(std::chrono::milliseconds(api_.page_spacing(kPageCost, 0, false)));
      continue;
    }
    if (!is_retryable_background_failure(run.error())) co_return run;
    co_await clock_.sleep(background_retry_pause(failures++));
  }
}

// The stored complete mark is cleared first, since backfill_is_needed reads it. The amount is
// listed_threads plus kOlderMailMargin, narrowed to int.
Task<Result<void>> SyncEngine::fetchOlderMail(std::int64_t listed_threads) {
  RunEra era(store_);
  auto scope = era.scope();
  auto cleared = co_await scope.kvSet(std::string(kBackfillCompleteKey), "");
  if (!cleared.ok()) co_return internal::quiet(era, std::move(cleared));
  // user_fetches_ counts this fetch for the run's whole duration. The decrement runs on failure
  // too, because errors come back as a Result rather than being thrown.
  ++user_fetches_;
  auto run = co_await join_backfill_run(static_cast<int>(listed_threads + kOlderMailMargin), Pacing::kUnpaced, era);
  --user_fetches_;
  co_return internal::quiet(era, std::move(run));
}

// Skips the label entirely once its marker is stored. The marker is written only after every page
// was visited, so an interrupted pass starts again from the first page; messages already stored
// are then filtered out by missing_ids.
Task<Result<void>> SyncEngine::label_pass(std::string label, std::string_view marker_key, std::string_view marker,
                                          const RunEra& era) {
  auto read_marker = co_await kv_text(era, marker_key);
  if (VELTRIN_CO_TRY(std::move(read_marker)) == marker) co_return Result<void>();
  google::ListMessagesQuery query;
  query.max_results = kPageSize;
  query.include_spam_trash = true;
  query.label_ids = {std::move(label)};
  // visit holds era by reference, which stays valid because label_pass awaits list_all_pages
  // before returning.
  PageVisitor visit = [this, &era](std::vector<std::string> ids) -> Task<Result<void>> {
    co_await wait_while_sorting();
    VELTRIN_CO_TRY(era.check());
    auto checked_ids = co_await missing_ids(ids, era);
    auto missing = VELTRIN_CO_TRY(std::move(checked_ids));
    auto stored_page = co_await fetch_messages(std::move(missing), era);
    VELTRIN_CO_TRY(std::move(stored_page));
    co_return Result<void>();
  };
  auto walked = co_await list_all_pages(std::move(query), visit);
  VELTRIN_CO_TRY(std::move(walked));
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
  co_return internal::quiet(era, co_await take_drafts(era));
}

// Drafts passes are handed to drafts_passes_ under the era's epoch. The inbox pass goes straight
// to label_pass.
Task<Result<void>> SyncEngine::take_drafts(const RunEra& era) {
  auto start = [this, era]() -> Task<Result<void>> {
    co_return co_await label_pass("DRAFT", kBackfillDraftsDoneKey, kDraftsDoneMarker, era);
  };
  co_return co_await drafts_passes_.run_or_join(era.epoch(), start);
}

}  // namespace veltrin::sync
