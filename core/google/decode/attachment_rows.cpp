#include "core/google/decode/attachment_rows.h"

#include "core/base/ascii.h"
#include "core/google/text/content_ids.h"
#include "core/google/text/encoded_words.h"
#include "core/google/text/utf8.h"

namespace veltrin::google {
namespace {

constexpr size_t kLongestFileName = 120;

std::string decoded_header(std::string_view value) {
  return text::to_valid_utf8(text::decode_encoded_words(value));
}

std::string extension_for(std::string_view mime_type) {
  struct Known {
    std::string_view type;
    std::string_view extension;
  };
  static constexpr Known kKnown[] = {
      {"text/html", "html"},        {"text/csv", "csv"},       {"image/png", "png"},       {"image/jpeg", "jpg"},
      {"image/gif", "gif"},         {"image/webp", "webp"},    {"application/pdf", "pdf"}, {"application/zip", "zip"},
      {"application/json", "json"}, {"message/rfc822", "eml"},
  };
  for (const auto& known : kKnown) {
    if (mime_type == known.type) return std::string(known.extension);
  }
  return mime_type.starts_with("text/") ? "txt" : "bin";
}

// The Subject of an attached message: on the part that stands for its top, or on the part itself.
std::string_view attached_subject(const MessagePart& part) {
  const auto children = part.node->find("parts");
  if (children != part.node->end() && children->is_array() && !children->empty()) {
    const std::string_view subject = header_value(children->front(), "Subject");
    if (!trim(subject).empty()) return subject;
  }
  return header_value(*part.node, "Subject");
}

std::string unnamed_part_name(const MessagePart& part, int number) {
  const std::string type = to_ascii_lower(trim(part.mime_type));
  const std::string numbered = "part-" + std::to_string(number);
  if (is_attached_message_type(type)) {
    const std::string subject = safe_file_name(decoded_header(attached_subject(part)));
    return (subject.empty() ? numbered : subject) + ".eml";
  }
  if (type == "message/delivery-status" || type == "message/global-delivery-status") return "delivery-status.txt";
  if (type == "message/disposition-notification" || type == "message/global-disposition-notification") {
    return "disposition-notification.txt";
  }
  return numbered + "." + extension_for(type);
}

// Gmail's id for the part's data, or the part's own number when its data came with the message.
std::string part_id_of(const MessagePart& part) {
  if (!part.attachment_id.empty()) return text::to_valid_utf8(part.attachment_id);
  if (part.data.empty() || part.gmail_part_id.empty()) return {};
  return std::string(kInlinePartPrefix) + text::to_valid_utf8(part.gmail_part_id);
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string safe;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool refused =
        byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    safe.push_back(refused ? '_' : c);
  }
  std::string_view kept = trim(safe);
  while (!kept.empty() && kept.front() == '.') kept.remove_prefix(1);
  return std::string(trim(text::first_code_points(text::to_valid_utf8(kept), kLongestFileName)));
}

std::vector<AttachmentRow> attachment_rows(const std::vector<MessagePart>& parts,
                                           const std::set<const MessagePart*>& skipped, std::string_view html) {
  const std::set<std::string> referenced = text::referenced_content_ids(html);
  std::vector<AttachmentRow> rows;
  std::set<std::string> inline_names;  // lower case
  // Another text beside the body in its multipart/alternative (a rendering for a watch, say) is
  // the same passage again, not something more the sender sent.
  std::set<int> rendered;
  for (const MessagePart* part : skipped) {
    if (part->alternative >= 0) rendered.insert(part->alternative);
  }
  for (const auto& part : parts) {
    if (part.enclosed || skipped.contains(&part)) continue;
    if (part.filename.empty() && rendered.contains(part.alternative) &&
        starts_with_ignoring_case(part.mime_type, "text/")) {
      continue;
    }
    if (equals_ignoring_case(part.mime_type, "message/external-body")) continue;
    // A multipart holds parts and nothing of its own; an attached message is a file of its own.
    if (part.has_children && !is_attached_message_type(part.mime_type)) continue;
    AttachmentRow row;
    row.part_id = part_id_of(part);
    if (row.part_id.empty()) continue;
    const int number = static_cast<int>(rows.size()) + 1;
    row.filename = part.filename.empty() ? std::string() : decoded_header(part.filename);
    if (trim(row.filename).empty()) row.filename = unnamed_part_name(part, number);
    row.mime = part.mime_type.empty() ? "application/octet-stream" : text::to_valid_utf8(part.mime_type);
    row.size = part.size;
    row.content_id = text::to_valid_utf8(text::normalise_content_id(header_value(*part.node, "Content-ID")));
    // Only an image can stand inline in the body; any other part marked inline would otherwise be
    // shown nowhere.
    const std::string disposition = to_ascii_lower(trim(header_value(*part.node, "Content-Disposition")));
    row.inline_part =
        (!row.content_id.empty() && referenced.contains(row.content_id)) ||
        (std::string_view(disposition).starts_with("inline") && starts_with_ignoring_case(part.mime_type, "image/"));
    if (row.inline_part) inline_names.insert(to_ascii_lower(row.filename));
    rows.push_back(std::move(row));
  }
  // A second copy of an inline image (some senders attach it again) is not a file of its own.
  for (auto& row : rows) {
    if (!row.inline_part && inline_names.contains(to_ascii_lower(row.filename))) row.inline_part = true;
  }
  return rows;
}

}  // namespace veltrin::google
