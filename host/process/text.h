// Turning a child's bytes into text: invalid UTF-8 becomes U+FFFD, and white space is trimmed the
// way the host's messages expect.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::host {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `count` characters of well-formed UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace veltrin::host
