// The application menu as plain data: the window shell renders it, and the rule that adds the
// app's own items is a pure function over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrin::host {

struct MenuEntry {
  enum class Kind { kItem, kSeparator, kSubmenu };
  Kind kind = Kind::kItem;
  std::string text;
  std::string identifier;   // items only: the event emitted on a click
  std::string accelerator;  // items only, in "CmdOrCtrl+Shift+D" form; empty for none
  bool enabled = true;
  std::vector<MenuEntry> children;  // submenus only
};

using Menu = std::vector<MenuEntry>;

// Adds "Toggle Dark Mode" and "Sync Now": after a separator at the end of an existing top-level
// "View" submenu, or in a new "View" submenu appended to the menu.
void add_app_menu_items(Menu& menu);

// Whether a menu item's identifier may be emitted as an event name to the page.
bool is_valid_event_name(std::string_view name);

}  // namespace veltrin::host
