// The mailbox counts behind the sidebar and the account menu, kept exact without recounting the
// whole mailbox after every change. Triggers on `threads` keep a small `thread_counts` table of
// per-key totals (one row per stream, folder and user label) up to date inside the same
// transaction as every write of a thread row, whoever writes it. The snooze conditions ("not
// snoozed") are applied when the counts are read: the `snoozed` table holds a handful of rows, so
// taking the snoozed threads' share out at read time is cheap and cannot drift, whatever writes
// `snoozed` and however (a replace included).
//
// Threading: core loop only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::app {

inline constexpr int kStreamCount = 9;

struct MailboxCounts {
  std::array<std::int64_t, kStreamCount> streams{};  // inbox or starred, not trash or spam, not snoozed
  std::int64_t unsorted = 0;                         // inbox or starred, not trash or spam, stream unset
  std::int64_t unread = 0;                           // unread, inbox, not trash or spam, not snoozed
  std::int64_t starred = 0;
  std::int64_t snoozed = 0;
  std::int64_t sent = 0;
  std::int64_t drafts = 0;
  std::int64_t archive = 0;
  std::int64_t spam = 0;
  std::int64_t trash = 0;
  std::map<std::string, std::int64_t> labels;  // `Label_*` ids: threads not in the trash
  std::int64_t inbox() const;
  bool operator==(const MailboxCounts&) const = default;
};

// The statements that install the triggers and fill `thread_counts` from scratch, as one batch.
// Safe to run again: they rebuild the totals.
std::vector<store::Statement> count_index_install_statements();

// Installs the index unless kv `count_index` already carries this build's stamp.
Task<Result<void>> ensureCountIndex(store::AccountScope& scope);

// The counts from the index, the snoozed threads' share taken out.
Task<Result<MailboxCounts>> readCounts(store::AccountScope& scope);

// The same counts by full queries over `threads` and `snoozed`: the reference the index is proved
// against, and the fallback nothing else needs.
Task<Result<MailboxCounts>> recountFully(store::AccountScope& scope);

}  // namespace veltrin::app
