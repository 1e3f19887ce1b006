// Choosing the parts that make up a message's body and joining them into its text and HTML.
//
// A body is every text/plain and text/html part of the message's own tree that carries data and
// no file name, in order: some mail programs send a picture in the middle of a message as text,
// image, text, and the reader must see all that was written. The parts below one
// multipart/alternative are renderings of the same passage; passages follow one another. The
// first text of each kind is the body whatever its disposition; a later one that the sender made
// an attachment is a file. A message whose only text carries a file name but is marked inline has
// that text as its body.
//
// Threading rule: pure functions; call them from any thread.
#pragma once

#include <string>
#include <vector>

#include "core/google/decode/message_parts.h"

namespace veltrin::google {

struct BodyChoice {
  std::vector<const MessagePart*> parts;  // in the order of the tree
  // The only text of the message, named and marked inline, when Gmail serves it as an attachment
  // rather than with the message: it is the body once fetched.
  const MessagePart* held = nullptr;
};

BodyChoice choose_body_parts(const std::vector<MessagePart>& parts);

struct JoinedBody {
  std::string text;  // each passage's plain text, or its HTML converted to text
  std::string html;  // each passage's HTML, a passage without one escaped; empty when none has HTML
};

JoinedBody join_body(const std::vector<const MessagePart*>& parts);

// A part's body: base64url decoded, then converted from the charset its Content-Type declares.
std::string part_text(const MessagePart& part);

// The row's text for a plain body: converted when it was written as HTML (two or more <br…>,
// <p…>, </p>, <div…> or </div> tags), else as it is.
std::string plain_body_text(const std::string& plain);

}  // namespace veltrin::google
