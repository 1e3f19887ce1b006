/*
 * Implements the in-memory keychain and picks a backend from the setting. It also registers the
 * three secret commands, each reading its string arguments from the JSON and forwarding them to
 * the shared keychain.
 */
#include "host/secrets/keychain.h"

#include "host/platform/desktop_keychain.h"

namespace veltrin::host {

Result<void> MemoryKeychain::set(std::string_view key, std::string_view value) {
  // insert_or_assign makes a second write replace the first.
  items_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

Result<std::optional<std::string>> MemoryKeychain::get(std::string_view key) {
  // The map's std::less<> comparator lets a string_view key be looked up without building a
  // string.
  auto item = items_.find(key);
  if (item == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(item->second);
}

Result<void> MemoryKeychain::remove(std::string_view key) {
  if (auto item = items_.find(key); item != items_.end()) items_.erase(item);
  return {};
}

std::unique_ptr<Keychain> make_keychain(const char* setting) {
  // A null setting and any text other than "memory" both choose the desktop keychain.
  if (setting != nullptr && std::string_view(setting) == "memory") return std::make_unique<MemoryKeychain>();
  return make_desktop_keychain();
}

void register_secret_commands(CommandTable& table, std::shared_ptr<Keychain> keychain) {
  // Each handler holds its own copy of the shared pointer, so the keychain lives as long as the
  // registered handlers.
  table.register_handler("secret_set", BlockingHandler([keychain](const Json& arguments) -> Result<Json> {
                           VELTRIN_TRY(keychain->set(arguments["key"].get_ref<const std::string&>(),
                                                     arguments["value"].get_ref<const std::string&>()));
                           return Json(nullptr);
                         }));
  table.register_handler("secret_get", BlockingHandler([keychain](const Json& arguments) -> Result<Json> {
                           auto value = VELTRIN_TRY(keychain->get(arguments["key"].get_ref<const std::string&>()));
                           // A missing item is answered with JSON null, not an error.
                           return value ? Json(std::move(*value)) : Json(nullptr);
                         }));
  table.register_handler("secret_delete", BlockingHandler([keychain](const Json& arguments) -> Result<Json> {
                           VELTRIN_TRY(keychain->remove(arguments["key"].get_ref<const std::string&>()));
                           return Json(nullptr);
                         }));
}

}  // namespace veltrin::host
