// Base64url decoding of Gmail body data. Gmail sends part bodies in the URL-safe alphabet, often
// without padding; the standard alphabet is accepted as well because the two only differ in the
// two characters mapped here.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// "-" becomes "+", "_" becomes "/", the text is padded with "=" to a multiple of four and decoded
// as standard base64. Characters outside the alphabet (line breaks in wrapped data, stray bytes)
// are skipped, and decoding stops at the first padding character, so malformed input never fails.
std::string base64url_decode(std::string_view text);

// The decoded bytes read as UTF-8, invalid sequences replaced by U+FFFD.
std::string base64url_decode_to_text(std::string_view text);

// Base64url (padded or not) rewritten in the standard alphabet with padding, for data: URLs.
std::string base64url_to_standard_base64(std::string_view text);

// Standard base64 with padding (MIME parts, encoded words).
std::string base64_encode(std::string_view bytes);
// The URL-safe alphabet without padding (Gmail's `raw`, PKCE values).
std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace veltrin::google::text
