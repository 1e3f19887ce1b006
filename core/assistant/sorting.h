// Stream sorting: the sorting pass the controller runs after each refresh, and its steps. A pass
// reads the agent status, sends agreed-time threads back to be judged again, and sorts the newest
// unsorted threads in batches of 20 through model dispatch; each verdict is corrected by the rules
// of sorting_rules.h and written onto the thread row with a copy of the model's item in the `ai`
// table. Threads from muted senders go to "Cold" without a model call.
//
// A thread the user placed (`stream_locked` = 1) is never reset or re-sorted here: every reset and
// every verdict write carries the lock test in its own statement, so a verdict that comes back
// after the user moved the thread by hand leaves the user's stream in place. A verdict is also
// dropped when the thread gained messages or was given a stream while its batch was with the model.
//
// Threading: core loop only. One pass at a time (a running flag and an "again" flag: calls while a
// pass runs make it run once more, nothing queues). While threads are being sorted the
// in-progress counter is raised, and the sync engine's background backfill waits on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/model_dispatch.h"
#include "core/assistant/sorting_rules.h"
#include "core/base/clock.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "core/sync/label_set.h"

namespace veltrin::assistant {

// The verdict columns a reset clears (`ai_ts` is kept).
inline constexpr std::string_view kVerdictReset =
    "stream = NULL, needs_reply = NULL, no_reply_needed = NULL, ai_reason = NULL, awaiting_since = NULL, "
    "due_ts = NULL, proposal_ts = NULL, urgency = 0";
inline constexpr std::string_view kResortingStatus = "re-sorting…";
inline constexpr std::string_view kNothingMovedText = "Everything is already where it belongs";

struct SorterParts {
  store::GlobalStore& global;
  store::Store& store;
  ModelDispatch& dispatch;
  const sync::SenderFilter& filter;
  Clock& clock;
};

// What the sorter tells the rest of the program. Every hook may be left empty.
struct SorterHooks {
  // The agent status read at the start of each pass, and the other provider's when the chosen one
  // is not installed.
  std::function<void(const AgentStatus& current, const std::optional<AgentStatus>& other)> agent_status;
  // Reloads the visible list (after threads were sorted or re-sorted).
  std::function<Task<void>()> reload_list;
  // Shows or clears (empty text) the status line.
  std::function<void(std::string)> status_line;
};

struct ResortOutcome {
  int moved = 0;
  std::string text;  // "<n> threads moved" or "Everything is already where it belongs"
};

class StreamSorter {
 public:
  explicit StreamSorter(SorterParts parts, SorterHooks hooks = {});

  // The controller's entry point; safe to call at any time.
  Task<void> sortingPass();
  // Sorts up to `limit` of the newest unsorted threads; the number given a verdict.
  Task<Result<int>> sortThreads(int limit = kSortLimit, int batchSize = kSortBatchSize);
  // Sends threads whose newest message settles on a time back to be sorted; their number.
  Task<Result<int>> reopenAgreedTimes(int limit = kReopenLimit);
  // Re-sorts the given threads now ("Re-sort this stream"); locked threads keep their place.
  Task<Result<ResortOutcome>> resortThreads(std::vector<std::string> threadIds);

  // Whether threads are being sorted (the backfill yields while they are).
  bool sortingInProgress() const { return flags_->in_progress > 0; }
  bool passRunning() const { return flags_->running; }
  int passesRun() const { return passes_run_; }

 private:
  struct Candidate;
  struct Settings;
  Task<Result<Settings>> settings();
  Task<Result<void>> apply_version_step(store::AccountScope& scope);
  Task<Result<std::vector<Candidate>>> select_unsorted(store::AccountScope& scope, int limit);
  Task<int> sort_batch(store::AccountScope& scope, const Settings& current, std::vector<Candidate> batch);
  Task<void> log(std::string scope, std::string message);

  SorterParts parts_;
  SorterHooks hooks_;
  // Shared with the guards of running coroutines, whose frames may be destroyed after the sorter
  // when the program stops.
  struct Flags {
    bool running = false;
    bool again = false;
    int in_progress = 0;
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  int passes_run_ = 0;
};

// The newest visible message's sender and own text (the body without its quoted history).
struct NewestMessage {
  std::string from_addr;
  std::string body_text;
  std::string own_text;
};
Task<Result<std::optional<NewestMessage>>> newestVisibleMessage(store::AccountScope& scope,
                                                                const sync::SenderFilter& filter, std::string threadId);

// "<n> thread moved" / "<n> threads moved", or "Everything is already where it belongs".
std::string movedText(int moved);

}  // namespace veltrin::assistant
