// Loading the list: the resurfacing pass, the query of the current list, the generation check,
// applying the rows with the cursor following its thread, and the recount.
#include <algorithm>
#include <ctime>

#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/app/list_conditions.h"
#include "core/store/placeholders.h"
#include "core/sync/mailbox_passes.h"

namespace veltrin::app {
namespace {

// Span of the sort-rate samples kept by recount: a sample more than two minutes older than now is
// dropped before the rate is worked out.
constexpr std::int64_t kSortSampleWindowMs = 120'000;
// Most ids bound into one IN query when reading search results; 1,200 ids go as three queries of
// 500, 500 and 200.
constexpr std::size_t kIdsPerQuery = 500;

}  // namespace

// Result lists read every one of their ids in chunks, with no limit, then order the rows newest
// first. Folder lists ask the store for at most limit rows of the current folder, stream and
// label, already ordered. Each row is marked woken when its id is in woken_.
Task<Result<std::vector<ListRow>>> Controller::query_rows(store::AccountScope& scope, int limit) {
  std::vector<ListRow> rows;
  if (state_.results) {
    const auto& ids = *state_.results;
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
      std::vector<store::SqlValue> args;
      for (std::size_t index = start; index < std::min(ids.size(), start + kIdsPerQuery); ++index) {
        args.emplace_back(ids[index]);
      }
      std::string sql = std::string(kListColumns) + "WHERE t.id IN (" + store::placeholders(1, args.size()) + ")";
      auto found_rows = co_await scope.all(std::move(sql), std::move(args));
      auto found = VELTRIN_CO_TRY(std::move(found_rows));
      for (const auto& row : found) rows.push_back(list_row_from(row, woken_.contains(row.text("id"))));
    }
    // The chunks come back in store order; the stable sort keeps rows of equal time in the order
    // they were read.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ListRow& a, const ListRow& b) { return a.last_ts > b.last_ts; });
    co_return rows;
  }
  auto condition = list_condition(state_.folder, state_.stream, state_.label);
  // The limit is bound as the last argument, so its placeholder number is the argument count after
  // the push: with two condition arguments it becomes $3.
  condition.args.emplace_back(static_cast<std::int64_t>(limit));
  std::string sql = std::string(kListColumns) + "WHERE " + condition.where + " ORDER BY t.last_ts DESC LIMIT $" +
                    std::to_string(condition.args.size());
  auto found_rows = co_await scope.all(std::move(sql), std::move(condition.args));
  auto found = VELTRIN_CO_TRY(std::move(found_rows));
  rows.reserve(found.size());
  for (const auto& row : found) rows.push_back(list_row_from(row, woken_.contains(row.text("id"))));
  co_return rows;
}

// Runs before each list query: it wakes snoozes that are due, runs the muted-thread pass and drops
// stale local send placeholders. Both passes queue their label changes in the outbox through
// queue. A failed step does not stop the load, since nothing here returns an error.
Task<void> Controller::resurfacing_pass() {
  auto& outbox = parts_.outbox;
  sync::QueueLabelsOp queue = [&outbox](std::string thread_id, sync::LabelList add,
                                        sync::LabelList remove) -> Task<Result<void>> {
    outbox::Op op{outbox::LabelsOp{std::move(thread_id), std::move(add), std::move(remove)}};
    auto queued = co_await outbox.enqueue(std::move(op));
    VELTRIN_CO_TRY(std::move(queued));
    co_return Result<void>();
  };
  auto woke_awaited = co_await sync::snoozeWakeUpPass(parts_.store, parts_.clock, queue);
  if (woke_awaited.ok() && !woke_awaited.value().empty()) {
    const auto& woke = woke_awaited.value();
    // Once in woken_, an id marks its row as woken and places it first in every later load and
    // refresh.
    woken_.insert(woke.begin(), woke.end());
    toast(woke.size() == 1 ? "A snooze is up" : std::to_string(woke.size()) + " snoozes are up", kBulkToastLifeMs);
  }
  auto muted = co_await sync::mutedThreadPass(parts_.store, queue);
  (void)muted;
  // Placeholders of sends that are neither waiting nor running any more.
  auto scope = parts_.store.accountScope();
  // Only placeholders older than kPlaceholderAgeMs are taken; a younger one stays even when no op
  // names it.
  std::vector<store::SqlValue> args = {parts_.clock.now_ms() - kPlaceholderAgeMs};
  // The id range from 'local:' up to 'local;' holds exactly the ids beginning with "local:", since
  // ';' follows ':' in ASCII. A placeholder stays while a pending or running op names it as its
  // localId.
  auto stale_read = co_await scope.all(
      "SELECT id, thread_id FROM messages WHERE id >= 'local:' AND id < 'local;' AND ts < $1 AND id NOT IN "
      "(SELECT json_extract(payload, '$.localId') FROM ops WHERE state IN ('pending', 'running') "
      " AND json_extract(payload, '$.localId') IS NOT NULL)",
      std::move(args));
  // A failed read, or no stale placeholders, ends the pass with nothing changed.
  if (!stale_read.ok() || stale_read.value().empty()) co_return;
  std::vector<store::Statement> deletes;
  std::vector<std::string> threads;
  for (const auto& row : stale_read.value()) {
    deletes.push_back({"DELETE FROM messages WHERE id = $1", {row.text("id")}});
    threads.push_back(row.text("thread_id"));
  }
  auto deleted = co_await scope.batch(std::move(deletes));
  // The affected threads go to the outbox to be rebuilt only when the batch of deletes reports
  // success.
  if (deleted.ok()) co_await parts_.outbox.rebuildThreads(std::move(threads));
}

