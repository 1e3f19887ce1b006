#include "core/google/decode/decode_message.h"

#include <charconv>
#include <set>
#include <string_view>

#include "core/base/ascii.h"
#include "core/google/decode/attachment_rows.h"
#include "core/google/decode/message_body.h"
#include "core/google/decode/message_parts.h"
#include "core/google/text/address.h"
#include "core/google/text/base64url.h"
#include "core/google/text/calendar_text.h"
#include "core/google/text/charset.h"
#include "core/google/text/encoded_words.h"
#include "core/google/text/entities.h"
#include "core/google/text/html_to_text.h"
#include "core/google/text/utf8.h"

namespace veltrin::google {
namespace {

constexpr size_t kSnippetFromBodyLength = 200;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// A header value as the row keeps it: encoded words decoded, valid UTF-8.
std::string decoded_header(std::string_view value) {
  return text::to_valid_utf8(text::decode_encoded_words(value));
}

std::optional<std::string> optional_header(const nlohmann::json& payload, std::string_view name) {
  const std::string_view value = trim(header_value(payload, name));
  if (value.empty()) return std::nullopt;
  return text::to_valid_utf8(value);
}

// internalDate is epoch milliseconds written as decimal text; a JSON number is taken too.
std::int64_t internal_date(const nlohmann::json& resource) {
  const auto found = resource.find("internalDate");
  if (found == resource.end()) return 0;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
  }
  if (!found->is_string()) return 0;
  const std::string_view digits = trim(found->get_ref<const std::string&>());
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::string labels_json(const nlohmann::json& resource) {
  nlohmann::json labels = nlohmann::json::array();
  const auto found = resource.find("labelIds");
  if (found != resource.end() && found->is_array()) {
    for (const auto& label : *found) {
      if (label.is_string()) labels.push_back(text::to_valid_utf8(label.get_ref<const std::string&>()));
    }
  }
  return labels.dump();
}

const MessagePart* calendar_part(const std::vector<MessagePart>& parts) {
  for (const auto& part : parts) {
    if (part.enclosed) continue;
    if (starts_with_ignoring_case(part.mime_type, "text/calendar") || ends_with_ignoring_case(part.filename, ".ics")) {
      return &part;
    }
  }
  return nullptr;
}

void read_headers(const nlohmann::json& payload, DecodedMessage& message) {
  const text::ParsedAddress from = text::parse_address(header_value(payload, "From"));
  message.from_name = decoded_header(from.name);
  message.from_addr = text::to_valid_utf8(from.addr);
  message.to_addrs = decoded_header(header_value(payload, "To"));
  message.cc_addrs = decoded_header(header_value(payload, "Cc"));
  message.reply_to = decoded_header(header_value(payload, "Reply-To"));
  message.subject = decoded_header(header_value(payload, "Subject"));
  message.list_unsub = optional_header(payload, "List-Unsubscribe");
  message.list_unsub_post = optional_header(payload, "List-Unsubscribe-Post");
  message.message_id = optional_header(payload, "Message-ID");
}

void read_parts(const nlohmann::json& payload, DecodedMessage& message) {
  const std::vector<MessagePart> parts = flatten_parts(payload);
  const BodyChoice body = choose_body_parts(parts);
  message.has_body = !body.parts.empty();
  JoinedBody joined = join_body(body.parts);
  message.body_text = std::move(joined.text);
  message.body_html = std::move(joined.html);

  const MessagePart* calendar = calendar_part(parts);
  if (calendar != nullptr) {
    const std::string calendar_text = calendar->data.empty() ? std::string() : part_text(*calendar);
    if (!calendar_text.empty()) {
      text::CalendarText parsed = text::parse_calendar_text(calendar_text);
      message.ical_uid = std::move(parsed.uid);
      message.ical_method = std::move(parsed.method);
    } else if (!calendar->attachment_id.empty()) {
      message.ics_part_id = text::to_valid_utf8(calendar->attachment_id);
    }
  }

  std::set<const MessagePart*> skipped(body.parts.begin(), body.parts.end());
  if (calendar != nullptr) skipped.insert(calendar);
  message.attachments = attachment_rows(parts, skipped, message.body_html);
  for (const auto& row : message.attachments) message.has_attach = message.has_attach || !row.inline_part;
  if (body.held != nullptr) {
    message.held_body = HeldBody{text::to_valid_utf8(body.held->attachment_id),
                                 header_parameter(header_value(*body.held->node, "Content-Type"), "charset"),
                                 body.held->mime_type == "text/html"};
  }
}

}  // namespace

Result<DecodedMessage> decode_message(const nlohmann::json& resource) {
  if (!resource.is_object()) return Error("a message resource is not a JSON object");
  const std::string_view id = string_field(resource, "id");
  if (id.empty()) return Error("a message resource has no id");
  DecodedMessage message;
  message.id = text::to_valid_utf8(id);
  message.thread_id = text::to_valid_utf8(string_field(resource, "threadId"));
  message.ts = internal_date(resource);
  message.labels = labels_json(resource);

  const auto payload = resource.find("payload");
  static const nlohmann::json kNoPayload = nlohmann::json::object();
  const nlohmann::json& tree = payload != resource.end() && payload->is_object() ? *payload : kNoPayload;
  read_headers(tree, message);
  read_parts(tree, message);

  const std::string_view snippet = string_field(resource, "snippet");
  message.snippet = snippet.empty() ? std::string(text::first_code_points(message.body_text, kSnippetFromBodyLength))
                                    : text::to_valid_utf8(text::decode_entities(snippet));
  return message;
}

void fill_held_body(DecodedMessage& message, std::string_view data) {
  if (!message.held_body) return;
  const HeldBody held = std::move(*message.held_body);
  message.held_body.reset();
  const std::string body = text::convert_to_utf8(text::base64url_decode(data), held.charset);
  if (held.html) {
    message.body_html = body;
    message.body_text = text::html_to_text(body);
  } else {
    message.body_text = plain_body_text(body);
  }
  message.has_body = true;
  if (message.snippet.empty()) {
    message.snippet = std::string(text::first_code_points(message.body_text, kSnippetFromBodyLength));
  }
  // Now that it is the body it is no longer a file of the message.
  std::erase_if(message.attachments, [&](const AttachmentRow& row) { return row.part_id == held.part_id; });
  message.has_attach = false;
  for (const auto& row : message.attachments) message.has_attach = message.has_attach || !row.inline_part;
}

}  // namespace veltrin::google
