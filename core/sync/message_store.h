// The message store: every write of mail into the local store. It stores decoded messages with
// their attachments and full-text rows, writes the labels Gmail confirmed after a label op, and
// derives each thread row from its messages with the outbox's pending label changes laid over
// them, so a queued archive shows at once and stays shown until Gmail has confirmed it.
//
// Label writes are ordered by the label stamp: a message row's `labels` is replaced only by a
// write whose stamp is at least the stored `labels_at`, so a message fetched before a local
// relabel but stored after it does not undo the relabel.
//
// Threading: core loop only. A page of messages becomes statements, and a thread row is read and
// derived, inside the store writer's job that writes them (`Store::batchMade`), so that work does
// not hold the loop; what those jobs use is copied or shared read-only. Rebuilds of one thread take
// turns (never interleaved); rebuilds of different threads may interleave. Every operation works
// through an account scope taken when it starts, so nothing read for one account is written into
// another.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/decode/decoded_message.h"
#include "core/store/local_store.h"
#include "core/sync/label_set.h"
#include "core/sync/label_stamp.h"
#include "core/sync/thread_chains.h"
#include "core/sync/thread_row.h"

namespace veltrin::sync {

// Label updates and lookups go in chunks of this many ids, below SQLite's parameter limit.
inline constexpr std::size_t kIdChunk = 900;

// What Gmail answered for one message after a label op: its labels, or nothing when the answer
// was unusable or the message is gone.
struct ConfirmedLabels {
  std::string id;
  std::optional<LabelList> labels;
};

// Pending label changes by thread id, in op order.
using PendingChanges = std::map<std::string, std::vector<LabelChange>>;

// The write that brings one thread's row in line with its messages as `connection` reads them,
// with the pending changes laid over them: an upsert, or a delete when it has none. Pure apart
// from the read; callable on the writer's thread.
Result<store::Statement> thread_row_statement(store::Connection& connection, const std::string& thread_id,
                                              const PendingChanges& pending, const SenderFilter& filter);

// A message row of the outbox (id in the `local:` range).
struct LocalRow {
  std::string id;
  std::string thread_id;
  std::int64_t ts = 0;
};

// The statements that store one message: the row (with the upsert rules), its attachments and,
// when `with_full_text`, its full-text row. They run as one batch.
std::vector<store::Statement> store_message_statements(const google::DecodedMessage& message, std::int64_t stamp,
                                                       bool with_full_text);
// The statements that store many messages in one batch: every message's row and attachments, then
// the full-text rows of all of them in the order the index writes fastest (store::fts_index_many).
std::vector<store::Statement> store_page_statements(const std::vector<google::DecodedMessage>& messages,
                                                    std::int64_t stamp, bool with_full_text);

class MessageStore {
 public:
  MessageStore(store::Store& store, Clock& clock, SenderFilter filter);

  std::int64_t newLabelStamp() { return stamp_.next(); }
  const SenderFilter& senderFilter() const { return *filter_; }
  // Whether a message counts for its thread row, its thread view and the assistant.
  bool counts(std::string_view from_addr, const LabelList& labels) const { return filter_->counts(from_addr, labels); }

  // Stores the messages oldest first, all in one transaction. When that fails they are stored one
  // batch per message, and the first failure ends the call (older messages stay).
  Task<Result<void>> storeMessages(std::vector<google::DecodedMessage> messages, std::int64_t stamp);

  // Writes the labels Gmail confirmed for the messages of one label op. Messages without an
  // answer get the op's local effect applied to their stored labels.
  Task<Result<void>> confirmLabels(std::vector<ConfirmedLabels> messages, LabelChange change);

  // Derives and writes each thread's row (ids deduplicated), all in one transaction; a thread
  // without messages loses its row.
  Task<Result<void>> rebuildThreadRows(std::vector<std::string> thread_ids);
  // Rebuilds every thread that has messages but no row; answers how many.
  Task<Result<int>> rebuildOrphanThreads();

  // The outbox's message rows, through the primary-key range `local:` … `local;`.
  Task<Result<std::vector<LocalRow>>> localRows();

 private:
  // The pending label changes of every thread, in op order, read again only when the outbox
  // counter has moved since the last read. A grouping once made is never changed, so jobs on the
  // writer may hold it.
  Task<Result<std::shared_ptr<const PendingChanges>>> pending_changes(store::AccountScope& scope);

  store::Store& store_;
  // Shared with the writer's jobs, which read it there.
  std::shared_ptr<const SenderFilter> filter_;
  LabelStamp stamp_;
  ThreadChains chains_;
  // (account epoch, outbox counter) of the cached grouping.
  std::optional<std::pair<std::int64_t, std::int64_t>> pending_version_;
  std::shared_ptr<const PendingChanges> pending_;
};

}  // namespace veltrin::sync
