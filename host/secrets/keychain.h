// Keychain secrets: one item per key under the service `veltrin`, read, written and deleted through
// `secret_set`, `secret_get` and `secret_delete`. The interface chooses the keys (the refresh token
// of each account); the host only maps a key to one item. Secret values never appear in an error
// text or a log line.
//
// Two backends: the desktop's Secret Service (the user's login keyring) and an in-memory one for
// tests and the demo, chosen once at start-up by the `VELTRIN_KEYCHAIN` setting.
//
// Threading: the commands run on the main thread, one at a time; a backend is used by one thread
// at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "host/command_table.h"

namespace veltrin::host {

inline constexpr std::string_view kKeychainService = "veltrin";

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Creates the item for `key`, or replaces the secret of the existing one.
  virtual Result<void> set(std::string_view key, std::string_view value) = 0;
  // The stored value, or nothing when no item exists for `key`.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // Removes the item; absence is not an error.
  virtual Result<void> remove(std::string_view key) = 0;
};

// Secrets kept only for the life of the process.
class MemoryKeychain final : public Keychain {
 public:
  Result<void> set(std::string_view key, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view key) override;
  Result<void> remove(std::string_view key) override;

 private:
  std::map<std::string, std::string, std::less<>> items_;
};

// The backend named by `setting` (the value of VELTRIN_KEYCHAIN, or null when unset): "memory"
// for the in-memory keychain; anything else for the desktop's keychain.
std::unique_ptr<Keychain> make_keychain(const char* setting);

// Registers `secret_set`, `secret_get` and `secret_delete`.
void register_secret_commands(CommandTable& table, std::shared_ptr<Keychain> keychain);

}  // namespace veltrin::host
