#include "core/google/compose/message_builder.h"

#include "core/base/ascii.h"
#include "core/google/compose/base64.h"
#include "core/google/compose/header_encoding.h"
#include "core/google/compose/html_attributes.h"

namespace veltrin::google::compose {
namespace {

constexpr size_t kBase64LineWidth = 76;
// RFC 5322 caps a line at 998 characters; a value that folding cannot bring under it is sent as
// encoded words instead, which may be broken anywhere.
constexpr size_t kMaxLineLength = 998;

constexpr std::string_view kPlainTextType = "Content-Type: text/plain; charset=\"UTF-8\"";
constexpr std::string_view kHtmlType = "Content-Type: text/html; charset=\"UTF-8\"";
constexpr std::string_view kBase64Encoding = "Content-Transfer-Encoding: base64";

bool has_overlong_line(std::string_view folded) {
  size_t start = 0;
  while (true) {
    const size_t end = folded.find("\r\n", start);
    const size_t length = (end == std::string_view::npos ? folded.size() : end) - start;
    if (length > kMaxLineLength) return true;
    if (end == std::string_view::npos) return false;
    start = end + 2;
  }
}

std::string text_header(std::string_view name, std::string_view value) {
  const std::string folded = fold_header(name, encode_header_text(value));
  if (!has_overlong_line(folded)) return folded;
  return fold_header(name, encode_as_words(value));
}

bool is_token_char(char c) {
  return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// A media type the part can carry: `type/subtype` made of token characters. Anything else (empty,
// or text that would add parameters to the header) is sent as application/octet-stream.
std::string part_media_type(std::string_view mime) {
  const std::string cleaned = clean_header_value(mime);
  const size_t slash = cleaned.find('/');
  if (slash == std::string::npos || !is_token(std::string_view(cleaned).substr(0, slash)) ||
      !is_token(std::string_view(cleaned).substr(slash + 1))) {
    return "application/octet-stream";
  }
  return cleaned;
}

// The file name as the quoted parameter value: plain when it is printable ASCII, otherwise one
// encoded word, which most mail programs read in parameters too (several words inside one parameter
// are not read by all of them). Only a name too long for one line is split into several words.
std::string encoded_file_name(std::string_view name) {
  constexpr size_t kLongName = 600;
  if (is_printable_ascii(name) && name.size() <= kLongName) return quoted_string(name);
  if (name.size() <= kLongName) return quoted_string("=?UTF-8?B?" + base64_encode(name) + "?=");
  return quoted_string(encode_as_words(name));
}

// The RFC 2231 form `filename*=UTF-8''…` for programs that ignore encoded words in parameters,
// continued over numbered pieces when long so that every piece fits on a folded line.
std::string extended_file_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> pieces(1);
  for (char c : name) {
    std::string encoded;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded = {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
    if (pieces.back().size() + encoded.size() > 60) pieces.emplace_back();
    pieces.back() += encoded;
  }
  if (pieces.size() == 1) return "filename*=UTF-8''" + pieces[0];
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += "; ";
    out += "filename*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") + pieces[i];
  }
  return out;
}

std::string without_white_space(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (!is_white_space(c)) out.push_back(c);
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view body) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(body[i]);
    }
  }
  return lines;
}

void append_base64_lines(std::vector<std::string>& lines, std::string_view base64) {
  for (auto line : wrap_lines(base64, kBase64LineWidth)) lines.emplace_back(line);
}

// The seed, with one more "=" for as long as it occurs in any of the texts.
template <class Texts>
std::string unique_boundary(std::string_view seed, const Texts& texts) {
  std::string boundary(seed);
  for (bool found = true; found;) {
    found = false;
    for (const auto& candidate : texts) {
      if (std::string_view(candidate).find(boundary) != std::string_view::npos) {
        found = true;
        boundary.push_back('=');
        break;
      }
    }
  }
  return boundary;
}

struct Part {
  OutgoingAttachment file;
  std::string data;        // without white space
  std::string content_id;  // empty for the user's files
};

}  // namespace

