// The handler's window lifecycle: the window and its surface made on resumption and dropped on
// suspension, the stream paused and restarted with them, and the quit order.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "vl_native/app/handler.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/external_pad.hpp"
#include "vl_native/gamepad_sdl.hpp"

namespace vl_native::app {

using vl_base::file::quoted_path;

// Whole-number division: a 768x720 output at scale 3 gives 256x240. Both the scale and the result
// are at least 1.
std::pair<uint32_t, uint32_t> frame_size(const Display& display) {
  uint32_t scale = std::max(display.output_scale(), 1u);
  return {std::max(display.width() / scale, 1u), std::max(display.height() / scale, 1u)};
}

std::pair<uint32_t, uint32_t> window_size(uint32_t fw, uint32_t fh, const std::optional<window_layer::Monitor>& screen,
                                          std::optional<uint32_t> window_scale) {
  // Zero sides would break the divisions by fw and fh at the end.
  fw = std::max(fw, 1u);
  fh = std::max(fh, 1u);
  auto times = [&](uint64_t n) { return std::pair<uint32_t, uint32_t>(uint32_t(fw * n), uint32_t(fh * n)); };
  if (!screen) {
    if (window_scale) return times(std::clamp(*window_scale, 1u, kWindowScaleMax));
    // The largest of 3x, 2x and 1x within 1536: a width of 256 gives 3x (768), while 600 gives 2x
    // (1200) because 1800 is too wide. At 1x the limit is not applied.
    uint64_t n = uint64_t(fw) * 3 <= kNoScreenWidth ? 3 : uint64_t(fw) * 2 <= kNoScreenWidth ? 2 : 1;
    return times(n);
  }
  // The monitor's size is in physical pixels and the result is logical, hence the division. A
  // factor of zero or less counts as 1.
  double sf = screen->scale_factor > 0 ? screen->scale_factor : 1.0;
  int64_t lw = std::llround(screen->width / sf), lh = std::llround(screen->height / sf);
  // A 1920x1080 screen at factor 1 leaves 1904x960. On a tiny screen each side stays at least 1
  // instead of going negative.
  uint64_t aw = uint64_t(std::max<int64_t>(lw - kFreeWidth, 1)), ah = uint64_t(std::max<int64_t>(lh - kFreeHeight, 1));
  auto fits = [&](uint64_t n) { return fw * n <= aw && fh * n <= ah; };
  uint64_t top = window_scale ? std::clamp(*window_scale, 1u, kWindowScaleMax) : kAutoScaleMax;
  // Tries the wanted scale, then smaller ones. In a 1904x960 area a 256x240 frame asked for at 8x
  // ends at 4x (1024x960), since 5x would be 1200 high.
  for (uint64_t n = top; n >= 1; --n)
    if (fits(n)) return times(n);
  // Not even 1x fits, so the frame shrinks with its proportions kept: in a 128x120 area, 256x240
  // gets factor 0.5 and becomes 128x120.
  double f = std::min(double(aw) / fw, double(ah) / fh);
  return {std::max(uint32_t(std::floor(fw * f)), 1u), std::max(uint32_t(std::floor(fh * f)), 1u)};
}

void Handler::device_event(const SDL_Event& event) {
  // Only the SDL layer takes raw events. With another layer, or none, the cast gives null and the
  // event is dropped.
  if (auto* pads = dynamic_cast<gamepad_sdl::SdlGamepads*>(input.gamepads.get())) pads->push(event);
}

void Handler::resumed(window_layer::ActiveEventLoop& loop) {
  // A repeated resume keeps the existing window. Below, the new window and surface stay in locals
  // until both exist, so a failure leaves the members empty.
  if (window) return;
  auto [fw, fh] = frame_size(display);
  std::optional<window_layer::Monitor> screen = loop.primary_monitor();
  auto [w, h] = window_size(fw, fh, screen, window_scale);
  std::string monitor = "none";
  if (screen) {
    double sf = screen->scale_factor > 0 ? screen->scale_factor : 1.0;
    monitor = fmt::format("{}x{}", std::llround(screen->width / sf), std::llround(screen->height / sf));
  }
  diag::breadcrumb("window: creating {}x{} logical (monitor {}, fullscreen {})", w, h, monitor, start_fullscreen);
  window_layer::WindowAttributes attrs{std::string(has_rom ? kRomTitle : kNoRomTitle), w, h, start_fullscreen};
  auto made = loop.create_window(attrs);
  if (!made) {
    diag::breadcrumb("create window failed: {}", made.error());
    fatal_error = fmt::format("create window failed: {}", made.error());
    loop.exit();
    return;
  }
  std::unique_ptr<window_layer::Window> win = std::move(*made);
  // Destroyed by another client as it opened: closed before it was drawn in (a GL context made on
  // a window that has gone reads an answer left unset).
  if (win->gone()) {
    diag::breadcrumb("window: the window was destroyed by another program as it opened; the game quits as at its "
                     "close button");
    // The window member is still empty here; the quit path needs none, and the saves are written
    // as usual.
    quit(loop);
    return;
  }
  auto [iw, ih] = win->inner_size();
  iw = std::max(iw, 1u);
  ih = std::max(ih, 1u);
  diag::breadcrumb("window: created, {}x{} physical, scale factor {}", iw, ih, win->scale_factor());
  // The surface is made on the window object itself, which keeps its address when its owning
  // pointer moves into the member below.
  auto made_surface = platform.make_surface(*win, display.width(), display.height(), iw, ih, config.gpu_backend);
  if (!made_surface) {
    diag::breadcrumb("create pixels surface: {}", made_surface.error());
    fatal_error = fmt::format("create pixels surface: {}", made_surface.error());
    loop.exit();
    return;
  }
  std::unique_ptr<Surface> surf = std::move(*made_surface);
  diag::breadcrumb("gpu: building the viewport pipeline");
  // Not fatal: has_viewport() stays false and render falls back to the plain presenter. A failed
  // overlay attachment is likewise only logged.
  if (auto r = surf->build_viewport(); !r) diag::breadcrumb("gpu: viewport pipeline: {}; plain presenting", r.error());
  if (auto r = surf->attach_overlay(*overlay); !r) diag::breadcrumb("options overlay: {}", r.error());
  surface = std::move(surf);
  shown.reset();
  diag::breadcrumb("gpu: ready");
  surface_size = {iw, ih};
  // The surface was made at this size, so the first redraw needs no buffer resize.
  buffer_size = {display.width(), display.height()};
  window = std::move(win);
  // The tick measures from here, so the time spent without a window does not turn into owed
  // frames.
  last_tick = platform.now();
  occluded = false;
  // Undoes what suspended did: Poll replaces Wait, stale sound is dropped before the stream plays,
  // and silence follows the current pause state. The first start skips this.
  if (was_suspended) {
    was_suspended = false;
    loop.set_control_flow(window_layer::ControlFlow::Poll);
    audio.clear();
    audio.set_silent(silenced());
    set_stream_running(true);
  }
}

void Handler::suspended(window_layer::ActiveEventLoop& loop) {
  if (!window) return;
  // The order matters: the overlay is bound to the surface's context and the surface to the
  // window, so each goes before what it rests on.
  overlay->detach();
  surface.reset();
  shown.reset();
  window.reset();
  buffer_size = {0, 0};
  was_suspended = true;
  input.keyboard.clear();
  fast_forward = false;
  external_pad::clear_masks();
  // Silence comes before the pause, so the output stays quiet even if the stream refuses to pause.
  audio.set_silent(true);
  set_stream_running(false);
  save_sound_battery("suspend");
  loop.set_control_flow(window_layer::ControlFlow::Wait);
}

void Handler::set_stream_running(bool on) {
  if (!stream) return;
  auto r = on ? stream->play() : stream->pause();
  if (!r) fmt::print(stderr, "audio: could not {} the output stream: {}\n", on ? "restart" : "pause", r.error());
  // A restart that plays turns audio_ok back on after check_stream cleared it; a failed one leaves
  // the flag as it was.
  if (r && on) audio_ok = true;
}

void Handler::check_stream() {
  // Clearing audio_ok makes this test fail on later calls, so one failure is said once.
  if (!audio_ok || !stream || !stream->stopped()) return;
  audio_ok = false;  // nothing drains the queue now
  diag::say("audio: the output device failed and could not be brought back; the game runs silent until it is "
            "restarted");
}

void Handler::save_overlay_config() {
  bool changed = overlay->settings_changed;
  // Taken and cleared first, so closing the overlay again without new changes writes nothing.
  overlay->settings_changed = false;
  if (!changed) return;
  if (auto r = save_config_to(config_path); !r)
    fmt::print(stderr, "options: could not save the config: {}\n", r.error());
  else if (r->unsynced)
    fmt::print(stderr, "options: config saved to {}{}\n", quoted_path(r->path), r->but());
}

void Handler::on_quit() {
  save_overlay_config();
  // A game that faulted may have stopped halfway through writing its RAM; the bare console has
  // no game of the user's at all. Either way the file on disk stays.
  if (has_rom && faults_seen == 0) {
    // Said only if the RAM differs from the copy noted at the movie's end; a movie that merely
    // played through quits without this message.
    if (movie_drove && battery_at_movie_end && !std::ranges::equal(*battery_at_movie_end, battery_image()))
      diag::say("battery save skipped: the game came from a movie, so its in-game saves since the movie ended are "
                "not written; {} keeps the player's save",
                quoted_path(data_dir / sram_file()));
    // Called for a movie-driven game too: the refusal to write its RAM lies in save_battery.
    autosave_battery();
  } else if (has_rom) {
    fmt::print(stderr, "battery save skipped: the emulator faulted at frame {}; {} keeps the last good save\n",
               fault_frame, quoted_path(data_dir / sram_file()));
  }
  if (display.recorder) {
    auto written = display.write_recorded_pack(emu->game.chr);
    // Four outcomes: written but with a later error, not written, written, and a success without a
    // path, which says nothing.
    if (!written && written.error().landed)
      fmt::print(stderr, "HD recording written to {}, but {} — edit the sheets, then run with --hd-pack {}\n",
                 quoted_path(*display.settings.hd_record), written.error().message(),
                 quoted_path(*display.settings.hd_record));
    else if (!written)
      fmt::print(stderr, "{}\n", written.error().message());
    else if (*written)
      fmt::print(stderr, "HD recording written to {} — edit the sheets, then run with --hd-pack {}\n",
                 quoted_path(**written), quoted_path(**written));
  }
}

void Handler::quit(window_layer::ActiveEventLoop& loop) {
  // The goodbye goes out before the files are written. The link is closed but not destroyed, so
  // battery_image() in on_quit still takes the RAM both peers confirmed.
  if (net) net->close_and_flush(ms_since_origin());
  on_quit();
  loop.exit();
}

}  // namespace vl_native::app
