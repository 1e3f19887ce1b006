// Reloads of the list that nobody waits for: the sync's progress while the index is built and the
// poll's changes. Each used to start a full load of its own (the rows, the counts, the list slice
// published); while the first sync walks a large mailbox the reports come several times a second,
// and the loads piled up on the core loop where a key press then waited behind them.
//
// So one load runs at a time and at most one more is queued behind it, whatever the number of
// requests. A paced request (the index being built) starts its load no sooner than the pacing
// after the previous load ended; a request that is not paced starts at once when nothing runs (and
// when a paced pause is already under way, with the load at its end). A
// request is never dropped: the last one is always followed by a load that starts after it, so the
// list ends exactly as the store holds it.
//
// Threading: core loop only. The running load keeps the follower's state alive, so the follower
// may be destroyed while a load or a pause is under way; the load function checks its own owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/clock.h"
#include "core/base/core_loop.h"

namespace veltrin::app {

inline constexpr std::chrono::milliseconds kIndexFollowPacing{500};

class ListFollower {
 public:
  enum class Pacing { kAtOnce, kPaced };
  using Load = std::function<Task<void>()>;
  using Spawn = std::function<void(Task<void>)>;

  ListFollower(Clock& clock, Load load, Spawn spawn, std::chrono::milliseconds pacing = kIndexFollowPacing);

  // Asks for a load that starts after this call.
  void request(Pacing pacing);
  // A load runs or waits for its turn.
  bool busy() const { return state_->running; }

 private:
  struct State {
    State(Clock& clock, Load load, std::chrono::milliseconds pacing)
        : clock(clock), load(std::move(load)), pacing(pacing) {}
    Clock& clock;
    Load load;
    std::chrono::milliseconds pacing;
    bool running = false;
    bool wanted = false;
    // Every request since the last load began was paced.
    bool paced = true;
    std::optional<std::int64_t> last_end_ms;
  };
  static Task<void> run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  Spawn spawn_;
};

}  // namespace veltrin::app
