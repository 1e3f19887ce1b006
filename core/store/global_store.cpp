/*
 * Keeps the application-wide SQLite file that lists the connected accounts and holds settings
 * shared by all of them in a key-value table. The free functions work only on in-memory records:
 * they pick ids, derive each account's file and secret key from its id, choose the account to open
 * at start, and look accounts up by address. GlobalStore opens the file lazily, caches the
 * connection, and runs each query or upsert on that one connection.
 */
#include "core/store/global_store.h"

#include <algorithm>
#include <set>

#include "core/base/ascii.h"
#include "core/store/schema.h"

namespace veltrin::store {
namespace {

// Column names must match the ones selected in accountRows, in the order of the AccountRecord
// fields.
AccountRecord account_from_row(const Row& row) {
  return {row.text("id"), row.text("address"), row.text("db_file"), row.text("secret_key"), row.integer("added")};
}

}  // namespace

// Ids that are not of the form a<n> never block a number. The loop always ends, because a finite
// set cannot hold every a<n>. Example: ids {a1, a3} reject n = 1 and return a2 at n = 2.
std::string new_account_id(const std::vector<AccountRecord>& accounts) {
  std::set<std::string> used;
  for (const AccountRecord& account : accounts) used.insert(account.id);
  for (std::size_t n = 1;; ++n) {
    std::string id = "a" + std::to_string(n);
    if (!used.contains(id)) return id;
  }
}

// The file name depends only on the id, so an id that is reused after a forget gets the same file
// again.
std::string account_db_file(const std::string& id) {
  return id == "a1" ? "veltrin.db" : "veltrin-" + id + ".db";
}

std::string account_secret_key(const std::string& id) {
  return id == "a1" ? "refresh_token" : "refresh_token:" + id;
}

AccountRecord make_account_record(const std::string& id, const std::string& address, std::int64_t added) {
  // The address is trimmed and lower-cased here, while the file and the secret key are always
  // derived from the id, whatever the caller holds.
  return {id, to_ascii_lower(trim(address)), account_db_file(id), account_secret_key(id), added};
}

StartupChoice choose_startup_account(const std::vector<AccountRecord>& accounts,
                                     const std::optional<std::string>& active_id) {
  // Adopting a1 gives an empty address and an added time of 0. The caller must store this record,
  // because adopt is true.
  if (accounts.empty()) return {make_account_record("a1", "", 0), true};
  if (active_id) {
    for (const AccountRecord& account : accounts) {
      if (account.id == *active_id) return {account, false};
    }
  }
  // Ids are compared as strings on a tie, so a10 comes before a2. Example: a2 at 100, a3 at 50 and
  // a1 at 50 give a1.
  auto oldest = std::min_element(accounts.begin(), accounts.end(), [](const auto& left, const auto& right) {
    return std::tie(left.added, left.id) < std::tie(right.added, right.id);
  });
  return {*oldest, false};
}

std::optional<AccountRecord> find_account_by_address(const std::vector<AccountRecord>& accounts,
                                                     std::string_view address) {
  // Whitespace alone trims to empty and matches nothing, so records with an empty address are
  // never returned.
  std::string wanted = to_ascii_lower(trim(address));
  if (wanted.empty()) return std::nullopt;
  for (const AccountRecord& account : accounts) {
    // Stored addresses are normalized again, so records not built by make_account_record still
    // match. The first match in vector order wins.
    if (to_ascii_lower(trim(account.address)) == wanted) return account;
  }
  return std::nullopt;
}

Result<std::shared_ptr<Connection>> GlobalStore::globalDb() {
  // The connection is cached only after every schema statement succeeds, so a failed open is tried
  // again on the next call.
  if (connection_) return connection_;
  auto connection = VELTRIN_TRY(access_.open(kGlobalStoreFile));
  for (std::string_view statement : global_schema()) VELTRIN_TRY(connection->run(statement));
  connection_ = connection;
  return connection;
}

Result<std::vector<AccountRecord>> GlobalStore::accountRows() {
  auto db = VELTRIN_TRY(globalDb());
  // The order by added, then id, is the same tie-break that choose_startup_account uses.
  Rows rows = VELTRIN_TRY(db->query("SELECT id, address, db_file, secret_key, added FROM accounts ORDER BY added, id"));
  std::vector<AccountRecord> accounts;
  for (const Row& row : rows) accounts.push_back(account_from_row(row));
  return accounts;
}

Result<void> GlobalStore::putAccount(const AccountRecord& account) {
  auto db = VELTRIN_TRY(globalDb());
  // On an existing id only the address changes, and db_file, secret_key and added keep their
  // stored values. The address is stored as given, without normalizing.
  VELTRIN_TRY(
      db->run("INSERT INTO accounts (id, address, db_file, secret_key, added) VALUES ($1, $2, $3, $4, $5) "
              "ON CONFLICT(id) DO UPDATE SET address = excluded.address",
              {account.id, account.address, account.db_file, account.secret_key, account.added}));
  return {};
}

Result<void> GlobalStore::forgetAccount(const std::string& id) {
  auto db = VELTRIN_TRY(globalDb());
  // Only the account row and its unread:<id> key go. active_account is left as it was, even when
  // it names this id.
  VELTRIN_TRY(db->batch(
      {{"DELETE FROM accounts WHERE id = $1", {id}}, {"DELETE FROM global_kv WHERE k = $1", {"unread:" + id}}}));
  return {};
}

Result<std::optional<std::string>> GlobalStore::activeAccountId() {
  return globalKvGet("active_account");
}

Result<void> GlobalStore::setActiveAccountId(const std::string& id) {
  return globalKvSet("active_account", id);
}

Result<std::optional<std::string>> GlobalStore::globalKvGet(const std::string& key) {
  auto db = VELTRIN_TRY(globalDb());
  Rows rows = VELTRIN_TRY(db->query("SELECT v FROM global_kv WHERE k = $1", {key}));
  // A missing row and a NULL value both read as an empty optional.
  if (rows.empty() || rows.front().is_null("v")) return std::optional<std::string>();
  return std::optional<std::string>(rows.front().text("v"));
}

Result<void> GlobalStore::globalKvSet(const std::string& key, const std::string& value) {
  auto db = VELTRIN_TRY(globalDb());
  VELTRIN_TRY(db->run("INSERT INTO global_kv (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                      {key, value}));
  return {};
}

Result<std::map<std::string, std::string>> GlobalStore::globalKvAll() {
  auto db = VELTRIN_TRY(globalDb());
  Rows rows = VELTRIN_TRY(db->query("SELECT k, v FROM global_kv"));
  std::map<std::string, std::string> values;
  for (const Row& row : rows) values[row.text("k")] = row.text("v");
  return values;
}

}  // namespace veltrin::store
