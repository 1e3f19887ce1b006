/*
 * Holds the app state and runs its background work on one executor. spawn starts each coroutine
 * with its own cancellation signal, kept in running_ until the task ends; after, the toast timers,
 * menu actions and sync runs all go through it. stop cancels every running task and waits for
 * them, for polling and for the outbox drain. A shared alive flag, set false in the destructor,
 * keeps callbacks and delayed actions that outlive the controller from touching it. State changes
 * are flagged with mark for the slice they touch, and book_ renders a slice from state_ through
 * render_slice.
 */
#include "core/app/controller.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>

#include "core/app/composer.h"
#include "core/app/status_texts.h"

namespace veltrin::app {

Controller::Controller(ControllerParts parts)
    : parts_(std::move(parts)),
      book_(parts_.executor, [this](Slice slice) { return render_slice(state_, slice, parts_.clock.now_ms(), ""); }) {
  state_.supported_actions = supported_action_ids();
  state_.identity = {{"address", ""}, {"name", ""}, {"initials", ""}, {"picture", ""}, {"signature", ""}};
  composer_ = std::make_unique<Composer>(*this);
  // The outbox may report a failure after this controller is gone, so the callback holds its own
  // copy of the alive flag and checks it before calling in.
  parts_.outbox.setOnError([this, alive = alive_](const outbox::OpRow& op, const Error& error) {
    if (*alive) on_op_failed(op, error);
  });
}

Controller::~Controller() {
  *alive_ = false;
  if (unsubscribe_progress_) unsubscribe_progress_();
}

void Controller::spawn(Task<void> work) {
  // Once stop has begun, new work is never started, so running_ can only shrink while stop waits
  // for it to empty.
  if (stopping_) return;  // the task is dropped unstarted
  const auto id = next_task_++;
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  running_.emplace(id, signal);
  auto slot = signal->slot();
  boost::asio::co_spawn(
      parts_.executor, std::move(work),
      boost::asio::bind_cancellation_slot(slot, [this, alive = alive_, id, signal](std::exception_ptr failure) {
        // A cancelled pause ends its task; nothing else is expected to throw here.
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception&) {
          }
        }
        // The completion handler can run after destruction; alive guards the erase, and the signal
        // is captured so it lives as long as the task.
        if (*alive) running_.erase(id);
      }));
}

Task<bool> Controller::stop(std::chrono::milliseconds limit) {
  stopping_ = true;
  live_ = false;
  parts_.sync.stopPolling();
  parts_.outbox.stopDraining();
  if (unsubscribe_progress_) {
    unsubscribe_progress_();
    unsubscribe_progress_ = nullptr;
  }
  // Copies: a signal may end its task at once, which erases it from the map.
  std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
  for (const auto& [id, signal] : running_) signals.push_back(signal);
  for (const auto& signal : signals) signal->emit(boost::asio::cancellation_type::terminal);
  constexpr std::chrono::milliseconds kStep{10};
  // Waits in 10 ms steps until every task has ended or limit has passed; a limit of 50 ms allows
  // at most five sleeps.
  for (auto waited = std::chrono::milliseconds(0); !running_.empty() && waited < limit; waited += kStep) {
    co_await parts_.clock.sleep(kStep);
  }
  // A poll cycle or a drain still running is waited for; nothing is logged any more.
  auto polled = co_await parts_.sync.stopPollingAndWait();
  auto drained = co_await parts_.outbox.stopAndWait(limit);
  // True only when every task ended and both the poll and the drain stopped cleanly.
  co_return running_.empty() && polled.ok() && drained.ok();
}

void Controller::after(std::int64_t delay_ms, std::function<void(Controller&)> then) {
  auto alive = alive_;
  auto waiting = [](Controller* self, std::shared_ptr<bool> alive, std::int64_t delay,
                    std::function<void(Controller&)> action) -> Task<void> {
    auto& clock = self->parts_.clock;
    co_await clock.sleep(std::chrono::milliseconds(delay));
    // The action is skipped when the controller died during the sleep.
    if (*alive) action(*self);
  };
  spawn(waiting(this, std::move(alive), delay_ms, std::move(then)));
}

void Controller::log(std::string scope, std::string message) {
  // The message reaches the store only as the error of a task that fails at once, handed over as
  // unattended work under scope.
  parts_.store.unattended(std::move(scope), [](std::string text) -> Task<Result<void>> {
    co_return Error(std::move(text));
  }(std::move(message)));
}

void Controller::toast(std::string text, std::int64_t life_ms) {
  Toast toast;
  toast.text = std::move(text);
  show_toast(std::move(toast), life_ms);
}

void Controller::show_toast(Toast toast, std::int64_t life_ms) {
  toast.id = next_toast_id_++;
  const int id = toast.id;
  state_.toast = std::move(toast);
  mark(Slice::kToast);
  // A toast's timer removes only the toast it was set for.
  after(life_ms, [id](Controller& self) {
    if (self.state_.toast && self.state_.toast->id == id) {
      self.state_.toast.reset();
      self.mark(Slice::kToast);
    }
  });
}

void Controller::menu_event(std::string_view name) {
  if (name == "toggle-theme") {
    auto action = nlohmann::json{{"t", "theme"}};
    spawn([](Controller* self, nlohmann::json record) -> Task<void> {
      auto done = co_await self->dispatch(std::move(record));
      (void)done;
    }(this, std::move(action)));
  } else if (name == "sync-now") {
    spawn(syncNow("menu:sync"));
  }
}

// A call made while a pass is running sets assistant_again_ and returns, so overlapping requests
// fold into one more pass rather than running side by side.
Task<void> Controller::assistantCycle() {
  if (assistant_running_) {
    assistant_again_ = true;
    co_return;
  }
  assistant_running_ = true;
  do {
    assistant_again_ = false;
    ++assistant_passes_run_;
    if (assistant_pass_) co_await assistant_pass_();
  } while (assistant_again_ && *alive_);
  assistant_running_ = false;
}

Task<void> Controller::syncNow(std::string scope) {
  state_.status_line = "syncing…";
  mark(Slice::kStatus);
  auto synced = co_await parts_.sync.incrementalSync();
  if (synced.ok()) {
    state_.status_line.clear();

  } else {
    state_.status_line = synced.error().message();
    // On failure the error text stays on the status line and is logged under scope; the list is
    // reloaded either way.
    log(scope, synced.error().message());
  }
  mark(Slice::kStatus);
  auto loaded = co_await loadList();
  (void)loaded;
}

}  // namespace veltrin::app
