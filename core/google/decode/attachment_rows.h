// The attachment rows of a message: every part that is neither its body nor its calendar
// invitation and that the reader can open. A part without a file name is still something the
// sender sent (a forwarded message, the report of a bounce, a digest's messages, an unnamed
// binary) and gets a name of its own: an attached message its subject plus ".eml", a delivery
// report "delivery-status.txt", anything else "part-<n>.<ext>" after its type. An external-body
// part only points at a file held elsewhere, so it is not offered as that file.
//
// A part whose data came with the message rather than under an attachment id is listed under
// "part:<partId>"; the attachment fetch reads such a part from the message itself.
//
// Threading rule: pure functions; call them from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/decode/decoded_message.h"
#include "core/google/decode/message_parts.h"

namespace veltrin::google {

inline constexpr std::string_view kInlinePartPrefix = "part:";

// `skipped` holds the parts already used as body or calendar; `html` is the body's HTML, whose
// cid: references make an image inline.
std::vector<AttachmentRow> attachment_rows(const std::vector<MessagePart>& parts,
                                           const std::set<const MessagePart*>& skipped, std::string_view html);

// A name that is safe to save under: no path separators, quotes or control characters, no leading
// dots, at most 120 characters.
std::string safe_file_name(std::string_view name);

}  // namespace veltrin::google
