// Keeping the window on a screen: a pure check over rectangles in physical pixels. The window
// shell reads the geometry and centres the window when the check fails.
#pragma once

#include <cstdint>
#include <span>

namespace veltrin::host {

struct Rectangle {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// True when the window overlaps some monitor by at least one pixel (touching edges do not count).
bool window_reachable(const Rectangle& window, std::span<const Rectangle> monitors);

}  // namespace veltrin::host
