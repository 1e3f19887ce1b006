// One user's Gmail state: labels (system and user), messages with their labels and threads, drafts,
// settings, and the history log with its monotonic history id. Every change to a message goes
// through this class so that it lands in the history log exactly as Gmail would report it.
//
// Threading rule: not thread-safe. FakeGoogle guards every Mailbox with its one state mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/fake-google/mime_resource.h"

namespace veltrin::fake_google {

struct Label {
  std::string id;
  std::string name;
  std::string type;  // "system" or "user"
  std::string message_list_visibility;
  std::string label_list_visibility;
  nlohmann::json color;  // null when none
};

struct StoredMessage {
  std::string id;
  std::string thread_id;
  std::set<std::string> labels;
  std::int64_t internal_date = 0;
  std::uint64_t history_id = 0;
  std::int64_t size_estimate = 0;
  MessageSummary summary;
  std::string raw;           // the message as received; empty when it is built on demand
  std::int64_t recipe = -1;  // the generator's index when the raw text is built on demand
};

enum class HistoryKind { message_added, message_deleted, labels_added, labels_removed };

struct HistoryRecord {
  std::uint64_t id = 0;
  HistoryKind kind = HistoryKind::message_added;
  std::string message_id;
  std::string thread_id;
  std::vector<std::string> message_labels;  // the message's labels after the change
  std::vector<std::string> changed_labels;  // for labels_added / labels_removed
};

// How a new message finds its thread.
struct ThreadHint {
  std::string requested_thread_id;  // threadId given by the caller (send, insert, drafts)
};

class Mailbox {
 public:
  using RawBuilder = std::function<std::string(const StoredMessage&)>;

  explicit Mailbox(std::string email_address, std::string display_name);

  const std::string& email_address() const { return email_address_; }
  const std::string& display_name() const { return display_name_; }
  std::uint64_t history_id() const { return history_id_; }
  std::uint64_t oldest_valid_history_id() const { return oldest_valid_history_id_; }
  // Every history id issued so far stops being a valid starting point (a "too old" history id).
  void expire_history() { oldest_valid_history_id_ = ++history_id_; }
  // Drops the log (after generating a mailbox): syncs start from the current history id.
  void forget_history() {
    history_.clear();
    oldest_valid_history_id_ = history_id_;
  }

  // Labels.
  const std::map<std::string, Label>& labels() const { return labels_; }
  const Label* find_label(const std::string& id) const;
  const Label* find_label_by_name(const std::string& name) const;  // case-insensitive
  // REQUIRES: no label of that name exists.
  const Label& create_label(const std::string& name, const std::string& message_visibility,
                            const std::string& label_visibility, const nlohmann::json& color);

  // Messages.
  const StoredMessage* find(const std::string& id) const;
  std::size_t message_count() const { return messages_.size(); }
  std::size_t thread_count() const { return threads_.size(); }
  // Messages newest first, as Gmail lists them; `after` continues from a (date, id) position.
  const std::set<std::pair<std::int64_t, std::string>>& order() const { return order_; }
  const std::vector<std::string>* thread(const std::string& thread_id) const;

  // Adds a message; records messageAdded. Returns the new Gmail id.
  std::string add(StoredMessage message, const ThreadHint& hint);
  // Adds or removes labels; records labelsAdded / labelsRemoved for what actually changed.
  void modify(const std::string& id, const std::vector<std::string>& add, const std::vector<std::string>& remove);
  // Removes the message for good; records messageDeleted.
  void remove(std::string id);  // by value: callers often pass a reference into the drafts map

  // The raw RFC 5322 text of a message, built on demand for generated ones.
  std::string raw_of(const StoredMessage& message) const;
  void set_raw_builder(RawBuilder builder) { raw_builder_ = std::move(builder); }
  // The parsed form, cached (bounded) because message reads dominate a sync.
  std::shared_ptr<const ParsedMessage> parsed(const StoredMessage& message);

  // History records with id > start, in order.
  const std::deque<HistoryRecord>& history() const { return history_; }

  // Drafts: draft id -> message id.
  std::map<std::string, std::string>& drafts() { return drafts_; }
  std::string new_draft_id();

  nlohmann::json& vacation() { return vacation_; }
  nlohmann::json& send_as() { return send_as_; }

  std::string new_message_id();

 private:
  std::string choose_thread(const StoredMessage& message, const ThreadHint& hint) const;
  void record(HistoryKind kind, const StoredMessage& message, std::vector<std::string> changed);

  std::string email_address_;
  std::string display_name_;
  std::uint64_t history_id_ = 1000;
  std::uint64_t oldest_valid_history_id_ = 0;
  std::uint64_t next_message_number_ = 0;
  std::uint64_t next_label_number_ = 1;
  std::uint64_t next_draft_number_ = 1;
  std::map<std::string, Label> labels_;
  std::unordered_map<std::string, StoredMessage> messages_;
  std::set<std::pair<std::int64_t, std::string>> order_;  // (-internal date, id)
  std::unordered_map<std::string, std::vector<std::string>> threads_;
  std::unordered_map<std::string, std::string> by_message_id_;  // RFC Message-ID -> Gmail id
  std::deque<HistoryRecord> history_;
  std::map<std::string, std::string> drafts_;
  nlohmann::json vacation_;
  nlohmann::json send_as_;
  RawBuilder raw_builder_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedMessage>> parsed_cache_;
};

// "Re: Fwd: Hello" and "hello" name the same conversation.
std::string normalized_subject(const std::string& subject);

}  // namespace veltrin::fake_google
