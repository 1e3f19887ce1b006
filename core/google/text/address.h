// Parsing mail addresses as they appear in From, To, Cc and Reply-To headers: `Name <addr>`,
// `"Last, First" <addr>`, a bare address, the older comment form `addr (Name)`, and groups such as
// `undisclosed-recipients:;`. Addresses are kept in lower case so they compare equal across
// messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrin::google::text {

struct ParsedAddress {
  std::string name;
  std::string addr;
  bool operator==(const ParsedAddress&) const = default;
};

// One address. Comments (parenthesised, possibly nested, outside quoted strings) are not part of
// the address; the first of them names the sender when nothing else does. When what is left ends
// in `<…>` with no further brackets inside, the address is the bracketed text in lower case and
// the name the text before it, trimmed and unquoted (double-quoted strings lose their quotes and
// escapes, and one leading and one trailing single quote are removed); an empty name becomes the
// comment, else the address. Otherwise the address is that text in lower case and
// the name the comment, else the text itself. A group (`name: members;`) reads as its first member,
// or as the group's name with an empty address when it has none.
ParsedAddress parse_address(std::string_view text);

// Every address of a list, in order: split at the commas that are outside quoted strings,
// comments and angle brackets, with each group replaced by its members. Items that hold no address
// (an empty group, stray commas) give nothing.
std::vector<ParsedAddress> parse_address_list(std::string_view text);

// The items of a list as written, trimmed: split at the commas outside quoted strings, comments and
// angle brackets (`"Doe, Jane" <j@x.org>` is one item). Empty items are left out.
std::vector<std::string> split_address_items(std::string_view text);

}  // namespace veltrin::google::text
