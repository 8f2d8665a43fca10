// The handler's window events: the overlay first, then resizes, close, focus and occlusion,
// dropped files, keys and hot keys, and the redraw.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "vl_core/routines/coop.hpp"
#include "vl_native/app/handler.hpp"
#include "vl_native/app/overlay_step.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/display_enh.hpp"
#include "vl_native/gpu_guard.hpp"
#include "vl_native/app/rom_path.hpp"

namespace vl_native::app {

using vl_base::file::quoted_path;

namespace {

using Kind = window_layer::WindowEvent::Kind;

// The placeholder takes the refused action's name. refuse_online chooses this text while
// session_over() is false and the ended form after that; the save-state texts have no placeholder.
constexpr std::string_view kNetRefusal = "{} is disabled during netplay (both peers must step the same frames)\n";
constexpr std::string_view kStatesRefusal =
    "save states are disabled during netplay (rewinding one peer desyncs both)\n";
// Once the session has ended its link stays, and its game stays where the session left it.
constexpr std::string_view kEndedRefusal =
    "{} is disabled: the online session has ended; its game stays stopped until you quit\n";
constexpr std::string_view kEndedStatesRefusal =
    "save states are disabled: the online session has ended; its game stays stopped until you quit\n";

// Raises a zero side to 1, so {0, 720} becomes {1, 720}, and the sizes this code passes to
// resize_surface have no empty side.
std::pair<uint32_t, uint32_t> at_least_1(std::pair<uint32_t, uint32_t> s) {
  return {std::max(s.first, 1u), std::max(s.second, 1u)};
}

// Copies `from` over the start of `to` from the first 4 KiB block in which they differ: one pass
// over the frame, changed or not. False when the two already held the same bytes.
bool copy_changed(std::span<uint8_t> to, std::span<const uint8_t> from) {
  // Example with 10000 bytes first differing at byte 5000: block 0 matches, the scan stops at
  // 4096, and the last 5904 bytes are copied without further comparison.
  constexpr size_t kBlock = 4096;
  const size_t n = std::min(to.size(), from.size());
  size_t at = 0;
  while (at < n && std::memcmp(to.data() + at, from.data() + at, std::min(kBlock, n - at)) == 0) at += kBlock;
  // The scan moves by whole blocks and may pass the end (12288 for 10000 equal bytes), hence >=
  // here. Empty input also ends here as unchanged.
  if (at >= n) return false;
  std::memcpy(to.data() + at, from.data() + at, n - at);
  return true;
}

}  // namespace

// False without a window, so a toggle then asks for fullscreen and set_fullscreen drops the
// request.
bool Handler::is_fullscreen() const { return window && window->is_fullscreen(); }

void Handler::set_fullscreen(bool on) {
  if (window) window->set_fullscreen(on);
}

void Handler::toggle_fullscreen() { set_fullscreen(!is_fullscreen()); }

void Handler::overlay_toggled(bool opened) {
  // A release that the overlay swallows does not reach key_input, so a key held across the switch
  // would stay down in the game. The same goes for Tab and fast-forward.
  input.keyboard.clear();
  fast_forward = false;
  audio.set_silent(silenced());
  if (!opened) {
    // Sound queued before the overlay opened is stale once the game runs again. While paused the
    // queue can stay, because the resume in set_paused clears it.
    if (!paused) audio.clear();
    save_overlay_config();
  }
}

void Handler::window_event(window_layer::ActiveEventLoop& loop, uint32_t, const window_layer::WindowEvent& e) {
  // The overlay sees the raw event before the game does, and any answer but Pass ends the handling
  // here. Before the window exists there is nothing to ask it about.
  if (window) {
    switch (overlay->on_window_event(e.raw)) {
      case overlay::EventAnswer::Pass: break;
      case overlay::EventAnswer::Swallowed: return;
      case overlay::EventAnswer::Opened: overlay_toggled(true); return;
      case overlay::EventAnswer::Closed: overlay_toggled(false); return;
    }
  }
  // Needs a surface, which each caller checks first. surface_size changes only on success, so
  // redraw computes its viewport from the last size the surface accepted.
  auto resize_to = [&](std::pair<uint32_t, uint32_t> size, std::string_view what) {
    if (auto r = surface->resize_surface(size.first, size.second); r)
      surface_size = size;
    else
      fmt::print(stderr, "present {} {}x{}: {}\n", what, size.first, size.second, r.error());
  };
  auto reshow = [&] {
    bool was_occluded = occluded;
    occluded = false;
    // Without this, redraw would find the same frame and the same placement and skip the draw,
    // although the window's contents may be gone.
    shown.reset();
    if (surface && window) {
      auto inner = at_least_1(window->inner_size());
      // After an occlusion the surface is resized even at an unchanged size; on a mere focus gain
      // only when the size differs.
      if (was_occluded || inner != surface_size) resize_to(inner, "reshow resize");
      request_redraw();
    }
  };
  switch (e.kind) {
    case Kind::Resized:
      if (surface) resize_to(at_least_1({e.width, e.height}), "resize_surface");
      break;
    case Kind::ScaleFactorChanged:
      if (surface && window) resize_to(at_least_1(window->inner_size()), "scale-factor resize");
      break;
    case Kind::CloseRequested: quit(loop); break;
    case Kind::ModifiersChanged: modifiers = e.modifiers; break;
    case Kind::Occluded:
      // From here redraw still updates the title but composes and draws nothing until reshow
      // clears the flag.
      if (e.on)
        occluded = true;
      else
        reshow();
      break;
    case Kind::Focused:
      if (e.on) {
        // Lifts only a pause that losing focus made. A pause the player chose leaves focus_paused
        // false and so survives switching windows.
        if (focus_paused) paused = false;
        had_focus = true;
        focus_paused = false;
        audio.set_silent(silenced());
        reshow();
      } else {
        // A focus loss before the window first had focus does not pause. Under a link the game
        // must keep step with the other peer, and a game already paused is left alone so that
        // regaining focus does not resume it.
        if (config.pause_on_focus_loss && !net && had_focus && !paused) {
          paused = true;
          focus_paused = true;
        }
        // Follows the pause above, since silenced() depends on it.
        audio.set_silent(silenced());
        // Keys released while another window has the focus are not reported here, so they count as
        // released now.
        input.keyboard.clear();
        fast_forward = false;
      }
      break;
    case Kind::DroppedFile: drop_file(e.path); break;
    case Kind::KeyboardInput: key_input(loop, e); break;
    case Kind::RedrawRequested:
      redraw();
      pace(loop);
      break;
    case Kind::Exposed:
      shown.reset();
      if (window) request_redraw();
      break;
    case Kind::Other: break;
  }
}

void Handler::refuse_online(std::string_view what) const {
  // The caller must have checked that net exists. The format string is chosen at run time, which
  // fmt accepts only through fmt::runtime.
  fmt::print(stderr, fmt::runtime(net->session_over() ? kEndedRefusal : kNetRefusal), what);
}

void Handler::refuse_states_online() const {
  fmt::print(stderr, "{}", net->session_over() ? kEndedStatesRefusal : kStatesRefusal);
}

void Handler::key_input(window_layer::ActiveEventLoop& loop, const window_layer::WindowEvent& e) {
  if (!e.key) return;
  std::string_view key = *e.key;
  if (e.pressed) {
    // The fullscreen chords are F11, Alt+Enter on either Enter key, and Control+Super+F. Their
    // presses stop here, so the game does not see them as buttons; a held chord toggles once
    // because repeats are ignored.
    bool chord = key == "F11" || ((key == "Enter" || key == "NumpadEnter") && (modifiers & window_layer::kAlt)) ||
                 (key == "KeyF" && (modifiers & window_layer::kControl) && (modifiers & window_layer::kSuper));
    if (chord) {
      if (!e.repeat) toggle_fullscreen();
      return;
    }
  }
  // Releases come this way too, even for a chord key: clearing a key that was not set is how a
  // modifier let go first leaves nothing held.
  input.keyboard.set(key, e.pressed);
  if (!e.pressed && key == "Tab") fast_forward = false;
  // Key repeats keep the key held but do not fire the hot key again; otherwise holding P would
  // flip the pause back and forth.
  if (e.pressed && !e.repeat) hot_key(loop, key);
}

void Handler::hot_key(window_layer::ActiveEventLoop& loop, std::string_view key) {
  // In fullscreen the first Escape only returns to the window; a second one quits.
  if (key == "Escape") {
    if (is_fullscreen())
      set_fullscreen(false);
    else
      quit(loop);
  } else if (key == "Tab") {
    if (net)
      refuse_online("fast-forward");
    else
      fast_forward = true;
  } else if (key == "KeyP") {
    if (net)
      refuse_online("pause");
    else
      set_paused(!paused);
  } else if (key == "Period") {
    // Frame advance has a meaning only while paused; under a link it is ignored without a message.
    if (paused && !net) step_request = true;
  } else if (key == "F5" || key == "F7") {
    if (net)
      refuse_states_online();
    else if (key == "F5")
      save_state(slot);
    else
      load_state(slot);
  } else if (key == "F6") {
    // Cycles through the ten slots: after 9 comes 0.
    slot = uint8_t((slot + 1) % 10);
  } else if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') {
    // "Digit7" selects slot 7. The length test comes first, so key[5] exists when it is read.
    slot = uint8_t(key[5] - '0');
  } else if (key == "KeyM" || key == "KeyN") {
    auto toggled = display_enh::with_audio_fx([&](display_enh::AudioFx& fx) { return fx.toggle_mute(key); });
    fmt::print(stderr, "{}\n", toggled.text());
  }
}

