#include "core/google/decode/message_body.h"

#include "core/base/ascii.h"
#include "core/google/text/base64url.h"
#include "core/google/text/charset.h"
#include "core/google/text/html_to_text.h"

namespace veltrin::google {
namespace {

std::string disposition(const MessagePart& part) {
  return to_ascii_lower(trim(header_value(*part.node, "Content-Disposition")));
}

bool is_body_type(std::string_view mime_type) {
  return mime_type == "text/plain" || mime_type == "text/html";
}

// A plain passage shown among HTML ones: escaped, its line breaks kept.
std::string plain_as_html(std::string_view plain) {
  std::string html = "<div style=\"white-space: pre-wrap\">";
  for (char c : plain) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '"': html += "&quot;"; break;
      default: html.push_back(c);
    }
  }
  return html + "</div>";
}

// Passages of plain text are set apart by one empty line.
void append_paragraph(std::string& to, std::string_view text) {
  if (!to.empty()) {
    if (trim(text).empty()) return;
    while (!to.empty() && (to.back() == '\n' || to.back() == '\r')) to.pop_back();
    to += "\n\n";
  }
  to += text;
}

// A plain body written as HTML: two or more <br…>, <p…>, </p>, <div…> or </div> tags.
bool looks_like_html(std::string_view plain) {
  static constexpr std::string_view kOpenings[] = {"br", "p", "div"};
  static constexpr std::string_view kClosings[] = {"/p", "/div"};
  int tags = 0;
  for (size_t at = plain.find('<'); at != std::string_view::npos; at = plain.find('<', at + 1)) {
    const std::string_view rest = plain.substr(at + 1);
    const auto is_tag = [&](std::string_view name, bool takes_attributes) {
      if (!starts_with_ignoring_case(rest, name)) return false;
      const std::string_view after = rest.substr(name.size());
      if (after.empty()) return false;
      if (after.front() == '>') return true;
      if (!takes_attributes) return is_white_space(after.front()) && trim(after).starts_with('>');
      if (!is_white_space(after.front()) && after.front() != '/') return false;
      const size_t close = after.find_first_of("<>");
      return close != std::string_view::npos && after[close] == '>';
    };
    bool found = false;
    for (auto name : kOpenings) found = found || is_tag(name, true);
    for (auto name : kClosings) found = found || is_tag(name, false);
    if (found && ++tags >= 2) return true;
  }
  return false;
}

struct Passage {
  std::string plain;
  std::string html;
  bool has_plain = false;
  bool has_html = false;
};

}  // namespace

std::string part_text(const MessagePart& part) {
  const std::string charset = header_parameter(header_value(*part.node, "Content-Type"), "charset");
  return text::convert_to_utf8(text::base64url_decode(part.data), charset);
}

std::string plain_body_text(const std::string& plain) {
  return looks_like_html(plain) ? text::html_to_text(plain) : plain;
}

BodyChoice choose_body_parts(const std::vector<MessagePart>& parts) {
  BodyChoice choice;
  bool seen_plain = false;
  bool seen_html = false;
  for (const auto& part : parts) {
    if (part.enclosed || part.has_children || !part.filename.empty() || part.data.empty()) continue;
    if (!is_body_type(part.mime_type)) continue;
    bool& seen = part.mime_type == "text/plain" ? seen_plain : seen_html;
    if (seen && disposition(part).starts_with("attachment")) continue;
    seen = true;
    choice.parts.push_back(&part);
  }
  if (!choice.parts.empty()) return choice;

  const MessagePart* only = nullptr;
  int texts = 0;
  for (const auto& part : parts) {
    if (part.enclosed || part.has_children || !is_body_type(part.mime_type)) continue;
    if (part.data.empty() && part.attachment_id.empty()) continue;
    ++texts;
    only = &part;
  }
  if (texts != 1 || only->filename.empty() || !disposition(*only).starts_with("inline")) return choice;
  if (!only->data.empty()) {
    choice.parts.push_back(only);
  } else {
    choice.held = only;
  }
  return choice;
}

JoinedBody join_body(const std::vector<const MessagePart*>& parts) {
  std::vector<Passage> passages;
  int alternative = -1;
  for (const MessagePart* part : parts) {
    if (passages.empty() || part->alternative < 0 || part->alternative != alternative) passages.emplace_back();
    alternative = part->alternative;
    Passage& passage = passages.back();
    const std::string text = part_text(*part);
    if (part->mime_type == "text/plain") {
      append_paragraph(passage.plain, text);
      passage.has_plain = true;
    } else {
      if (passage.has_html) passage.html += "\n";
      passage.html += text;
      passage.has_html = true;
    }
  }
  JoinedBody body;
  bool any_html = false;
  for (const auto& passage : passages) {
    append_paragraph(body.text, passage.has_plain ? plain_body_text(passage.plain) : text::html_to_text(passage.html));
    any_html = any_html || passage.has_html;
  }
  if (!any_html) return body;
  for (const auto& passage : passages) {
    if (!body.html.empty()) body.html += "\n";
    body.html += passage.has_html ? passage.html : plain_as_html(passage.plain);
  }
  return body;
}

}  // namespace veltrin::google
