/*
 * Holds the settings rules as pure functions over JSON. A static table gives each key its default,
 * its allowed strings and whether it is stored globally or per account. parse_prefs and
 * validate_account_value repair stored data against that table key by key, so a missing or invalid
 * value keeps its default or the global value. The derived helpers read the record through text_of
 * and flag_of and turn option strings into numbers such as milliseconds, zoom factors and meeting
 * hours.
 */
#include "core/store/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/base/ascii.h"

namespace veltrin::store {
namespace {

using nlohmann::json;
constexpr auto kGlobal = SettingStorage::kGlobal;
constexpr auto kAccount = SettingStorage::kAccount;

// Gives the record's string, or the spec default when the key is absent or its value is not a
// string. The key must be in the spec table, because the default comes from there.
std::string text_of(const Prefs& prefs, std::string_view key) {
  auto found = prefs.find(std::string(key));
  if (found != prefs.end() && found->is_string()) return found->get<std::string>();
  return find_setting(key)->default_value.get<std::string>();
}

bool flag_of(const Prefs& prefs, std::string_view key) {
  auto found = prefs.find(std::string(key));
  if (found != prefs.end() && found->is_boolean()) return found->get<bool>();
  return find_setting(key)->default_value.get<bool>();
}

// The leading number of `text`, e.g. 10 from "10 seconds"; 0 when there is none.
int leading_number(std::string_view text) {
  // atoi needs a NUL-terminated copy. It stops at the first non-digit, so "After 2s" gives 0. That
  // is why mark_read_delay_ms first moves to the first digit.
  return std::atoi(std::string(text).c_str());
}

// Only strings can match a list, so a boolean or number given to a list-restricted key is rejected
// rather than converted.
bool allowed(const SettingSpec& spec, const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(spec.allowed.begin(), spec.allowed.end(), text) != spec.allowed.end();
}

}  // namespace

const std::vector<SettingSpec>& setting_specs() {
  // Built once on first use. find_setting hands out pointers into this vector, and they stay valid
  // for the rest of the program.
  static const std::vector<SettingSpec> specs = {
      {"signature", "None", {"None", "Short", "Full"}, kGlobal},
      {"gmailSignature", false, {}, kGlobal},
      {"theme", "System", {"Light", "Dark", "System"}, kGlobal},
      {"density", "Comfy", {"Comfy", "Compact", "Bars"}, kGlobal},
      {"fontSize", "Large", {"Small", "Normal", "Large"}, kGlobal},
      {"configDirs", json::object(), {}, kGlobal},
      {"hints", true, {}, kGlobal},
      {"senderPane", false, {}, kGlobal},
      {"retheme", true, {}, kGlobal},
      {"images", "Never", {"Always", "Known", "Never"}, kGlobal},
      {"markRead", "Immediately", {"Immediately", "After 2s", "Manually"}, kGlobal},
      {"newestOnly", true, {}, kGlobal},
      {"collapseQuoted", true, {}, kGlobal},
      {"tone", "Match me", {"Match me", "Warmer", "Shorter"}, kAccount},
      {"summarize", true, {}, kAccount},
      {"sort", true, {}, kAccount},
      {"undo", "10 seconds", {"5 seconds", "10 seconds", "30 seconds"}, kGlobal},
      {"hours", "09:00 – 18:00", {"08:00 – 16:00", "09:00 – 18:00", "10:00 – 20:00"}, kGlobal},
      {"duration", "30 min", {"25 min", "30 min", "45 min"}, kGlobal},
      {"meetLink", true, {}, kGlobal},
      {"buffer", false, {}, kGlobal},
      {"offerBusy", false, {}, kGlobal},
      {"birthdays", true, {}, kGlobal},
      {"sendToModel", true, {}, kGlobal},
      {"scrubForModel", true, {}, kGlobal},
      {"preDraft", true, {}, kAccount},
      {"model", "Balanced", {"Fastest", "Balanced", "Deepest"}, kAccount},
      {"provider", "claude", {"claude", "codex"}, kAccount},
      {"advance", "Stay here", {"Stay here", "Next down", "Back to list"}, kGlobal},
  };
  return specs;
}

const SettingSpec* find_setting(std::string_view key) {
  for (const SettingSpec& spec : setting_specs()) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

Prefs default_prefs() {
  Prefs prefs = json::object();
  // Every key gets its default, so the result holds exactly the table's keys. parse_prefs starts
  // from this.
  for (const SettingSpec& spec : setting_specs()) prefs[std::string(spec.key)] = spec.default_value;
  return prefs;
}

bool is_account_setting(std::string_view key) {
  // model is named separately because it is stored under model:<provider>, not pref:model.
  return key == "model" ||
         std::find(std::begin(kAccountPrefKeys), std::end(kAccountPrefKeys), key) != std::end(kAccountPrefKeys);
}

std::string model_key(std::string_view provider) {
  return "model:" + std::string(provider);
}

Prefs parse_prefs(std::string_view text) {
  // With exceptions off, text that fails to parse yields a discarded value, which is not an
  // object. Empty or broken text and any JSON array, string, number or null therefore all give the
  // defaults.
  json stored = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return default_prefs();

  // A legacy name is copied only when the current name is absent, so a record holding both keeps
  // the current one. A non-boolean summarise is ignored.
  if (!stored.contains("summarize") && stored.contains("summarise") && stored["summarise"].is_boolean()) {
    stored["summarize"] = stored["summarise"];
  }
  if (!stored.contains("fontSize") && stored.contains("textSize") && stored["textSize"].is_string()) {
    std::string size = stored["textSize"].get<std::string>();
    // textSize used a scale one step larger: its Normal, Large and Larger become fontSize Small,
    // Normal and Large. Any other textSize is dropped.
    if (size == "Normal") stored["fontSize"] = "Small";
    if (size == "Large") stored["fontSize"] = "Normal";
    if (size == "Larger") stored["fontSize"] = "Large";
  }
  if (stored.contains("model") && stored["model"].is_string()) {
    std::string tier = stored["model"].get<std::string>();
    if (tier == "Haiku") stored["model"] = "Fastest";
    if (tier == "Sonnet") stored["model"] = "Balanced";
    if (tier == "Opus") stored["model"] = "Deepest";
  }

  Prefs prefs = default_prefs();
  // Only table keys are copied, so unknown keys vanish. Each value must pass its spec's rule or
  // the default stays; for example {"fontSize":"Huge"} keeps Large and {"hints":"yes"} keeps true.
  for (const SettingSpec& spec : setting_specs()) {
    std::string key(spec.key);
    auto found = stored.find(key);
    if (found == stored.end()) continue;
    const json& value = *found;
    if (!spec.allowed.empty()) {
      if (allowed(spec, value)) prefs[key] = value;
    } else if (spec.default_value.is_boolean()) {
      if (value.is_boolean()) prefs[key] = value;
    } else if (value.type() == spec.default_value.type()) {
      // A record such as `configDirs` is only usable as an object.
      prefs[key] = value;
    }
  }
  return prefs;
}

nlohmann::json validate_account_value(std::string_view key, const std::optional<std::string>& stored,
                                      const Prefs& global) {
  const SettingSpec* spec = find_setting(key);
  // The fallback prefers the global record's value over the spec default, so a missing or invalid
  // account value inherits the user's global choice.
  json fallback = global.contains(std::string(key)) ? global[std::string(key)] : spec->default_value;
  if (!stored) return fallback;
  // Booleans are stored as text, so only the exact words true and false count. "1" or "yes" give
  // the fallback.
  if (spec->default_value.is_boolean()) {
    if (*stored == "true") return true;
    if (*stored == "false") return false;
    return fallback;
  }
  if (allowed(*spec, json(*stored))) return *stored;
  return fallback;
}

std::string account_value_text(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::optional<std::string> task_tier(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  // Only exact tier names count. An old name such as Opus gives no override, because no renaming
  // happens here.
  for (std::string_view tier : kModelTiers) {
    if (*stored == tier) return *stored;
  }
  return std::nullopt;
}

std::string task_model_key(std::string_view provider, std::string_view task) {
  return "taskmodel:" + std::string(provider) + ":" + std::string(task);
}

std::optional<std::string> check_config_dir(std::string_view text) {
  // Input is trimmed first, and blank input is acceptable. The tilde check runs before the slash
  // check so that ~/x gets its own message.
  std::string path(trim(text));
  if (path.empty()) return std::nullopt;
  if (path.starts_with("~")) return "Use a full path — ~ is not expanded here";
  if (!path.starts_with("/")) return "Use a full path, starting with /";
  if (path.find('\0') != std::string::npos) return "That path contains a character that cannot be used";
  return std::nullopt;
}

std::string effective_config_dir(const std::optional<std::string>& cli_dir, const Prefs& prefs,
                                 std::string_view provider) {
  std::string value;
  // A CLI value wins even when empty, which then yields the empty default. Otherwise the
  // provider's configDirs entry is used if it is a string.
  if (cli_dir) {
    value = *cli_dir;
  } else if (auto dirs = prefs.find("configDirs"); dirs != prefs.end() && dirs->is_object()) {
    auto entry = dirs->find(std::string(provider));
    if (entry != dirs->end() && entry->is_string()) value = entry->get<std::string>();
  }
  // A value failing the check, such as ~/codex, becomes empty; a passing one comes back trimmed.
  if (check_config_dir(value)) return {};
  return std::string(trim(value));
}

double interface_zoom(const Prefs& prefs) {
  std::string size = text_of(prefs, "fontSize");
  if (size == "Normal") return 1.08;
  if (size == "Large") return 1.16;
  return 1;
}

int undo_delay_ms(const Prefs& prefs) {
  return leading_number(text_of(prefs, "undo")) * 1000;
}

SlotOptions slot_options(const Prefs& prefs) {
  std::string hours = text_of(prefs, "hours");
  SlotOptions options;
  // The separator is a multi-byte en dash, so the end hour begins after its full byte length. For
  // "08:00 – 16:00" the first two characters of each side give 8 and 16. With no dash, the
  // defaults 9 and 18 stay.
  if (auto dash = hours.find("–"); dash != std::string::npos) {
    options.dayStart = leading_number(trim(hours.substr(0, dash)).substr(0, 2));
    options.dayEnd = leading_number(trim(hours.substr(dash + std::string_view("–").size())).substr(0, 2));
  }
  options.minutes = leading_number(text_of(prefs, "duration"));
  options.bufferMinutes = flag_of(prefs, "buffer") ? 15 : 0;
  return options;
}

int mark_read_delay_ms(const Prefs& prefs) {
  std::string mode = text_of(prefs, "markRead");
  // "Manually" gives -1. A mode with no digit, such as "Immediately", gives 0. Otherwise the
  // number is read from the first digit on, so "After 2s" gives 2000.
  if (mode == "Manually") return -1;
  auto digit =
      std::find_if(mode.begin(), mode.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (digit == mode.end()) return 0;
  return leading_number(std::string(digit, mode.end())) * 1000;
}

std::string signature_text(const Prefs& prefs, std::string_view name, std::string_view address) {
  std::string kind = text_of(prefs, "signature");
  // Any kind other than Short or Full gives no signature. Short adds a blank line and the name, or
  // the address when the name is empty; Full also puts the address on its own line.
  if (kind != "Short" && kind != "Full") return {};
  std::string text = "\n\n— " + std::string(name.empty() ? address : name);
  if (kind == "Full") text += "\n" + std::string(address);
  return text;
}

}  // namespace veltrin::store
