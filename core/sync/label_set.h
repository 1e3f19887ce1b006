// Label lists as the store keeps them (a JSON array of Gmail label ids in a TEXT column), the
// optimistic effect a queued label op has on such a list, and the rule deciding which messages
// count for a thread's row and for everything shown or sent to the assistant.
//
// Pure functions: no store, no clock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::sync {

using LabelList = std::vector<std::string>;

// Message ids of the outbox's own rows start with `local:`; the half-open key range from `local:`
// to `local;` (";" follows ":") selects exactly them through the primary-key index.
inline constexpr std::string_view kLocalIdFirst = "local:";
inline constexpr std::string_view kLocalIdEnd = "local;";

// Reads a stored label column. Anything that is not an array of texts gives an empty list, so a
// damaged column never stops a thread from being rebuilt.
LabelList parse_labels(std::string_view json_text);
std::string labels_json(const LabelList& labels);
bool has_label(const LabelList& labels, std::string_view label);
// Adds `label` unless it is already there.
void add_label(LabelList& labels, const std::string& label);
void remove_label(LabelList& labels, std::string_view label);

// The part of an outbox op that changes labels: its kind (`labels`, `trash`, `untrash`, or any
// other kind, which changes nothing) and, for `labels`, the ids it adds and removes.
struct LabelChange {
  std::string kind;
  LabelList add;
  LabelList remove;
};

// The change an op payload (the `ops.payload` JSON) makes; nothing when it is not a label kind.
std::optional<LabelChange> label_change_from_payload(std::string_view kind, const nlohmann::json& payload);
// The op's local effect: `labels` removes, then adds (no duplicates); `trash` swaps INBOX for
// TRASH; `untrash` swaps TRASH for INBOX; any other kind does nothing.
void apply_label_change(LabelList& labels, const LabelChange& change);
bool is_label_kind(std::string_view kind);

// Senders whose messages are stored but do not count (a mail-reminder service's own address).
// Configuration; the default list is `default_filtered_senders()`.
class SenderFilter {
 public:
  explicit SenderFilter(std::vector<std::string> addresses);
  // A message counts when its sender (trimmed, lower case) is not filtered and it is no draft.
  bool counts(std::string_view from_addr, const LabelList& labels) const;
  bool filtered(std::string_view from_addr) const;

 private:
  std::vector<std::string> addresses_;
};

std::vector<std::string> default_filtered_senders();
std::string normalise_address(std::string_view address);

}  // namespace veltrin::sync
