// Bulk changes with undo: the steps queued in the outbox with their local effect, one toast for
// the whole change, and taking it back from that toast.
#include <algorithm>
#include <set>

#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/app/status_texts.h"

namespace veltrin::app {
namespace {

// The `threadId` of the ops whose effect shows on thread rows.
std::optional<std::string> label_thread(const outbox::Op& op) {
  // Only label kinds report a thread, so only they add to the rows that get refreshed or rebuilt.
  if (!outbox::is_label_kind(op.kind())) return std::nullopt;
  return op.thread_id();
}

}  // namespace

Task<Result<void>> Controller::bulkChange(NamedChange change) {
  auto scope = parts_.store.accountScope();
  std::vector<outbox::QueuedStep> queued;
  std::set<std::string> touched;
  // Threads of steps queued alone, whose rows are rebuilt once their statements have run.
  std::set<std::string> rebuilt_here;
  std::optional<Error> failure;
  // Steps that are an op alone are queued together, a run of them in one transaction; a step with
  // statements of its own ends the run, so a failure still stops the change where it happened.
  std::vector<outbox::BulkStep> run;
  // Captures by reference and writes into `failure`, `queued` and `touched`. The results of
  // `enqueueAll` line up with `ops` by index, which is why `run[index]` is paired with
  // `value()[index]`. On failure the whole run is dropped, and none of it reaches `queued`.
  auto queue_run = [&]() -> Task<void> {
    if (run.empty()) co_return;
    std::vector<outbox::Op> ops;
    ops.reserve(run.size());
    for (const auto& step : run) ops.push_back(*step.op);
    // The run's label threads are laid or rebuilt inside `enqueueAll`, before anything reads them.
    auto enqueued_all = co_await parts_.outbox.enqueueAll(std::move(ops), change.delay_ms, outbox::Rebuild::kYes);
    if (!enqueued_all.ok()) {
      failure = enqueued_all.error();
      run.clear();
      co_return;
    }
    for (std::size_t index = 0; index < run.size(); ++index) {
      if (auto thread = label_thread(*run[index].op)) touched.insert(*thread);
      queued.push_back({std::move(run[index]), enqueued_all.value()[index]});
    }
    run.clear();
  };
  // A step with local statements, or with no op, flushes the pending run first, so the order of
  // queued ops follows the order of the steps.
  for (auto& step : change.steps) {
    if (step.op && step.local.empty()) {
      run.push_back(step);
      continue;
    }
    auto flushing = queue_run();
    co_await std::move(flushing);
    // A failed flush stops the change before this step is queued or run.
    if (failure) break;
    outbox::QueuedStep entry{step, std::nullopt};
    if (step.op) {
      // Rebuild is deferred here; the thread is collected in `rebuilt_here` and rebuilt after the
      // loop.
      auto enqueued = co_await parts_.outbox.enqueue(*step.op, change.delay_ms, outbox::Rebuild::kNo);
      if (!enqueued.ok()) {
        failure = enqueued.error();
        break;
      }
      entry.op_id = enqueued.value();
      if (auto thread = label_thread(*step.op)) {
        touched.insert(*thread);
        rebuilt_here.insert(*thread);
      }
    }
    queued.push_back(entry);
    if (!step.local.empty()) {
      // The op is already in `queued`, so if these statements fail, the toast still offers undo
      // for everything queued so far.
      auto ran = co_await scope.batch(step.local);
      if (!ran.ok()) {
        failure = ran.error();
        break;
      }
    }
  }
  // The trailing run is flushed only when nothing has failed.
  if (!failure) {
    auto flushing = queue_run();
    co_await std::move(flushing);
  }
  if (failure) log("bulk", change.name + ": " + failure->message());
  // Rebuilds also happen after a failure, so the threads of steps queued before it match the
  // outbox.
  co_await parts_.outbox.rebuildThreads(std::vector<std::string>(rebuilt_here.begin(), rebuilt_here.end()));
  const bool any_queued =
      std::any_of(queued.begin(), queued.end(), [](const outbox::QueuedStep& step) { return step.op_id.has_value(); });
  // A toast appears only when some op was queued, which also guarantees that `first` below finds
  // one.
  if (any_queued) {
    Toast toast;
    toast.text = failure ? change.name + " — partly; press Z to put it back" : change.name;
    auto first = std::find_if(queued.begin(), queued.end(), [](const auto& step) { return step.op_id.has_value(); });
    toast.op_id = first->op_id;
    toast.steps = std::move(queued);
    toast.undo = std::move(change.undo);
    // For a delay of 5000 ms, `until` is now plus 5000 and the toast lives for the delay plus the
    // grace time.
    if (change.delay_ms > 0) {
      toast.sent = true;
      toast.until = parts_.clock.now_ms() + change.delay_ms;
    }
    // A delayed change's toast counts down to `until` and goes 400 ms after it.
    show_toast(std::move(toast), change.delay_ms > 0 ? change.delay_ms + kCountdownGraceMs : kBulkToastLifeMs);
  }
  // A targeted row refresh is used only for a rows-only change that fully succeeded; otherwise the
  // whole list is reloaded.
  if (change.rows_only && !failure) {
    auto refreshed = co_await refreshRows(std::vector<std::string>(touched.begin(), touched.end()));
    (void)refreshed;
  } else {
    auto loaded = co_await loadList();
    (void)loaded;
  }
  // The error dialog is raised after the reload, so it shows over the updated list.
  if (failure) {
    state_.error_dialog = error_dialog_for(failure->message(), false);
    mark(Slice::kDialogs);
  }
  co_return Result<void>();
}

// The cases are tried in order: no toast, a composer toast, a bulk change, a delayed send, and
// last a single op, which is cancelled outright.
Task<Result<void>> Controller::undo() {
  if (!state_.toast) {
    toast(std::string(outbox::kNothingToUndoMessage));
    co_return Result<void>();
  }
  Toast record = *state_.toast;
  if (composer_->ownsToast(record.id)) co_return co_await composer_->undoToast(std::move(record));
  if (!record.steps.empty() || record.undo) {
    auto undone_awaited = co_await outbox::undoBulk(parts_.outbox, record.steps, record.sent);
    auto outcome = VELTRIN_CO_TRY(std::move(undone_awaited));
    // When a bulk send is too late to take back, the undo rows, the reload and any follow-up
    // action are all skipped.
    if (outcome.text == outbox::kTooLateBulkSendMessage) {
      toast(record.too_late.value_or(std::string(outbox::kTooLateBulkSendMessage)));
      co_return Result<void>();
    }
    if (record.undo && !record.undo->rows.empty()) {
      auto scope = parts_.store.accountScope();
      auto ran = co_await scope.batch(record.undo->rows);
      VELTRIN_CO_TRY(std::move(ran));
    }
    toast(outcome.text);
    auto loaded = co_await loadList();
    VELTRIN_CO_TRY(std::move(loaded));
    // The follow-up action runs last, after the list has been reloaded; `archive_targets` uses it
    // to reopen an archived thread.
    if (record.undo && record.undo->after) co_return co_await dispatch(*record.undo->after);
    co_return Result<void>();
  }
  if (record.sent && record.op_id) {
    auto undone_awaited = co_await outbox::undoSend(parts_.outbox, *record.op_id, record.local_id, record.thread_id);
    auto outcome = VELTRIN_CO_TRY(std::move(undone_awaited));
    // The draft is restored only when the send was really cancelled and both a thread and its
    // draft text were recorded.
    if (outcome.cancelled && record.thread_id && record.draft) {
      std::vector<store::SqlValue> args = {*record.thread_id, *record.draft,
                                           static_cast<std::int64_t>(record.draft_auto ? 1 : 0)};
      auto restored = co_await parts_.store.run("UPDATE threads SET draft_body = $2, draft_auto = $3 WHERE id = $1",
                                                std::move(args));
      VELTRIN_CO_TRY(std::move(restored));
    }
    toast(outcome.text);
    auto loaded = co_await loadList();
    VELTRIN_CO_TRY(std::move(loaded));
    if (outcome.cancelled && state_.open_row && record.thread_id && (*state_.open_row)["id"] == *record.thread_id) {
      co_return co_await openThread(*record.thread_id);
    }
    co_return Result<void>();
  }
  bool cancelled = false;
  if (record.op_id) {
    auto cancel_awaited = co_await parts_.outbox.cancel(*record.op_id);
    cancelled = VELTRIN_CO_TRY(std::move(cancel_awaited));
  }
  toast(std::string(cancelled ? outbox::kUndoneMessage : outbox::kNothingToUndoMessage));
  co_return Result<void>();
}

std::vector<std::string> Controller::targets() const {
  if (!state_.selection.empty()) return {state_.selection.begin(), state_.selection.end()};
  if (state_.screen == Screen::kThread && state_.open_row) return {(*state_.open_row)["id"].get<std::string>()};
  if (state_.rows.empty()) return {};
  // The cursor is clamped to the last row: a cursor at 7 with 3 rows targets index 2.
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(state_.cursor), state_.rows.size() - 1);
  return {state_.rows[index].id};
}

