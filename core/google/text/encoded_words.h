// Decoding of MIME encoded words (`=?charset?Q?…?=` and `=?charset?B?…?=`) left in header values.
// Gmail usually decodes them, but some senders' headers arrive with the words intact, and a
// subject or sender name must never be shown in its transfer form.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// Every well-formed encoded word is replaced by its text converted to UTF-8; white space between
// two adjacent encoded words is dropped, as the encoding requires. The charset is converted with
// iconv through convert_to_utf8 (a "*language" suffix is ignored). Text that is not an encoded word is kept.
std::string decode_encoded_words(std::string_view header_value);

}  // namespace veltrin::google::text
