// Links in plain-text bodies and what happens when the user activates a link in a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/text/mailto.h"

namespace veltrin::google::text {

// One piece of a plain text: ordinary text when `href` is empty, else a link showing `text`.
struct TextPiece {
  std::string text;
  std::optional<std::string> href;
  bool operator==(const TextPiece&) const = default;
};

// Splits plain text into text and links: http(s) URLs, "www." hosts, e-mail addresses and bare
// host names under a handful of common top-level domains. Trailing sentence punctuation is not
// part of a link. A bare e-mail address links to "mailto:", other links without a scheme to
// "https://". Concatenating the pieces' texts gives the input back.
std::vector<TextPiece> find_links(std::string_view text);

enum class LinkKind { compose, open_in_system, none };

struct LinkAction {
  LinkKind kind = LinkKind::none;
  std::optional<Mailto> mailto;  // set for compose
  bool operator==(const LinkAction&) const = default;
};

// A trimmed "mailto:" URL composes a message; http, https and tel URLs go to the system; any
// other scheme (javascript:, file:, data: …) does nothing.
LinkAction link_kind(std::string_view url);

// One run without "@", white space or comma, "@", such a run, a dot and such a run.
bool is_well_formed_address(std::string_view address);

}  // namespace veltrin::google::text