Task<Result<void>> Controller::loadList() {
  // Each load takes a new generation. A load started later bumps list_generation_, so an earlier
  // load that finds a different value after its query drops its rows and returns success; a slow
  // older query never overwrites a newer list.
  const std::int64_t generation = ++list_generation_;
  co_await resurfacing_pass();
  auto scope = parts_.store.accountScope();
  // The limit is never below kFirstPageSize, whatever page_size holds.
  const int limit = std::max(kFirstPageSize, state_.page_size);
  auto queried = co_await query_rows(scope, limit);
  auto rows = VELTRIN_CO_TRY(std::move(queried));
  // Woken threads stand first until opened; the rest keep the query's order.
  std::stable_partition(rows.begin(), rows.end(), [this](const ListRow& row) { return woken_.contains(row.id); });
  if (generation != list_generation_) co_return Result<void>();
  apply_rows(std::move(rows), limit);
  if (state_.open_row) {
    const std::string open_id = (*state_.open_row)["id"];
    std::vector<store::SqlValue> args = {open_id};
    auto open_read = co_await scope.one(std::string(kListColumns) + "WHERE t.id = $1", std::move(args));
    // The open row is replaced only when the thread still exists and no newer load has started
    // meanwhile; otherwise the previous open row stays.
    if (open_read.ok() && open_read.value() && generation == list_generation_) {
      state_.open_row = open_row_from(*open_read.value(), woken_.contains(open_id));
      mark(Slice::kThread);
    }
  }
  // Count failures are logged, not returned, since the new rows are already applied.
  auto counted = co_await recount(scope);
  if (!counted.ok()) log("boot:count", counted.error().message());
  co_return Result<void>();
}

// Replaces the rows and keeps the cursor on the same thread if that thread is still listed;
// otherwise the cursor keeps its index, clamped. Example: cursor 4 of five rows, and a new list of
// three rows without that thread, gives cursor 2. Selected ids that are no longer listed are
// dropped from the selection.
void Controller::apply_rows(std::vector<ListRow> rows, int limit) {
  // Older mail can be fetched only for folder lists that came back shorter than their limit, that
  // is, lists the store had no more rows for.
  state_.can_fetch_older = !state_.results && static_cast<int>(rows.size()) < limit;
  std::optional<std::string> under_cursor;
  // A cursor past the old rows' end follows no thread.
  if (!state_.rows.empty() && state_.cursor < static_cast<int>(state_.rows.size())) {
    under_cursor = state_.rows[static_cast<std::size_t>(state_.cursor)].id;
  }
  state_.rows = std::move(rows);
  if (under_cursor) {
    auto found = std::find_if(state_.rows.begin(), state_.rows.end(),
                              [&under_cursor](const ListRow& row) { return row.id == *under_cursor; });
    if (found != state_.rows.end()) state_.cursor = static_cast<int>(found - state_.rows.begin());
  }
  // An empty list clamps the cursor to 0.
  state_.cursor = std::clamp(state_.cursor, 0, std::max(0, static_cast<int>(state_.rows.size()) - 1));
  std::erase_if(state_.selection, [this](const std::string& id) {
    return std::none_of(state_.rows.begin(), state_.rows.end(), [&id](const ListRow& row) { return row.id == id; });
  });
  mark(Slice::kList);
  mark(Slice::kListCursor);
}

