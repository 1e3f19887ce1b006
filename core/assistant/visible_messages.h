// The messages of a thread that the assistant reads: those that pass the message store's visible
// condition (no Gmail draft, no filtered sender), oldest first. Every assistant feature that
// speaks of "the thread's messages" means these.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/assistant/prompt_text.h"
#include "core/store/local_store.h"
#include "core/sync/label_set.h"

namespace veltrin::assistant {

struct VisibleMessage {
  std::string id;
  std::int64_t ts = 0;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string body_text;
};

Task<Result<std::vector<VisibleMessage>>> visibleMessages(store::AccountScope scope, const sync::SenderFilter& filter,
                                                          std::string threadId);

// The transcript input of the messages (sender name, time and body).
std::vector<TranscriptMessage> transcriptMessages(const std::vector<VisibleMessage>& messages);

}  // namespace veltrin::assistant
