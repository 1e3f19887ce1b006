#include "core/sync/history_digest.h"

#include <algorithm>
#include <set>

#include "core/base/json_text.h"

namespace veltrin::sync {
namespace {

LabelList label_ids_of(const nlohmann::json& message) {
  LabelList labels;
  if (!message.is_object()) return labels;
  auto found = message.find("labelIds");
  if (found == message.end() || !found->is_array()) return labels;
  for (const auto& label : *found) {
    if (label.is_string()) labels.push_back(label.get<std::string>());
  }
  return labels;
}

// Every entry of `record[key]` that holds a message with an id.
template <class Visit>
void each_message(const nlohmann::json& record, const char* key, Visit visit) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_array()) return;
  for (const auto& entry : *found) {
    if (!entry.is_object()) continue;
    auto message = entry.find("message");
    if (message == entry.end() || !message->is_object()) continue;
    if (json_text(*message, "id").empty()) continue;
    visit(*message);
  }
}

}  // namespace

HistoryPageDigest digest_history_page(const nlohmann::json& page) {
  HistoryPageDigest digest;
  if (!page.is_object()) return digest;
  if (auto id = json_text(page, "historyId"); !id.empty()) digest.history_id = id;
  if (auto token = json_text(page, "nextPageToken"); !token.empty()) digest.next_page_token = token;

  std::vector<std::string> added;
  std::set<std::string> deleted_ids;
  std::vector<std::pair<std::string, LabelList>> relabelled;
  std::vector<std::string> threads;
  auto touch = [&threads](const std::string& thread_id) {
    if (!thread_id.empty() && std::find(threads.begin(), threads.end(), thread_id) == threads.end()) {
      threads.push_back(thread_id);
    }
  };
  auto relabel = [&relabelled](const std::string& id, LabelList labels) {
    auto same =
        std::find_if(relabelled.begin(), relabelled.end(), [&id](const auto& entry) { return entry.first == id; });
    if (same == relabelled.end()) {
      relabelled.emplace_back(id, std::move(labels));
    } else {
      same->second = std::move(labels);
    }
  };

  auto history = page.find("history");
  if (history != page.end() && history->is_array()) {
    for (const auto& record : *history) {
      if (!record.is_object()) continue;
      each_message(record, "messagesAdded", [&](const nlohmann::json& message) {
        const std::string id = json_text(message, "id");
        if (std::find(added.begin(), added.end(), id) == added.end()) added.push_back(id);
        touch(json_text(message, "threadId"));
      });
      each_message(record, "messagesDeleted", [&](const nlohmann::json& message) {
        const std::string id = json_text(message, "id");
        if (deleted_ids.insert(id).second) digest.deleted.emplace_back(id, json_text(message, "threadId"));
        touch(json_text(message, "threadId"));
      });
      for (const char* key : {"labelsAdded", "labelsRemoved"}) {
        each_message(record, key, [&](const nlohmann::json& message) {
          relabel(json_text(message, "id"), label_ids_of(message));
          touch(json_text(message, "threadId"));
        });
      }
    }
  }
  for (auto& id : added) {
    if (!deleted_ids.contains(id)) digest.added.push_back(std::move(id));
  }
  for (auto& entry : relabelled) {
    if (!deleted_ids.contains(entry.first)) digest.relabelled.push_back(std::move(entry));
  }
  digest.changed_threads = std::move(threads);
  return digest;
}

void fold_fetch_list(std::vector<std::string>& to_fetch, const HistoryPageDigest& page) {
  for (const auto& [id, thread_id] : page.deleted) std::erase(to_fetch, id);
  for (const auto& id : page.added) {
    if (std::find(to_fetch.begin(), to_fetch.end(), id) == to_fetch.end()) to_fetch.push_back(id);
  }
}

}  // namespace veltrin::sync
