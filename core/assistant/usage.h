// The accounting of model calls: one `usage` row per (task, model label) that every call adds to
// with a single upsert statement, so calls that overlap still add up exactly; the read and reset
// the Usage tab uses; and the summaries and number formats that tab shows.
//
// Threading: the store operations run on the core loop; the summaries are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/answer_reading.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {

// The single statement that counts one call into its row.
store::Statement usageUpsert(const CallUsage& usage);

struct UsageRow {
  std::string task;
  std::string model;
  std::int64_t calls = 0;
  std::int64_t in_tok = 0;
  std::int64_t out_tok = 0;
  double cost = 0;
  bool measured = true;
  bool operator==(const UsageRow&) const = default;
};

struct UsageReport {
  std::vector<UsageRow> rows;         // rows with calls > 0
  std::optional<std::int64_t> since;  // `usage_since` when it is a number
};

Task<Result<UsageReport>> readUsage(store::AccountScope scope);
// Deletes every row, then stores now as `usage_since`.
Task<Result<void>> resetUsage(store::AccountScope scope, std::int64_t now_ms);

// --- summaries -----------------------------------------------------------------------------------

struct UsageTotals {
  std::int64_t calls = 0;
  std::int64_t in_tok = 0;
  std::int64_t out_tok = 0;
  std::int64_t tokens = 0;
  double cost = 0;
  bool measured = false;
};
UsageTotals usageTotals(const std::vector<UsageRow>& rows);

struct TaskShare {
  std::string task;
  std::int64_t calls = 0;
  std::int64_t tokens = 0;
  double cost = 0;
  double share = 0;  // of all tokens
};
// Per task, in task label order.
std::vector<TaskShare> usageByTask(const std::vector<UsageRow>& rows);

struct ShareBarPart {
  std::string task;
  double share = 0;
  double opacity = 1;
};
// The groups with a share, largest first, fading with their place.
std::vector<ShareBarPart> shareBar(const std::vector<TaskShare>& groups);

struct ModelUsage {
  std::string model;
  std::int64_t calls = 0;
  std::int64_t tokens = 0;
  double cost = 0;
  std::string price;  // "$3 in · $15 out per million", or empty for an unlisted label
};
// Per model label: unlisted labels first, then Haiku, Sonnet, Opus.
std::vector<ModelUsage> usageByModel(const std::vector<UsageRow>& rows);

std::string formatTokens(double tokens);
std::string formatCost(std::optional<double> cost);
// The explanatory paragraph under the figures.
std::string usageExplanation(const UsageTotals& totals);

}  // namespace veltrin::assistant
