#include "tools/fake-google/mime_resource.h"

#include <gmime/gmime.h>

#include <cctype>
#include <mutex>

namespace veltrin::fake_google {

namespace {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string strip_angles(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

std::string take_string(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  g_free(text);
  return copy;
}

// Decoded bytes of a leaf part: transfer encoding removed, charset untouched.
std::string decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GMimeStream* memory = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, memory);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(memory);
  return bytes;
}

std::string strip_tags(const std::string& html) {
  std::string text;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
      text.push_back(' ');
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text.push_back(c);
    }
  }
  return text;
}

struct Walker {
  std::string gmail_id;
  ParsedMessage* parsed;
  std::string first_plain;
  std::string first_html;

  nlohmann::json headers_of(GMimeObject* object) {
    nlohmann::json headers = nlohmann::json::array();
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      const char* name = g_mime_header_get_name(header);
      const char* value = g_mime_header_get_value(header);
      headers.push_back({{"name", name ? name : ""}, {"value", value ? value : ""}});
    }
    return headers;
  }

  nlohmann::json walk(GMimeObject* object, const std::string& part_id) {
    nlohmann::json part;
    part["partId"] = part_id;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    std::string mime_type = type ? lower(take_string(g_mime_content_type_get_mime_type(type))) : "text/plain";
    part["mimeType"] = mime_type;
    part["headers"] = headers_of(object);
    std::string filename;
    if (GMIME_IS_MULTIPART(object)) {
      part["filename"] = "";
      part["body"] = {{"size", 0}};
      nlohmann::json children = nlohmann::json::array();
      int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
      for (int i = 0; i < count; ++i) {
        std::string child_id = part_id.empty() ? std::to_string(i) : part_id + "." + std::to_string(i);
        children.push_back(walk(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), child_id));
      }
      part["parts"] = children;
      return part;
    }
    std::string bytes;
    std::string text;  // UTF-8, for search and the snippet
    bool is_text = mime_type.rfind("text/", 0) == 0;
    if (GMIME_IS_PART(object)) {
      const char* name = g_mime_part_get_filename(GMIME_PART(object));
      filename = name ? name : "";
      // Gmail hands out a body with its transfer encoding removed but still in its declared
      // charset; the client converts it.
      bytes = decoded_bytes(GMIME_PART(object));
      if (is_text && GMIME_IS_TEXT_PART(object)) {
        text = take_string(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
      }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (inner != nullptr) {
        GMimeStream* memory = g_mime_stream_mem_new();
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory);
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
        bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
        g_object_unref(memory);
      }
      if (filename.empty()) filename = "";
    }
    part["filename"] = filename;
    bool is_attachment = !filename.empty() || !is_text;
    if (is_attachment) {
      std::string attachment_id = "ANGjdJ" + base64url_encode(gmail_id + "/" + part_id);
      parsed->attachments[attachment_id] = bytes;
      part["body"] = {{"attachmentId", attachment_id}, {"size", bytes.size()}};
      parsed->summary.has_attachment = parsed->summary.has_attachment || !filename.empty();
    } else {
      part["body"] = {{"size", bytes.size()}};
      if (!bytes.empty()) part["body"]["data"] = base64url_encode(bytes);
      if (mime_type == "text/plain" && first_plain.empty()) first_plain = text;
      if (mime_type == "text/html" && first_html.empty()) first_html = text;
    }
    return part;
  }
};

std::string header_text(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value ? value : "";
}

}  // namespace

std::shared_ptr<const ParsedMessage> parse_raw_message(const std::string& raw, const std::string& gmail_id) {
  ensure_gmime();
  auto parsed = std::make_shared<ParsedMessage>();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr) {
    // Not a message at all: Gmail would still store it, as one plain text part.
    parsed->payload = {{"partId", ""},
                       {"mimeType", "text/plain"},
                       {"filename", ""},
                       {"headers", nlohmann::json::array()},
                       {"body", {{"size", raw.size()}, {"data", base64url_encode(raw)}}}};
    parsed->summary.body_text = raw;
    parsed->snippet = make_snippet(raw);
    return parsed;
  }
  GMimeObject* top = GMIME_OBJECT(message);
  Walker walker{gmail_id, parsed.get(), {}, {}};
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body != nullptr) {
    parsed->payload = walker.walk(body, "");
  } else {
    parsed->payload = {{"partId", ""}, {"mimeType", "text/plain"}, {"filename", ""}, {"body", {{"size", 0}}}};
  }
  // The top part carries the message's own headers, as Gmail shows them. GMime keeps the
  // Content-* headers of the top part apart from the message's; Gmail lists them with the rest,
  // and a single-part message's charset is only found there.
  nlohmann::json top_headers = walker.headers_of(top);
  if (body != nullptr) {
    for (const auto& header : walker.headers_of(body)) {
      const std::string name = lower(header["name"].get<std::string>());
      bool listed = false;
      for (const auto& existing : top_headers) listed = listed || lower(existing["name"].get<std::string>()) == name;
      if (!listed) top_headers.push_back(header);
    }
  }
  parsed->payload["headers"] = top_headers;

  MessageSummary& summary = parsed->summary;
  summary.from = header_text(top, "From");
  summary.to = header_text(top, "To");
  summary.cc = header_text(top, "Cc");
  summary.bcc = header_text(top, "Bcc");
  const char* subject = g_mime_message_get_subject(message);
  summary.subject = subject ? subject : "";
  const char* message_id = g_mime_message_get_message_id(message);
  summary.message_id = message_id ? message_id : "";
  summary.in_reply_to = strip_angles(header_text(top, "In-Reply-To"));
  summary.references = header_text(top, "References");
  GDateTime* date = g_mime_message_get_date(message);
  if (date != nullptr) summary.date_ms = g_date_time_to_unix(date) * 1000;
  summary.body_text = !walker.first_plain.empty() ? walker.first_plain : strip_tags(walker.first_html);
  parsed->snippet = make_snippet(summary.body_text);
  g_object_unref(message);
  return parsed;
}

std::string make_snippet(const std::string& text) {
  std::string collapsed;
  bool space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  std::size_t limit = 200;
  if (collapsed.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) --cut;
    collapsed.resize(cut);
  }
  std::string escaped;
  for (char c : collapsed) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string base64url_encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  while (i + 2 < bytes.size()) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(alphabet[(value >> 6) & 63]);
    out.push_back(alphabet[value & 63]);
    i += 3;
  }
  if (i + 1 == bytes.size()) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
  } else if (i + 2 == bytes.size()) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(alphabet[(value >> 6) & 63]);
  }
  return out;
}

bool base64url_decode(const std::string& text, std::string& bytes) {
  bytes.clear();
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      digit = c - '0' + 52;
    else if (c == '-' || c == '+')
      digit = 62;
    else if (c == '_' || c == '/')
      digit = 63;
    else if (c == '=' || c == '\r' || c == '\n')
      continue;
    else
      return false;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace veltrin::fake_google
