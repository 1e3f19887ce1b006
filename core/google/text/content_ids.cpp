#include "core/google/text/content_ids.h"

#include "core/base/ascii.h"
#include "core/google/text/base64url.h"

namespace veltrin::google::text {
namespace {

bool ends_content_id_url(char c) {
  return c == '"' || c == '\'' || is_white_space(c) || c == '>' || c == ')' || c == '\\';
}

// Calls `visit(begin, end, id)` for each "cid:" URL: [begin, end) covers "cid:" and the id.
template <class Visit>
void for_each_content_id_url(std::string_view html, Visit visit) {
  for (size_t at = find_ignoring_case(html, "cid:"); at != std::string_view::npos;
       at = find_ignoring_case(html, "cid:", at + 4)) {
    size_t end = at + 4;
    while (end < html.size() && !ends_content_id_url(html[end])) ++end;
    visit(at, end, html.substr(at + 4, end - at - 4));
  }
}

}  // namespace

std::string normalise_content_id(std::string_view content_id) {
  std::string_view id = trim(content_id);
  if (id.starts_with('<')) id.remove_prefix(1);
  if (id.ends_with('>')) id.remove_suffix(1);
  return to_ascii_lower(id);
}

std::set<std::string> referenced_content_ids(std::string_view html) {
  std::set<std::string> ids;
  for_each_content_id_url(html, [&](size_t, size_t, std::string_view id) {
    std::string normalised = normalise_content_id(id);
    if (!normalised.empty()) ids.insert(std::move(normalised));
  });
  return ids;
}

std::string inline_images(std::string_view html, const std::map<std::string, InlineImage>& images) {
  std::string out;
  size_t copied = 0;
  for_each_content_id_url(html, [&](size_t begin, size_t end, std::string_view id) {
    const auto image = images.find(normalise_content_id(id));
    if (image == images.end()) return;
    out.append(html.substr(copied, begin - copied));
    out.append("data:");
    out.append(image->second.mime.empty() ? "application/octet-stream" : image->second.mime);
    out.append(";base64,");
    out.append(base64url_to_standard_base64(image->second.b64url));
    copied = end;
  });
  out.append(html.substr(copied));
  return out;
}

}  // namespace veltrin::google::text
