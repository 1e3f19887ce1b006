/*
 * Adds the app's own items to plain menu data and checks item identifiers before they are emitted
 * to the page as events.
 */
#include "host/menu.h"

#include <algorithm>

namespace veltrin::host {

void add_app_menu_items(Menu& menu) {
  std::vector<MenuEntry> items = {
      {MenuEntry::Kind::kItem, "Toggle Dark Mode", "toggle-theme", "CmdOrCtrl+Shift+D", true, {}},
      {MenuEntry::Kind::kItem, "Sync Now", "sync-now", "", true, {}},
  };
  // Only the first top-level "View" submenu is searched; a "View" nested inside another submenu is
  // not found, and a new one is appended instead.
  auto view = std::find_if(menu.begin(), menu.end(), [](const MenuEntry& entry) {
    return entry.kind == MenuEntry::Kind::kSubmenu && entry.text == "View";
  });
  if (view != menu.end()) {
    view->children.push_back({MenuEntry::Kind::kSeparator, "", "", "", true, {}});
    view->children.insert(view->children.end(), items.begin(), items.end());
    return;
  }
  menu.push_back({MenuEntry::Kind::kSubmenu, "View", "", "", true, std::move(items)});
}

bool is_valid_event_name(std::string_view name) {
  // Only ASCII letters, digits, '-', '/', ':' and '_' pass, and an empty name is refused, so
  // "sync-now" is accepted and "sync now" fails on its space.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

}  // namespace veltrin::host
