// Reading and writing the settings record: the global `prefs` in the global store overlaid with
// the active account's `pref:*` and `model:<provider>` keys, the queue that saves changes one
// after the other, the per-task tiers and the one-off settings migrations.
//
// Threading: core loop only.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "core/store/global_store.h"
#include "core/store/local_store.h"
#include "core/store/settings.h"

namespace veltrin::store {

// The global record; a global store without `prefs` first receives the active account's legacy
// `prefs` (settings used to be kept per account).
Task<Result<Prefs>> loadGlobalPrefs(GlobalStore& global, Store& store);
// The effective record: the global one with the active account's overrides.
Task<Result<Prefs>> loadPrefs(GlobalStore& global, Store& store);
Result<void> savePrefs(GlobalStore& global, const Prefs& prefs);

// Applies changes: the in-memory record at once, then the saves, strictly one after the other,
// whatever the outcome of the previous one. A failed save is dropped.
class SettingsSaver {
 public:
  SettingsSaver(boost::asio::any_io_executor executor, GlobalStore& global, Store& store, Prefs current)
      : executor_(std::move(executor)), global_(global), store_(store), current_(std::move(current)) {}

  const Prefs& current() const { return current_; }
  // Runs after a saved change that set `provider` (refresh the agent status, sort again).
  void on_provider_changed(std::function<void()> callback) { provider_changed_ = std::move(callback); }

  void apply(const Prefs& changes);
  // True while saves are queued or running.
  bool busy() const { return running_; }

 private:
  Task<void> drain();
  Task<void> save(Prefs changes);

  boost::asio::any_io_executor executor_;
  GlobalStore& global_;
  Store& store_;
  Prefs current_;
  std::deque<Prefs> queue_;
  bool running_ = false;
  std::function<void()> provider_changed_;
};

// Stores `tier` for one task of a provider; "Default" removes the override.
Task<Result<void>> setTaskTier(Store& store, std::string provider, std::string task, std::string tier);
Task<Result<std::optional<std::string>>> taskTier(Store& store, std::string provider, std::string task);

// The one-off settings migrations run before the first view of an account.
Task<Result<void>> runSettingsMigrations(GlobalStore& global, Store& store);

}  // namespace veltrin::store
