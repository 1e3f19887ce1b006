/*
 * Checks for strict interval overlap on both axes against each monitor in turn; an empty list or
 * mere edge contact gives false.
 */
#include "host/window_placement.h"

namespace veltrin::host {

bool window_reachable(const Rectangle& window, std::span<const Rectangle> monitors) {
  for (const Rectangle& monitor : monitors) {
    if (monitor.y < window.y + window.height && monitor.x < window.x + window.width &&
        window.x < monitor.x + monitor.width && window.y < monitor.y + monitor.height) {
      return true;
    }
  }
  return false;
}

}  // namespace veltrin::host
