#include "host/platform/linux/shell_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/base/ascii.h"

namespace veltrin::host {
namespace {

// The command key of other desktops has no Linux counterpart; the app's accelerators are written
// "CmdOrCtrl" and so become Control here. A bare "Cmd" or "Super" is the logo key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers = {{
    {"CmdOrCtrl", "<Control>"},
    {"CommandOrControl", "<Control>"},
    {"Ctrl", "<Control>"},
    {"Control", "<Control>"},
    {"Shift", "<Shift>"},
    {"Alt", "<Alt>"},
    {"Option", "<Alt>"},
    {"AltGr", "<Mod5>"},
    {"Cmd", "<Super>"},
    {"Command", "<Super>"},
    {"Super", "<Super>"},
    {"Meta", "<Meta>"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kNamedKeys = {{
    {"Enter", "Return"},
    {"Return", "Return"},
    {"Esc", "Escape"},
    {"Escape", "Escape"},
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Plus", "plus"},
    {"-", "minus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"=", "equal"},
}};

std::optional<std::string> gtk_key(std::string_view key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  for (const auto& [name, gtk_name] : kNamedKeys) {
    if (equals_ignoring_case(key, name)) return std::string(gtk_name);
  }
  if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    int number = 0;
    auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), number);
    if (error == std::errc() && end == key.data() + key.size() && number >= 1 && number <= 24 && key[1] != '0') {
      return "F" + std::to_string(number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string modifiers;
  while (true) {
    std::size_t plus = accelerator.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view modifier = accelerator.substr(0, plus);
    auto known = std::find_if(kModifiers.begin(), kModifiers.end(),
                              [&](const auto& entry) { return equals_ignoring_case(modifier, entry.first); });
    if (known == kModifiers.end()) return std::nullopt;
    if (modifiers.find(known->second) == std::string::npos) modifiers += known->second;
    accelerator.remove_prefix(plus + 1);
  }
  auto key = gtk_key(accelerator);
  if (!key) return std::nullopt;
  return modifiers + *key;
}

std::string javascript_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string literal;
  literal.reserve(text.size() + text.size() / 8 + 2);
  literal += '"';
  for (std::size_t index = 0; index < text.size(); ++index) {
    unsigned char byte = static_cast<unsigned char>(text[index]);
    switch (byte) {
      case '"': literal += "\\\""; continue;
      case '\\': literal += "\\\\"; continue;
      case '\n': literal += "\\n"; continue;
      case '\r': literal += "\\r"; continue;
      case '\t': literal += "\\t"; continue;
      // '<' and '>' so that the literal can never close or open markup ("</script>", "<!--").
      case '<': literal += "\\u003c"; continue;
      case '>': literal += "\\u003e"; continue;
      default: break;
    }
    if (byte < 0x20) {
      literal += "\\u00";
      literal += kHex[byte >> 4];
      literal += kHex[byte & 0xf];
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older JavaScript engines even inside a string.
    if (byte == 0xe2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[index + 2]) == 0xa8 || static_cast<unsigned char>(text[index + 2]) == 0xa9)) {
      literal += static_cast<unsigned char>(text[index + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      index += 2;
      continue;
    }
    literal += static_cast<char>(byte);
  }
  literal += '"';
  return literal;
}

// Event frames can reach the web view before the page has loaded (the core publishes from the
// start); until the page installs its receiver they are dropped quietly, and the page asks for the
// whole state when it says `ready`.
std::string page_receive_script(std::string_view frame) {
  return "window.__veltrinBridgeReceive?.(" + javascript_string_literal(frame) + ");";
}

std::optional<std::string> interface_path(std::string_view uri) {
  std::string_view origin = kPageOrigin;
  origin.remove_suffix(1);  // "veltrin://app" alone names the start page as well
  if (!uri.starts_with(origin)) return std::nullopt;
  uri.remove_prefix(origin.size());
  if (!uri.empty() && uri.front() != '/' && uri.front() != '?' && uri.front() != '#') return std::nullopt;
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!uri.empty()) uri.remove_prefix(1);
  return std::string(uri);
}

std::optional<long long> process_start_ticks(std::string_view stat) {
  // The command name in parentheses may itself hold spaces and parentheses; the fields after the
  // last ')' are: state (3), ppid (4), … starttime (22).
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  stat.remove_prefix(close + 1);
  int field = 2;
  while (!stat.empty()) {
    std::size_t start = stat.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    stat.remove_prefix(start);
    std::size_t end = stat.find(' ');
    std::string_view value = stat.substr(0, end);
    if (++field == 22) {
      long long ticks = 0;
      auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), ticks);
      if (error != std::errc() || last != value.data() + value.size()) return std::nullopt;
      return ticks;
    }
    if (end == std::string_view::npos) break;
    stat.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace veltrin::host
