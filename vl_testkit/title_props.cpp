/*
 * Builds the xprop command line for a window and turns its printed lines back into a Title,
 * matching each line by property name. Text is kept as printed, without undoing escapes.
 */
#include "vl_testkit/title_props.hpp"

namespace vl_testkit::title_props {

std::vector<std::string> xprop_command(std::string_view window) {
  return {"env", "LC_ALL=C.UTF-8", "xprop", "-id", std::string(window), "WM_NAME", "_NET_WM_NAME", "WM_LOCALE_NAME"};
}

Title parse(std::string_view out) {
  Title t;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string_view line = out.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? out.size() : end + 1;
    // NAME(TYPE) = "text"
    size_t open = line.find('('), close = line.find(") = \"");
    // A property the window lacks is printed without the quoted value, so its line is skipped and
    // the Property stays empty.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || !line.ends_with('"'))
      continue;
    std::string_view name = line.substr(0, open);
    Property* p = name == "WM_NAME"          ? &t.wm_name
                  : name == "_NET_WM_NAME"   ? &t.net_wm_name
                  : name == "WM_LOCALE_NAME" ? &t.locale_name
                                             : nullptr;
    if (p == nullptr) continue;
    p->type = line.substr(open + 1, close - open - 1);
    // The separator is 5 characters and the closing quote 1: for WM_NAME(STRING) = "Hi", close is
    // 14 and the size 22, so the text starts at 19 and has 22 - 14 - 6 = 2 characters.
    p->text = line.substr(close + 5, line.size() - close - 6);
  }
  return t;
}

const std::vector<Locale>& locales() {
  static const std::vector<Locale> all = {
      {"no locale", {}},
      {"C", {"LC_ALL=C"}},
      {"C.UTF-8", {"LANG=C.UTF-8"}},
      {"a UTF-8 locale that is not installed", {"LC_ALL=xx_YY.UTF-8"}},
  };
  return all;
}

}  // namespace vl_testkit::title_props
