// The settings record: every preference the user can set, with its default, its allowed values
// and where it is stored (the global `prefs` record, or the active account's `kv`). Reading is
// forgiving: damaged, foreign or outdated data falls back to defaults key by key, so settings
// never stop the client. This file holds the pure rules; settings_store.h reads and writes them.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::store {

using Prefs = nlohmann::json;  // an object holding exactly the keys of `setting_specs()`

enum class SettingStorage { kGlobal, kAccount };

struct SettingSpec {
  std::string_view key;
  nlohmann::json default_value;
  std::vector<std::string_view> allowed;  // empty: any value of the default's type
  SettingStorage storage;
};

const std::vector<SettingSpec>& setting_specs();
const SettingSpec* find_setting(std::string_view key);
Prefs default_prefs();

// The keys stored per account under `pref:<key>`; `model` is stored under `model:<provider>`.
inline constexpr std::string_view kAccountPrefKeys[] = {"provider", "tone", "preDraft", "summarize", "sort"};
inline constexpr std::string_view kModelTiers[] = {"Fastest", "Balanced", "Deepest"};
inline constexpr std::string_view kModelTasks[] = {"Summaries", "Drafting", "Deep research", "Ask", "Sorting"};
bool is_account_setting(std::string_view key);  // the five above and `model`
std::string model_key(std::string_view provider);

// A stored `prefs` text read back: legacy names renamed, unknown keys dropped, values outside
// their list or of the wrong kind replaced by the default. Anything unreadable gives the defaults.
Prefs parse_prefs(std::string_view text);
// A per-account value (`pref:<key>` or `model:<provider>`) checked against the key's rules:
// nothing or an invalid value gives the global record's value.
nlohmann::json validate_account_value(std::string_view key, const std::optional<std::string>& stored,
                                      const Prefs& global);
// `true`/`false` for booleans, the text itself otherwise.
std::string account_value_text(const nlohmann::json& value);

// The per-task tier override, when `stored` names a tier.
std::optional<std::string> task_tier(const std::optional<std::string>& stored);
std::string task_model_key(std::string_view provider, std::string_view task);

// A CLI configuration directory checked as typed; nothing means acceptable.
std::optional<std::string> check_config_dir(std::string_view text);
// `cli_dir:<provider>` when stored (even empty), else `configDirs[provider]`; a value failing the
// check gives the CLI's own default (empty).
std::string effective_config_dir(const std::optional<std::string>& cli_dir, const Prefs& prefs,
                                 std::string_view provider);

// Values other parts derive from the record.
double interface_zoom(const Prefs& prefs);
int undo_delay_ms(const Prefs& prefs);
struct SlotOptions {
  int dayStart = 9;
  int dayEnd = 18;
  int minutes = 30;
  int bufferMinutes = 0;
  bool operator==(const SlotOptions&) const = default;
};
SlotOptions slot_options(const Prefs& prefs);
int mark_read_delay_ms(const Prefs& prefs);  // −1: never
std::string signature_text(const Prefs& prefs, std::string_view name, std::string_view address);

}  // namespace veltrin::store
