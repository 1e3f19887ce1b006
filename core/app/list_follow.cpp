#include "core/app/list_follow.h"

namespace veltrin::app {

ListFollower::ListFollower(Clock& clock, Load load, Spawn spawn, std::chrono::milliseconds pacing)
    : state_(std::make_shared<State>(clock, std::move(load), pacing)), spawn_(std::move(spawn)) {}

void ListFollower::request(Pacing pacing) {
  state_->wanted = true;
  state_->paced = state_->paced && pacing == Pacing::kPaced;
  if (state_->running) return;
  state_->running = true;
  spawn_(run(state_));
}

Task<void> ListFollower::run(std::shared_ptr<State> state) {
  // A cancelled pause or load (the owner stopping) leaves the follower free for a later request.
  struct Release {
    State& state;
    ~Release() { state.running = false; }
  } release{*state};
  while (state->wanted) {
    if (state->paced && state->last_end_ms) {
      const std::int64_t wait_ms = *state->last_end_ms + state->pacing.count() - state->clock.now_ms();
      if (wait_ms > 0) co_await state->clock.sleep(std::chrono::milliseconds(wait_ms));
    }
    // Requests from here on ask for the next load: this one may already have read the store.
    state->wanted = false;
    state->paced = true;
    co_await state->load();
    state->last_end_ms = state->clock.now_ms();
  }
}

}  // namespace veltrin::app
