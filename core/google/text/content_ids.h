// Content ids tie inline images in the HTML ("cid:" URLs) to the message's attachment parts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace veltrin::google::text {

// Trimmed, one leading "<" and one trailing ">" removed, lower case.
std::string normalise_content_id(std::string_view content_id);

// The normalised ids of every "cid:" URL in the HTML; a URL runs until a quote, white space, ">",
// ")" or a backslash.
std::set<std::string> referenced_content_ids(std::string_view html);

struct InlineImage {
  std::string mime;
  std::string b64url;
};

// Every "cid:" URL whose normalised id is in `images` becomes a data: URL carrying the image in
// standard padded base64 (type application/octet-stream when none is known); others stay.
std::string inline_images(std::string_view html, const std::map<std::string, InlineImage>& images);

}  // namespace veltrin::google::text