void Handler::drop_file(const std::filesystem::path& path) {
  if (net) {
    refuse_online("dropping a file");
    return;
  }
  if (classify_dropped_file(path) == DroppedKind::Movie) {
    auto movie = load_movie_track(path);
    // The movie is loaded and checked in full before anything changes, so a bad file leaves the
    // game and any movie already playing as they were.
    if (!movie) {
      fmt::print(stderr, "movie drop: {}\n", movie.error().message());
      return;
    }
    // A movie without frames would drive nothing, yet stop the game's battery saves from then on.
    if (movie->empty()) {
      fmt::print(stderr, "movie drop: {}: the movie holds no frames; the game goes on as it was\n", quoted_path(path));
      return;
    }
    fmt::print(stderr, "demo movie: {} frames from {}\n", movie->size(), quoted_path(path));
    // Recorded so that the spoiler log of a later ROM drop does not replace this movie.
    run_files.movies.push_back(path);
    // The player's own battery RAM goes out before the movie takes the game over.
    save_sound_battery("movie drop");
    input.movie = std::move(*movie);
    input.movie_pos = 0;
    // Set after the save above, because from here on save_battery refuses to write this game's
    // RAM.
    movie_drove = true;
    battery_at_movie_end.reset();  // this movie's end is said in its turn
    return;
  }
  // The rebuild writes the spoiler log again: never over the ROM it reads, nor any file of the run.
  run_files.roms.push_back(path);
  if (auto conflict = player_files::spoiler_conflict(features.rando, run_files)) {
    fmt::print(stderr, "ROM drop rejected: {}\n", *conflict);
    return;
  }
  // Built beside the running game, which is replaced only once the new one is complete; a rejected
  // ROM leaves play undisturbed.
  auto built = emu_from_rom_file_with(path, rate(), features, seams);
  if (!built) {
    fmt::print(stderr, "ROM drop rejected: {}\n", built.error());
    return;
  }
  // The outgoing game's battery RAM first, under its own name and by the suspension's rules:
  // else the in-game saves since the last autosave are lost.
  save_sound_battery("drop");
  emu = std::move(built->emu);
  rom_body = std::move(built->body);
  // The baseline is the new game's own counter, so faults of the outgoing game do not make on_quit
  // skip the new one's battery save.
  faults_seen = emu->game.fault_count;
  movie_drove = false;
  movie_skip_said = false;
  battery_at_movie_end.reset();
  // Comes after the swap and the cleared movie flags, so that the file name and the RAM both
  // belong to the new game.
  if (load_battery(emu->game, data_dir, sram_file(), unreadable)) battery_failing = true;
  vl_core::coop::deactivate_player2(emu->game);
  input.movie.reset();
  input.movie_pos = 0;
  // Time owed to the old game is dropped, so the new one does not start with catch-up frames.
  accumulator = 0;
  // No display size equals this, so the next redraw resizes the buffer, rebinds the viewport and
  // forgets what was shown.
  buffer_size = {0, 0};
  paused = false;
  has_rom = true;
  focus_paused = false;
  audio.set_silent(silenced());
  audio.clear();
  fmt::print(stderr, "ROM accepted from drop: {} (widescreen {} tiles/side, co-op {}, render record {})\n",
             quoted_path(path), display.settings.margin_columns,
             features.coop && !emu->identity.coop_off ? "on" : "off",
             features.record ? "on" : "off");
  // Only the default configuration remembers a dropped ROM; one chosen for this run is not
  // rewritten.
  if (!config_is_default) return;
  // Three outcomes: an error is reported, false means there is nothing new to save, and true leads
  // to the write.
  if (auto changed = remember_rom_path(config, path); !changed) {
    fmt::print(stderr, "could not remember the ROM location: {}\n", changed.error());
  } else if (*changed) {
    if (auto saved = save_config_to(config::default_file()); saved && saved->unsynced)
      fmt::print(stderr, "remembered ROM location for next launch: saved to {}{}\n", quoted_path(saved->path),
                 saved->but());
    else if (saved)
      fmt::print(stderr, "remembered ROM location for next launch\n");
    else
      fmt::print(stderr, "could not remember the ROM location: {}\n", saved.error());
  }
}

