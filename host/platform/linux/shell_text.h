// Text conversions of the Linux window shell that need no display: the menu's accelerators in GTK's
// notation, the script that hands a bridge frame to the page, and the interface file named by a
// page address. Kept apart from the GTK code so that they are tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::host {

// The scheme and origin the interface's files are served from, out of memory.
inline constexpr std::string_view kPageScheme = "veltrin";
inline constexpr std::string_view kPageOrigin = "veltrin://app/";

// "CmdOrCtrl+Shift+D" → "<Control><Shift>d". Modifiers and key names are matched without regard to
// case. Nothing when a modifier or the key is not known, or the key is missing.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// `text` as a double-quoted JavaScript string literal that is also safe inside an HTML script
// element: quotes, backslashes, control characters, '<', '>', U+2028 and U+2029 are escaped.
// REQUIRES: `text` is UTF-8 (bridge frames always are).
std::string javascript_string_literal(std::string_view text);

// The script that delivers one process → page frame to the page's bridge.
std::string page_receive_script(std::string_view frame);

// The interface file a page address names: "veltrin://app/fonts/a.woff2?v=2" → "fonts/a.woff2",
// "veltrin://app/" → "". Nothing for an address outside the page origin.
std::optional<std::string> interface_path(std::string_view uri);

// The start time of a process, in clock ticks after boot, from the text of /proc/<pid>/stat.
std::optional<long long> process_start_ticks(std::string_view stat);

}  // namespace veltrin::host
