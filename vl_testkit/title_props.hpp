#pragma once
// A window's title as X11 holds it, read the way a desktop reads it: `WM_NAME` and
// `_NET_WM_NAME` with their types, printed by xprop under a UTF-8 locale (so that xprop prints
// UTF-8 text as it is). The programs under test run in each of the `locales()`.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vl_testkit::title_props {

// One property as xprop printed it; `type` empty when the window has no such property.
struct Property {
  std::string type, text;
  bool operator==(const Property&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Property& p) {
    return os << p.type << " \"" << p.text << '"';
  }
};
struct Title {
  Property wm_name, net_wm_name;
  Property locale_name;  // WM_LOCALE_NAME: the locale of the program's text, set by its C library
};

// The command that prints the properties of the window (an X window id, decimal or 0x hex).
std::vector<std::string> xprop_command(std::string_view window);
// Its output read back.
Title parse(std::string_view xprop_output);

// The locales a player's environment may name, as variables to set ("NAME=value"; none at all
// for the first). Every program must show the same title under each.
struct Locale {
  const char* name;
  std::vector<std::string> env;
};
const std::vector<Locale>& locales();
// The locale variables a started program must not inherit from the test's environment.
inline constexpr const char* kLocaleVariables[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE"};

}  // namespace vl_testkit::title_props
