// A Gmail message resource decoded into the row the local store keeps, plus its attachment rows.
// The decoder fills it; the message store writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::google {

// Raised whenever the decoder's output changes; rows written with a lower number are read again.
inline constexpr int kParseVersion = 8;

struct AttachmentRow {
  std::string part_id;  // Gmail's attachmentId
  std::string filename;
  std::string mime;  // application/octet-stream when the part has no type
  std::int64_t size = 0;
  std::string content_id;  // normalised: trimmed, without one pair of angle brackets, lower case
  bool inline_part = false;
};

// The only text of a message when it carries a file name, is marked inline and Gmail serves it as
// an attachment: the sync engine fetches it to complete the body.
struct HeldBody {
  std::string part_id;  // Gmail's attachmentId
  std::string charset;  // as its Content-Type declares it
  bool html = false;
};

struct DecodedMessage {
  std::string id;
  std::string thread_id;
  std::int64_t ts = 0;  // internalDate, epoch ms
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;  // the To header as it came
  std::string cc_addrs;
  std::string reply_to;
  std::string subject;
  std::string snippet;
  std::string body_text;
  std::string body_html;
  std::string labels = "[]";  // labelIds as a JSON array
  std::optional<std::string> ical_uid;
  std::optional<std::string> ical_method;
  bool has_body = false;
  bool has_attach = false;
  std::optional<std::string> list_unsub;
  std::optional<std::string> list_unsub_post;
  std::optional<std::string> message_id;

  // Not stored in the row.
  std::vector<AttachmentRow> attachments;
  std::optional<std::string> ics_part_id;  // a calendar part whose data must be fetched separately
  std::optional<HeldBody> held_body;       // a body whose data must be fetched separately
};

}  // namespace veltrin::google
