/*
 * Reads a window scaling choice typed as text, ignoring outer white space and ASCII case, so "
 * Fill " gives Fit.
 */
#include "vl_native/app/display_args.hpp"

#include "vl_base/text.hpp"

namespace vl_native::app {

std::optional<ScaleMode> ScaleMode::parse(std::string_view text) {
  std::string s(vl_base::text::trim(text));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (s == "fit" || s == "fill") return ScaleMode::Fit;
  if (s == "integer" || s == "int") return ScaleMode::Integer;
  return std::nullopt;
}

}  // namespace vl_native::app
