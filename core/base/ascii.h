// Small ASCII helpers for the whole program. Mail headers and HTML markup are matched
// case-insensitively on their ASCII letters only; everything else is compared byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace veltrin {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}
inline bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string to_ascii_lower(std::string_view text);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
bool equals_ignoring_case(std::string_view a, std::string_view b);
// Position of `needle` in `text` at or after `from`, compared case-insensitively; npos when absent.
size_t find_ignoring_case(std::string_view text, std::string_view needle, size_t from = 0);
std::string_view trim(std::string_view text);

}  // namespace veltrin
