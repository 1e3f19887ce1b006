#include "core/sync/attachment_fetch.h"

#include "core/google/decode/attachment_rows.h"
#include "core/google/decode/decode_message.h"
#include "core/google/decode/message_parts.h"
#include "core/sync/sql_args.h"

namespace veltrin::sync {

namespace {

Result<AttachmentData> attachment_from_json(const nlohmann::json& answer) {
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_string()) {
    return Error("Gmail's attachment answer had no data");
  }
  AttachmentData data;
  data.data = answer["data"].get<std::string>();
  if (answer.contains("size") && answer["size"].is_number_integer()) data.size = answer["size"].get<std::int64_t>();
  return data;
}

Task<Result<AttachmentData>> fetch(google::GmailApi& gmail, std::string message_id, std::string part_id) {
  auto answer = co_await gmail.get_attachment(std::move(message_id), std::move(part_id));
  auto json = VELTRIN_CO_TRY(std::move(answer));
  co_return attachment_from_json(json);
}

// A part whose data Gmail sends with the message itself (listed as "part:<partId>"): read from a
// fresh copy of the message.
Task<Result<AttachmentData>> fetch_from_message(google::GmailApi& gmail, std::string message_id,
                                                std::string gmail_part_id) {
  auto resource_read = co_await gmail.get_message(std::move(message_id), "full");
  auto resource = VELTRIN_CO_TRY(std::move(resource_read));
  const auto payload = resource.find("payload");
  if (payload == resource.end()) co_return Error("Gmail's message had no part " + gmail_part_id);
  for (const auto& part : google::flatten_parts(*payload)) {
    if (part.gmail_part_id != gmail_part_id || part.data.empty()) continue;
    co_return AttachmentData{std::string(part.data), part.size};
  }
  co_return Error("Gmail's message had no part " + gmail_part_id);
}

}  // namespace

Task<Result<AttachmentData>> getAttachment(MessageStore& messages, store::Store& store, google::GmailApi& gmail,
                                           std::string message_id, std::string part_id) {
  auto scope = store.accountScope();
  if (part_id.starts_with(google::kInlinePartPrefix)) {
    auto from_message =
        co_await fetch_from_message(gmail, message_id, part_id.substr(google::kInlinePartPrefix.size()));
    co_return from_message;
  }
  auto first = co_await fetch(gmail, message_id, part_id);
  if (first.ok()) co_return first;
  Error first_error = std::move(first).error();
  // Only a refusal from Gmail can mean a stale id. A time-out, a cancellation or a change of
  // account says nothing about the id, and refetching the message would only add to the wait (or
  // write into another account's store).
  if (first_error.kind() != ErrorKind::kApi) co_return first_error;

  auto stored_read =
      co_await scope.one("SELECT filename, size, content_id FROM attachments WHERE message_id = $1 AND part_id = $2",
                         sql_args(message_id, part_id));
  auto stored = VELTRIN_CO_TRY(std::move(stored_read));
  if (!stored) co_return first_error;

  // The stamp is taken before the fetch: a label change made locally while the message is on its
  // way is newer than what Gmail answers and must not be undone by it.
  const std::int64_t stamp = messages.newLabelStamp();
  auto resource_read = co_await gmail.get_message(message_id, "full");
  auto resource = VELTRIN_CO_TRY(std::move(resource_read));
  auto decoded = VELTRIN_CO_TRY(google::decode_message(resource));
  const auto thread_id = decoded.thread_id;
  std::vector<google::DecodedMessage> again;
  again.push_back(decoded);
  auto stored_again = co_await messages.storeMessages(std::move(again), stamp);
  VELTRIN_CO_TRY(std::move(stored_again));
  std::vector<std::string> threads;
  threads.push_back(thread_id);
  auto rebuilt = co_await messages.rebuildThreadRows(std::move(threads));
  VELTRIN_CO_TRY(std::move(rebuilt));

  const auto content_id = stored->text("content_id");
  const auto filename = stored->text("filename");
  const auto size = stored->integer("size");
  const google::AttachmentRow* match = nullptr;
  for (const auto& attachment : decoded.attachments) {
    bool same = content_id.empty() ? attachment.filename == filename && attachment.size == size
                                   : attachment.content_id == content_id;
    if (same) {
      match = &attachment;
      break;
    }
  }
  if (!match || match->part_id == part_id) co_return first_error;
  auto second = co_await fetch(gmail, message_id, match->part_id);
  co_return second;
}

}  // namespace veltrin::sync
