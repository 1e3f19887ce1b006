// Conversion of text in a mail charset to UTF-8. Mail declares its charset per body part and per
// encoded word; both end up here, so one list of aliases decides how a name is read.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// `bytes` in `charset` converted to UTF-8 with iconv; invalid or truncated input becomes U+FFFD.
// Names are matched case-insensitively, surrounding quotes and white space ignored. Names mail
// software writes for a charset iconv knows under another name, or for which a superset is what
// senders really mean (ISO-8859-1 written by Windows programs is Windows-1252, GB2312 is GBK), are
// mapped first. UTF-8, US-ASCII, an empty name and a charset iconv does not know read the bytes as
// UTF-8.
std::string convert_to_utf8(std::string_view bytes, std::string_view charset);

// The iconv name `convert_to_utf8` uses for a declared charset; empty when the bytes are read as
// UTF-8 (UTF-8 itself, US-ASCII, no name, or a name that cannot be a charset's).
std::string iconv_charset_name(std::string_view charset);

}  // namespace veltrin::google::text
