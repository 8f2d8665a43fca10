#pragma once
// Display options: how the game looks and sounds, never what it does.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vl_base/json.hpp"

namespace vl_core::enh::display {

enum class FlashColor : uint8_t { Og, None, Gray, Red, Violet, Green };
inline constexpr std::string_view kFlashColorNames[] = {"og", "none", "gray", "red", "violet", "green"};

struct DisplayError {
  std::string text;
  const std::string& message() const { return text; }
};

struct DisplayEnh {
  static constexpr std::string_view kJsonName = "DisplayEnh";
  bool screen_shake = false;
  FlashColor flash_color = FlashColor::Og;
  float brightness = 0.0f;  // -1..1 after clamped
  float saturation = 0.0f;  // -1..1
  float scanlines = 0.0f;   // 0..1
  float bloom = 0.0f;       // 0..1
  float blur = 0.0f;        // 0..1
  bool effects_enabled = false;
  bool quest_timer = false;
  uint8_t music_volume = 10;  // 0..10 after clamped
  uint8_t sfx_volume = 10;
  bool low_hp_beep_reduced = false;
  bool dev_hitboxes = false;
  bool dev_xy = false;
  bool dev_hp = false;
  bool dev_framecount = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("screen_shake", s.screen_shake);
    f("flash_color", s.flash_color);
    f("brightness", s.brightness);
    f("saturation", s.saturation);
    f("scanlines", s.scanlines);
    f("bloom", s.bloom);
    f("blur", s.blur);
    f("effects_enabled", s.effects_enabled);
    f("quest_timer", s.quest_timer);
    f("music_volume", s.music_volume);
    f("sfx_volume", s.sfx_volume);
    f("low_hp_beep_reduced", s.low_hp_beep_reduced);
    f("dev_hitboxes", s.dev_hitboxes);
    f("dev_xy", s.dev_xy);
    f("dev_hp", s.dev_hp);
    f("dev_framecount", s.dev_framecount);
  }

  // Every field at its default; a float counts only when it is exactly 0.0 (never a NaN).
  bool is_default() const;
  // Floats clamped to their ranges (NaN becomes 0.0), volumes limited to 10.
  DisplayEnh clamped() const;
  std::string to_json() const;  // compact; "{}" if writing fails
  // Errors read "display enhancements JSON: {reader's message}".
  static std::expected<DisplayEnh, DisplayError> from_json(std::string_view text);

  bool operator==(const DisplayEnh&) const = default;
};

vl_base::json::Result read(const vl_base::json::Value& v, FlashColor& c);
void write(vl_base::json::Writer& w, FlashColor c);
// Any key given twice is refused; the launcher's settings refuse only a known one (`Repeats::Known`).
vl_base::json::Result read(const vl_base::json::Value& v, DisplayEnh& d,
                           vl_base::json::Repeats repeats = vl_base::json::Repeats::Any);
void write(vl_base::json::Writer& w, const DisplayEnh& d);

}  // namespace vl_core::enh::display
