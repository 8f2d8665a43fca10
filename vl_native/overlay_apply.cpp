#include "vl_native/overlay_apply.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace vl_native::overlay {

namespace {

constexpr uint32_t kMaxFastForward = 16;

// The field of the option record `r` named `key`, of type F (const for a const record).
template <class F, class R>
F& field_named(R& r, std::string_view key) {
  F* out = nullptr;
  std::remove_const_t<R>::visit(r, [&](std::string_view k, auto& f) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(f)>, F>)
      if (k == key) out = &f;
  });
  return *out;
}

// Each field of an option record where `after` differs from `before` set in `into`, down through
// records of records; every other field of `into` stays as it is.
template <class R>
void carry_changes(const R& before, const R& after, R& into) {
  R::visit(after, [&](std::string_view key, const auto& now) {
    using F = std::remove_cvref_t<decltype(now)>;
    const F& was = field_named<const F>(before, key);
    F& kept = field_named<F>(into, key);
    if constexpr (requires { F::kJsonName; })
      carry_changes(was, now, kept);
    else if (!(now == was))
      kept = now;
  });
}

// A new display for `columns` margin tile columns with everything else as it was; on success it
// replaces the old one, takes over what its recorder holds, and the game's features follow it.
bool rebuild_display(uint8_t columns, app::Emu& emu, app::EmuFeatures& features, app::Display& display) {
  app::DisplaySettings settings = display.settings;
  settings.margin_columns = columns;
  auto fresh = app::Display::create(std::move(settings));
  if (!fresh) {
    fmt::print(stderr, "options: widescreen change failed: {}\n", fresh.error().message());
    return false;
  }
  // The template pack written at quit covers the whole session, not what came after the change.
  fresh->recorder = std::move(display.recorder);
  display = std::move(*fresh);
  const bool wide = columns > 0;
  features.record = display_records_frames(display);
  features.margin_sprites = wide && display.settings.margin_sprites;
  features.wide_gameplay = wide && features.wide_gameplay_chosen;
  features.margin_tiles = columns;
  app::apply_features(emu, features);
  return true;
}

}  // namespace

std::string widescreen_config_text(uint8_t columns) {
  for (const WidescreenEntry& e : kWidescreenEntries)
    if (preset_columns(e) == columns) return e.preset;
  return fmt::format("{}", columns);
}

bool display_records_frames(const app::Display& display) {
  return display.settings.margin_columns > 0 || display.presenter.pack().has_value() || display.recorder.has_value();
}

OverlayOptions fill_options(const config::NativeConfig& cfg, const app::EmuFeatures& features,
                            const app::RomIdentity& identity, const app::Display& display, bool online_link,
                            bool movie_playing, bool fullscreen, bool integer_scale) {
  OverlayOptions o;
  o.enhancements = features.enhancements;
  o.fast_forward_multiplier = cfg.fast_forward_multiplier;
  o.display_enh = display.settings.display_enh;
  o.widescreen_columns = display.settings.margin_columns;
  o.gameplay_lock = online_link ? 1 : movie_playing ? 2 : 0;
  o.fullscreen = fullscreen;
  o.integer_scaling = integer_scale;
  o.pause_on_focus_loss = cfg.pause_on_focus_loss;
  o.rom_randomized = features.rando != nullptr;
  o.unavailable.items = identity.unavailable;
  return o;
}

ApplyResult apply(const OverlayOptions& before, const OverlayOptions& after, config::NativeConfig& cfg,
                  app::Emu& emu, app::EmuFeatures& features, app::Display& display, bool& integer_scale) {
  ApplyResult result;
  const bool editable = before.gameplay_lock == 0;

  // The live records may come from the command line or a movie: only the player's change is
  // kept, which is the whole record when they chose a preset.
  const bool whole = after.preset_chosen;
  if (editable && (whole || after.enhancements != before.enhancements)) {
    if (after.enhancements != before.enhancements) {
      features.enhancements = after.enhancements;
      app::apply_features(emu, features);
    }
    if (whole)
      cfg.enhancements = after.enhancements;
    else
      carry_changes(before.enhancements, after.enhancements, cfg.enhancements);
    result.changed = true;
  }

  if (editable && after.widescreen_columns != before.widescreen_columns &&
      rebuild_display(after.widescreen_columns, emu, features, display)) {
    cfg.widescreen = widescreen_config_text(after.widescreen_columns);
    result.changed = true;
  }

  // Float fields compare by value: a NaN always counts as a change, and clamping makes it 0.
  if (whole || after.display_enh != before.display_enh) {
    const auto clamped = after.display_enh.clamped();
    display.settings.display_enh = clamped;
    if (whole)
      cfg.display_enh = clamped;
    else
      carry_changes(before.display_enh, clamped, cfg.display_enh);
    result.changed = true;
  }

  if (after.integer_scaling != before.integer_scaling) {
    integer_scale = after.integer_scaling;
    cfg.scale_mode = after.integer_scaling ? "integer" : "fit";
    result.changed = true;
  }

  if (after.fast_forward_multiplier != before.fast_forward_multiplier) {
    cfg.fast_forward_multiplier =
        after.fast_forward_multiplier == 0 ? 1 : std::min(after.fast_forward_multiplier, kMaxFastForward);
    result.changed = true;
  }

  if (after.pause_on_focus_loss != before.pause_on_focus_loss) {
    cfg.pause_on_focus_loss = after.pause_on_focus_loss;
    result.changed = true;
  }

  if (after.fullscreen != before.fullscreen) {
    cfg.fullscreen = after.fullscreen;
    result.fullscreen = after.fullscreen;
    result.changed = true;
  }
  return result;
}

}  // namespace vl_native::overlay
