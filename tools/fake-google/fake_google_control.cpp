// The fake's control surface: generating and importing mail, and the changes "from elsewhere"
// that tests use to move the server's state while the client is not looking.
#include <fstream>
#include <sstream>

#include "tools/fake-google/fake_state.h"

namespace veltrin::fake_google {
namespace {

// A message arriving as raw text: its summary parsed once, its date the given one.
StoredMessage raw_message(std::string raw, std::int64_t internal_date, std::set<std::string> labels) {
  StoredMessage message;
  message.summary = parse_raw_message(raw, "")->summary;
  message.size_estimate = static_cast<std::int64_t>(raw.size());
  message.raw = std::move(raw);
  message.internal_date = internal_date;
  message.labels = std::move(labels);
  return message;
}

}  // namespace

void FakeGoogle::generate_mailbox(std::int64_t count) {
  std::lock_guard lock(mutex_);
  UserState& user = state_->user({});
  user.generator = std::make_unique<MailboxGenerator>(state_->seed, clock_.now_ms());
  Mailbox* mailbox = user.mailbox.get();
  MailboxGenerator* generator = user.generator.get();
  mailbox->set_raw_builder(
      [mailbox, generator](const StoredMessage& message) { return generator->raw(message, *mailbox); });
  generator->populate(*mailbox, *user.calendar, count);
}

Result<std::string> FakeGoogle::deliver(const std::string& raw, std::vector<std::string> labels,
                                        const std::string& email) {
  if (raw.empty()) return Error("an empty text is not a message");
  std::lock_guard lock(mutex_);
  Mailbox& mailbox = *state_->user(email).mailbox;
  return mailbox.add(raw_message(raw, clock_.now_ms(), {labels.begin(), labels.end()}), {});
}

void FakeGoogle::change_labels(const std::string& message_id, const std::vector<std::string>& add,
                               const std::vector<std::string>& remove, const std::string& email) {
  std::lock_guard lock(mutex_);
  state_->user(email).mailbox->modify(message_id, add, remove);
}

void FakeGoogle::delete_message(const std::string& message_id, const std::string& email) {
  std::lock_guard lock(mutex_);
  state_->user(email).mailbox->remove(message_id);
}

void FakeGoogle::delete_draft(const std::string& draft_id, const std::string& email) {
  std::lock_guard lock(mutex_);
  Mailbox& mailbox = *state_->user(email).mailbox;
  auto found = mailbox.drafts().find(draft_id);
  if (found != mailbox.drafts().end()) mailbox.remove(found->second);
}

std::string FakeGoogle::put_event(const std::string& calendar_id, const nlohmann::json& event,
                                  const std::string& email) {
  std::lock_guard lock(mutex_);
  auto inserted = state_->user(email).calendar->insert(calendar_id, event, clock_.now_ms(), true);
  return inserted.ok() ? inserted.value()["id"].get<std::string>() : std::string();
}

void FakeGoogle::patch_event(const std::string& calendar_id, const std::string& event_id, const nlohmann::json& patch,
                             const std::string& email) {
  std::lock_guard lock(mutex_);
  (void)state_->user(email).calendar->patch(calendar_id, event_id, patch, clock_.now_ms());
}

void FakeGoogle::cancel_event(const std::string& calendar_id, const std::string& event_id, const std::string& email) {
  std::lock_guard lock(mutex_);
  (void)state_->user(email).calendar->cancel(calendar_id, event_id, clock_.now_ms());
}

void FakeGoogle::expire_history_and_sync_tokens() {
  std::lock_guard lock(mutex_);
  for (auto& [email, user] : state_->users) {
    user.mailbox->expire_history();
    user.calendar->expire_sync_tokens();
  }
}

Result<std::size_t> FakeGoogle::import_folder(const std::filesystem::path& folder, const std::string& email) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error) return Error("cannot read " + folder.string() + ": " + error.message());
  std::sort(files.begin(), files.end());
  std::size_t imported = 0;
  for (const auto& file : files) {
    std::ifstream input(file, std::ios::binary);
    std::stringstream content;
    content << input.rdbuf();
    std::string raw = content.str();
    if (raw.empty()) continue;
    std::lock_guard lock(mutex_);
    Mailbox& mailbox = *state_->user(email).mailbox;
    StoredMessage message = raw_message(std::move(raw), clock_.now_ms(), {"INBOX"});
    // Imported mail keeps the date it was written, when it has one.
    if (message.summary.date_ms > 0) message.internal_date = message.summary.date_ms;
    mailbox.add(std::move(message), {});
    ++imported;
  }
  return imported;
}

void FakeGoogle::with_calendar(const std::function<void(CalendarStore&)>& action, const std::string& email) {
  std::lock_guard lock(mutex_);
  action(*state_->user(email).calendar);
}

}  // namespace veltrin::fake_google
