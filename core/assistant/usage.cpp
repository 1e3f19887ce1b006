/*
 * Counts model calls into `usage` rows and turns those rows into the Usage tab's figures.
 * usageUpsert adds one call to its (task, model) row, creating it with calls 1. readUsage returns
 * the rows with calls above zero, plus the `usage_since` time that resetUsage writes when it
 * clears the table. The summary functions work on those rows: usageTotals sums them, usageByTask
 * and usageByModel group and order them, and shareBar turns task shares into bar parts. The format
 * helpers render the resulting numbers as text.
 */
#include "core/assistant/usage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/assistant/models.h"

namespace veltrin::assistant {
namespace {

// Formats with `printf` rules; the figures here are small.
std::string format(const char* pattern, double value) {
  // 64 bytes holds these figures; snprintf truncates rather than overflowing if one is longer.
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "$3" for whole numbers, else the shortest form that keeps the value.
std::string price_figure(double value) {
  // 3.0 gives "$3" and 0.25 gives "$0.25", since %g drops trailing zeros.
  if (value == std::floor(value)) return format("$%.0f", value);
  return format("$%g", value);
}

// Unlisted labels rank 0, so the stable sort puts them first, in the map's key order.
int model_order(const std::string& label) {
  if (label == "Haiku") return 1;
  if (label == "Sonnet") return 2;
  if (label == "Opus") return 3;
  return 0;
}

}  // namespace

store::Statement usageUpsert(const CallUsage& usage) {
  // Every column accumulates except measured, which keeps the minimum, so one estimated call marks
  // the row estimated until the next reset.
  return {
      "INSERT INTO usage (task, model, calls, in_tok, out_tok, cost, measured) VALUES ($1, $2, 1, $3, $4, $5, $6) "
      "ON CONFLICT(task, model) DO UPDATE SET calls = calls + 1, in_tok = in_tok + excluded.in_tok, "
      "out_tok = out_tok + excluded.out_tok, cost = cost + excluded.cost, "
      "measured = min(measured, excluded.measured)",
      {usage.task, usage.model, usage.in_tok, usage.out_tok, usage.cost,
       static_cast<std::int64_t>(usage.measured ? 1 : 0)}};
}

Task<Result<UsageReport>> readUsage(store::AccountScope scope) {
  auto found_rows =
      co_await scope.all("SELECT task, model, calls, in_tok, out_tok, cost, measured FROM usage WHERE calls > 0");
  auto rows = VELTRIN_CO_TRY(std::move(found_rows));
  UsageReport report;
  for (const store::Row& row : rows) {
    // cost may come back as a real or an integer value (a whole cost such as 2), so both are
    // converted; any other value counts as 0.
    const store::SqlValue& cost = row.get("cost");
    double cost_value = std::holds_alternative<double>(cost)         ? std::get<double>(cost)
                        : std::holds_alternative<std::int64_t>(cost) ? static_cast<double>(std::get<std::int64_t>(cost))
                                                                     : 0.0;
    report.rows.push_back({row.text("task"), row.text("model"), row.integer("calls"), row.integer("in_tok"),
                           row.integer("out_tok"), cost_value, row.integer("measured", 1) == 1});
  }
  auto found_since = co_await scope.kvGet("usage_since");
  auto since = VELTRIN_CO_TRY(std::move(found_since));
  if (since) {
    char* end = nullptr;
    double value = std::strtod(since->c_str(), &end);
    // The stored value is text and is taken only when the whole string parses as a finite number:
    // "5000" becomes 5000, while "12abc" or an empty string leaves since unset.
    if (!since->empty() && end != nullptr && *end == '\0' && std::isfinite(value)) {
      report.since = static_cast<std::int64_t>(value);
    }
  }
  co_return report;
}

Task<Result<void>> resetUsage(store::AccountScope scope, std::int64_t now_ms) {
  // now_ms is stored as decimal text, which readUsage parses back with strtod.
  std::vector<store::Statement> statements = {
      {"DELETE FROM usage", {}},
      {"INSERT INTO kv (k, v) VALUES ('usage_since', $1) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
       {std::to_string(now_ms)}},
  };
  auto done = co_await scope.batch(std::move(statements));
  VELTRIN_CO_TRY(std::move(done));
  co_return Result<void>();
}

UsageTotals usageTotals(const std::vector<UsageRow>& rows) {
  UsageTotals totals;
  // Starts true only when there are rows, so an empty list reports not measured; any estimated row
  // then turns it false.
  totals.measured = !rows.empty();
  for (const UsageRow& row : rows) {
    totals.calls += row.calls;
    totals.in_tok += row.in_tok;
    totals.out_tok += row.out_tok;
    totals.cost += row.cost;
    totals.measured = totals.measured && row.measured;
  }
  totals.tokens = totals.in_tok + totals.out_tok;
  return totals;
}

std::vector<TaskShare> usageByTask(const std::vector<UsageRow>& rows) {
  std::map<std::string, TaskShare> groups;
  std::int64_t all_tokens = 0;
  for (const UsageRow& row : rows) {
    TaskShare& group = groups[row.task];
    group.task = row.task;
    group.calls += row.calls;
    group.tokens += row.in_tok + row.out_tok;
    group.cost += row.cost;
    all_tokens += row.in_tok + row.out_tok;
  }
  std::vector<TaskShare> ordered;
  for (auto& [task, group] : groups) {
    // Groups whose calls sum to 0 or less are dropped.
    if (group.calls <= 0) continue;
    // Tasks with 300 and 100 tokens out of 400 get shares 0.75 and 0.25; when there are no tokens
    // every share is 0.
    group.share = all_tokens > 0 ? static_cast<double>(group.tokens) / static_cast<double>(all_tokens) : 0;
    ordered.push_back(group);
  }
  // Tasks of equal taskOrder rank keep the map's alphabetical order because the sort is stable.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TaskShare& a, const TaskShare& b) { return taskOrder(a.task) < taskOrder(b.task); });
  return ordered;
}

std::vector<ShareBarPart> shareBar(const std::vector<TaskShare>& groups) {
  std::vector<ShareBarPart> parts;
  for (const TaskShare& group : groups) {
    if (group.share > 0) parts.push_back({group.task, group.share, 1});
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const ShareBarPart& a, const ShareBarPart& b) { return a.share > b.share; });
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // Opacity drops 0.16 per place, with a floor of 0.28: 1, 0.84, 0.68, 0.52, 0.36, then 0.28
    // from the sixth part on.
    parts[index].opacity = std::max(0.28, 1 - 0.16 * static_cast<double>(index));
  }
  return parts;
}

