#pragma once
// The display options of the command line and the window's scaling choice, apart from the display
// front so that the command-line parsers need none of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vl_core/enh/display.hpp"

namespace vl_native::app {

// Picture scaling on the window: the largest size that fits, or whole multiples only.
class ScaleMode {
 public:
  enum Value : uint8_t { Fit, Integer };
  constexpr ScaleMode(Value v = Fit) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // Trimmed and ASCII-lower-cased: "fit" or "fill", "integer" or "int"; anything else is none.
  static std::optional<ScaleMode> parse(std::string_view text);

 private:
  Value value_;
};

// The command line's display options, each absent when not given.
struct DisplayArgs {
  std::optional<std::string> widescreen;  // as typed
  std::optional<bool> fill_left_clip;
  std::optional<bool> fill_right_clip;
  std::optional<bool> margin_sprites;
  std::optional<std::string> hd_pack;
  std::optional<uint32_t> hd_scale;
  std::optional<std::string> hd_record;
  std::optional<vl_core::enh::display::DisplayEnh> display_enh;  // already clamped

  bool operator==(const DisplayArgs&) const = default;
};

}  // namespace vl_native::app
