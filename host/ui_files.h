// The interface's files (index.html, its scripts, style sheets, fonts and images), embedded
// compressed in the executable at build time and handed out from memory by the window shell and
// the served mode.
//
// Threading: every function here may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::host {

struct UiFile {
  std::string path;  // without the leading "/", e.g. "index.html"
  std::string mime_type;
  std::string body;
};

// The embedded file at `path` (leading "/" optional); any path that is not embedded gets index.html.
UiFile ui_file(std::string_view path);

// The content-security policy for the interface's pages.
std::string_view ui_content_security_policy();

}  // namespace veltrin::host
