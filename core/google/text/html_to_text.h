// HTML to plain text, for the body of messages that carry only HTML and for previews. The result
// keeps paragraph breaks, shows links as readable text with their target, and never contains
// text the sender hid from view (hidden preheaders, tracking blocks).
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::text {

std::string html_to_text(std::string_view html);

}  // namespace veltrin::google::text
