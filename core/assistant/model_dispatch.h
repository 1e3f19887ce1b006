// Model dispatch: the one path from every assistant feature (sorting, summaries, drafts, Ask,
// follow-ups, research, search answers) to a language model. A feature builds a system text and a
// prompt with the building blocks of prompt_text.h and calls `runPrompt` or `runJsonTask`; dispatch
// checks the privacy switch before anything leaves the process, picks the provider and model from
// the settings and the per-task tiers, asks the host to run the user's agent CLI, reads the answer,
// and accounts for the call in the `usage` table and the AI data receipt. It also keeps the agent
// status (cached for 60 s) and the per-thread result cache of the `ai` table.
//
// Failures are values with the texts the user sees: the privacy message, the agent's availability
// message (an `AgentUnavailableError`, see agent_status.h), the host's error, or a "Claude: …"
// reading failure; `userFacingError` turns any of them into a notice.
//
// Threading: core loop only. Calls are independent and may overlap; nothing here serialises them.
// The usage upsert is one statement, so overlapping calls for the same task and model add up.
// Every store access goes through an account scope taken when the call starts, so a call that
// outlives an account switch records nothing in the next account.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/agent_host.h"
#include "core/assistant/agent_status.h"
#include "core/assistant/answer_reading.h"
#include "core/assistant/receipts.h"
#include "core/assistant/usage.h"
#include "core/base/clock.h"
#include "core/store/global_store.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {

inline constexpr std::string_view kPrivacyOffMessage =
    "Sending thread text to the model is switched off in Settings → Privacy.";
inline constexpr std::int64_t kAgentStatusTtlMs = 60'000;

struct PromptRequest {
  std::string task{};   // a task label; empty counts as "Other"
  std::string model{};  // the CLI's model argument (`defaultModel`, `deepModel`)
  std::string system{};
  std::string prompt{};
  std::optional<Json> schema{};
  std::vector<std::string> threadIds{};  // the threads whose text the prompt carries, for the receipt
};

class ModelDispatch {
 public:
  ModelDispatch(store::GlobalStore& global, store::Store& store, AgentHost& host, Clock& clock);

  // The answer text of one model call.
  Task<Result<std::string>> runPrompt(PromptRequest request);
  // `runPrompt`, then the answer read as JSON (or the first fenced block of it).
  Task<Result<Json>> runJsonTask(PromptRequest request);

  // The stored result of (thread, kind) when its key matches; otherwise `produce`'s value, stored
  // under the new key. A failure of `produce` stores nothing and is returned.
  using Producer = std::function<Task<Result<Json>>()>;
  Task<Result<Json>> cachedAiResult(std::string threadId, std::string kind, std::string key, Producer produce);

  // The current provider's model for the Model setting, and its Deepest model.
  Task<Result<std::string>> defaultModel();
  Task<Result<std::string>> deepModel();

  // The agent status of `provider`, read from the host at most once a minute.
  Task<AgentStatus> agentStatus(std::string provider);
  // The status of the settings' provider.
  Task<AgentStatus> currentAgentStatus();
  // Forgets every cached status, then reads the current provider's.
  Task<AgentStatus> refreshAgentStatus();
  // Runs the claude sign-in, then refreshes the status.
  Task<Result<AgentStatus>> agentLogin();
  // The last status read for `provider`, if any (the provider list's hints).
  std::optional<AgentStatus> cachedAgentStatus(const std::string& provider) const;

  Task<Result<UsageReport>> readUsage();
  Task<Result<void>> resetUsage();
  // "What was sent to the model": the newest receipts first.
  Task<Result<std::vector<AiReceipt>>> readReceipts(int limit = kReceiptsKept);

  // The "About you" paragraph for system prompts (empty when the user wrote none).
  Task<Result<std::string>> userContextBlock();

 private:
  struct Settings;
  Task<Result<Settings>> settings(store::AccountScope& scope);
  Task<void> record_receipt(store::AccountScope scope, AiReceipt receipt);
  Task<void> record_usage(store::AccountScope scope, CallUsage usage);

  store::GlobalStore& global_;
  store::Store& store_;
  AgentHost& host_;
  Clock& clock_;
  struct CachedStatus {
    std::int64_t read_ms = 0;
    AgentStatus status;
  };
  std::map<std::string, CachedStatus> statuses_;
};

}  // namespace veltrin::assistant
