// Cutting the quoted part off a plain-text reply, so drafting, sorting and the thread view work
// with what the sender actually wrote.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

// The trimmed text before the first line break that is followed by an attribution ("On … wrote:",
// over at most three lines of up to 120 characters), a "> " quote line, or a "--Original
// Message" separator. A text that begins with ">" or would be cut to nothing is returned whole.
std::string cut_quoted_reply(std::string_view text);

}  // namespace veltrin::google::text
