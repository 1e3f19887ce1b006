// Character entity decoding. Every entity is decoded exactly once: an ampersand produced by
// decoding never starts another entity, so "&amp;lt;" reads as "&lt;" and not as "<".
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// For snippets: `&name;`, `&#decimal;` and `&#xhex;` in one pass. The names amp, lt, gt, quot,
// apos and nbsp (compared case-insensitively) are known; nbsp, &#39; aside, &#160; give U+00A0.
// Other names stay as written. A number that cannot be read (too long) gives U+0000; a number
// naming no character (a surrogate or above U+10FFFF) gives U+FFFD so the text stays valid UTF-8.
std::string decode_entities(std::string_view text);

// The small set HTML to text decodes: `&nbsp;` to a plain space, `&amp;`, `&lt;`, `&gt;`,
// `&quot;` and `&#39;`, each occurrence once. Names are matched exactly as written.
std::string decode_basic_html_entities(std::string_view text);

}  // namespace veltrin::google::text
