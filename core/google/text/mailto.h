// Decoding of mailto: links found in messages. The values come from strangers, so every field is
// cleaned before it reaches a compose window: one-line fields lose line breaks and control
// characters (no header can be smuggled in), lengths are capped and unknown keys are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::google::text {

struct Mailto {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  bool operator==(const Mailto&) const = default;
};

inline constexpr size_t kMailtoRecipientsLimit = 1000;
inline constexpr size_t kMailtoSubjectLimit = 1000;
inline constexpr size_t kMailtoBodyLimit = 16000;

// Nothing unless the text begins (after spaces) with "mailto:" in any case. Lengths are counted in
// characters (code points).
std::optional<Mailto> parse_mailto(std::string_view url);

// Percent-decoding as URLs use it ("+" stays "+"). When the whole value does not decode to valid
// UTF-8, each run of %XX sequences is decoded on its own and runs that still do not decode are
// kept as written.
std::string percent_decode(std::string_view text);

// A value for a one-line field: line breaks (also U+2028 and U+2029) become one space, other
// control characters are removed, the result is trimmed.
std::string clean_one_line(std::string_view text);

}  // namespace veltrin::google::text
