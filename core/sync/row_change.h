// Laying a queued label change on a thread's stored row, as the outbox does in the transaction
// that queues the op, instead of rebuilding the row from the thread's messages.
#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/store/sqlite_connection.h"
#include "core/sync/label_set.h"

namespace veltrin::sync {

// The write that lays `change` over a thread's stored row without reading its messages, when that
// gives the row a rebuild would: a `labels` change whose labels are not DRAFT, TRASH or SPAM (which
// decide what counts and what the row shows) and that adds none it removes. Every message takes
// such a change alike, so the union of their labels changes by the same labels and only the unread
// and starred flags follow it. Answers nothing when the thread must be rebuilt from its messages
// (another change, or no row yet). Pure apart from the read; callable on the writer's thread.
Result<std::optional<store::Statement>> thread_row_change_statement(store::Connection& connection,
                                                                    const std::string& thread_id,
                                                                    const LabelChange& change);

}  // namespace veltrin::sync
