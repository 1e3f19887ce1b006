#include "core/google/compose/strip_remote.h"

#include <algorithm>
#include <optional>

#include "core/base/ascii.h"
#include "core/google/compose/html_attributes.h"
#include "core/google/text/remote_content.h"

namespace veltrin::google::compose {
namespace {

using text::HtmlTag;
using text::next_html_tag;

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

bool is_active_element(std::string_view name) {
  return is_one_of(name, {"script", "style", "iframe", "object", "embed", "link", "meta", "base"});
}

// The first closing tag named `name` at or after `from`.
std::optional<HtmlTag> closing_tag(std::string_view html, std::string_view name, size_t from) {
  while (auto tag = next_html_tag(html, from)) {
    if (tag->closing && tag->name == name) return tag;
    from = tag->end;
  }
  return std::nullopt;
}

std::string remove_active_elements(std::string_view html) {
  std::vector<Replacement> removals;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    if (!is_active_element(tag->name)) continue;
    size_t end = tag->end;
    if (!tag->closing && !text::is_void_element(tag->name)) {
      if (auto close = closing_tag(html, tag->name, tag->end)) end = close->end;
    }
    removals.push_back({tag->begin, end, ""});
    from = end;
  }
  return apply_replacements(html, removals);
}

// Rewrites each opening tag by dropping the attributes `drop` chooses.
template <class Drop>
std::string remove_attributes(std::string_view html, Drop drop) {
  std::vector<Replacement> removals;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    if (tag->closing || tag->name == "!") continue;
    for (const auto& span : attribute_spans(html, *tag)) {
      if (drop(*tag, span, html.substr(span.value_begin, span.value_end - span.value_begin))) {
        removals.push_back({span.removal_begin, span.end, ""});
      }
    }
  }
  return apply_replacements(html, removals);
}

std::string replace_all_ignoring_case(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  for (size_t at = find_ignoring_case(text, needle); at != std::string_view::npos;
       at = find_ignoring_case(text, needle, at + needle.size())) {
    out.append(text.substr(copied, at - copied));
    out += replacement;
    copied = at + needle.size();
  }
  out.append(text.substr(copied));
  return out;
}

// At `i` (after the keyword): spaces, a quote when `quote_required` (else optional), spaces, then a
// remote URL start. Returns the span of the scheme and slashes to replace by "blocked://".
std::optional<Replacement> remote_url_start(std::string_view text, size_t i, bool quote_required) {
  while (i < text.size() && is_white_space(text[i])) ++i;
  const bool quoted = i < text.size() && (text[i] == '"' || text[i] == '\'');
  if (quote_required && !quoted) return std::nullopt;
  if (quoted) ++i;
  while (i < text.size() && is_white_space(text[i])) ++i;
  const std::string_view rest = text.substr(i);
  size_t length = 0;
  if (starts_with_ignoring_case(rest, "https:")) {
    length = 6;
  } else if (starts_with_ignoring_case(rest, "http:")) {
    length = 5;
  } else if (!rest.starts_with("//")) {
    return std::nullopt;
  }
  while (length < rest.size() && rest[length] == '/') ++length;
  return Replacement{i, i + length, "blocked://"};
}

std::string block_remote_css(std::string_view html) {
  std::vector<Replacement> replacements;
  for (size_t at = find_ignoring_case(html, "url("); at != std::string_view::npos;
       at = find_ignoring_case(html, "url(", at + 1)) {
    if (auto replacement = remote_url_start(html, at + 4, false)) replacements.push_back(*replacement);
  }
  for (size_t at = find_ignoring_case(html, "@import"); at != std::string_view::npos;
       at = find_ignoring_case(html, "@import", at + 1)) {
    if (auto replacement = remote_url_start(html, at + 7, true)) replacements.push_back(*replacement);
  }
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
  return apply_replacements(html, replacements);
}

}  // namespace

std::string strip_remote_content(std::string_view html, bool keep_images) {
  std::string out = remove_active_elements(html);
  out = remove_attributes(out, [](const HtmlTag&, const AttributeSpan& span, std::string_view) {
    return span.name.size() > 2 && span.name.starts_with("on");
  });
  out = replace_all_ignoring_case(out, "javascript:", "blocked:");
  if (keep_images) return out;
  out = remove_attributes(out, [](const HtmlTag& tag, const AttributeSpan& span, std::string_view value) {
    if (!span.has_value) return false;
    if (is_one_of(span.name, {"src", "srcset", "poster", "background", "lowsrc"})) {
      return text::is_remote_reference(value);
    }
    if (is_one_of(span.name, {"href", "xlink:href"}) && tag.name != "a") return text::is_remote_reference(value);
    return false;
  });
  return block_remote_css(out);
}

std::string remove_document_tags(std::string_view html) {
  std::vector<Replacement> removals;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    const bool doctype = tag->name == "!" && starts_with_ignoring_case(html.substr(tag->begin), "<!doctype");
    if (doctype || is_one_of(tag->name, {"html", "head", "body"})) removals.push_back({tag->begin, tag->end, ""});
  }
  return apply_replacements(html, removals);
}

std::string remove_data_images(std::string_view html) {
  std::vector<Replacement> removals;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    if (tag->closing || tag->name != "img") continue;
    const auto* src = tag->attribute("src");
    if (src && starts_with_ignoring_case(trim(src->value), "data:")) removals.push_back({tag->begin, tag->end, ""});
  }
  return apply_replacements(html, removals);
}

}  // namespace veltrin::google::compose
