// Parsing one mail address as it appears in a From header: `Name <addr>`, `"Last, First" <addr>`
// or a bare address. Addresses are kept in lower case so they compare equal across messages.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

struct ParsedAddress {
  std::string name;
  std::string addr;
  bool operator==(const ParsedAddress&) const = default;
};

// When the trimmed text ends in `<…>` with no further brackets inside, the address is the
// bracketed text in lower case and the name the text before it, trimmed, with one leading and
// one trailing quote (single or double) removed; an empty name becomes the address. Otherwise
// the name is the whole text and the address the whole text in lower case.
ParsedAddress parse_address(std::string_view text);

}  // namespace veltrin::google::text
