// The statements that keep the full-text index of one message: its row in `messages_fts` and the
// `fts_rows` entry that lets the row be found again by message id. Every writer of messages (the
// sync, the bench generator) builds them here, so the index is kept one way everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::store {

// The `people` column: sender name, sender address, To and Cc joined by single spaces.
std::string fts_people(const std::string& from_name, const std::string& from_addr, const std::string& to_addrs,
                       const std::string& cc_addrs);

// (Re)indexes one message, to run in one batch with the message row: removes the rows the message
// had, inserts the new row and records its rowid in `fts_rows`. The last statement reads
// `last_insert_rowid()`, so the four must run in order on one connection with nothing in between.
std::vector<Statement> fts_index_statements(const std::string& id, const std::string& thread_id, std::int64_t ts,
                                            const std::string& subject, const std::string& people,
                                            const std::string& body_text);

// Removes a message from the index: the first two of the statements above.
std::vector<Statement> fts_remove_statements(const std::string& id);

}  // namespace veltrin::store
