/*
 * Loads and saves the settings record in two layers. loadGlobalPrefs reads the global prefs text,
 * seeding it once from the account's legacy prefs, and loadPrefs overlays the active account's
 * pref:* and model:<provider> values. SettingsSaver changes its in-memory record at once and
 * queues each batch; a single drain coroutine saves the batches in order, sending account keys to
 * the account store and the rest into a reloaded global record. runSettingsMigrations uses marker
 * keys in the account store so that each one-off change runs once per account.
 */
#include "core/store/settings_store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <set>

// Asio allocates coroutine frames with aligned_alloc and frees them with free through its own
// operator delete; g++ 12 pairs the inlined calls wrongly and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veltrin::store {

Task<Result<Prefs>> loadGlobalPrefs(GlobalStore& global, Store& store) {
  auto stored = VELTRIN_CO_TRY(global.globalKvGet("prefs"));
  // A missing global record is seeded with the account's legacy prefs text, copied verbatim. A
  // failed legacy read is ignored, but a failed copy stops the load. Once the global record
  // exists, the legacy text is no longer consulted.
  if (!stored && store.activeAccount()) {
    auto legacy = co_await store.kvGet("prefs");
    if (legacy.ok() && legacy.value()) {
      VELTRIN_CO_TRY(global.globalKvSet("prefs", *legacy.value()));
      stored = legacy.value();
    }
  }
  co_return parse_prefs(stored.value_or(""));
}

Task<Result<Prefs>> loadPrefs(GlobalStore& global, Store& store) {
  auto loaded = co_await loadGlobalPrefs(global, store);
  Prefs global_prefs = VELTRIN_CO_TRY(std::move(loaded));
  Prefs prefs = global_prefs;
  if (!store.activeAccount()) co_return prefs;
  // provider comes first in kAccountPrefKeys, so the model lookup below uses the account's
  // provider. For example, pref:provider codex leads to reading model:codex.
  for (std::string_view key : kAccountPrefKeys) {
    auto stored = co_await store.kvGet("pref:" + std::string(key));
    auto value = VELTRIN_CO_TRY(std::move(stored));
    if (value) prefs[std::string(key)] = validate_account_value(key, value, global_prefs);
  }
  auto tier = co_await store.kvGet(model_key(prefs["provider"].get<std::string>()));
  auto value = VELTRIN_CO_TRY(std::move(tier));
  if (value) prefs["model"] = validate_account_value("model", value, global_prefs);
  co_return prefs;
}

Result<void> savePrefs(GlobalStore& global, const Prefs& prefs) {
  return global.globalKvSet("prefs", prefs.dump());
}

void SettingsSaver::apply(const Prefs& changes) {
  // current_ changes before any save, so save's provider lookup sees batches applied after the one
  // being saved. running_ keeps a second drain from starting while one is active.
  for (const auto& [key, value] : changes.items()) current_[key] = value;
  queue_.push_back(changes);
  if (!running_) {
    running_ = true;
    boost::asio::co_spawn(executor_, drain(), boost::asio::detached);
  }
}

Task<void> SettingsSaver::drain() {
  while (!queue_.empty()) {
    // Each batch is removed before its save is awaited, so batches applied in the meantime queue
    // behind it.
    Prefs changes = std::move(queue_.front());
    queue_.pop_front();
    co_await save(std::move(changes));
  }
  running_ = false;
}

Task<void> SettingsSaver::save(Prefs changes) {
  Prefs global_changes = nlohmann::json::object();
  for (const auto& [key, value] : changes.items()) {
    // The global part is patched into a freshly loaded record, not into current_, so account
    // overrides held in memory stay out of the global record.
    if (!is_account_setting(key)) global_changes[key] = value;
  }
  if (!global_changes.empty()) {
    auto loaded = co_await loadGlobalPrefs(global_, store_);
    // Any failure ends this batch: its later writes and the provider callback are skipped, and the
    // next batch still runs.
    if (!loaded.ok()) co_return;
    Prefs record = std::move(loaded).value();
    for (const auto& [key, value] : global_changes.items()) record[key] = value;
    if (!savePrefs(global_, record).ok()) co_return;
  }
  for (std::string_view key : kAccountPrefKeys) {
    auto found = changes.find(std::string(key));
    if (found == changes.end()) continue;
    auto written = co_await store_.kvSet("pref:" + std::string(key), account_value_text(*found));
    if (!written.ok()) co_return;
  }
  if (auto tier = changes.find("model"); tier != changes.end()) {
    // The provider comes from this batch, else from current_, which already holds later applies'
    // changes. claude is used only when neither has one.
    std::string provider = changes.contains("provider") ? changes["provider"].get<std::string>()
                                                        : current_.value("provider", std::string("claude"));
    auto written = co_await store_.kvSet(model_key(provider), account_value_text(*tier));
    if (!written.ok()) co_return;
  }
  if (changes.contains("provider") && provider_changed_) provider_changed_();
}

Task<Result<void>> setTaskTier(Store& store, std::string provider, std::string task, std::string tier) {
  std::string key = task_model_key(provider, task);
  // Default deletes the override. Any other tier is stored as given and is checked only when read
  // back through task_tier.
  if (tier == "Default") co_return co_await store.kvDelete(std::move(key));
  co_return co_await store.kvSet(std::move(key), std::move(tier));
}

Task<Result<std::optional<std::string>>> taskTier(Store& store, std::string provider, std::string task) {
  auto stored = co_await store.kvGet(task_model_key(provider, task));
  auto value = VELTRIN_CO_TRY(std::move(stored));
  co_return task_tier(value);
}

Task<Result<void>> runSettingsMigrations(GlobalStore& global, Store& store) {
  auto loaded = co_await loadPrefs(global, store);
  Prefs prefs = VELTRIN_CO_TRY(std::move(loaded));

  auto collapse = co_await store.kvGet("collapse_default");
  // The marker is written first, so the migration runs once per account and never overrides a
  // later choice. The record is saved only when its value differs.
  if (!VELTRIN_CO_TRY(std::move(collapse))) {
    auto marked = co_await store.kvSet("collapse_default", "1");
    VELTRIN_CO_TRY(std::move(marked));
    if (!prefs["newestOnly"].get<bool>()) {
      prefs["newestOnly"] = true;
      VELTRIN_CO_TRY(savePrefs(global, prefs));
    }
  }
  auto stay = co_await store.kvGet("stay_here_default");
  if (!VELTRIN_CO_TRY(std::move(stay))) {
    auto marked = co_await store.kvSet("stay_here_default", "1");
    VELTRIN_CO_TRY(std::move(marked));
    if (prefs["advance"] != "Stay here") {
      prefs["advance"] = "Stay here";
      VELTRIN_CO_TRY(savePrefs(global, prefs));
    }
  }
  auto legacy = co_await store.kvGet("prefs");
  // When the account still holds a legacy prefs text whose key set differs from the effective
  // record's, the effective record is written to the global store.
  if (auto text = VELTRIN_CO_TRY(std::move(legacy))) {
    auto old = nlohmann::json::parse(*text, nullptr, false);
    std::set<std::string> old_keys, current_keys;
    if (old.is_object()) {
      for (const auto& [key, value] : old.items()) old_keys.insert(key);
    }
    for (const auto& [key, value] : prefs.items()) current_keys.insert(key);
    if (old_keys != current_keys) VELTRIN_CO_TRY(savePrefs(global, prefs));
  }
  co_return Result<void>();
}

}  // namespace veltrin::store
