// The application controller: the one long-lived object of the interface. It owns the interface
// state (interface_state.h) and publishes it to the page in slices; it starts the client core in
// order when the window opens (start-up, then going live: outbox drain, sync, poll, the assistant
// cycle); it turns every action record from the page into changes of the local store and ops in
// the outbox; and it reports results and failures through the toast, the dialogs and the status
// chip.
//
// Every action record goes through one table (action_table.cpp). A record with an unknown id, a
// missing or ill-typed argument, or an argument that no longer fits the state (a cursor outside
// the rows, a thread that is gone) is refused with an error before anything changes. An action of
// a feature this build does not carry is refused too, never answered as if it had worked.
//
// Threading: core loop only. Overlap is kept out by single-flight flags and generation numbers:
// a list load or a thread open that a newer one overtook drops its result. Timers read the
// current state when they fire, never values captured when they were set.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/interface_state.h"
#include "core/app/slice_book.h"
#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/outbox.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "core/store/settings_store.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/message_store.h"
#include "core/sync/sync_engine.h"

namespace veltrin::app {

struct ActionServices;
struct ThreadActionMemory;
class Composer;

inline constexpr std::int64_t kToastLifeMs = 2500;
inline constexpr std::int64_t kBulkToastLifeMs = 6000;
inline constexpr std::int64_t kFailureToastLifeMs = 8000;
inline constexpr std::int64_t kCountdownGraceMs = 400;
inline constexpr std::chrono::milliseconds kPollInterval{15'000};
inline constexpr std::chrono::milliseconds kSnoozeTick{30'000};
inline constexpr std::int64_t kPlaceholderAgeMs = 120'000;
inline constexpr std::size_t kInlineImageFetchers = 4;
inline constexpr std::uint64_t kInlineImageCacheBytes = 268'435'456;

// The disk cache key of an inline image: `<account>__<message id>__<content id>`, each part kept to
// letters, digits, dot, underscore and hyphen and cut to 120 characters; none when a part ends empty.
std::optional<std::string> inline_image_cache_key(std::string_view account, std::string_view message_id,
                                                  std::string_view content_id);

// What the controller drives. Everything is owned elsewhere and outlives the controller.
struct ControllerParts {
  boost::asio::any_io_executor executor;
  Clock& clock;
  store::GlobalStore& global;
  store::Store& store;
  outbox::Outbox& outbox;
  sync::SyncEngine& sync;
  sync::MessageStore& messages;
  sync::DraftAdoption& drafts;
  // Whether a stored Google sign-in exists for the account (read from the keychain).
  std::function<Task<Result<bool>>(store::AccountRecord account)> has_sign_in;
  // kv `my_address`, fetched from the Gmail profile and stored when absent.
  std::function<Task<Result<std::string>>()> account_address;
};

// The action ids this build carries out (published in the `actions` slice).
std::vector<std::string> supported_action_ids();

class Controller {
 public:
  explicit Controller(ControllerParts parts);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Where `state` payloads go (the bridge's `state` event).
  void set_emitter(SliceBook::Emit emit) { book_.set_emitter(std::move(emit)); }
  // The program runs the demo mailbox (published in the `boot` slice).
  void set_demo(bool demo) {
    state_.demo = demo;
    mark(Slice::kBoot);
  }
  // Announces the coming store binding; call before anything may read the store.
  void expect_binding();
  // Start-up: account, sign-in, settings and repairs, then going live when signed in.
  Task<void> start();
  // `start()` as a task of the controller's own, so that `stop()` winds it down too.
  void start_in_background() { spawn(start()); }
  // Winds everything down: the poll and the outbox ticks stop, every task the controller started
  // is cancelled, and the answer comes when the last of them has ended (or after `limit`; answers
  // whether all ended). Nothing new starts afterwards.
  Task<bool> stop(std::chrono::milliseconds limit = std::chrono::milliseconds(10'000));
  // Tasks started by the controller that have not ended yet.
  std::size_t running_tasks() const { return running_.size(); }
  // Executes one action record; an error leaves the state unchanged.
  Task<Result<void>> dispatch(nlohmann::json action);
  // Menu events: `toggle-theme` and `sync-now`.
  void menu_event(std::string_view name);
  nlohmann::json snapshot() const { return book_.snapshot(); }
  // Sends the changed slices now (the loop does so by itself after each turn).
  void flush() { book_.flush(); }

  // The assistant cycle's pass (sorting, pre-drafting, follow-ups), filled in by the assistant.
  // Without one the cycle runs nothing.
  void set_assistant_pass(std::function<Task<void>()> pass) { assistant_pass_ = std::move(pass); }
  // The Google sign-in the first-run screen's connect runs (the real one, through the browser);
  // it answers the signed-in address. Without one, connecting is refused.
  void set_google_connect(std::function<Task<Result<std::string>>()> connect) { google_connect_ = std::move(connect); }
  // Runs the assistant cycle: single flight, and a call while one runs makes it run once more.
  Task<void> assistantCycle();

  // Operations other parts of the core call.
  Task<Result<void>> loadList();
  Task<Result<void>> openThread(std::string thread_id);
  Task<void> syncNow(std::string scope);
  void toast(std::string text, std::int64_t life_ms = kToastLifeMs);
  void on_op_failed(const outbox::OpRow& op, const Error& error);

  // One bulk step with what the toast must know about it.
  struct NamedChange {
    std::string name;
    std::vector<outbox::BulkStep> steps;
    std::int64_t delay_ms = 0;
    // What the toast's undo does besides taking the steps back.
    std::optional<UndoRecord> undo;
    // Every step is a label change of its own thread and nothing else changes rows, so the list
    // refreshes the rows of those threads instead of reloading.
    bool rows_only = false;
  };
  Task<Result<void>> bulkChange(NamedChange change);
  Task<Result<void>> undo();

  const InterfaceState& state() const { return state_; }
  // The reply box and the compose window (composer.h).
  Composer& composer() { return *composer_; }
  const SliceBook& book() const { return book_; }
  // Assistant cycles run so far (tests and the status of sorting read it).
  int assistant_passes() const { return assistant_passes_run_; }
  // The host's services the thread actions use (thread_actions.h).
  void set_action_services(std::shared_ptr<ActionServices> services) { action_services_ = std::move(services); }

 private:
  friend struct ActionHandlers;
  friend struct ThreadActions;
  friend class Composer;
  using Handler = Task<Result<void>> (*)(Controller&, const nlohmann::json&);

  void mark(Slice slice) { book_.mark(slice); }
  void spawn(Task<void> work);
  void after(std::int64_t delay_ms, std::function<void(Controller&)> then);
  void log(std::string scope, std::string message);

  // start-up and going live (boot.cpp)
  Task<Result<void>> bind_account();
  Task<void> load_settings();
  Task<void> go_live();
  Task<void> load_labels();
  Task<void> load_identity();
  Task<void> run_backfills();
  void resolve_theme();
  // the first-run screen's connect (first_run.cpp)
  Task<Result<void>> connect();
  Task<void> run_connect();
  void on_sync_changed(std::vector<std::string> thread_ids);
  Task<void> snooze_ticks();

  // lists (list_loader.cpp)
  Task<Result<std::vector<ListRow>>> query_rows(store::AccountScope& scope, int limit);
  Task<void> resurfacing_pass();
  Task<Result<void>> recount(store::AccountScope& scope);
  // Puts `rows` in the list, the cursor following its thread, the selection kept to listed rows.
  void apply_rows(std::vector<ListRow> rows, int limit);
  // After a change to these threads only: their rows again, no reload (list_refresh.cpp).
  Task<Result<void>> refreshRows(std::vector<std::string> touched);
  void show_list(std::function<void(InterfaceState&)> change);
  void set_cursor(int cursor);
  Task<Result<void>> loadMore();
  Task<Result<void>> gotoThread(std::string thread_id);

  // threads (thread_opening.cpp)
  void reset_thread();
  // inline images of the open thread (inline_images.cpp)
  struct InlineImageJob;
  Task<void> load_inline_images(std::int64_t generation, std::string thread_id);
  Task<void> inline_image_worker(std::int64_t generation, std::shared_ptr<std::deque<InlineImageJob>> jobs);
  Task<Result<void>> mark_read(std::string thread_id);

  // the outbox failure callback (op_failure.cpp)
  Task<Result<void>> put_back(outbox::Op op);

  // bulk changes (bulk_change.cpp)
  void show_toast(Toast toast, std::int64_t life_ms);
  Task<Result<void>> archive_targets();
  std::vector<std::string> targets() const;

  ControllerParts parts_;
  InterfaceState state_;
  SliceBook book_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<store::SettingsSaver> settings_;
  std::function<Task<void>()> assistant_pass_;
  std::function<Task<Result<std::string>>()> google_connect_;
  bool assistant_running_ = false;
  bool assistant_again_ = false;
  int assistant_passes_run_ = 0;
  std::int64_t list_generation_ = 0;
  std::int64_t open_generation_ = 0;
  std::set<std::string> woken_;
  int next_toast_id_ = 1;
  bool loading_more_ = false;
  bool live_ = false;
  std::optional<std::int64_t> unsorted_before_;
  std::vector<std::pair<std::int64_t, std::int64_t>> sort_samples_;  // {at, left}
  std::function<void()> unsubscribe_progress_;
  // The tasks started through `spawn`, each with the signal that cancels it.
  std::map<std::uint64_t, std::shared_ptr<boost::asio::cancellation_signal>> running_;
  std::uint64_t next_task_ = 0;
  bool stopping_ = false;
  // thread actions (thread_actions.cpp)
  std::shared_ptr<ActionServices> action_services_;
  std::shared_ptr<ThreadActionMemory> action_memory_;
  std::unique_ptr<Composer> composer_;
};

}  // namespace veltrin::app
