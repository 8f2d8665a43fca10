#include "vl_native/app/overlay_step.hpp"

#include "vl_native/app/handler.hpp"
#include "vl_native/overlay_apply.hpp"

namespace vl_native::app {

overlay::OverlayOptions overlay_view(const Handler& h) {
  overlay::OverlayOptions v;
  v.gameplay_lock = h.net ? 1 : (h.input.movie && h.input.movie_pos < h.input.movie->size()) ? 2 : 0;
  v.fullscreen = h.is_fullscreen();
  v.integer_scaling = h.integer_scale;
  v.fast_forward_multiplier = h.config.fast_forward_multiplier;
  v.pause_on_focus_loss = h.config.pause_on_focus_loss;
  v.enhancements = h.features.enhancements;
  v.display_enh = h.display.settings.display_enh;
  v.widescreen_columns = h.display.settings.margin_columns;
  v.rom_randomized = h.features.rando != nullptr;
  return v;
}

void apply_overlay_view(Handler& h, const overlay::OverlayOptions& before, const overlay::OverlayOptions& after) {
  auto result = overlay::apply(before, after, h.config, *h.emu, h.features, h.display, h.integer_scale);
  if (result.changed) h.overlay->settings_changed = true;
  if (result.fullscreen) h.set_fullscreen(*result.fullscreen);
}

}  // namespace vl_native::app
