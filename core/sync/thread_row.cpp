#include "core/sync/thread_row.h"

#include <algorithm>

namespace veltrin::sync {

std::optional<ThreadRow> derive_thread_row(std::vector<ThreadMessage> messages, const SenderFilter& filter) {
  if (messages.empty()) return std::nullopt;
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ThreadMessage& a, const ThreadMessage& b) { return a.ts < b.ts; });

  std::vector<const ThreadMessage*> counted;
  for (const auto& message : messages) {
    if (filter.counts(message.from_addr, message.labels)) counted.push_back(&message);
  }
  if (counted.empty()) {
    for (const auto& message : messages) counted.push_back(&message);
  }

  const ThreadMessage& newest = *counted.back();
  const ThreadMessage& oldest = *counted.front();
  ThreadRow row;
  row.last_ts = newest.ts;
  row.from_name = newest.from_name;
  row.from_addr = newest.from_addr;
  row.snippet = newest.snippet;
  row.subject = oldest.subject.empty() ? newest.subject : oldest.subject;
  row.msg_count = static_cast<std::int64_t>(counted.size());
  for (const auto* message : counted) {
    row.unread = row.unread || has_label(message->labels, "UNREAD");
    row.starred = row.starred || has_label(message->labels, "STARRED");
    row.has_attach = row.has_attach || message->has_attach;
  }

  for (const auto& message : messages) {
    for (const auto& label : message.labels) add_label(row.labels, label);
  }
  for (std::string_view bin : {"TRASH", "SPAM"}) {
    bool everywhere = std::all_of(messages.begin(), messages.end(),
                                  [&](const ThreadMessage& message) { return has_label(message.labels, bin); });
    if (!everywhere) remove_label(row.labels, bin);
  }
  return row;
}

}  // namespace veltrin::sync
