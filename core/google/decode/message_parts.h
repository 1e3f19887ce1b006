// Reading the part tree of a Gmail message resource. The resource comes from the network, so every
// field is read defensively: a field of the wrong type reads as absent, and the tree is walked with
// an explicit stack so that no nesting depth can exhaust the call stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrin::google {

// One node of the part tree with the fields the decoder reads. The views point into the resource,
// which must outlive the part.
struct MessagePart {
  const nlohmann::json* node = nullptr;
  std::string_view mime_type;      // empty when absent
  std::string_view filename;       // empty when absent
  std::string_view data;           // body.data, base64url; empty when absent
  std::string_view attachment_id;  // body.attachmentId; empty when absent
  std::int64_t size = 0;           // body.size; 0 when absent or not a number
  std::string_view gmail_part_id;  // partId; empty when absent
  bool has_children = false;       // a multipart, or an attached message with its own part tree
  // Inside an attached message (message/rfc822 and the like) or an external-body stub: its parts
  // belong to that message, not to this one's body or files.
  bool enclosed = false;
  // The nearest multipart/alternative above the part (its index in the flattened list), or -1:
  // the parts below one alternative are renderings of the same text.
  int alternative = -1;
};

// Whether a part of this type stands for a whole message of its own.
bool is_attached_message_type(std::string_view mime_type);

// The payload first, then each child's subtree in order (depth first, pre-order). Nodes that are
// not JSON objects are skipped with their subtrees; a payload that is not an object gives nothing.
std::vector<MessagePart> flatten_parts(const nlohmann::json& payload);

// The value of the first header of `node` called `name` (compared case-insensitively); empty when
// there is none. Entries without a string name and value are skipped.
std::string_view header_value(const nlohmann::json& node, std::string_view name);
// Whether `node` has a header called `name` at all.
bool has_header(const nlohmann::json& node, std::string_view name);

// The value of parameter `name` (case-insensitive) in a structured header value such as
// `text/plain; charset="iso-8859-1"`, without quotes; empty when absent.
std::string header_parameter(std::string_view value, std::string_view name);

// The string at `key` of a JSON object; empty when `object` is no object or the value no string.
std::string_view string_field(const nlohmann::json& object, std::string_view key);

}  // namespace veltrin::google
