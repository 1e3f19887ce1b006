// The drain side of the outbox: ticks, one drain run at a time, reclaiming ops a stopped process
// left running, and what happens to an op after Google answered.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "core/outbox/failure.h"
#include "core/outbox/outbox.h"
#include "core/outbox/pick_next.h"

namespace veltrin::outbox {

using store::SqlValue;
using store::Statement;

namespace {

constexpr std::string_view kRowColumns = "id, kind, payload, state, not_before, tries, error, created, thread_id";

Statement prune_failed() {
  return {
      "DELETE FROM ops WHERE state = 'failed' AND id NOT IN "
      "(SELECT id FROM ops WHERE state = 'failed' ORDER BY id DESC LIMIT $1)",
      {std::int64_t(kFailedOpsKept)}};
}

SqlValue text_or_null(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : store::sql_null();
}

SqlValue integer_or_null(const std::optional<std::int64_t>& value) {
  return value ? SqlValue(*value) : store::sql_null();
}

}  // namespace

// --- ticks and the timer ----------------------------------------------------------------------

void Outbox::tick(std::string scope) {
  std::int64_t now = clock_.now_ms();
  std::int64_t elapsed = last_tick_ms_ ? now - *last_tick_ms_ : 0;
  if (elapsed < 0 || elapsed > kSleepIntervals * interval_.count()) elapsed = 0;
  last_tick_ms_ = now;
  if (drain_running_) {
    stall_ms_ += elapsed;
    if (stall_ms_ > kStallReportMs && !stall_reported_) {
      stall_reported_ = true;
      auto seconds = std::llround(static_cast<double>(stall_ms_) / 1000.0);
      boost::asio::co_spawn(
          executor_,
          store_.logError("outbox:stalled", "a drain has held the outbox for " + std::to_string(seconds) + "s"),
          boost::asio::detached);
    }
    return;
  }
  store_.unattended(std::move(scope), drain());
}

void Outbox::startDraining(std::chrono::milliseconds interval, OnOpFailed on_error) {
  stopDraining();
  interval_ = interval;
  on_error_ = std::move(on_error);
  last_tick_ms_.reset();
  auto state = std::make_shared<TimerState>();
  timer_ = state;
  tick("outbox:recover");
  auto loop = [](Outbox* self, std::shared_ptr<TimerState> state, std::chrono::milliseconds interval) -> Task<void> {
    for (;;) {
      try {
        co_await self->clock_.sleep(interval);
      } catch (const boost::system::system_error&) {
        co_return;  // stopped: the outbox may already be gone
      }
      if (state->stopped) co_return;
      self->tick();
    }
  };
  boost::asio::co_spawn(executor_, loop(this, state, interval),
                        boost::asio::bind_cancellation_slot(state->signal.slot(), boost::asio::detached));
}

void Outbox::stopDraining() {
  if (!timer_) return;
  timer_->stopped = true;
  timer_->signal.emit(boost::asio::cancellation_type::all);
  timer_.reset();
}

Task<void> Outbox::wait_for_drain_end() {
  auto done = drain_done_;
  if (!done) co_return;
  boost::system::error_code ignored;
  co_await done->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

Task<Result<void>> Outbox::stopAndWait(std::chrono::milliseconds limit) {
  stopDraining();
  if (!drain_running_) co_return Result<void>();
  using namespace boost::asio::experimental::awaitable_operators;
  auto waited = co_await (wait_for_drain_end() || clock_.sleep(limit));
  if (waited.index() == 1 && drain_running_) co_return Error(std::string(kDidNotStopMessage));
  co_return Result<void>();
}

// --- one drain run ----------------------------------------------------------------------------

Task<Result<void>> Outbox::drain() {
  if (drain_running_) co_return Result<void>();
  drain_running_ = true;
  drain_done_ = std::make_shared<boost::asio::steady_timer>(executor_, boost::asio::steady_timer::time_point::max());
  // Whatever way the run ends, later ticks must be able to start a new one and waiters must wake.
  struct EndOfRun {
    Outbox* self;
    ~EndOfRun() {
      self->drain_running_ = false;
      if (self->drain_done_) self->drain_done_->cancel();
      self->drain_done_.reset();
    }
  } end_of_run{this};
  auto result = co_await drain_run();
  if (!result.ok() && store::is_account_changed(result.error())) co_return Result<void>();
  co_return result;
}

Task<Result<void>> Outbox::drain_run() {
  stall_ms_ = 0;
  stall_reported_ = false;
  auto scope = store_.accountScope();
  if (last_epoch_ != scope.epoch()) {
    auto started = co_await start_of_epoch(scope);
    VELTRIN_CO_TRY(std::move(started));
  }
  if (!reclaimed_ || !claims_.empty()) {
    auto reclaimed = co_await reclaim(scope);
    VELTRIN_CO_TRY(std::move(reclaimed));
  }
  for (;;) {
    auto ran = co_await drain_one(scope);
    bool go_on = VELTRIN_CO_TRY(std::move(ran));
    if (!go_on) co_return Result<void>();
  }
}

Task<Result<void>> Outbox::start_of_epoch(store::AccountScope& scope) {
  claims_.clear();
  reclaimed_ = false;
  std::int64_t now = clock_.now_ms();
  // A clock that jumped forward and back again must not strand ops days in the future.
  std::vector<Statement> statements = {
      {"UPDATE ops SET not_before = $1 WHERE not_before > $2", {now, now + kClockJumpMs}},
      prune_failed(),
  };
  auto started = co_await scope.batch(std::move(statements));
  VELTRIN_CO_TRY(std::move(started));
  store_.bumpOutbox();
  last_epoch_ = scope.epoch();
  co_return Result<void>();
}

Task<Result<void>> Outbox::reclaim(store::AccountScope& scope) {
  std::int64_t now = clock_.now_ms();
  auto found_running =
      co_await scope.all("SELECT " + std::string(kRowColumns) + " FROM ops WHERE state = 'running' ORDER BY id");
  auto rows = VELTRIN_CO_TRY(std::move(found_running));
  for (const auto& found : rows) {
    OpRow row = op_row_from(found);
    auto claimed = claims_.find(row.id);
    if (claimed != claims_.end() && now - claimed->second < kClaimLifetimeMs) continue;
    claims_.erase(row.id);
    if (is_safe_to_rerun(row.kind)) {
      std::vector<SqlValue> args = {row.id};
      auto put_back =
          co_await scope.run("UPDATE ops SET state = 'pending' WHERE id = $1 AND state = 'running'", std::move(args));
      VELTRIN_CO_TRY(std::move(put_back));
      store_.bumpOutbox();
      continue;
    }
    // It may have reached Google before the process stopped: report it, never repeat it.
    std::string message(in_flight_message(*row.kind));
    auto marked = co_await mark_failed(scope, row, 0, message);
    VELTRIN_CO_TRY(std::move(marked));
    report_failure(row, Error(message, ErrorKind::kUnconfirmedWrite));
  }
  reclaimed_ = true;
  co_return Result<void>();
}

// Runs the next ready op. Answers whether the drain goes on.
Task<Result<bool>> Outbox::drain_one(store::AccountScope& scope) {
  std::int64_t now = clock_.now_ms();
  auto found_pending =
      co_await scope.all("SELECT id, not_before, thread_id FROM ops WHERE state = 'pending' ORDER BY id");
  auto pending_rows = VELTRIN_CO_TRY(std::move(found_pending));
  std::vector<PendingOp> pending;
  pending.reserve(pending_rows.size());
  for (const auto& row : pending_rows) {
    std::optional<std::string> thread;
    if (!row.is_null("thread_id")) thread = row.text("thread_id");
    pending.push_back({row.integer("id"), row.integer("not_before"), std::move(thread)});
  }
  auto picked = pickNext(pending, now);
  if (!picked) co_return false;

  std::vector<SqlValue> find_args = {*picked};
  auto found_op = co_await scope.one(
      "SELECT " + std::string(kRowColumns) + " FROM ops WHERE id = $1 AND state = 'pending'", std::move(find_args));
  auto found = VELTRIN_CO_TRY(std::move(found_op));
  if (!found) co_return true;
  OpRow row = op_row_from(*found);

  auto parsed = parse_op(row.payload);
  if (!parsed.ok()) {
    auto marked = co_await mark_failed(scope, row, row.tries + 1, parsed.error().message());
    VELTRIN_CO_TRY(std::move(marked));
    co_return true;
  }

  if (auto reason = op_executor_->cannot_run(parsed.value())) {
    auto marked = co_await mark_failed(scope, row, row.tries + 1, *reason);
    VELTRIN_CO_TRY(std::move(marked));
    report_failure(row, Error(*reason));
    co_return true;
  }

  std::vector<SqlValue> claim_args = {row.id};
  auto claim =
      co_await scope.run("UPDATE ops SET state = 'running' WHERE id = $1 AND state = 'pending'", std::move(claim_args));
  auto claimed = VELTRIN_CO_TRY(std::move(claim));
  if (claimed.changes == 0) co_return true;  // another drain took it
  claims_[row.id] = now;

  auto executed = co_await op_executor_->execute(scope, row.id, parsed.value());
  if (executed.ok()) {
    std::vector<SqlValue> args = {row.id};
    auto deleted = co_await scope.run("DELETE FROM ops WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(deleted));
    claims_.erase(row.id);
    store_.bumpOutbox();
    // The pending change is no longer laid over the thread; show what Gmail confirmed.
    if (is_label_kind(row.kind)) co_await rebuild_quietly(row.thread_id);
    co_return true;
  }
  const Error& error = executed.error();
  // The account has gone: the claim stays, and the next epoch's reclaim settles the op.
  if (store::is_account_changed(error)) co_return error;

  int tries = row.tries + 1;
  FailureVerdict verdict = classify_failure(parsed.value().kind(), error, tries);
  if (verdict.outcome == FailureVerdict::Outcome::kGiveUp) {
    auto marked = co_await mark_failed(scope, row, tries, verdict.error);
    VELTRIN_CO_TRY(std::move(marked));
    report_failure(row, verdict.unconfirmed ? Error(verdict.error, ErrorKind::kUnconfirmedWrite) : error);
    co_return true;
  }
  std::vector<SqlValue> args = {row.id, std::int64_t(tries), clock_.now_ms() + verdict.pause_ms, verdict.error};
  auto put_back = co_await scope.run(
      "UPDATE ops SET state = 'pending', tries = $2, not_before = $3, error = $4 WHERE id = $1", std::move(args));
  VELTRIN_CO_TRY(std::move(put_back));
  claims_.erase(row.id);
  store_.bumpOutbox();
  // A failing op ends the run, so a broken network costs one request per tick at most.
  co_return false;
}

Task<Result<void>> Outbox::mark_failed(store::AccountScope& scope, const OpRow& row, int tries, std::string error) {
  std::vector<Statement> statements = {
      {"UPDATE ops SET state = 'failed', tries = $2, error = $3 WHERE id = $1", {row.id, std::int64_t(tries), error}},
  };
  if (row.kind == OpKind::kDiscardDraft) {
    auto parsed = parse_op(row.payload);
    const auto* discard = parsed.ok() ? std::get_if<DiscardDraftOp>(&parsed.value().payload) : nullptr;
    if (discard && discard->restore) {
      // Put the discarded text back, unless the user has written a new draft meanwhile or a later
      // draft, send or discard of the thread is queued: that one knows better.
      const DraftRestore& restore = *discard->restore;
      statements.push_back(
          {"UPDATE threads SET draft_body = $2, draft_html = $3, draft_to = $4, draft_cc = $5, draft_bcc = $6, "
           "draft_auto = $7, draft_dropped = $8 WHERE id = $1 AND draft_body IS NULL AND draft_html IS NULL "
           "AND draft_to IS NULL AND draft_cc IS NULL AND draft_bcc IS NULL AND NOT EXISTS (SELECT 1 FROM ops "
           "WHERE thread_id = $1 AND id > $9 AND kind IN ('draft', 'send', 'discardDraft'))",
           {discard->thread_id, text_or_null(restore.body), text_or_null(restore.html), text_or_null(restore.to),
            text_or_null(restore.cc), text_or_null(restore.bcc), integer_or_null(restore.automatic),
            integer_or_null(restore.dropped), row.id}});
    }
  }
  statements.push_back(prune_failed());
  auto written = co_await scope.batch(std::move(statements));
  VELTRIN_CO_TRY(std::move(written));
  claims_.erase(row.id);
  store_.bumpOutbox();
  if (is_label_kind(row.kind)) co_await rebuild_quietly(row.thread_id);
  co_return Result<void>();
}

void Outbox::report_failure(const OpRow& row, const Error& error) {
  if (on_error_) on_error_(row, error);
}

}  // namespace veltrin::outbox
