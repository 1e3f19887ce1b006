// Turning a Gmail message resource (format=full) into the row the local store keeps: the headers
// the client shows, the body joined from the text passages of the part tree, the attachment rows
// (every other part the reader can open, with inline images told apart), and the calendar
// invitation the message carries.
//
// Bodies are read in the charset their part declares and header values keep no encoded words, so
// every text of the result is UTF-8 whatever the sender used. Decoding never fails on content: a
// missing or malformed field reads as empty. Only a resource that is not a message at all (no JSON
// object, no id) is refused.
//
// Threading rule: a pure function; call it from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/google/decode/decoded_message.h"

namespace veltrin::google {

Result<DecodedMessage> decode_message(const nlohmann::json& resource);

// Completes a message whose body Gmail served as an attachment (`held_body`) with that
// attachment's data (base64url): the text becomes the body and leaves the attachment rows.
void fill_held_body(DecodedMessage& message, std::string_view data);

}  // namespace veltrin::google
