// A forgiving tag reader for mail HTML. It does not build a document tree: the text utilities
// only need to find tags, their names and their attributes, and must never fail on broken markup.
// A "<" that does not start a tag (as in "a < b") is left to the caller as ordinary text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::google::text {

struct HtmlAttribute {
  std::string name;   // lower case
  std::string value;  // as written, without the surrounding quotes; entities not decoded
  bool has_value = false;
};

struct HtmlTag {
  size_t begin = 0;  // position of "<"
  size_t end = 0;    // position just after ">" (or the end of the text when ">" is missing)
  std::string name;  // lower case; "!" for comments, declarations and processing instructions
  bool closing = false;
  std::vector<HtmlAttribute> attributes;

  const HtmlAttribute* attribute(std::string_view lower_name) const;
};

// The tag starting at `position`, which must hold "<"; nothing when the "<" starts no tag.
std::optional<HtmlTag> read_html_tag(std::string_view html, size_t position);

// The next tag at or after `from`; nothing when there is none.
std::optional<HtmlTag> next_html_tag(std::string_view html, size_t from);

// The text of an HTML fragment with every tag replaced by a space, white space collapsed to one
// space and trimmed; entities are not decoded.
std::string text_between_tags(std::string_view html);

// Elements that never have content or an end tag.
bool is_void_element(std::string_view lower_name);

}  // namespace veltrin::google::text
