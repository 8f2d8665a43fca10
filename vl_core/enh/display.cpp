/*
 * Converts the display options to and from JSON and brings their numbers into range. Reading and
 * writing go through the shared group helpers, and limiting the values is a separate step that
 * from_json itself does not take.
 */
#include "vl_core/enh/display.hpp"

#include <algorithm>
#include <cmath>

#include "vl_core/enh/group.hpp"

namespace vl_core::enh::display {

namespace json = vl_base::json;

json::Result read(const json::Value& v, FlashColor& c) { return json::read_enum(v, "FlashColor", kFlashColorNames, c); }
// The enum value is the index, so the name table must keep the order of the enumerators.
void write(json::Writer& w, FlashColor c) { w.string(kFlashColorNames[size_t(c)]); }
json::Result read(const json::Value& v, DisplayEnh& d, json::Repeats repeats) { return group::read(v, d, repeats); }
void write(json::Writer& w, const DisplayEnh& d) { group::write(w, d); }

bool DisplayEnh::is_default() const {
  // Defaulted == compares floats numerically: 0.0 == -0.0, and a NaN never equals.
  return *this == DisplayEnh{};
}

DisplayEnh DisplayEnh::clamped() const {
  // NaN needs its own test because std::clamp compares with < and would hand a NaN back unchanged.
  // A brightness of 1.7 becomes 1.0.
  auto clamp = [](float v, float lo, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, lo, hi); };
  DisplayEnh c = *this;
  c.brightness = clamp(brightness, -1.0f, 1.0f);
  c.saturation = clamp(saturation, -1.0f, 1.0f);
  c.scanlines = clamp(scanlines, 0.0f, 1.0f);
  c.bloom = clamp(bloom, 0.0f, 1.0f);
  c.blur = clamp(blur, 0.0f, 1.0f);
  c.music_volume = std::min<uint8_t>(music_volume, 10);
  c.sfx_volume = std::min<uint8_t>(sfx_volume, 10);
  return c;
}

std::string DisplayEnh::to_json() const {
  json::Writer w;
  write(w, *this);
  return w.take();
}

std::expected<DisplayEnh, DisplayError> DisplayEnh::from_json(std::string_view text) {
  auto r = json::from_text<DisplayEnh>(text);
  if (!r) return std::unexpected(DisplayError{"display enhancements JSON: " + r.error().message()});
  return *r;
}

}  // namespace vl_core::enh::display
