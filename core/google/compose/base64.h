// Base64 encoding for outgoing mail: standard with padding for MIME parts and encoded words, and the
// URL-safe alphabet without padding for Gmail's `raw` field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/google/text/base64url.h"

namespace veltrin::google::compose {

using text::base64_encode;
using text::base64url_encode_unpadded;

// The base64 text cut into lines of `width` characters (the last may be shorter).
std::vector<std::string_view> wrap_lines(std::string_view text, size_t width);

}  // namespace veltrin::google::compose
