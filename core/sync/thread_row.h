// Deriving a thread row from its messages. A thread row's ten derived columns describe the
// messages that count (see SenderFilter); the label column describes every message, except that
// TRASH and SPAM stay only when every message carries them, so one deleted reply does not send the
// whole conversation to the bin.
//
// Pure functions: the store reads the messages and writes the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/label_set.h"

namespace veltrin::sync {

// What the rebuild reads of one message, with pending label changes already laid over `labels`.
struct ThreadMessage {
  std::string id;
  std::int64_t ts = 0;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string snippet;
  LabelList labels;
  bool has_attach = false;
};

struct ThreadRow {
  std::int64_t last_ts = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string snippet;
  std::int64_t msg_count = 0;
  bool unread = false;
  bool starred = false;
  bool has_attach = false;
  LabelList labels;
  bool operator==(const ThreadRow&) const = default;
};

// The row of a thread with these messages (in any order); nothing when there are none. When no
// message counts, all of them are used, so a thread holding only a draft still has a row.
std::optional<ThreadRow> derive_thread_row(std::vector<ThreadMessage> messages, const SenderFilter& filter);

}  // namespace veltrin::sync
