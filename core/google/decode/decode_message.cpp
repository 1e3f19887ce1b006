#include "core/google/decode/decode_message.h"

#include <charconv>
#include <set>
#include <string_view>

#include "core/google/decode/message_parts.h"
#include "core/google/text/address.h"
#include "core/google/text/ascii.h"
#include "core/google/text/base64url.h"
#include "core/google/text/calendar_text.h"
#include "core/google/text/charset.h"
#include "core/google/text/content_ids.h"
#include "core/google/text/encoded_words.h"
#include "core/google/text/entities.h"
#include "core/google/text/html_to_text.h"
#include "core/google/text/utf8.h"

namespace veltrin::google {
namespace {

using text::starts_with_ignoring_case;

constexpr size_t kSnippetFromBodyLength = 200;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text::equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// A header value as the row keeps it: encoded words decoded, valid UTF-8.
std::string decoded_header(std::string_view value) {
  return text::to_valid_utf8(text::decode_encoded_words(value));
}

std::optional<std::string> optional_header(const nlohmann::json& payload, std::string_view name) {
  const std::string_view value = text::trim(header_value(payload, name));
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
  const std::string_view digits = text::trim(found->get_ref<const std::string&>());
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

// A body's text: base64url decoded, then converted from the charset its Content-Type declares.
std::string part_text(const MessagePart& part) {
  const std::string charset = header_parameter(header_value(*part.node, "Content-Type"), "charset");
  return text::convert_to_utf8(text::base64url_decode(part.data), charset);
}

const MessagePart* first_body_part(const std::vector<MessagePart>& parts, std::string_view mime_type) {
  for (const auto& part : parts) {
    if (part.mime_type == mime_type && !part.data.empty() && part.filename.empty()) return &part;
  }
  return nullptr;
}

const MessagePart* calendar_part(const std::vector<MessagePart>& parts) {
  for (const auto& part : parts) {
    if (starts_with_ignoring_case(part.mime_type, "text/calendar") || ends_with_ignoring_case(part.filename, ".ics")) {
      return &part;
    }
  }
  return nullptr;
}

// A plain body written as HTML: two or more <br…>, <p…>, </p>, <div…> or </div> tags.
bool looks_like_html(std::string_view plain) {
  static constexpr std::string_view kOpenings[] = {"br", "p", "div"};
  static constexpr std::string_view kClosings[] = {"/p", "/div"};
  int tags = 0;
  for (size_t at = plain.find('<'); at != std::string_view::npos; at = plain.find('<', at + 1)) {
    const std::string_view rest = plain.substr(at + 1);
    const auto is_tag = [&](std::string_view name, bool takes_attributes) {
      if (!starts_with_ignoring_case(rest, name)) return false;
      const std::string_view after = rest.substr(name.size());
      if (after.empty()) return false;
      if (after.front() == '>') return true;
      if (!takes_attributes) return text::is_white_space(after.front()) && text::trim(after).starts_with('>');
      if (!text::is_white_space(after.front()) && after.front() != '/') return false;
      const size_t close = after.find_first_of("<>");
      return close != std::string_view::npos && after[close] == '>';
    };
    bool found = false;
    for (auto name : kOpenings) found = found || is_tag(name, true);
    for (auto name : kClosings) found = found || is_tag(name, false);
    if (found && ++tags >= 2) return true;
  }
  return false;
}

std::string choose_body_text(const std::optional<std::string>& plain, const std::optional<std::string>& html) {
  if (plain) return looks_like_html(*plain) ? text::html_to_text(*plain) : *plain;
  if (html) return text::html_to_text(*html);
  return {};
}

std::vector<AttachmentRow> attachment_rows(const std::vector<MessagePart>& parts, const MessagePart* calendar,
                                           std::string_view html) {
  const std::set<std::string> referenced = text::referenced_content_ids(html);
  std::vector<AttachmentRow> rows;
  std::set<std::string> inline_names;  // lower case
  for (const auto& part : parts) {
    if (part.filename.empty() || part.attachment_id.empty() || &part == calendar) continue;
    AttachmentRow row;
    row.part_id = text::to_valid_utf8(part.attachment_id);
    row.filename = decoded_header(part.filename);
    row.mime = part.mime_type.empty() ? "application/octet-stream" : text::to_valid_utf8(part.mime_type);
    row.size = part.size;
    row.content_id = text::to_valid_utf8(text::normalise_content_id(header_value(*part.node, "Content-ID")));
    const std::string disposition = text::to_ascii_lower(text::trim(header_value(*part.node, "Content-Disposition")));
    row.inline_part = (!row.content_id.empty() && referenced.contains(row.content_id)) ||
                      std::string_view(disposition).starts_with("inline");
    if (row.inline_part) inline_names.insert(text::to_ascii_lower(row.filename));
    rows.push_back(std::move(row));
  }
  // A second copy of an inline image (some senders attach it again) is not a file of its own.
  for (auto& row : rows) {
    if (!row.inline_part && inline_names.contains(text::to_ascii_lower(row.filename))) row.inline_part = true;
  }
  return rows;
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
  std::optional<std::string> plain;
  std::optional<std::string> html;
  if (const MessagePart* part = first_body_part(parts, "text/plain")) plain = part_text(*part);
  if (const MessagePart* part = first_body_part(parts, "text/html")) html = part_text(*part);
  message.has_body = plain.has_value() || html.has_value();
  message.body_text = choose_body_text(plain, html);
  if (html) message.body_html = std::move(*html);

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

  message.attachments = attachment_rows(parts, calendar, message.body_html);
  for (const auto& row : message.attachments) message.has_attach = message.has_attach || !row.inline_part;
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

}  // namespace veltrin::google
