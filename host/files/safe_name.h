// Cleaning untrusted file names. Names that arrive with mail or from the web decide where the host
// writes a file and what the user sees in a folder, so before use a name loses every path
// component but the last, every control character and the bidirectional controls that can make
// "evil.exe" look like "exe.live", and never becomes a dot-file. The result fits in 255 bytes,
// keeping a short extension when it has to be shortened.
//
// Threading: pure functions, safe anywhere.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::host {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// The cleaned name: never empty, never beginning with '.', never holding '/', '\', ':', a control
// character or a bidirectional control, at most 255 bytes and cut only on a character boundary.
std::string safe_name(std::string_view name);

// The largest prefix length of `text` that is at most `limit` bytes and does not end inside a
// UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace veltrin::host
