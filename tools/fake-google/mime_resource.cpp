#include "tools/fake-google/mime_resource.h"

#include <gmime/gmime.h>

#include <cctype>
#include <mutex>

#include "core/base/ascii.h"

namespace veltrin::fake_google {

namespace {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string strip_angles(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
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

// The type of a part as Gmail names it. A Content-Type of `text` alone is text/plain (the default
// a type without subtype falls back to), where GMime would read the part as binary.
std::string part_mime_type(GMimeObject* object) {
  const char* written = g_mime_object_get_header(object, "Content-Type");
  if (written != nullptr) {
    std::string type = written;
    type = type.substr(0, type.find(';'));
    type.erase(0, type.find_first_not_of(" \t\r\n"));
    type.erase(type.find_last_not_of(" \t\r\n") + 1);
    if (to_ascii_lower(type) == "text") return "text/plain";
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type ? to_ascii_lower(take_string(g_mime_content_type_get_mime_type(type))) : "text/plain";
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

  // A message's own headers followed by those of its top part that it does not already list, as
  // Gmail shows them on the part that stands for the message. GMime keeps the Content-* headers of
  // the top part apart from the message's; a single-part message's charset is only found there.
  nlohmann::json message_headers(GMimeMessage* message) {
    nlohmann::json headers = headers_of(GMIME_OBJECT(message));
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body == nullptr) return headers;
    for (const auto& header : headers_of(body)) {
      const std::string name = to_ascii_lower(header["name"].get<std::string>());
      bool listed = false;
      for (const auto& existing : headers)
        listed = listed || to_ascii_lower(existing["name"].get<std::string>()) == name;
      if (!listed) headers.push_back(header);
    }
    return headers;
  }

  // The part tree of a whole message; `enclosed` when it is a message attached to another.
  nlohmann::json walk_message(GMimeMessage* message, const std::string& part_id, bool enclosed) {
    nlohmann::json part;
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body != nullptr) {
      part = walk(body, part_id, enclosed);
    } else {
      part = {{"partId", part_id}, {"mimeType", "text/plain"}, {"filename", ""}, {"body", {{"size", 0}}}};
    }
    part["headers"] = message_headers(message);
    return part;
  }

  nlohmann::json walk(GMimeObject* object, const std::string& part_id, bool enclosed = false) {
    nlohmann::json part;
    part["partId"] = part_id;
    std::string mime_type = part_mime_type(object);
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
        children.push_back(walk(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), child_id, enclosed));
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
      // An attached message is served whole as an attachment, and its own part tree, headers
      // included, as the one child of its part.
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (inner != nullptr) {
        // Written with CRLF line ends, as Gmail keeps mail.
        GMimeStream* memory = g_mime_stream_mem_new();
        GMimeFormatOptions* format = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), format, memory);
        g_mime_format_options_free(format);
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
        bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
        g_object_unref(memory);
        part["parts"] = nlohmann::json::array({walk_message(inner, part_id.empty() ? "0" : part_id + ".0", true)});
      }
      const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
      if (name == nullptr) name = g_mime_object_get_content_type_parameter(object, "name");
      filename = name ? name : "";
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
      if (mime_type == "text/plain" && first_plain.empty() && !enclosed) first_plain = text;
      if (mime_type == "text/html" && first_html.empty() && !enclosed) first_html = text;
    }
    return part;
  }
};

// Whether `line` (without its line end) can be a header field: a name of printable characters
// other than the colon, then a colon (white space before it is tolerated).
bool is_header_field(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.empty()) return false;
  for (char c : name) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The raw message with its header block ended where Gmail ends it: at the first line that is
// neither a header field nor its continuation. GMime drops such a line; Gmail keeps it as the
// first line of the body. A leading mbox "From " line is left to GMime.
std::string with_header_block_ended(const std::string& raw) {
  size_t at = 0;
  if (raw.starts_with("From ")) {
    at = raw.find('\n');
    if (at == std::string::npos) return raw;
    ++at;
  }
  bool first = true;
  while (at < raw.size()) {
    size_t end = raw.find('\n', at);
    if (end == std::string::npos) end = raw.size();
    std::string_view line(raw.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return raw;  // the header block ends as it should
    const bool continuation = !first && (line.front() == ' ' || line.front() == '\t');
    if (!continuation && !is_header_field(line)) {
      if (first) return raw;  // no header at all: GMime's reading is kept
      const bool crlf = at >= 2 && raw[at - 2] == '\r';
      return raw.substr(0, at) + (crlf ? "\r\n" : "\n") + raw.substr(at);
    }
    first = false;
    at = end + 1;
  }
  return raw;
}

// The Date header as epoch milliseconds, 0 when it cannot be read. A time written without a space
// before its zone ("00:01+0000") is read as Gmail reads it; GMime would lose its minutes.
std::int64_t date_header_ms(std::string value) {
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    const bool zone_sign = value[i] == '+' || value[i] == '-';
    if (zone_sign && std::isdigit(static_cast<unsigned char>(value[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(value[i + 1])) && value.rfind(':', i) != std::string::npos &&
        value.find(' ', value.rfind(':', i)) > i) {
      value.insert(i, " ");
      break;
    }
  }
  GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
  if (date == nullptr) return 0;
  const std::int64_t ms = g_date_time_to_unix(date) * 1000;
  g_date_time_unref(date);
  return ms;
}

std::string header_text(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value ? value : "";
}

}  // namespace

std::shared_ptr<const ParsedMessage> parse_raw_message(const std::string& raw, const std::string& gmail_id) {
  ensure_gmime();
  auto parsed = std::make_shared<ParsedMessage>();
  const std::string shaped = with_header_block_ended(raw);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(shaped.data(), shaped.size());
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
  // The top part carries the message's own headers, as Gmail shows them.
  parsed->payload = walker.walk_message(message, "", false);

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
  summary.date_ms = date_header_ms(header_text(top, "Date"));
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
