/*
 * Loads a thread's messages ordered by timestamp, with id breaking ties, and keeps only those the
 * sender filter counts. It can then reduce them to the sender name, time and body for a
 * transcript.
 */
#include "core/assistant/visible_messages.h"

namespace veltrin::assistant {

Task<Result<std::vector<VisibleMessage>>> visibleMessages(store::AccountScope scope, const sync::SenderFilter& filter,
                                                          std::string threadId) {
  std::vector<store::SqlValue> arguments = {std::move(threadId)};
  auto found = co_await scope.all(
      "SELECT id, ts, from_name, from_addr, subject, body_text, labels FROM messages WHERE thread_id = $1 "
      "ORDER BY ts, id",
      std::move(arguments));
  auto rows = VELTRIN_CO_TRY(std::move(found));
  std::vector<VisibleMessage> messages;
  for (const store::Row& row : rows) {
    std::string from_addr = row.text("from_addr");
    // Each message's labels are parsed because the filter decides on both the sender address and
    // the labels; skipped messages never reach the transcript.
    if (!filter.counts(from_addr, sync::parse_labels(row.text("labels")))) continue;
    messages.push_back({row.text("id"), row.integer("ts"), row.text("from_name"), std::move(from_addr),
                        row.text("subject"), row.text("body_text")});
  }
  co_return messages;
}

std::vector<TranscriptMessage> transcriptMessages(const std::vector<VisibleMessage>& messages) {
  std::vector<TranscriptMessage> transcript;
  // One transcript entry per visible message, in the same order.
  transcript.reserve(messages.size());
  for (const VisibleMessage& message : messages) {
    transcript.push_back({message.from_name, message.ts, message.body_text});
  }
  return transcript;
}

}  // namespace veltrin::assistant
