// UTF-8 repair and encoding. Message bodies are read as UTF-8 whatever charset they declare, so
// bytes that do not form valid UTF-8 are replaced rather than passed on to the store and the view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrin::google::text {

// The bytes as valid UTF-8: each maximal invalid subsequence becomes U+FFFD. Overlong forms,
// surrogates and code points above U+10FFFF count as invalid.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

// Number of code points in valid UTF-8 text.
size_t count_code_points(std::string_view text);

// The first `limit` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view text, size_t limit);

}  // namespace veltrin::google::text
