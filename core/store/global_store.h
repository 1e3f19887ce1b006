// The global store: one file (`global.db`) for the whole application, holding the connected
// accounts and the settings shared by every account (`global_kv`). It has no busy retry: only
// this process writes it, in short single statements.
//
// Threading: core loop only. Statements run synchronously on the shared connection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/database_access.h"

namespace veltrin::store {

inline constexpr const char* kGlobalStoreFile = "global.db";

struct AccountRecord {
  std::string id;
  std::string address;
  std::string db_file;
  std::string secret_key;
  std::int64_t added = 0;
  bool operator==(const AccountRecord&) const = default;
};

// `a<n>` with the smallest n ≥ 1 that no record uses.
std::string new_account_id(const std::vector<AccountRecord>& accounts);
// `veltrin.db` for `a1`, `veltrin-<id>.db` otherwise.
std::string account_db_file(const std::string& id);
// `refresh_token` for `a1`, `refresh_token:<id>` otherwise.
std::string account_secret_key(const std::string& id);
// The record of a new account with its fixed file and keychain key.
AccountRecord make_account_record(const std::string& id, const std::string& address, std::int64_t added);

// The account to open at start: with no rows, adopt `a1` (an installation from before accounts
// existed keeps its files); otherwise the row named by `active_account`, else the oldest row.
struct StartupChoice {
  AccountRecord account;
  bool adopt = false;  // the record is not stored yet and must be put
};
StartupChoice choose_startup_account(const std::vector<AccountRecord>& accounts,
                                     const std::optional<std::string>& active_id);

// Trimmed, case-insensitive match on `address`; an empty address matches nothing.
std::optional<AccountRecord> find_account_by_address(const std::vector<AccountRecord>& accounts,
                                                     std::string_view address);

class GlobalStore {
 public:
  explicit GlobalStore(DatabaseAccess access) : access_(std::move(access)) {}

  // The open global store; opened once, its schema created at that open.
  Result<std::shared_ptr<Connection>> globalDb();

  Result<std::vector<AccountRecord>> accountRows();
  Result<void> putAccount(const AccountRecord& account);
  Result<void> forgetAccount(const std::string& id);
  Result<std::optional<std::string>> activeAccountId();
  Result<void> setActiveAccountId(const std::string& id);

  Result<std::optional<std::string>> globalKvGet(const std::string& key);
  Result<void> globalKvSet(const std::string& key, const std::string& value);
  Result<std::map<std::string, std::string>> globalKvAll();

 private:
  DatabaseAccess access_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace veltrin::store
