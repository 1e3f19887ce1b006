#include "core/google/decode/message_parts.h"

#include <limits>

#include "core/base/ascii.h"

namespace veltrin::google {
namespace {

const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::int64_t integer_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = field(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    return unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(unsigned_value);
  }
  return 0;
}

MessagePart read_part(const nlohmann::json& node) {
  MessagePart part;
  part.node = &node;
  part.mime_type = string_field(node, "mimeType");
  part.filename = string_field(node, "filename");
  if (const nlohmann::json* body = field(node, "body")) {
    part.data = string_field(*body, "data");
    part.attachment_id = string_field(*body, "attachmentId");
    part.size = integer_field(*body, "size");
  }
  part.gmail_part_id = string_field(node, "partId");
  return part;
}

const nlohmann::json* find_header(const nlohmann::json& node, std::string_view name) {
  const nlohmann::json* headers = field(node, "headers");
  if (headers == nullptr || !headers->is_array()) return nullptr;
  for (const auto& header : *headers) {
    const nlohmann::json* header_name = field(header, "name");
    const nlohmann::json* value = field(header, "value");
    if (header_name == nullptr || value == nullptr || !header_name->is_string() || !value->is_string()) continue;
    if (equals_ignoring_case(header_name->get_ref<const std::string&>(), name)) return value;
  }
  return nullptr;
}

}  // namespace

std::string_view string_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get_ref<const std::string&>();
}

bool is_attached_message_type(std::string_view mime_type) {
  return equals_ignoring_case(mime_type, "message/rfc822") || equals_ignoring_case(mime_type, "message/global") ||
         equals_ignoring_case(mime_type, "message/news");
}

std::vector<MessagePart> flatten_parts(const nlohmann::json& payload) {
  struct Pending {
    const nlohmann::json* node;
    bool enclosed;
    int alternative;
  };
  std::vector<MessagePart> parts;
  std::vector<Pending> pending;
  if (payload.is_object()) pending.push_back({&payload, false, -1});
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    MessagePart part = read_part(*next.node);
    part.enclosed = next.enclosed;
    part.alternative = next.alternative;
    const nlohmann::json* children = field(*next.node, "parts");
    part.has_children = children != nullptr && children->is_array() && !children->empty();
    const int index = static_cast<int>(parts.size());
    const bool encloses =
        is_attached_message_type(part.mime_type) || equals_ignoring_case(part.mime_type, "message/external-body");
    const int alternative = equals_ignoring_case(part.mime_type, "multipart/alternative") ? index : next.alternative;
    parts.push_back(part);
    if (!part.has_children) continue;
    // Pushed last to first so the first child is taken next.
    for (auto child = children->rbegin(); child != children->rend(); ++child) {
      if (child->is_object()) pending.push_back({&*child, next.enclosed || encloses, alternative});
    }
  }
  return parts;
}

std::string_view header_value(const nlohmann::json& node, std::string_view name) {
  const nlohmann::json* value = find_header(node, name);
  return value == nullptr ? std::string_view() : std::string_view(value->get_ref<const std::string&>());
}

bool has_header(const nlohmann::json& node, std::string_view name) {
  return find_header(node, name) != nullptr;
}

std::string header_parameter(std::string_view value, std::string_view name) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    const size_t equals = value.find_first_of("=;", i);
    if (equals == std::string_view::npos) return {};
    if (value[equals] == ';') {
      i = equals;
      continue;
    }
    const std::string_view key = trim(value.substr(i, equals - i));
    size_t j = equals + 1;
    while (j < value.size() && is_white_space(value[j])) ++j;
    std::string parameter;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        parameter.push_back(value[j]);
      }
      i = value.find(';', j);
    } else {
      const size_t end = value.find(';', j);
      parameter = std::string(trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      i = end;
    }
    if (equals_ignoring_case(key, name)) return parameter;
  }
  return {};
}

}  // namespace veltrin::google