// Publishes fresh mailbox counts. When unread changed, it also stores the active account's unread
// count under a global key, where a failed store is only logged. It then updates the sort-rate
// samples and the count of ops created since local midnight.
Task<Result<void>> Controller::recount(store::AccountScope& scope) {
  auto read = co_await readCounts(scope);
  auto counts = VELTRIN_CO_TRY(std::move(read));
  const bool unread_changed = counts.unread != state_.counts.unread || !unsorted_before_;
  state_.counts = counts;
  mark(Slice::kCounts);
  if (unread_changed && parts_.store.activeAccount()) {
    const auto& account = parts_.store.activeAccount()->id;
    state_.account_unread[account] = counts.unread;
    mark(Slice::kAccounts);
    auto stored = parts_.global.globalKvSet("unread:" + account, std::to_string(counts.unread));
    if (!stored.ok()) log("accounts:unread", stored.error().message());
  }
  // Sorting-rate samples: one each time the unsorted count moves, the last two minutes kept.
  const std::int64_t now = parts_.clock.now_ms();
  if (unsorted_before_ != counts.unsorted) {
    sort_samples_.emplace_back(now, counts.unsorted);
    // assistantCycle is spawned only when the unsorted count moved, is still above zero and the
    // previous value tests true.
    if (counts.unsorted > 0 && unsorted_before_) spawn(assistantCycle());
    unsorted_before_ = counts.unsorted;
  }
  // Example: samples (0 ms, 10), (30,000 ms, 7) and (60,000 ms, 4) give a sorted count of 3 + 3 =
  // 6 over 60,000 ms, a rate of 0.1 per second. A rise between two samples adds nothing. Fewer
  // than two samples, or no drop, leaves the rate empty.
  std::erase_if(sort_samples_, [now](const auto& sample) { return now - sample.first > kSortSampleWindowMs; });
  std::int64_t sorted = 0;
  for (std::size_t index = 1; index < sort_samples_.size(); ++index) {
    sorted += std::max<std::int64_t>(0, sort_samples_[index - 1].second - sort_samples_[index].second);
  }
  std::optional<double> rate;
  if (sort_samples_.size() >= 2 && sorted > 0 && sort_samples_.back().first > sort_samples_.front().first) {
    rate = static_cast<double>(sorted) * 1000.0 /
           static_cast<double>(sort_samples_.back().first - sort_samples_.front().first);
  }
  state_.sort_rate = rate;
  // Ops created since local midnight, for the empty list's "handled today".
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm local{};
  // Splits now into local calendar fields; with the time zeroed, mktime gives local midnight in
  // seconds, which is scaled to milliseconds to match created. A failed query leaves handled_today
  // at its last value.
  localtime_r(&seconds, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  std::vector<store::SqlValue> args = {static_cast<std::int64_t>(std::mktime(&local)) * 1000};
  auto handled = co_await scope.one("SELECT count(*) AS n FROM ops WHERE created >= $1", std::move(args));
  if (handled.ok() && handled.value()) state_.handled_today = handled.value()->integer("n");
  co_return Result<void>();
}

// The label, search results and title are reset before change runs, so change can set its own. The
// selection, cursor and page size are reset after it, whatever change set.
void Controller::show_list(std::function<void(InterfaceState&)> change) {
  composer_->screenChanged();
  state_.label.reset();
  state_.results.reset();
  state_.results_title.clear();
  change(state_);
  state_.selection.clear();
  state_.cursor = 0;
  state_.page_size = kFirstPageSize;
  state_.screen = Screen::kList;
  state_.home = false;
  state_.overlays["find"] = false;
  mark(Slice::kNav);
  mark(Slice::kListCursor);
  mark(Slice::kOverlays);
}

void Controller::set_cursor(int cursor) {
  // An empty list, or a cursor that is already there after clamping, changes nothing and marks
  // nothing.
  if (state_.rows.empty()) return;
  cursor = std::clamp(cursor, 0, static_cast<int>(state_.rows.size()) - 1);
  if (cursor == state_.cursor) return;
  state_.cursor = cursor;
  mark(Slice::kListCursor);
  // On the thread screen the cursor carries the open thread with it.
  if (state_.screen == Screen::kThread)
    spawn([](Controller* self, std::string id) -> Task<void> {
      auto opened = co_await self->openThread(std::move(id));
      (void)opened;
    }(this, state_.rows[static_cast<std::size_t>(cursor)].id));
}

// Grows the list by a page, fetching older mail from the server first when the store has no more
// rows and a backfill cursor exists. In every path it ends with loadList.
Task<Result<void>> Controller::loadMore() {
  // A list as long as its limit has more rows in the store already: it grows by a page now, also
  // while older mail is being fetched. (A fetch joins the backfill run in progress, which can take
  // minutes; the list's end reported meanwhile must not be dropped, since the page reports each
  // end only once.)
  if (static_cast<int>(state_.rows.size()) >= std::max(kFirstPageSize, state_.page_size)) {
    state_.page_size += kFirstPageSize;
    mark(Slice::kNav);
    co_return co_await loadList();
  }
  // Only one fetch-or-grow runs at a time; a second call returns success at once. The flag is
  // cleared after loadList returns.
  if (loading_more_) co_return Result<void>();
  loading_more_ = true;
  auto cursor_read = co_await parts_.store.kvGet("backfill_cursor");
  // A fetch needs a folder list shorter than its limit and a stored backfill_cursor; a failed read
  // counts as no cursor.
  const bool fetch = state_.can_fetch_older && cursor_read.ok() && cursor_read.value().has_value();
  if (fetch) {
    state_.status_line = "fetching older mail…";
    mark(Slice::kStatus);
    // backfill_complete is cleared before the fetch; its result is ignored.
    auto cleared = co_await parts_.store.kvDelete("backfill_complete");
    (void)cleared;
    // The count of rows now listed is passed to the fetch; on failure the error message becomes
    // the status line.
    auto fetched = co_await parts_.sync.fetchOlderMail(static_cast<std::int64_t>(state_.rows.size()));
    state_.status_line = fetched.ok() ? std::string() : fetched.error().message();
    mark(Slice::kStatus);
  }
  // A list as long as its limit grows by a page, also after fetching older mail: with the limit
  // kept, the fetched threads could never show while a backfill cursor remains.
  const bool full = static_cast<int>(state_.rows.size()) >= std::max(kFirstPageSize, state_.page_size);
  if (!fetch || full) {
    state_.page_size += kFirstPageSize;
    mark(Slice::kNav);
  }
  auto loaded = co_await loadList();
  loading_more_ = false;
  co_return loaded;
}

// Opens a thread by id. A listed thread only moves the cursor. Otherwise the inbox of the thread's
// stream is shown and loaded, and if the thread is still not a row, the list turns into a one-row
// result list of it. Each path ends with openThread.
Task<Result<void>> Controller::gotoThread(std::string thread_id) {
  auto in_rows = std::find_if(state_.rows.begin(), state_.rows.end(),
                              [&thread_id](const ListRow& row) { return row.id == thread_id; });
  if (in_rows != state_.rows.end()) {
    state_.cursor = static_cast<int>(in_rows - state_.rows.begin());
    mark(Slice::kListCursor);
    co_return co_await openThread(std::move(thread_id));
  }
  std::vector<store::SqlValue> args = {thread_id};
  auto found_read = co_await parts_.store.one("SELECT stream FROM threads WHERE id = $1", std::move(args));
  auto found = VELTRIN_CO_TRY(std::move(found_read));
  // A thread missing from the store shows a toast and returns an error; the screen is left
  // unchanged.
  if (!found) {
    toast("That conversation is no longer here");
    co_return Error("That conversation is no longer here");
  }
  std::optional<int> stream;
  if (!found->is_null("stream")) stream = static_cast<int>(found->integer("stream"));
  show_list([stream](InterfaceState& state) {
    state.folder = "inbox";
    state.stream = stream;
  });
  auto loaded = co_await loadList();
  VELTRIN_CO_TRY(std::move(loaded));
  auto listed = std::find_if(state_.rows.begin(), state_.rows.end(),
                             [&thread_id](const ListRow& row) { return row.id == thread_id; });
  // After the reload the thread may still be absent, for example when it is not in the inbox or
  // falls past the limit; the single-id results then make it the only row.
  if (listed == state_.rows.end()) {
    state_.results = std::vector<std::string>{thread_id};
    mark(Slice::kNav);
    auto reloaded = co_await loadList();
    VELTRIN_CO_TRY(std::move(reloaded));
  }
  co_return co_await openThread(std::move(thread_id));
}

}  // namespace veltrin::app
