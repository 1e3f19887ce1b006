#include "core/google/text/html_to_text.h"

#include <array>

#include "core/base/ascii.h"
#include "core/google/text/entities.h"
#include "core/google/text/html_scan.h"

namespace veltrin::google::text {
namespace {

// Replaces every <style>…</style> and <script>…</script> block with a space. A block without its
// end tag runs to the end of the text, so an unterminated script never leaks into the body.
std::string remove_style_and_script(std::string_view html) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    if (tag->closing || (tag->name != "style" && tag->name != "script")) {
      from = tag->end;
      continue;
    }
    const std::string end_tag = "</" + tag->name;
    size_t close = find_ignoring_case(html, end_tag, tag->end);
    size_t block_end = html.size();
    if (close != std::string_view::npos) {
      const size_t gt = html.find('>', close);
      block_end = gt == std::string_view::npos ? html.size() : gt + 1;
    }
    out.append(html.substr(copied, tag->begin - copied));
    out.push_back(' ');
    copied = from = block_end;
  }
  out.append(html.substr(copied));
  return out;
}

// True when `style` contains "<property> : <value>", any spacing around the colon.
bool style_declares(std::string_view style, std::string_view property, std::string_view value) {
  const std::string lower = to_ascii_lower(style);
  size_t at = lower.find(property);
  while (at != std::string::npos) {
    size_t i = at + property.size();
    while (i < lower.size() && is_white_space(lower[i])) ++i;
    if (i < lower.size() && lower[i] == ':') {
      ++i;
      while (i < lower.size() && is_white_space(lower[i])) ++i;
      if (std::string_view(lower).substr(i, value.size()) == value) return true;
    }
    at = lower.find(property, at + 1);
  }
  return false;
}

bool is_hidden_element(const HtmlTag& tag) {
  if (tag.closing || tag.name == "!") return false;
  if (tag.attribute("hidden") != nullptr) return true;
  const HtmlAttribute* style = tag.attribute("style");
  return style != nullptr &&
         (style_declares(style->value, "display", "none") || style_declares(style->value, "visibility", "hidden"));
}

// End of the element opened by `open`: just after its matching end tag, counting nested elements
// of the same name, or the end of the text when it is never closed.
size_t element_end(std::string_view html, const HtmlTag& open) {
  if (is_void_element(open.name)) return open.end;
  int depth = 1;
  size_t from = open.end;
  while (auto tag = next_html_tag(html, from)) {
    if (tag->name == open.name) {
      depth += tag->closing ? -1 : 1;
      if (depth == 0) return tag->end;
    }
    from = tag->end;
  }
  return html.size();
}

std::string remove_hidden_elements(std::string_view html) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    if (!is_hidden_element(*tag)) {
      from = tag->end;
      continue;
    }
    const size_t end = element_end(html, *tag);
    out.append(html.substr(copied, tag->begin - copied));
    out.push_back(' ');
    copied = from = end;
  }
  out.append(html.substr(copied));
  return out;
}

std::string rewrite_links(std::string_view html) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  // Once no "</a" follows, no later link can be closed either; stop looking so that a message
  // full of unclosed links is not scanned to its end once per link.
  bool closes_remain = true;
  while (auto tag = next_html_tag(html, from)) {
    const HtmlAttribute* href = tag->closing || tag->name != "a" ? nullptr : tag->attribute("href");
    const size_t close =
        href == nullptr || !closes_remain ? std::string_view::npos : find_ignoring_case(html, "</a", tag->end);
    if (href != nullptr && close == std::string_view::npos) closes_remain = false;
    if (close == std::string_view::npos) {
      from = tag->end;
      continue;
    }
    const auto close_tag = read_html_tag(html, close);
    const size_t link_end = close_tag ? close_tag->end : close + 3;
    const std::string text = text_between_tags(html.substr(tag->end, close - tag->end));
    const std::string& target = href->value;
    std::string replacement;
    if (starts_with_ignoring_case(target, "http:") || starts_with_ignoring_case(target, "https:") ||
        starts_with_ignoring_case(target, "mailto:") || starts_with_ignoring_case(target, "tel:")) {
      if (text.empty() || target.find(text) != std::string::npos || text.find(target) != std::string::npos) {
        replacement = target;
      } else {
        replacement = text + " (" + target + ")";
      }
    } else {
      replacement = text;
    }
    out.append(html.substr(copied, tag->begin - copied));
    out.append(replacement);
    copied = from = link_end;
  }
  out.append(html.substr(copied));
  return out;
}

bool is_block_end(const HtmlTag& tag) {
  static constexpr std::array<std::string_view, 10> kBlocks = {"p",  "div", "tr", "li", "h1",
                                                               "h2", "h3",  "h4", "h5", "h6"};
  if (!tag.closing) return false;
  for (auto name : kBlocks) {
    if (tag.name == name) return true;
  }
  return false;
}

std::string replace_tags(std::string_view html) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    out.append(html.substr(copied, tag->begin - copied));
    const bool line_break = (tag->name == "br" && !tag->closing) || is_block_end(*tag);
    out.push_back(line_break ? '\n' : ' ');
    copied = from = tag->end;
  }
  out.append(html.substr(copied));
  return out;
}

std::string normalise_white_space(std::string_view text) {
  // Collapse space runs and drop spaces that touch a line break.
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      c = '\n';
    }
    if (is_space_or_tab(c)) {
      if (!lines.empty() && lines.back() != ' ' && lines.back() != '\n') lines.push_back(' ');
    } else if (c == '\n') {
      if (!lines.empty() && lines.back() == ' ') lines.pop_back();
      lines.push_back('\n');
    } else {
      lines.push_back(c);
    }
  }
  std::string out;
  int breaks = 0;
  for (char c : lines) {
    if (c == '\n') {
      if (++breaks > 2) continue;
    } else if (c != ' ' || out.empty() || out.back() != '\n') {
      breaks = 0;
    } else {
      continue;  // a space that starts a line
    }
    out.push_back(c);
  }
  return std::string(trim(out));
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string text = remove_style_and_script(html);
  text = remove_hidden_elements(text);
  text = rewrite_links(text);
  text = replace_tags(text);
  text = decode_basic_html_entities(text);
  return normalise_white_space(text);
}

}  // namespace veltrin::google::text