Task<Result<void>> Controller::archive_targets() {
  std::vector<outbox::BulkStep> steps;
  std::string subject;
  for (const auto& id : targets()) {
    const nlohmann::json* value = nullptr;
    auto listed =
        std::find_if(state_.rows.begin(), state_.rows.end(), [&id](const ListRow& row) { return row.id == id; });
    if (listed != state_.rows.end()) value = &listed->value;
    // An id missing from the list can still match the open thread; an id found in neither place is
    // skipped.
    if (value == nullptr && state_.open_row && (*state_.open_row)["id"] == id) value = &*state_.open_row;
    if (value == nullptr) continue;
    const auto& labels = (*value)["labels"];
    // Threads without the "INBOX" label are skipped, so only threads still in the inbox get an
    // archive step.
    if (std::find(labels.begin(), labels.end(), "INBOX") == labels.end()) continue;
    subject = (*value)["subject"].get<std::string>();
    steps.push_back(outbox::archiveStep(id));
  }
  // The selection is cleared even when nothing needs archiving.
  state_.selection.clear();
  mark(Slice::kListCursor);
  if (steps.empty()) {
    toast("Already archived");
    co_return Result<void>();
  }
  // Archiving exactly the open thread returns to the list, and the undo record reopens that thread
  // through "thread.open".
  const bool open_archived = state_.screen == Screen::kThread && state_.open_row && steps.size() == 1 &&
                             steps.front().op->thread_id() == (*state_.open_row)["id"].get<std::string>();
  NamedChange change;
  if (open_archived) {
    state_.screen = Screen::kList;
    mark(Slice::kNav);
    change.undo = UndoRecord{{}, nlohmann::json{{"t", "thread.open"}, {"threadId", *steps.front().op->thread_id()}}};
  }
  change.rows_only = true;
  // Gives "Archived · Hello" for one thread and "Archived · 3 threads" for three; `subject` holds
  // the last matched thread's subject.
  change.name = steps.size() == 1 ? "Archived · " + (subject.empty() ? std::string("(no subject)") : subject)
                                  : "Archived · " + std::to_string(steps.size()) + " threads";
  change.steps = std::move(steps);
  co_return co_await bulkChange(std::move(change));
}

}  // namespace veltrin::app
