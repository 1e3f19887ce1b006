// Turns a raw RFC 5322 message into the parts of Gmail's message resource that come from the MIME
// structure: the payload part tree, the snippet, the attachment bodies, and the header summary that
// search and threading use. GMime does the parsing; nothing outside this file sees GMime.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace veltrin::fake_google {

// What search and threading need to know about a message, known without building its payload.
struct MessageSummary {
  std::string from;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string message_id;   // without angle brackets
  std::string in_reply_to;  // without angle brackets
  std::string references;   // as written: ids in angle brackets
  std::string body_text;    // plain text used by free-word search and the snippet
  bool has_attachment = false;
  std::int64_t date_ms = 0;  // the Date header, 0 when absent or unreadable
};

struct ParsedMessage {
  nlohmann::json payload;  // Gmail's MessagePart, with body.data or body.attachmentId
  std::string snippet;
  std::map<std::string, std::string> attachments;  // attachment id -> decoded bytes
  MessageSummary summary;
};

// `gmail_id` seeds the attachment ids so they are stable for one message.
std::shared_ptr<const ParsedMessage> parse_raw_message(const std::string& raw, const std::string& gmail_id);

// Gmail's snippet: the text with white space collapsed, cut to about 200 characters on a UTF-8
// boundary, with HTML's special characters escaped as entities.
std::string make_snippet(const std::string& text);

// Base64url without padding, and its inverse (accepting padding and the standard alphabet too).
std::string base64url_encode(const std::string& bytes);
bool base64url_decode(const std::string& text, std::string& bytes);

}  // namespace veltrin::fake_google