void Handler::request_redraw() {
  // pace reads this flag to keep the loop going. The window must exist, which the callers in this
  // class's event handling check.
  redraw_pending = true;
  window->request_redraw();
}

void Handler::redraw() {
  // Cleared before the early returns, so a hidden window does not leave a draw pending and make
  // the loop spin. A request made while drawing sets it again.
  redraw_pending = false;
  if (!window) return;
  window->set_title(title());
  if (occluded) return;

  if (overlay->is_open()) {
    overlay::OverlayOptions before = overlay_view(*this);
    // The overlay edits a copy, and only a real difference is applied to the display and the
    // handler.
    overlay::OverlayOptions after = before;
    std::string status = title();
    bool closed = overlay->run(after, status);
    if (after != before) apply_overlay_view(*this, before, after);
    if (closed) overlay_toggled(false);
  }

  std::pair<uint32_t, uint32_t> size{display.width(), display.height()};
  // On failure buffer_size keeps its old value, so the next redraw tries the resize again.
  if (size != buffer_size && surface) {
    if (auto r = surface->resize_buffer(size.first, size.second); !r) {
      fmt::print(stderr, "present resize_buffer {}x{}: {}\n", size.first, size.second, r.error());
      return;
    }
    if (surface->has_viewport()) surface->rebind_viewport();
    shown.reset();
  }
  buffer_size = size;
  if (!surface) return;

  auto composed = display.present(emu->game);
  if (!composed) {
    fmt::print(stderr, "{}\n", composed.error().message());
    return;
  }
  uint32_t scale = std::max(display.output_scale(), 1u);
  viewport::Viewport vp =
      viewport::compute_viewport(surface_size.first, surface_size.second, buffer_size.first, buffer_size.second,
                                 integer_scale, viewport::crop_allowance(display.settings.margin_columns, scale));
  const auto& fx = display.settings.display_enh;
  // The strength is limited to 0 through 1, and is 0 when effects are off whatever the setting
  // says.
  float scanlines = fx.effects_enabled ? std::clamp(fx.scanlines, 0.0f, 1.0f) : 0.0f;
  const Shown now{vp, scanlines, surface_size};

  std::span<uint8_t> frame = surface->frame();
  // The copy runs before the skip test, so the buffer holds the newest frame even when no draw
  // follows.
  const bool changed = copy_changed(frame, std::span<const uint8_t>(composed->data(), composed->size()));
  // The window already shows this very picture: drawing it again would only burn the GPU (a
  // paused game, the bare console, a still screen).
  if (!changed && shown == now && !overlay->is_open() && frame.size() == composed->size()) return;
  if (frame.size() != composed->size())
    fmt::print(stderr, "present: texture is {} bytes but the composed frame is {}\n", frame.size(), composed->size());

  auto drawn = surface->render(vp, scanlines, *overlay);
  // With the overlay open the window shows more than the frame, so nothing is recorded; the first
  // redraw after it closes then draws and wipes the overlay away.
  if (drawn && !overlay->is_open())
    shown = now;
  else
    shown.reset();
  if (!first_frame_presented) {
    first_frame_presented = true;
    diag::breadcrumb("gpu: first frame presented ({})", drawn ? std::string("Ok(())") : fmt::format("Err({})", drawn.error()));
    gpu_guard::confirm();
  }
  if (!drawn) {
    fmt::print(stderr, "present render: {}\n", drawn.error());
    // A failed render may mean the surface no longer fits the window, so it is set to the current
    // size. shown is already empty, so the next redraw draws in full.
    auto inner = at_least_1(window->inner_size());
    if (auto r = surface->resize_surface(inner.first, inner.second); r)
      surface_size = inner;
    else
      fmt::print(stderr, "present resize {}x{}: {}\n", inner.first, inner.second, r.error());
  }
}

}  // namespace vl_native::app
