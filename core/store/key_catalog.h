// The catalog of every key the client writes into an account's `kv` table, and of the tables of
// the local store, each with its wipe class. The two wipes are built from it:
//
// - the derived wipe (rebuilding the index) removes what describes the mirror and keeps the
//   outbox, snoozes, mutes, the error log, usage and every "kept" key;
// - the full wipe (disconnecting the account) also removes the kept tables and every key that
//   belongs to the Google account, but leaves the account-neutral kept keys (repair gates,
//   compose state, update checks) in the emptied file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::store {

enum class WipeClass { kDerived, kKept, kDead };
enum class BelongsToAccount { kNo, kYes };

struct CatalogKey {
  std::string_view key;
  WipeClass wipe;
  BelongsToAccount account;
};

std::span<const CatalogKey> catalog_keys();
// Key families, matched by prefix.
std::span<const CatalogKey> catalog_prefixes();
std::span<const std::string_view> derived_tables();
std::span<const std::string_view> kept_tables();
// The keys with no writer any more, in catalog order.
std::vector<std::string_view> dead_keys();

// `prefix` escaped for `LIKE … ESCAPE '\'`, followed by `%`.
std::string like_prefix_pattern(std::string_view prefix);

enum class WipeKind { kDerived, kFull };
// The statements of a wipe, in order: keys, key families, tables, then the full-text rows when the
// store has them.
std::vector<Statement> wipe_statements(WipeKind kind, bool fts_available);

}  // namespace veltrin::store
