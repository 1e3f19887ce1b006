/*
 * Implements the Mailbox store: messages live in one map keyed by Gmail id, with three side
 * indexes that add and remove keep in step (thread id to member ids, a newest-first date order,
 * and RFC Message-ID to Gmail id). add picks a thread through choose_thread, which joins a new
 * message to an existing conversation only when its In-Reply-To or References header names a
 * stored message and the normalized subjects agree. Each change bumps the mailbox history id and
 * appends one HistoryRecord per kind of change. Raw text is either stored or built by the
 * installed builder, and parsed forms are cached per message id.
 */
#include "tools/fake-google/mailbox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/base/ascii.h"

namespace veltrin::fake_google {

namespace {

// Collects the ids inside each <...> pair of References in header order, then appends In-Reply-To
// last; an unmatched '<' ends the scan. For References "<a> <b>" and In-Reply-To "b" the result is
// {a, b, b}, so a reverse walk tries the direct parent first.
std::vector<std::string> referenced_ids(const MessageSummary& summary) {
  std::vector<std::string> ids;
  const std::string& text = summary.references;
  std::size_t position = 0;
  while ((position = text.find('<', position)) != std::string::npos) {
    std::size_t end = text.find('>', position);
    if (end == std::string::npos) break;
    ids.push_back(text.substr(position + 1, end - position - 1));
    position = end + 1;
  }
  if (!summary.in_reply_to.empty()) ids.push_back(summary.in_reply_to);
  return ids;
}

// Entry count at which parsed() empties the whole cache before inserting.
constexpr std::size_t parsed_cache_limit = 4096;

}  // namespace

// Strips any run of leading Re:/Fw:/Fwd: prefixes case-insensitively, skipping whitespace before
// each, then trims trailing whitespace and lowercases. "Re: Fwd: Hello " becomes "Fwd: Hello ",
// then "Hello ", then "hello". Only the first four characters are lowered for the test, so "fwd:"
// must match all four while "re:" and "fw:" match on three.
std::string normalized_subject(const std::string& subject) {
  std::string text = subject;
  for (;;) {
    std::size_t start = text.find_first_not_of(" \t");
    text = start == std::string::npos ? std::string() : text.substr(start);
    std::string head = to_ascii_lower(text.substr(0, 4));
    if (head.rfind("re:", 0) == 0) {
      text = text.substr(3);
    } else if (head.rfind("fw:", 0) == 0) {
      text = text.substr(3);
    } else if (head == "fwd:") {
      text = text.substr(4);
    } else {
      break;
    }
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return to_ascii_lower(text);
}

Mailbox::Mailbox(std::string email_address, std::string display_name)
    : email_address_(std::move(email_address)), display_name_(std::move(display_name)) {
  struct SystemLabel {
    const char* id;
    const char* message_visibility;
    const char* label_visibility;
  };
  // The system labels Gmail always has; only some carry list visibilities.
  static const SystemLabel system_labels[] = {
      {"INBOX", "", ""},
      {"SENT", "", ""},
      {"DRAFT", "", ""},
      {"SPAM", "hide", "labelHide"},
      {"TRASH", "hide", "labelHide"},
      {"UNREAD", "", ""},
      {"STARRED", "", ""},
      {"IMPORTANT", "", ""},
      {"CHAT", "hide", "labelHide"},
      {"CATEGORY_PERSONAL", "", ""},
      {"CATEGORY_SOCIAL", "", ""},
      {"CATEGORY_PROMOTIONS", "", ""},
      {"CATEGORY_UPDATES", "", ""},
      {"CATEGORY_FORUMS", "", ""},
  };
  // System labels use their id as their name and carry no color.
  for (const auto& label : system_labels) {
    labels_[label.id] = Label{label.id, label.id, "system", label.message_visibility, label.label_visibility, nullptr};
  }
  // Auto-reply starts disabled, with empty texts and no restrictions.
  vacation_ = {{"enableAutoReply", false}, {"responseSubject", ""},       {"responseBodyPlainText", ""},
               {"responseBodyHtml", ""},   {"restrictToContacts", false}, {"restrictToDomain", false}};
  // One primary, default send-as identity for the mailbox's own address, with a signature built
  // from the display name.
  send_as_ = nlohmann::json::array({{{"sendAsEmail", email_address_},
                                     {"displayName", display_name_},
                                     {"replyToAddress", ""},
                                     {"signature", "<div>" + display_name_ + "<br>Sent with care</div>"},
                                     {"isPrimary", true},
                                     {"isDefault", true},
                                     {"treatAsAlias", false},
                                     {"verificationStatus", "accepted"}}});
}

const Label* Mailbox::find_label(const std::string& id) const {
  auto found = labels_.find(id);
  return found == labels_.end() ? nullptr : &found->second;
}

// Linear scan in id order; if two names differ only by case, the first in id order wins.
const Label* Mailbox::find_label_by_name(const std::string& name) const {
  std::string wanted = to_ascii_lower(name);
  for (const auto& [id, label] : labels_) {
    if (to_ascii_lower(label.name) == wanted) return &label;
  }
  return nullptr;
}

const Label& Mailbox::create_label(const std::string& name, const std::string& message_visibility,
                                   const std::string& label_visibility, const nlohmann::json& color) {
  // User label ids count up from Label_1 and are not reused; nothing here checks that the name is
  // unused.
  std::string id = "Label_" + std::to_string(next_label_number_++);
  labels_[id] = Label{id, name, "user", message_visibility, label_visibility, color};
  return labels_[id];
}

const StoredMessage* Mailbox::find(const std::string& id) const {
  auto found = messages_.find(id);
  return found == messages_.end() ? nullptr : &found->second;
}

const std::vector<std::string>* Mailbox::thread(const std::string& thread_id) const {
  auto found = threads_.find(thread_id);
  return found == threads_.end() ? nullptr : &found->second;
}

// Ids are 16 zero-padded hex digits that grow with the counter.
std::string Mailbox::new_message_id() {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(0x18a1c00000000000ULL + next_message_number_++ * 0x10001ULL));
  return text;
}

// Draft ids are "r" followed by a decimal number that grows by one per call.
std::string Mailbox::new_draft_id() {
  return "r" + std::to_string(4100000000000000000ULL + next_draft_number_++);
}

std::string Mailbox::choose_thread(const StoredMessage& message, const ThreadHint& hint) const {
  std::string subject = normalized_subject(message.summary.subject);
  auto thread_subject = [&](const std::string& thread_id) {
    const auto* members = thread(thread_id);
    // An unknown or empty thread yields a control-character placeholder, so it does not compare
    // equal to an ordinary normalized subject.
    if (members == nullptr || members->empty()) return std::string("\x01");
    return normalized_subject(find(members->front())->summary.subject);
  };
  std::vector<std::string> references = referenced_ids(message.summary);
  if (!hint.requested_thread_id.empty()) {
    // A caller's threadId is honoured only when the message really replies into that thread with
    // the same subject; otherwise the message starts a thread of its own.
    if (thread(hint.requested_thread_id) == nullptr) return {};
    if (thread_subject(hint.requested_thread_id) != subject) return {};
    // The requested thread is accepted as soon as any referenced Message-ID maps to a message
    // already in it.
    for (const auto& reference : references) {
      auto found = by_message_id_.find(reference);
      if (found != by_message_id_.end() && find(found->second)->thread_id == hint.requested_thread_id) {
        return hint.requested_thread_id;
      }
    }
    return {};
  }
  // Without a requested thread, references are tried last to first, so In-Reply-To comes before
  // the References list and nearer ancestors before older ones; the first whose thread subject
  // matches wins. An empty result makes add start a new thread keyed by the message's own id.
  for (auto reference = references.rbegin(); reference != references.rend(); ++reference) {
    auto found = by_message_id_.find(*reference);
    if (found == by_message_id_.end()) continue;
    const std::string& candidate = find(found->second)->thread_id;
    if (thread_subject(candidate) == subject) return candidate;
  }
  return {};
}

std::string Mailbox::add(StoredMessage message, const ThreadHint& hint) {
  // A message arriving without an id gets a generated one before threading.
  if (message.id.empty()) message.id = new_message_id();
  std::string thread_id = choose_thread(message, hint);
  message.thread_id = thread_id.empty() ? message.id : thread_id;
  message.history_id = ++history_id_;
  std::string id = message.id;
  threads_[message.thread_id].push_back(id);
  // The negated date makes the ascending set list newest first; equal dates fall back to id order.
  order_.emplace(-message.internal_date, id);
  // A later message with the same Message-ID replaces the earlier one in this index.
  if (!message.summary.message_id.empty()) by_message_id_[message.summary.message_id] = id;
  // stored refers to the map entry after the move; the history record reads from it, not from the
  // moved-from argument.
  auto& stored = messages_[id] = std::move(message);
  HistoryRecord record;
  record.id = stored.history_id;
  record.kind = HistoryKind::message_added;
  record.message_id = id;
  record.thread_id = stored.thread_id;
  record.message_labels.assign(stored.labels.begin(), stored.labels.end());
  history_.push_back(std::move(record));
  return id;
}

void Mailbox::record(HistoryKind kind, const StoredMessage& message, std::vector<std::string> changed) {
  HistoryRecord record;
  record.id = message.history_id;
  record.kind = kind;
  record.message_id = message.id;
  record.thread_id = message.thread_id;
  record.message_labels.assign(message.labels.begin(), message.labels.end());
  record.changed_labels = std::move(changed);
  history_.push_back(std::move(record));
}

// Labels are not checked against labels_. Adding runs before removing, so a label in both lists
// ends up absent and yields both records. Each record takes its own history id, so a mixed change
// advances history_id_ by two, while a change that alters nothing records nothing.
void Mailbox::modify(const std::string& id, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove) {
  auto found = messages_.find(id);
  if (found == messages_.end()) return;
  StoredMessage& message = found->second;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  for (const auto& label : add) {
    if (message.labels.insert(label).second) added.push_back(label);
  }
  for (const auto& label : remove) {
    if (message.labels.erase(label) > 0) removed.push_back(label);
  }
  if (!added.empty()) {
    message.history_id = ++history_id_;
    record(HistoryKind::labels_added, message, added);
  }
  if (!removed.empty()) {
    message.history_id = ++history_id_;
    record(HistoryKind::labels_removed, message, removed);
  }
}

void Mailbox::remove(std::string id) {
  auto found = messages_.find(id);
  if (found == messages_.end()) return;
  // The message is moved out before erasing so its date, thread and Message-ID are still at hand
  // to clear the indexes and fill the deletion record.
  StoredMessage message = std::move(found->second);
  messages_.erase(found);
  order_.erase({-message.internal_date, id});
  auto& members = threads_[message.thread_id];
  members.erase(std::remove(members.begin(), members.end(), id), members.end());
  // A thread with no members left is dropped, so thread_count counts only non-empty threads.
  if (members.empty()) threads_.erase(message.thread_id);
  if (!message.summary.message_id.empty()) {
    auto indexed = by_message_id_.find(message.summary.message_id);
    // The Message-ID entry is removed only if it still points at this message, since a later
    // duplicate may have taken it over.
    if (indexed != by_message_id_.end() && indexed->second == id) by_message_id_.erase(indexed);
  }
  // Every draft entry that points at the message is erased, so no draft keeps referring to it.
  for (auto draft = drafts_.begin(); draft != drafts_.end();) {
    draft = draft->second == id ? drafts_.erase(draft) : std::next(draft);
  }
  parsed_cache_.erase(id);
  // The deletion takes a fresh history id, and the record keeps the message's last labels and
  // thread.
  message.history_id = ++history_id_;
  record(HistoryKind::message_deleted, message, {});
}

std::string Mailbox::raw_of(const StoredMessage& message) const {
  // Generated messages (non-negative recipe) are rebuilt by the builder on every call; otherwise
  // the stored raw text is returned, which is empty for a generated message when no builder is
  // set.
  if (message.recipe >= 0 && raw_builder_) return raw_builder_(message);
  return message.raw;
}

std::shared_ptr<const ParsedMessage> Mailbox::parsed(const StoredMessage& message) {
  auto cached = parsed_cache_.find(message.id);
  if (cached != parsed_cache_.end()) return cached->second;
  auto parsed = parse_raw_message(raw_of(message), message.id);
  // Reaching the limit clears everything rather than evicting one entry; callers already holding a
  // shared_ptr keep their parsed copy alive.
  if (parsed_cache_.size() >= parsed_cache_limit) parsed_cache_.clear();
  parsed_cache_[message.id] = parsed;
  return parsed;
}

}  // namespace veltrin::fake_google
