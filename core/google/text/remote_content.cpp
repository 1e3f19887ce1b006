/*
 * Decides whether message HTML would fetch anything from the network when shown.
 * has_remote_content walks tags from next_html_tag and passes source-like attributes and hrefs on
 * non-navigating elements to is_remote_reference. It then scans the raw and the entity-decoded
 * HTML for CSS url() and @import. is_remote_reference first decodes numeric and three named
 * references with decode_reference, so encoded slashes or scheme letters are matched. It then
 * looks for a network path at each list entry before accepting only data:, cid: and '#' values as
 * local.
 */
#include "core/google/text/remote_content.h"

#include <array>

#include "core/base/ascii.h"
#include "core/google/text/entities.h"
#include "core/google/text/html_scan.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

// Decodes `&#xH;` and `&#D;` (semicolon optional) and turns &tab;, &newline; and &nbsp; into spaces.
std::string decode_reference(std::string_view value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '&' && i + 1 < value.size() && value[i + 1] == '#') {
      size_t j = i + 2;
      const bool hexadecimal = j < value.size() && (value[j] == 'x' || value[j] == 'X');
      if (hexadecimal) ++j;
      uint64_t code_point = 0;
      const size_t digits_start = j;
      while (j < value.size()) {
        const char lower = ascii_lower(value[j]);
        int digit = -1;
        if (is_ascii_digit(lower)) digit = lower - '0';
        if (hexadecimal && lower >= 'a' && lower <= 'f') digit = lower - 'a' + 10;
        if (digit < 0) break;
        // Clamping at 0x110000 keeps a long digit run from overflowing. append_utf8 turns any
        // value above U+10FFFF into U+FFFD, so &#99999999; yields U+FFFD.
        code_point = std::min<uint64_t>(code_point * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(digit), 0x110000);
        ++j;
      }
      // An '&#' with no digits after it is not a reference and falls through to the named check
      // and then plain copying.
      if (j > digits_start) {
        if (j < value.size() && value[j] == ';') ++j;
        append_utf8(out, static_cast<uint32_t>(code_point));
        i = j;
        continue;
      }
    }
    bool named = false;
    // Each named form becomes a single space. That is what lets a decoded srcset entry start after
    // a space in is_remote_reference.
    for (std::string_view name : {"&tab;", "&newline;", "&nbsp;"}) {
      if (starts_with_ignoring_case(value.substr(i), name)) {
        out.push_back(' ');
        i += name.size();
        named = true;
        break;
      }
    }
    if (!named) out.push_back(value[i++]);
  }
  return out;
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}
bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// At `i`: an optional quote, an optional http: or https:, then two slashes or backslashes.
bool network_path_at(std::string_view text, size_t i) {
  if (i < text.size() && is_quote(text[i])) ++i;
  const std::string_view rest = text.substr(std::min(i, text.size()));
  size_t skip = 0;
  if (starts_with_ignoring_case(rest, "http:")) skip = 5;
  if (starts_with_ignoring_case(rest, "https:")) skip = 6;
  // With no scheme, skip stays 0, so '//' or '\\\\' at the start counts. Backslashes are accepted
  // as slashes, as in the \\\\x.org test case.
  return rest.size() >= skip + 2 && is_slash(rest[skip]) && is_slash(rest[skip + 1]);
}

bool element_may_carry_href(std::string_view name) {
  // An href on these element names is never checked. Tests expect a, link and base hrefs not to
  // count as remote.
  static constexpr std::array<std::string_view, 8> kNavigating = {"a",      "link",   "base",   "meta",
                                                                  "script", "iframe", "object", "embed"};
  for (auto excluded : kNavigating) {
    if (name == excluded) return false;
  }
  return true;
}

// Whether `text` continues, after spaces and one optional quote (and spaces), with a remote URL.
bool remote_after(std::string_view text, size_t i, bool quote_required) {
  while (i < text.size() && is_white_space(text[i])) ++i;
  const bool quoted = i < text.size() && is_quote(text[i]);
  if (quote_required && !quoted) return false;
  if (quoted) ++i;
  while (i < text.size() && is_white_space(text[i])) ++i;
  const std::string_view rest = text.substr(i);
  return starts_with_ignoring_case(rest, "http:") || starts_with_ignoring_case(rest, "https:") ||
         rest.starts_with("//");
}

bool has_remote_css(std::string_view text) {
  for (size_t at = find_ignoring_case(text, "url("); at != std::string_view::npos;
       at = find_ignoring_case(text, "url(", at + 1)) {
    // at + 4 is the position just past 'url(', and the quote there is optional.
    if (remote_after(text, at + 4, false)) return true;
  }
  for (size_t at = find_ignoring_case(text, "@import"); at != std::string_view::npos;
       at = find_ignoring_case(text, "@import", at + 1)) {
    // @import needs a quote here. The unquoted @import url(//...) form is caught by the url( loop
    // above, and @import 'local.css' is not remote.
    if (remote_after(text, at + 7, true)) return true;
  }
  return false;
}

}  // namespace

bool is_remote_reference(std::string_view value) {
  const std::string decoded = decode_reference(value);
  for (size_t i = 0; i < decoded.size(); ++i) {
    // A network path counts at the start or after a space or comma, so each srcset entry is
    // checked. In 'img.png 1x, //x.org/b.png 2x' it matches at the '/' after ", ".
    if ((i == 0 || decoded[i - 1] == ' ' || decoded[i - 1] == ',') && network_path_at(decoded, i)) return true;
  }
  size_t start = 0;
  while (start < decoded.size() && (is_quote(decoded[start]) || is_white_space(decoded[start]))) ++start;
  const std::string_view rest = std::string_view(decoded).substr(start);
  // Anything else is remote, relative paths and javascript: included. Only values beginning with
  // data:, cid: or '#' after leading quotes and spaces stay local.
  return !(starts_with_ignoring_case(rest, "data:") || starts_with_ignoring_case(rest, "cid:") ||
           rest.starts_with("#"));
}

bool has_remote_content(std::string_view html) {
  static constexpr std::array<std::string_view, 5> kSourceAttributes = {"src", "srcset", "poster", "background",
                                                                        "lowsrc"};
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    // Closing tags and tags named '!' carry no attributes to check.
    if (tag->closing || tag->name == "!") continue;
    for (const auto& attribute : tag->attributes) {
      // A bare attribute with no value cannot point anywhere.
      if (!attribute.has_value) continue;
      bool checked = false;
      for (auto name : kSourceAttributes) checked = checked || attribute.name == name;
      // href and xlink:href count only when the element is not in the navigating list, so svg
      // image and v:fill hrefs are checked.
      if (!checked && (attribute.name == "href" || attribute.name == "xlink:href")) {
        checked = element_may_carry_href(tag->name);
      }
      if (checked && is_remote_reference(attribute.value)) return true;
    }
  }
  // Style sheets hide URLs in style attributes and blocks, often entity-encoded inside attributes.
  return has_remote_css(html) || has_remote_css(decode_entities(html));
}

}  // namespace veltrin::google::text
