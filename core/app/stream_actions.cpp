// The user's own placements: moving the current thread to a stream, muting its sender, and
// re-sorting the list. The steps come from stream sorting (core/assistant/stream_moves.h); a move
// inside the inbox has no op for Gmail, yet its toast still takes it back.
#include <algorithm>

#include "core/app/action_internal.h"
#include "core/app/controller.h"
#include "core/assistant/stream_moves.h"

namespace veltrin::app {

using nlohmann::json;
using Outcome = Task<Result<void>>;

// When any step carries a Gmail op, the whole change goes through bulkChange. Otherwise each
// step's local statements run here in order, the steps are queued in a toast without an op so its
// undo can still reverse them, and the list reloads.
Outcome ThreadActions::placement(Controller& self, std::string name, std::vector<outbox::BulkStep> steps) {
  const bool any_op =
      std::any_of(steps.begin(), steps.end(), [](const outbox::BulkStep& step) { return step.op.has_value(); });
  if (any_op) {
    Controller::NamedChange change;
    change.name = std::move(name);
    change.steps = std::move(steps);
    co_return co_await self.bulkChange(std::move(change));
  }
  auto scope = self.parts_.store.accountScope();
  std::vector<outbox::QueuedStep> queued;
  for (auto& step : steps) {
    if (!step.local.empty()) {
      // A failing batch returns its error at once. Statements of earlier steps have already run,
      // and no toast is shown.
      auto ran = co_await scope.batch(step.local);
      VELTRIN_CO_TRY(std::move(ran));
    }
    queued.push_back({std::move(step), std::nullopt});
  }
  Toast toast;
  toast.text = std::move(name);
  toast.steps = std::move(queued);
  // Lives kBulkToastLifeMs, like other bulk-change toasts.
  self.show_toast(std::move(toast), kBulkToastLifeMs);
  co_return co_await self.loadList();
}

Outcome ThreadActions::move_pick(Controller& self, const json& record) {
  // "index" is the stream number chosen in the move picker.
  const int stream = record["index"].get<int>();
  json closing;
  // The picker closes first, and its result is ignored, so it closes even when there is no thread
  // to move.
  auto closed = co_await picker_close(self, closing);
  (void)closed;
  auto thread = current(self);
  // Having no current thread is not an error: nothing happens.
  if (!thread) co_return Result<void>();
  auto scope = self.parts_.store.accountScope();
  auto made = co_await assistant::moveToStream(scope, thread->id, stream);
  auto change = VELTRIN_CO_TRY(std::move(made));
  co_return co_await placement(self, std::move(change.notice), std::move(change.steps));
}

Outcome ThreadActions::mute_sender(Controller& self, const json&) {
  auto thread = current(self);
  if (!thread) co_return Result<void>();
  auto scope = self.parts_.store.accountScope();
  const std::int64_t now = self.parts_.clock.now_ms();
  auto made = co_await assistant::muteSender(scope, thread->id, now);
  auto change = VELTRIN_CO_TRY(std::move(made));
  // The selection is cleared and the screen returns to the list before the placement, so the
  // reload it ends with shows the list.
  clear_selection(self);
  to_list(self);
  co_return co_await placement(self, std::move(change.notice), std::move(change.steps));
}

Outcome ThreadActions::resort_stream(Controller& self) {
  // Fails while the controller has no resort service.
  if (!self.action_services_ || !self.action_services_->resort) co_return Error("re-sorting is not available yet");
  std::vector<std::string> ids;
  // Ids of every listed row, in display order.
  for (const auto& row : self.state_.rows) ids.push_back(row.id);
  auto sorted = co_await self.action_services_->resort(std::move(ids));
  auto text = VELTRIN_CO_TRY(std::move(sorted));
  // The toast shows whatever text the resort service answered.
  self.toast(text);
  co_return co_await self.loadList();
}

}  // namespace veltrin::app
