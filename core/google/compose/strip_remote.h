// Cleaning HTML taken from a received message before it goes back out in a reply or a forward:
// nothing active survives (scripts, frames, event handlers, javascript: links), and unless images
// are kept nothing would be fetched from the network when the recipient opens the mail.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::google::compose {

// In this order: script, style, iframe, object, embed, link, meta and base elements are removed with
// their content, then any such tag left on its own; every `on…` attribute is removed; "javascript:"
// in any case becomes "blocked:". Unless `keep_images`: src, srcset, poster, background and lowsrc
// attributes with a remote value are removed, so are remote href and xlink:href attributes of
// elements other than `a` (the element stays), and CSS url() arguments and @import URLs that start
// with http:, https: or // are made to start with "blocked://".
std::string strip_remote_content(std::string_view html, bool keep_images);

// The `html`, `head` and `body` tags and any doctype removed (their content stays).
std::string remove_document_tags(std::string_view html);

// Every `<img>` whose src is a data: URL removed.
std::string remove_data_images(std::string_view html);

}  // namespace veltrin::google::compose