std::vector<ModelUsage> usageByModel(const std::vector<UsageRow>& rows) {
  std::map<std::string, ModelUsage> groups;
  for (const UsageRow& row : rows) {
    ModelUsage& group = groups[row.model];
    group.model = row.model;
    group.calls += row.calls;
    group.tokens += row.in_tok + row.out_tok;
    group.cost += row.cost;
  }
  std::vector<ModelUsage> ordered;
  for (auto& [label, group] : groups) {
    if (group.calls <= 0) continue;
    // Only labels with a listed price get a price line; the others keep an empty string.
    if (auto price = listedPrice(label)) {
      group.price = price_figure(price->input) + " in · " + price_figure(price->output) + " out per million";
    }
    ordered.push_back(group);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const ModelUsage& a, const ModelUsage& b) {
    return model_order(a.model) < model_order(b.model);
  });
  return ordered;
}

std::string formatTokens(double tokens) {
  // The negated test also sends NaN and negatives to "0".
  if (!(tokens > 0)) return "0";
  // Below ten million one decimal is kept: 2,340,000 gives "2.3M" and 12,000,000 gives "12M".
  // Thousands round to whole k, so 4,600 gives "5k".
  if (tokens >= 1e6) return format(tokens < 1e7 ? "%.1fM" : "%.0fM", tokens / 1e6);
  if (tokens >= 1000) return format("%.0fk", std::round(tokens / 1000));
  return format("%.0f", std::round(tokens));
}

std::string formatCost(std::optional<double> cost) {
  if (!cost || !(*cost > 0)) return "$0";
  // Costs under a cent keep three decimals, so 0.0042 gives "$0.004".
  if (*cost < 0.01) return format("$%.3f", *cost);
  return format("$%.2f", *cost);
}

std::string usageExplanation(const UsageTotals& totals) {
  // The measured wording needs at least one call and every row measured; otherwise the estimate
  // wording is used.
  std::string first = totals.calls > 0 && totals.measured
                          ? "Counts come from the Claude CLI's own report of each call, and the cost is what it priced "
                            "them at — a subscription is not billed per token, so read it as what the same work would "
                            "cost on the API. "
                          : "Counts are estimated from message length rather than read from a billing API. ";
  return first +
         "Deep research always runs on Opus, whatever model you pick, which is why it dominates the cost. Nothing "
         "here leaves this device.";
}

}  // namespace veltrin::assistant
