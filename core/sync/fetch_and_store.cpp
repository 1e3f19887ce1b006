// Fetching messages in full, decoding them and handing them to the message store; the listing
// helpers every pass uses.
#include <algorithm>
#include <memory>
#include <set>

#include "core/base/json_text.h"
#include "core/google/api/map_pool.h"
#include "core/google/decode/decode_message.h"
#include "core/google/text/base64url.h"
#include "core/google/text/calendar_text.h"
#include "core/store/fts_index.h"
#include "core/store/placeholders.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_internal.h"

namespace veltrin::sync {
namespace internal {

std::vector<std::string> listed_ids(const nlohmann::json& page) {
  std::vector<std::string> ids;
  if (!page.is_object()) return ids;
  auto messages = page.find("messages");
  if (messages == page.end() || !messages->is_array()) return ids;
  for (const auto& message : *messages) {
    auto id = json_text(message, "id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<store::SqlValue> text_values(const std::vector<std::string>& texts) {
  return std::vector<store::SqlValue>(texts.begin(), texts.end());
}

}  // namespace internal

namespace {

bool is_not_found(const Error& error) {
  return error.kind() == ErrorKind::kApi && error.status() == 404;
}

// The body Gmail served as an attachment (a named inline part that is the message's only text).
// When it cannot be fetched the message keeps it as a file, and the failure is logged.
Task<void> fill_held_body(google::GmailApi& gmail, store::Store& store, google::DecodedMessage& message) {
  auto attachment = co_await gmail.get_attachment(message.id, message.held_body->part_id);
  if (!attachment.ok()) {
    co_await store.logError("body", message.id + ": " + attachment.error().message());
    message.held_body.reset();
    co_return;
  }
  google::fill_held_body(message, json_text(attachment.value(), "data"));
}

}  // namespace

Task<Result<int>> SyncEngine::fetchAndStore(std::vector<std::string> ids) {
  RunEra era(store_);
  auto fetched = co_await fetch_messages(std::move(ids), era);
  if (!fetched.ok()) co_return internal::quiet(era, Result<int>(std::move(fetched).error()), 0);
  co_return static_cast<int>(fetched.value().size());
}

Task<Result<std::optional<google::DecodedMessage>>> SyncEngine::fetch_one(const std::string& id) {
  auto resource = co_await gmail_.get_message_text(id, "full");
  if (!resource.ok()) {
    // Deleted at Gmail between listing and fetching: skipped without a word.
    if (is_not_found(resource.error())) co_return std::optional<google::DecodedMessage>();
    co_return std::move(resource).error();
  }
  // Parsing and decoding a resource of up to megabytes is pure work: the pool does it while the
  // loop goes on. The same resource reads the same way every time, so one that cannot be read or
  // decoded is a message that can never be stored.
  auto read = [text = std::move(resource).value()]() -> Result<google::DecodedMessage> {
    auto parsed = google::parse_answer(text);
    if (!parsed.ok()) return std::move(parsed).error();
    auto decoded = google::decode_message(parsed.value());
    if (!decoded.ok()) return google::content_error(decoded.error().message());
    return decoded;
  };
  ++decodes_running_;
  auto decoded = co_await offload(pool_, std::move(read));
  --decodes_running_;
  if (!decoded.ok()) co_return std::move(decoded).error();
  co_return std::optional<google::DecodedMessage>(std::move(decoded).value());
}

Task<void> SyncEngine::fill_calendar_fields(google::DecodedMessage& message) {
  auto attachment = co_await gmail_.get_attachment(message.id, *message.ics_part_id);
  if (!attachment.ok()) {
    co_await store_.logError("ics", message.id + ": " + attachment.error().message());
    co_return;
  }
  const auto calendar =
      google::text::parse_calendar_text(google::text::base64url_decode_to_text(json_text(attachment.value(), "data")));
  message.ical_uid = calendar.uid;
  message.ical_method = calendar.method;
}

Task<Result<std::vector<SyncEngine::Fetched>>> SyncEngine::fetch_messages(std::vector<std::string> ids,
                                                                          const RunEra& era) {
  std::vector<Fetched> fetched;
  if (unstorable_epoch_ != era.epoch()) {
    unstorable_.clear();
    unstorable_epoch_ = era.epoch();
  }
  // A message found unstorable earlier is not fetched again: it would read the same.
  std::erase_if(ids, [this](const std::string& id) { return unstorable_.contains(id); });
  if (ids.empty()) co_return fetched;
  const std::int64_t stamp = messages_.newLabelStamp();

  // Once one fetch has failed the call fails; fetches not yet started are skipped. A message
  // whose resource cannot be read is no such failure: the rest of the batch is stored without it.
  auto failed = std::make_shared<bool>(false);
  auto fetch = [this, failed](std::string& id) -> Task<Result<std::optional<google::DecodedMessage>>> {
    if (*failed) co_return std::optional<google::DecodedMessage>();
    auto result = co_await fetch_one(id);
    if (!result.ok() && google::failure_kind(result.error()) != google::FailureKind::kContent) *failed = true;
    co_return result;
  };
  const std::vector<std::string> asked = ids;
  auto results = co_await google::map_pool(std::move(ids), kFetchConcurrency, fetch);

  std::vector<google::DecodedMessage> decoded;
  std::vector<std::pair<std::string, std::string>> unreadable;  // id, reason
  for (std::size_t index = 0; index < results.size(); ++index) {
    auto& result = results[index];
    if (result.ok()) {
      if (result.value()) decoded.push_back(std::move(*result.value()));
    } else if (google::failure_kind(result.error()) == google::FailureKind::kContent) {
      unreadable.emplace_back(asked[index], result.error().message());
    } else {
      co_return std::move(result).error();
    }
  }
  for (auto& [id, reason] : unreadable) {
    VELTRIN_CO_TRY(era.check());
    if (!unstorable_.insert(id).second) continue;
    std::string line = id + ": " + reason;
    co_await store_.logError("sync:unstorable", std::move(line));
  }
  for (auto& message : decoded) {
    if (message.ics_part_id) co_await fill_calendar_fields(message);
    if (message.held_body) co_await fill_held_body(gmail_, store_, message);
  }
  VELTRIN_CO_TRY(era.check());

  std::vector<std::string> thread_ids;
  // Drafts written elsewhere are offered to their threads once stored.
  std::vector<google::DecodedMessage> drafts;
  for (const auto& message : decoded) {
    const bool draft = has_label(parse_labels(message.labels), "DRAFT");
    fetched.push_back(Fetched{message.id, message.thread_id, draft});
    thread_ids.push_back(message.thread_id);
    if (draft) drafts.push_back(message);
  }
  auto stored = co_await messages_.storeMessages(std::move(decoded), stamp);
  if (!stored.ok()) {
    // Whatever part of the batch did land must still show in its threads.
    auto rebuilt = co_await messages_.rebuildThreadRows(thread_ids);
    if (!rebuilt.ok())
      co_await store_.logError("sync", "thread rows after a failed store: " + rebuilt.error().message());
    co_return std::move(stored).error();
  }
  auto rebuilt = co_await messages_.rebuildThreadRows(thread_ids);
  VELTRIN_CO_TRY(std::move(rebuilt));
  if (!drafts.empty()) {
    VELTRIN_CO_TRY(era.check());
    // A draft that cannot be linked now is still stored; the next fetch or start-up tries again.
    auto adopted = co_await drafts_.adoptDrafts(std::move(drafts));
    if (!adopted.ok()) co_await store_.logError("drafts:adopt", adopted.error().message());
  }
  co_return fetched;
}

Task<Result<std::vector<std::string>>> SyncEngine::missing_ids(const std::vector<std::string>& ids, const RunEra& era) {
  std::set<std::string> present;
  auto scope = era.scope();
  for (std::size_t first = 0; first < ids.size(); first += kIdChunk) {
    const std::size_t count = std::min(kIdChunk, ids.size() - first);
    std::vector<std::string> chunk(ids.begin() + first, ids.begin() + first + count);
    auto found_stored = co_await scope.all(
        "SELECT id FROM messages WHERE id IN (" + store::placeholders(1, count) + ")", internal::text_values(chunk));
    auto rows = VELTRIN_CO_TRY(std::move(found_stored));
    for (const auto& row : rows) present.insert(row.text("id"));
  }
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (!present.contains(id) && seen.insert(id).second) missing.push_back(id);
  }
  co_return missing;
}

Task<Result<void>> SyncEngine::list_all_pages(google::ListMessagesQuery query, const PageVisitor& visit) {
  for (;;) {
    auto listed = co_await gmail_.list_messages(query);
    auto page = VELTRIN_CO_TRY(std::move(listed));
    auto visited = co_await visit(internal::listed_ids(page));
    VELTRIN_CO_TRY(std::move(visited));
    const std::string next = json_text(page, "nextPageToken");
    // A token that repeats the previous one would walk the same page forever.
    if (next.empty() || next == query.page_token) co_return Result<void>();
    query.page_token = next;
  }
}

std::vector<store::Statement> SyncEngine::delete_message_statements(const std::string& id) const {
  std::vector<store::Statement> statements;
  if (store_.ftsAvailable()) statements = store::fts_remove_statements(id);
  statements.push_back(store::Statement{"DELETE FROM attachments WHERE message_id = $1", {id}});
  statements.push_back(store::Statement{"DELETE FROM messages WHERE id = $1", {id}});
  return statements;
}

}  // namespace veltrin::sync
