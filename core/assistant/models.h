// The catalogue behind every model call: the two agent providers, the three model tiers and the
// model each provider runs for a tier, the task labels that name what a call is for (and which of
// them may carry a per-task tier), and the price table used when the agent reports no cost.
// Everything here is a pure rule over constant tables; the settings decide which row applies.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::assistant {

struct ProviderInfo {
  std::string_view id;
  std::string_view name;
  std::string_view vendor;
  std::string_view blurb;
};

// "claude" then "codex", the order of the settings' list.
std::span<const ProviderInfo> providers();
// An unknown id displays as "Claude Code".
std::string_view providerName(std::string_view provider);
// The other provider of "claude" is "codex", of anything else "claude".
std::string_view otherProvider(std::string_view provider);

struct TierInfo {
  std::string_view tier;
  std::string_view blurb;
};
// "Fastest", "Balanced", "Deepest".
std::span<const TierInfo> tiers();
bool isTier(std::string_view text);

// The CLI's model argument for a provider and tier; a pair missing from the table gives `sonnet`.
std::string modelFor(std::string_view provider, std::string_view tier);
// The display name ("Sonnet", "GPT-5.6 Terra"); the model argument itself when not in the table.
std::string modelDisplayName(std::string_view provider, std::string_view tier);

// Task labels in display order; a label outside the list sorts after them.
inline constexpr std::string_view kTaskLabels[] = {"Summaries", "Drafting", "Deep research", "Ask",
                                                   "Search",    "Sorting",  "Other"};
inline constexpr std::string_view kOtherTask = "Other";
int taskOrder(std::string_view label);
// The label whose per-task tier applies to a call: "Search" reads "Ask"'s; nothing for a label
// that cannot carry one.
std::optional<std::string_view> overrideTask(std::string_view label);

// One choice of the per-task tier picker in the settings view.
struct TaskTierOption {
  std::string value;  // "Default" or a tier
  std::string tip;
};
std::vector<TaskTierOption> taskTierOptions(std::string_view provider, std::string_view settingTier,
                                            std::string_view task);

// The label usage rows are kept under: the model argument with its first character upper-cased.
std::string modelLabel(std::string_view model);

struct Price {
  double input = 0;  // US dollars per million tokens
  double output = 0;
};
// The price of a model label; nothing when the label is not in the table.
std::optional<Price> listedPrice(std::string_view label);
// The price a call is charged at: an unlisted label is priced as Sonnet.
Price priceOf(std::string_view label);

}  // namespace veltrin::assistant
