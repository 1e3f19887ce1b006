/*
 * Tracks coroutines started on one executor so they can be cancelled and awaited together. start
 * posts each task, and spawn, when the post runs, gives it a cancellation signal stored under a
 * growing id in the shared state's running map; the completion handler erases that entry. cancel
 * sets stopping and emits terminal cancellation to every registered task. wait then polls until
 * the map empties or its limit passes.
 */
#include "host/owned_tasks.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <vector>

namespace veltrin::host {

OwnedTasks::OwnedTasks(boost::asio::any_io_executor executor, Clock& clock)
    : executor_(std::move(executor)), clock_(clock) {}

void OwnedTasks::start(Task<void> work) {
  // stopping is checked when the post runs, not here, so a start made before cancel whose post
  // runs after it is still dropped unstarted.
  boost::asio::post(executor_, [executor = executor_, state = state_, work = std::move(work)]() mutable {
    spawn(std::move(executor), std::move(state), std::move(work));
  });
}

void OwnedTasks::spawn(boost::asio::any_io_executor executor, std::shared_ptr<State> state, Task<void> work) {
  if (state->stopping) return;  // dropped unstarted
  // Ids only grow, so the erase made when a task finishes never removes another task's entry.
  const auto id = state->next++;
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  state->running.emplace(id, signal);
  auto slot = signal->slot();
  boost::asio::co_spawn(executor, std::move(work),
                        boost::asio::bind_cancellation_slot(slot, [state, id, signal](std::exception_ptr failure) {
                          // A cancelled wait ends its task by throwing; nothing else is expected to.
                          if (failure) {
                            try {
                              std::rethrow_exception(failure);
                            } catch (const std::exception&) {
                            }
                          }
                          state->running.erase(id);
                        }));
}

void OwnedTasks::cancel() {
  state_->stopping = true;
  // Copies: a signal may end its task at once, which erases it from the map.
  std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
  for (const auto& [id, signal] : state_->running) signals.push_back(signal);
  for (const auto& signal : signals) signal->emit(boost::asio::cancellation_type::terminal);
}

Task<bool> OwnedTasks::wait(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kStep{10};
  // Checks every 10 ms, so a limit of 25 ms sleeps at waited 0, 10 and 20 ms and can take up to 30
  // ms before reporting.
  for (auto waited = std::chrono::milliseconds(0); !state_->running.empty() && waited < limit; waited += kStep) {
    co_await clock_.sleep(kStep);
  }
  co_return state_->running.empty();
}

}  // namespace veltrin::host
