// Building the RFC 5322 message Gmail takes for sending and for drafts, base64url-encoded in its
// `raw` field. The builder is a pure function of the fields the composer prepared: it never fails on
// content (every text is encodable and every boundary grows until it is unique) and it does not
// check sizes, which the composer does before a message is queued.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::google::compose {

struct OutgoingAttachment {
  std::string name;
  std::string mime;  // application/octet-stream when empty
  std::string data;  // standard base64; line breaks are allowed and dropped
};

struct OutgoingMessage {
  std::string to;  // comma-separated, as typed
  std::string cc;
  std::string bcc;
  std::string from;  // empty: Gmail fills in the account
  std::string subject;
  std::string body;                 // plain text
  std::optional<std::string> html;  // the HTML version, when there is one
  std::string inReplyTo;
  std::string references;
  std::vector<OutgoingAttachment> attachments;
};

inline constexpr std::string_view kAlternativeBoundarySeed = "==veltrin==";
inline constexpr std::string_view kMixedBoundarySeed = "==veltrin-files==";

// The message text: CRLF line ends, UTF-8.
std::string build_message_text(const OutgoingMessage& message);

// The message text as Gmail's `raw`: base64url without padding.
std::string build_message(const OutgoingMessage& message);

// Pasted images (`<img src="data:image/…;base64,…">`) become `cid:img<n>@veltrin` references; the
// images are returned as inline parts named `image-<n>.<subtype>`.
struct InlineImagePart {
  OutgoingAttachment file;
  std::string content_id;  // img<n>@veltrin
};
struct HtmlWithInlineImages {
  std::string html;
  std::vector<InlineImagePart> images;
};
HtmlWithInlineImages extract_inline_images(std::string_view html);

}  // namespace veltrin::google::compose
