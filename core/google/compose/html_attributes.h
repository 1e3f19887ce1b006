// Where each attribute of a tag lies in the HTML text, so that one attribute can be removed or its
// value replaced while the rest of the markup stays exactly as the sender wrote it. The reading
// follows the text utilities' tag reader attribute for attribute.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/google/text/html_scan.h"

namespace veltrin::google::compose {

struct AttributeSpan {
  std::string name;          // lower case
  size_t removal_begin = 0;  // start of the white space before the name
  size_t begin = 0;          // start of the name
  size_t end = 0;            // just after the value (and its closing quote)
  size_t value_begin = 0;    // the value without its quotes
  size_t value_end = 0;
  bool has_value = false;
};

// REQUIRES: `tag` was read from `html` and is an opening tag.
std::vector<AttributeSpan> attribute_spans(std::string_view html, const text::HtmlTag& tag);

// The HTML with the given spans (sorted, not overlapping) replaced by their texts.
struct Replacement {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};
std::string apply_replacements(std::string_view html, const std::vector<Replacement>& replacements);

}  // namespace veltrin::google::compose
