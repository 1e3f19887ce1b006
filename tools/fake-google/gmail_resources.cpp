#include "tools/fake-google/gmail_resources.h"

#include <set>

#include "core/base/ascii.h"

namespace veltrin::fake_google {

namespace {

nlohmann::json label_ids(const StoredMessage& message) {
  return nlohmann::json(std::vector<std::string>(message.labels.begin(), message.labels.end()));
}

}  // namespace

bool parse_message_format(const std::string& text, MessageFormat& format) {
  if (text == "minimal")
    format = MessageFormat::minimal;
  else if (text == "metadata")
    format = MessageFormat::metadata;
  else if (text == "full")
    format = MessageFormat::full;
  else if (text == "raw")
    format = MessageFormat::raw;
  else
    return false;
  return true;
}

nlohmann::json message_stub(const StoredMessage& message) {
  return {{"id", message.id}, {"threadId", message.thread_id}, {"labelIds", label_ids(message)}};
}

nlohmann::json message_resource(Mailbox& mailbox, const StoredMessage& message, MessageFormat format,
                                const std::vector<std::string>& metadata_headers) {
  nlohmann::json resource = {{"id", message.id},
                             {"threadId", message.thread_id},
                             {"labelIds", label_ids(message)},
                             {"snippet", make_snippet(message.summary.body_text)},
                             {"sizeEstimate", message.size_estimate},
                             {"historyId", std::to_string(message.history_id)},
                             {"internalDate", std::to_string(message.internal_date)}};
  switch (format) {
    case MessageFormat::minimal: break;
    case MessageFormat::raw: resource["raw"] = base64url_encode(mailbox.raw_of(message)); break;
    case MessageFormat::metadata: {
      auto parsed = mailbox.parsed(message);
      std::set<std::string> wanted;
      for (const auto& name : metadata_headers) wanted.insert(to_ascii_lower(name));
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& header : parsed->payload["headers"]) {
        if (wanted.empty() || wanted.count(to_ascii_lower(header["name"].get<std::string>()))) {
          headers.push_back(header);
        }
      }
      resource["payload"] = {{"mimeType", parsed->payload["mimeType"]}, {"headers", headers}};
      break;
    }
    case MessageFormat::full: resource["payload"] = mailbox.parsed(message)->payload; break;
  }
  return resource;
}

nlohmann::json label_resource(const Label& label, const Mailbox* counts_from) {
  nlohmann::json resource = {{"id", label.id}, {"name", label.name}, {"type", label.type}};
  if (!label.message_list_visibility.empty()) {
    resource["messageListVisibility"] = label.message_list_visibility;
  }
  if (!label.label_list_visibility.empty()) {
    resource["labelListVisibility"] = label.label_list_visibility;
  }
  if (!label.color.is_null()) resource["color"] = label.color;
  if (counts_from != nullptr) {
    int messages_total = 0, messages_unread = 0;
    std::set<std::string> threads, unread_threads;
    for (const auto& [date, id] : counts_from->order()) {
      const StoredMessage* message = counts_from->find(id);
      if (!message->labels.count(label.id)) continue;
      ++messages_total;
      threads.insert(message->thread_id);
      if (message->labels.count("UNREAD")) {
        ++messages_unread;
        unread_threads.insert(message->thread_id);
      }
    }
    resource["messagesTotal"] = messages_total;
    resource["messagesUnread"] = messages_unread;
    resource["threadsTotal"] = threads.size();
    resource["threadsUnread"] = unread_threads.size();
  }
  return resource;
}

nlohmann::json history_record(const HistoryRecord& record) {
  nlohmann::json message = {{"id", record.message_id}, {"threadId", record.thread_id}};
  nlohmann::json with_labels = message;
  with_labels["labelIds"] = record.message_labels;
  nlohmann::json json = {{"id", std::to_string(record.id)}, {"messages", nlohmann::json::array({message})}};
  switch (record.kind) {
    case HistoryKind::message_added: json["messagesAdded"] = nlohmann::json::array({{{"message", with_labels}}}); break;
    case HistoryKind::message_deleted: json["messagesDeleted"] = nlohmann::json::array({{{"message", message}}}); break;
    case HistoryKind::labels_added:
      json["labelsAdded"] = nlohmann::json::array({{{"message", with_labels}, {"labelIds", record.changed_labels}}});
      break;
    case HistoryKind::labels_removed:
      json["labelsRemoved"] = nlohmann::json::array({{{"message", with_labels}, {"labelIds", record.changed_labels}}});
      break;
  }
  return json;
}

}  // namespace veltrin::fake_google
