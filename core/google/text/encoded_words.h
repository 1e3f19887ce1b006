// Decoding of MIME encoded words (`=?charset?Q?…?=` and `=?charset?B?…?=`) left in header values.
// Gmail usually decodes them, but some senders' headers arrive with the words intact, and a
// subject or sender name must never be shown in its transfer form.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// Every well-formed encoded word is replaced by its text converted to UTF-8; white space between
// two adjacent encoded words is dropped, as the encoding requires. The charset is converted with
// iconv (a "*language" suffix is ignored); for a charset iconv does not know, the bytes are read
// as UTF-8 with invalid sequences replaced by U+FFFD. Text that is not an encoded word is kept.
std::string decode_encoded_words(std::string_view header_value);

// `bytes` in `charset` converted to UTF-8; invalid input becomes U+FFFD. An unknown charset reads
// the bytes as UTF-8.
std::string convert_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace veltrin::google::text
