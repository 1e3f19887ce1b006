// Header text for outgoing mail. Everything the user types (names, subjects, addresses, file names)
// reaches a header through these functions, which is why no raw line break ever survives them: a
// line break inside a value would end the header and let the typed text start one of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrin::google::compose {

// Every line break (CR LF, CR or LF) becomes one space; the result is trimmed.
std::string clean_header_value(std::string_view value);

// Only bytes 0x20–0x7E.
bool is_printable_ascii(std::string_view text);

// Printable ASCII is returned as it is. Anything else becomes "=?UTF-8?B?…?=" encoded words. A short
// value is one word; a value longer than one word may carry (75 characters) is split into several
// words at character boundaries, separated by one space, because decoders drop the space between
// adjacent encoded words and header lines may be folded only at white space.
std::string encode_header_text(std::string_view text);

// The encoded-word form of any text, ASCII or not, for values too long to stay plain on one line.
std::string encode_as_words(std::string_view text);

// `text` as a quoted string (a display name, a MIME parameter value): in double quotes, with every
// quote and backslash inside escaped by a backslash.
std::string quoted_string(std::string_view text);

// The list split at commas that are not inside double quotes, each item trimmed, empty items dropped.
std::vector<std::string> split_address_list(std::string_view list);

// Printable ASCII is returned as it is. Otherwise each item of the form `name <address>` keeps its
// address and gets its name (one pair of surrounding double quotes removed) encoded, giving
// `<encoded name> <address>` or `<address>` for an empty name; other items stay as they are; the
// items are joined with ", ". A name that stays ASCII keeps (or gets) double quotes when it holds
// a character that would otherwise end or split the name, such as a comma.
std::string encode_address_list(std::string_view list);

// `name <address>` for an address list, quoting the name when it holds a comma, a quote or another
// character with a meaning in addresses; just the address when the name is empty or equals it.
std::string format_mailbox(std::string_view name, std::string_view address);

// Where a header may be folded. Unstructured text (a subject) folds at any space. An address list
// folds only between items and between adjacent encoded words: some readers keep the line break of
// a name folded in the middle as part of the name.
enum class FoldAt { any_space, list_items };

// One header line `Name: value`, folded at spaces into lines of at most 78 characters where the
// value allows it (the line breaks are CR LF followed by the space they replace).
std::string fold_header(std::string_view name, std::string_view value, FoldAt fold_at = FoldAt::any_space);

}  // namespace veltrin::google::compose
