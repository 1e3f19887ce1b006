/*
 * Answers model questions by linear search over constant tables: providers, tiers, a table mapping
 * each (provider, tier) pair to a model, the tasks that may carry their own tier, and a price list
 * keyed by model label. Lookups that miss fall back to fixed rows rather than failing: the first
 * provider's name, the "sonnet" argument, or the Sonnet price.
 */
#include "core/assistant/models.h"

#include <vector>

#include "core/base/ascii.h"

namespace veltrin::assistant {
namespace {

constexpr ProviderInfo kProviders[] = {
    {"claude", "Claude Code", "Anthropic",
     "Runs on the Claude Code CLI. Billed per token to whichever Anthropic account the CLI is signed in to."},
    {"codex", "Codex", "OpenAI",
     "Runs on the Codex CLI, signed in with ChatGPT. Included in Plus, Pro and Business plans — no per-token "
     "bill."},
};

constexpr TierInfo kTiers[] = {
    {"Fastest", "Sorting and short summaries land almost instantly. Drafts are serviceable but plainer."},
    {"Balanced", "The default. Drafts read like you, summaries catch what changed. A second or two per thread."},
    {"Deepest", "Best on contracts, long negotiations, and anything you'd read twice. Noticeably slower."},
};

struct ModelEntry {
  std::string_view provider;
  std::string_view tier;
  std::string_view name;
  std::string_view argument;
};

// Each provider has one row per tier, so `find_model` matches at most one row.
constexpr ModelEntry kModels[] = {
    {"claude", "Fastest", "Haiku", "haiku"},
    {"claude", "Balanced", "Sonnet", "sonnet"},
    {"claude", "Deepest", "Opus", "opus"},
    {"codex", "Fastest", "GPT-5.6 Luna", "gpt-5.6-luna"},
    {"codex", "Balanced", "GPT-5.6 Terra", "gpt-5.6-terra"},
    {"codex", "Deepest", "GPT-5.6 Sol", "gpt-5.6-sol"},
};

constexpr std::string_view kOverridableTasks[] = {"Summaries", "Drafting", "Deep research", "Ask", "Sorting"};

struct PriceEntry {
  std::string_view label;
  Price price;
};
// Keyed by `modelLabel` of the claude arguments: `modelLabel("gpt-5.6-luna")` gives
// "Gpt-5.6-luna", which is not listed, so `priceOf` charges it at Sonnet's {3, 15}.
constexpr PriceEntry kPrices[] = {{"Haiku", {1, 5}}, {"Sonnet", {3, 15}}, {"Opus", {15, 75}}};

const ModelEntry* find_model(std::string_view provider, std::string_view tier) {
  for (const ModelEntry& entry : kModels) {
    if (entry.provider == provider && entry.tier == tier) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const ProviderInfo> providers() {
  return kProviders;
}

std::string_view providerName(std::string_view provider) {
  for (const ProviderInfo& info : kProviders) {
    if (info.id == provider) return info.name;
  }
  return kProviders[0].name;
}

std::string_view otherProvider(std::string_view provider) {
  return provider == "claude" ? "codex" : "claude";
}

std::span<const TierInfo> tiers() {
  return kTiers;
}

bool isTier(std::string_view text) {
  for (const TierInfo& info : kTiers) {
    if (info.tier == text) return true;
  }
  return false;
}

std::string modelFor(std::string_view provider, std::string_view tier) {
  const ModelEntry* entry = find_model(provider, tier);
  return std::string(entry ? entry->argument : "sonnet");
}

std::string modelDisplayName(std::string_view provider, std::string_view tier) {
  const ModelEntry* entry = find_model(provider, tier);
  // A missing pair shows the fallback argument upper-cased, "Sonnet".
  return entry ? std::string(entry->name) : modelLabel(modelFor(provider, tier));
}

// Returns the label's index in `kTaskLabels`, or that list's length for an unknown label: "Ask"
// gives 3 and "Billing" gives 7, so unknown labels sort last and tie with each other.
int taskOrder(std::string_view label) {
  int index = 0;
  for (std::string_view known : kTaskLabels) {
    if (known == label) return index;
    ++index;
  }
  return index;
}

// The returned view points into `kOverridableTasks`, not into the argument, so it outlives the
// caller's string; "Other" gives nothing.
std::optional<std::string_view> overrideTask(std::string_view label) {
  if (label == "Search") label = "Ask";
  for (std::string_view task : kOverridableTasks) {
    if (task == label) return task;
  }
  return std::nullopt;
}

std::vector<TaskTierOption> taskTierOptions(std::string_view provider, std::string_view settingTier,
                                            std::string_view task) {
  std::vector<TaskTierOption> options;
  // Always four options: "Default" first, then one per tier in `kTiers` order, each tip naming the
  // task in lower case.
  options.push_back({"Default", "Follow the Model setting — " + modelDisplayName(provider, settingTier) + " today"});
  for (const TierInfo& info : kTiers) {
    options.push_back({std::string(info.tier), modelDisplayName(provider, info.tier) + " for " + to_ascii_lower(task) +
                                                   ", whatever the Model setting says"});
  }
  return options;
}

std::string modelLabel(std::string_view model) {
  std::string label(model);
  // Only a lower-case ASCII first byte changes: "haiku" becomes "Haiku", while "Opus" and an empty
  // string stay as they are.
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

std::optional<Price> listedPrice(std::string_view label) {
  for (const PriceEntry& entry : kPrices) {
    if (entry.label == label) return entry.price;
  }
  return std::nullopt;
}

Price priceOf(std::string_view label) {
  // `kPrices[1]` is the Sonnet row, so the fallback depends on the table's order.
  return listedPrice(label).value_or(kPrices[1].price);
}

}  // namespace veltrin::assistant
