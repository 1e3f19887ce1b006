#include "core/sync/label_set.h"

#include <algorithm>

#include "core/base/ascii.h"

namespace veltrin::sync {

LabelList parse_labels(std::string_view json_text) {
  LabelList labels;
  auto parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return labels;
  for (const auto& item : parsed) {
    if (item.is_string()) labels.push_back(item.get<std::string>());
  }
  return labels;
}

std::string labels_json(const LabelList& labels) {
  return nlohmann::json(labels).dump();
}

bool has_label(const LabelList& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void add_label(LabelList& labels, const std::string& label) {
  if (!has_label(labels, label)) labels.push_back(label);
}

void remove_label(LabelList& labels, std::string_view label) {
  std::erase(labels, label);
}

bool is_label_kind(std::string_view kind) {
  return kind == "labels" || kind == "trash" || kind == "untrash";
}

namespace {

LabelList text_list(const nlohmann::json& payload, const char* field) {
  LabelList list;
  auto found = payload.find(field);
  if (found == payload.end() || !found->is_array()) return list;
  for (const auto& item : *found) {
    if (item.is_string()) list.push_back(item.get<std::string>());
  }
  return list;
}

}  // namespace

std::optional<LabelChange> label_change_from_payload(std::string_view kind, const nlohmann::json& payload) {
  if (!is_label_kind(kind)) return std::nullopt;
  LabelChange change{std::string(kind), {}, {}};
  if (kind == "labels" && payload.is_object()) {
    change.add = text_list(payload, "add");
    change.remove = text_list(payload, "remove");
  }
  return change;
}

void apply_label_change(LabelList& labels, const LabelChange& change) {
  if (change.kind == "labels") {
    for (const auto& label : change.remove) remove_label(labels, label);
    for (const auto& label : change.add) add_label(labels, label);
  } else if (change.kind == "trash") {
    remove_label(labels, "INBOX");
    add_label(labels, "TRASH");
  } else if (change.kind == "untrash") {
    remove_label(labels, "TRASH");
    add_label(labels, "INBOX");
  }
}

std::string normalise_address(std::string_view address) {
  return to_ascii_lower(trim(address));
}

SenderFilter::SenderFilter(std::vector<std::string> addresses) {
  for (const auto& address : addresses) addresses_.push_back(normalise_address(address));
}

bool SenderFilter::filtered(std::string_view from_addr) const {
  auto address = normalise_address(from_addr);
  return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

bool SenderFilter::counts(std::string_view from_addr, const LabelList& labels) const {
  return !filtered(from_addr) && !has_label(labels, "DRAFT");
}

std::vector<std::string> default_filtered_senders() {
  // The list is build configuration (VELTRIN_FILTERED_SENDERS, comma-separated): the reminder
  // service mails the user's own notes back into the inbox, and they belong to no conversation.
  std::vector<std::string> addresses;
  std::string_view list = VELTRIN_FILTERED_SENDERS;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto address = normalise_address(list.substr(0, comma));
    if (!address.empty()) addresses.push_back(address);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return addresses;
}

}  // namespace veltrin::sync