HtmlWithInlineImages extract_inline_images(std::string_view html) {
  HtmlWithInlineImages result;
  std::vector<Replacement> replacements;
  size_t from = 0;
  while (auto tag = text::next_html_tag(html, from)) {
    from = tag->end;
    if (tag->closing || tag->name != "img") continue;
    for (const auto& span : attribute_spans(html, *tag)) {
      if (span.name != "src") continue;
      const std::string_view value = trim(html.substr(span.value_begin, span.value_end - span.value_begin));
      constexpr std::string_view kPrefix = "data:image/";
      if (!starts_with_ignoring_case(value, kPrefix)) break;
      const size_t semicolon = value.find(';', kPrefix.size());
      if (semicolon == std::string_view::npos) break;
      const std::string_view type = value.substr(kPrefix.size(), semicolon - kPrefix.size());
      if (!type.empty() && !is_token(type)) break;
      if (!starts_with_ignoring_case(value.substr(semicolon), ";base64,")) break;
      std::string data = without_white_space(value.substr(semicolon + 8));
      if (data.empty()) break;
      const size_t n = result.images.size() + 1;
      std::string subtype(type.substr(0, type.find('+')));
      if (subtype.empty()) subtype = "png";
      InlineImagePart image;
      image.content_id = "img" + std::to_string(n) + "@veltrin";
      image.file = {"image-" + std::to_string(n) + "." + subtype, "image/" + std::string(type), std::move(data)};
      replacements.push_back({span.value_begin, span.value_end, "cid:" + image.content_id});
      result.images.push_back(std::move(image));
      break;
    }
  }
  result.html = apply_replacements(html, replacements);
  return result;
}

std::string build_message_text(const OutgoingMessage& message) {
  std::vector<std::string> lines;
  const auto address_header = [&](std::string_view name, std::string_view value, bool always) {
    const std::string cleaned = clean_header_value(value);
    if (!cleaned.empty() || always) {
      lines.push_back(fold_header(name, encode_address_list(cleaned), FoldAt::list_items));
    }
  };
  address_header("To", message.to, true);
  address_header("Cc", message.cc, false);
  address_header("Bcc", message.bcc, false);
  address_header("From", message.from, false);
  if (const std::string subject = clean_header_value(message.subject); !subject.empty()) {
    lines.push_back(text_header("Subject", subject));
  }
  if (const std::string id = clean_header_value(message.inReplyTo); !id.empty()) {
    lines.push_back(fold_header("In-Reply-To", id));
  }
  if (const std::string ids = clean_header_value(message.references); !ids.empty()) {
    lines.push_back(fold_header("References", ids));
  }
  lines.emplace_back("MIME-Version: 1.0");

  std::vector<Part> parts;
  for (const auto& file : message.attachments) parts.push_back({file, without_white_space(file.data), ""});

  std::string body_type;
  std::vector<std::string> body_lines;
  if (!message.html) {
    body_type = kPlainTextType;
    body_lines = split_lines(message.body);
  } else {
    HtmlWithInlineImages html = extract_inline_images(*message.html);
    for (auto& image : html.images) {
      std::string data = image.file.data;
      parts.push_back({std::move(image.file), std::move(data), std::move(image.content_id)});
    }
    const std::string boundary =
        unique_boundary(kAlternativeBoundarySeed, std::vector<std::string_view>{message.body, html.html});
    body_type = "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"";
    for (const auto& [type, content] : {std::pair{kPlainTextType, std::string_view(message.body)},
                                        std::pair{kHtmlType, std::string_view(html.html)}}) {
      body_lines.push_back("--" + boundary);
      body_lines.emplace_back(type);
      body_lines.emplace_back(kBase64Encoding);
      body_lines.emplace_back();
      append_base64_lines(body_lines, base64_encode(content));
    }
    body_lines.push_back("--" + boundary + "--");
  }

  if (parts.empty()) {
    lines.push_back(std::move(body_type));
    lines.emplace_back();
    lines.insert(lines.end(), body_lines.begin(), body_lines.end());
  } else {
    std::vector<std::string_view> contents(body_lines.begin(), body_lines.end());
    for (const auto& part : parts) contents.push_back(part.data);
    const std::string boundary = unique_boundary(kMixedBoundarySeed, contents);
    lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    lines.emplace_back();
    lines.push_back("--" + boundary);
    lines.push_back(std::move(body_type));
    lines.emplace_back();
    lines.insert(lines.end(), body_lines.begin(), body_lines.end());
    for (const auto& part : parts) {
      const std::string name = clean_header_value(part.file.name);
      const std::string file_name = encoded_file_name(name);
      const bool inline_image = !part.content_id.empty();
      lines.push_back("--" + boundary);
      lines.push_back(fold_header("Content-Type", part_media_type(part.file.mime) + "; name=" + file_name));
      if (inline_image) lines.push_back("Content-ID: <" + part.content_id + ">");
      // The extended form comes first: readers that know it take the first file name they find.
      std::string disposition = inline_image ? "inline" : "attachment";
      if (!is_printable_ascii(name)) disposition += "; " + extended_file_name(name);
      disposition += "; filename=" + file_name;
      lines.push_back(fold_header("Content-Disposition", disposition));
      lines.emplace_back(kBase64Encoding);
      lines.emplace_back();
      append_base64_lines(lines, part.data);
    }
    lines.push_back("--" + boundary + "--");
    lines.emplace_back();
  }

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

std::string build_message(const OutgoingMessage& message) {
  return base64url_encode_unpadded(build_message_text(message));
}

}  // namespace veltrin::google::compose
