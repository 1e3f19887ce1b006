#include "core/google/compose/html_attributes.h"

#include "core/base/ascii.h"

namespace veltrin::google::compose {

std::vector<AttributeSpan> attribute_spans(std::string_view html, const text::HtmlTag& tag) {
  std::vector<AttributeSpan> spans;
  size_t i = tag.begin + 1;
  if (i < html.size() && html[i] == '/') ++i;
  while (i < html.size() && !is_white_space(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  const size_t name_end = i;
  while (i < tag.end && i < html.size() && html[i] != '>') {
    if (is_white_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    AttributeSpan span;
    span.begin = i;
    span.removal_begin = i;
    while (span.removal_begin > name_end && is_white_space(html[span.removal_begin - 1])) --span.removal_begin;
    while (i < html.size() && !is_white_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
      span.name.push_back(ascii_lower(html[i++]));
    }
    if (span.name.empty() && i < html.size() && html[i] == '=') {
      span.name.push_back('=');
      ++i;
    }
    size_t after_name = i;
    while (after_name < html.size() && is_white_space(html[after_name])) ++after_name;
    span.value_begin = span.value_end = i;
    if (after_name < html.size() && html[after_name] == '=' && span.name != "=") {
      i = after_name + 1;
      while (i < html.size() && is_white_space(html[i])) ++i;
      span.has_value = true;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const size_t close = html.find(html[i], i + 1);
        span.value_begin = i + 1;
        span.value_end = close == std::string_view::npos ? html.size() : close;
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        span.value_begin = i;
        while (i < html.size() && !is_white_space(html[i]) && html[i] != '>') ++i;
        span.value_end = i;
      }
    }
    span.end = i;
    spans.push_back(std::move(span));
  }
  return spans;
}

std::string apply_replacements(std::string_view html, const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(html.size());
  size_t copied = 0;
  for (const auto& replacement : replacements) {
    out.append(html.substr(copied, replacement.begin - copied));
    out += replacement.text;
    copied = replacement.end;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace veltrin::google::compose
