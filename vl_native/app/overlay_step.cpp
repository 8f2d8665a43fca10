/*
 * Builds the overlay's view of the live settings and hands an edited view back to their owners,
 * with the window's fullscreen switch left to the handler.
 */
#include "vl_native/app/overlay_step.hpp"

#include "vl_native/app/handler.hpp"
#include "vl_native/overlay_apply.hpp"

namespace vl_native::app {

overlay::OverlayOptions overlay_view(const Handler& h) {
  // A position equal to the movie's size means it has ended, so a finished movie no longer counts
  // as playing.
  bool movie_playing = h.input.movie && h.input.movie_pos < h.input.movie->size();
  return overlay::fill_options(h.config, h.features, h.emu->identity, h.display, h.net != nullptr, movie_playing,
                               h.is_fullscreen(), h.integer_scale);
}

void apply_overlay_view(Handler& h, const overlay::OverlayOptions& before, const overlay::OverlayOptions& after) {
  auto result = overlay::apply(before, after, h.config, *h.emu, h.features, h.display, h.integer_scale);
  if (result.changed) h.overlay->settings_changed = true;
  if (result.fullscreen) h.set_fullscreen(*result.fullscreen);
}

}  // namespace vl_native::app
