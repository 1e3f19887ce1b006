// Detection of remote content in message HTML. A message that would fetch anything from the
// network when shown (tracking pixels, remote images, style sheets) needs the user's consent
// first, so the tests err towards "remote": whatever cannot be shown to be local counts as remote.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// One attribute value. Numeric character references and the &tab;, &newline; and &nbsp; names
// are decoded first, so encoded forms of "//" or "http:" are seen. Protocol-relative and http(s)
// URLs are remote anywhere in a srcset-style list; otherwise only data:, cid: and "#" values are
// local.
bool is_remote_reference(std::string_view value);

// True when any src, srcset, poster, background or lowsrc attribute, any href or xlink:href on an
// element that does not navigate or embed (not a, link, base, meta, script, iframe, object,
// embed), a CSS url() or a quoted @import points to a remote resource.
bool has_remote_content(std::string_view html);

}  // namespace veltrin::google::text
