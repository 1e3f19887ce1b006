#include "core/google/text/html_scan.h"

#include <array>

#include "core/base/ascii.h"

namespace veltrin::google::text {

const HtmlAttribute* HtmlTag::attribute(std::string_view lower_name) const {
  for (const auto& candidate : attributes) {
    if (candidate.name == lower_name) return &candidate;
  }
  return nullptr;
}

namespace {

// Comments run to "-->", other "<!…>" and "<?…>" markup to the next ">".
HtmlTag read_markup_declaration(std::string_view html, size_t position) {
  HtmlTag tag;
  tag.begin = position;
  tag.name = "!";
  size_t end = std::string_view::npos;
  if (html.substr(position, 4) == "<!--") {
    end = html.find("-->", position + 4);
    if (end != std::string_view::npos) end += 3;
  } else {
    end = html.find('>', position);
    if (end != std::string_view::npos) end += 1;
  }
  tag.end = end == std::string_view::npos ? html.size() : end;
  return tag;
}

}  // namespace

std::optional<HtmlTag> read_html_tag(std::string_view html, size_t position) {
  if (position >= html.size() || html[position] != '<') return std::nullopt;
  size_t i = position + 1;
  if (i < html.size() && (html[i] == '!' || html[i] == '?')) return read_markup_declaration(html, position);
  HtmlTag tag;
  tag.begin = position;
  if (i < html.size() && html[i] == '/') {
    tag.closing = true;
    ++i;
  }
  if (i >= html.size() || !is_ascii_letter(html[i])) return std::nullopt;
  while (i < html.size() && !is_white_space(html[i]) && html[i] != '/' && html[i] != '>') {
    tag.name.push_back(ascii_lower(html[i++]));
  }
  while (i < html.size() && html[i] != '>') {
    if (is_white_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    HtmlAttribute attribute;
    while (i < html.size() && !is_white_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
      attribute.name.push_back(ascii_lower(html[i++]));
    }
    if (attribute.name.empty() && i < html.size() && html[i] == '=') {
      // A stray "=" with no name before it: skip it as browsers do.
      attribute.name.push_back('=');
      ++i;
    }
    size_t after_name = i;
    while (after_name < html.size() && is_white_space(html[after_name])) ++after_name;
    if (after_name < html.size() && html[after_name] == '=' && attribute.name != "=") {
      i = after_name + 1;
      while (i < html.size() && is_white_space(html[i])) ++i;
      attribute.has_value = true;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        const size_t close = html.find(quote, i + 1);
        const size_t value_end = close == std::string_view::npos ? html.size() : close;
        attribute.value = std::string(html.substr(i + 1, value_end - i - 1));
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_white_space(html[i]) && html[i] != '>') attribute.value.push_back(html[i++]);
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

std::optional<HtmlTag> next_html_tag(std::string_view html, size_t from) {
  size_t position = html.find('<', from);
  while (position != std::string_view::npos) {
    if (auto tag = read_html_tag(html, position)) return tag;
    position = html.find('<', position + 1);
  }
  return std::nullopt;
}

bool is_void_element(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 14> kVoid = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};
  for (auto name : kVoid) {
    if (name == lower_name) return true;
  }
  return false;
}

std::string text_between_tags(std::string_view html) {
  std::string spaced;
  size_t copied = 0;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    spaced.append(html.substr(copied, tag->begin - copied));
    spaced.push_back(' ');
    copied = from = tag->end;
  }
  spaced.append(html.substr(copied));
  std::string collapsed;
  for (char c : trim(spaced)) {
    if (is_white_space(c)) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
    } else {
      collapsed.push_back(c);
    }
  }
  return collapsed;
}

}  // namespace veltrin::google::text
