// The texts around what the user writes in a reply or a forward: signature, attribution and
// quotation, the forwarded block, the subject prefix and the threading headers. All pure: the
// composer passes in the messages (oldest first, as the thread shows them) and the user's choices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/decode/decoded_message.h"

namespace veltrin::google::compose {

// Renders a message time (epoch ms) the way the user's locale writes a date with short weekday,
// numeric year, short month, numeric day and two-digit hour and minute.
using TimeFormatter = std::function<std::string(std::int64_t epoch_ms)>;

// The rendering used when the platform gives none: "Tue, Dec 15, 2026, 14:05" at the given offset
// from UTC in minutes.
std::string format_message_time(std::int64_t epoch_ms, int utc_offset_minutes = 0);

// `&`, `<`, `>`, `"` and `'` as character references.
std::string escape_html(std::string_view text);

// The escaped text inside one `<div>`, line breaks as `<br>`.
std::string text_to_html(std::string_view text);

struct ComposedBody {
  std::string text;
  std::string html;
  bool operator==(const ComposedBody&) const = default;
};

struct ReplyInput {
  std::string text;                            // what the user typed, with the signature text
  const DecodedMessage* quoted = nullptr;      // the message quoted below the reply, if any
  std::optional<std::string> gmail_signature;  // the Gmail signature HTML when that setting is on
  std::optional<std::string> rich_html;        // the composer's HTML when it still matches the text
};

// "On <date>, <sender> wrote:", the sender as `name <address>` when the name differs from the address.
std::string attribution_line(const DecodedMessage& quoted, const TimeFormatter& format_time);

ComposedBody reply_body(const ReplyInput& input, const TimeFormatter& format_time);

struct ForwardBlock {
  size_t count = 0;
  std::string text;
  std::string html;
  bool hasRemote = false;
  bool operator==(const ForwardBlock&) const = default;
};

// The forwarded messages, oldest first, under "---------- Forwarded message ----------".
ForwardBlock forward_block(const std::vector<DecodedMessage>& messages, const TimeFormatter& format_time);

// The texts concatenated and the HTML joined with `<br>`; the body unchanged without a block.
ComposedBody append_block(const ComposedBody& body, const std::optional<ComposedBody>& block);

struct ThreadingHeaders {
  std::string inReplyTo;
  std::string references;
  bool operator==(const ThreadingHeaders&) const = default;
};

// Both headers are the message's Message-ID when it is, trimmed, one `<local@domain>` with exactly
// one "@" and no white space or further brackets; nothing otherwise.
std::optional<ThreadingHeaders> threading_headers(const DecodedMessage& message);

enum class SubjectPrefix { reply, forward };

// "Re: <subject>" or "Fwd: <subject>", unless the subject already carries the prefix ("re:" for a
// reply, "fwd:" or "fw:" for a forward, in any case, spaces allowed before the colon); "Re:" or
// "Fwd:" for an empty subject.
std::string subject_with_prefix(std::string_view subject, SubjectPrefix prefix);

// The subject a new message is sent with: "(no subject)" when it has none.
std::string subject_for_new_message(std::string_view subject);

}  // namespace veltrin::google::compose
