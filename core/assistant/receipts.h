// The AI data receipt: for every model call, what left the machine. Each call keeps one row of
// `ai_receipts` with its time, task, provider and model, the threads it concerned, and the exact
// system and prompt text handed to the agent CLI with their length in bytes, or the note that
// nothing was sent (the privacy switch was off, or the agent could not be used). The table keeps
// the newest 500 calls and nothing older than 30 days; it is derived data, emptied by both wipes.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/local_store.h"

namespace veltrin::assistant {

inline constexpr int kReceiptsKept = 500;
inline constexpr std::int64_t kReceiptsMaxAgeMs = 30LL * 24 * 60 * 60 * 1000;

struct AiReceipt {
  std::int64_t id = 0;
  std::int64_t ts = 0;
  std::string task{};
  std::string provider{};
  std::string model{};
  std::vector<std::string> threadIds{};
  std::int64_t bytes = 0;  // of system and prompt together; 0 when nothing was sent
  std::string system{};
  std::string prompt{};
  bool sent = false;
  bool failed = false;
  std::string error{};  // the failure's message, when it failed
};

// The statements that record one call and trim the table to its bounds, as one batch.
std::vector<store::Statement> receiptStatements(const AiReceipt& receipt);

// The newest receipts first, at most `limit`.
Task<Result<std::vector<AiReceipt>>> readAiReceipts(store::AccountScope scope, int limit = kReceiptsKept);

}  // namespace veltrin::assistant
