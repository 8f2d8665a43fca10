// The handler's tick: requests, time into frames, audio-depth steering, stepping, autosave,
// presence, redraw request.
#include "vl_native/app/handler.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vl_native/app.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/external_pad.hpp"
#include "vl_native/title.hpp"

namespace vl_native::app {

using vl_base::file::quoted_path;

// The audio member reads the config member, since cfg has been moved from by then; this holds only
// while the class declares config before audio, as members initialize in declaration order.
Handler::Handler(Platform p, config::NativeConfig cfg, Display d, std::unique_ptr<Emu> e, EmuFeatures f)
    : platform(std::move(p)),
      config(std::move(cfg)),
      emu(std::move(e)),
      features(std::move(f)),
      display(std::move(d)),
      audio(game_rate(config.audio_rate)),
      overlay(std::make_unique<overlay::Overlay>()) {
  Instant now = platform.now();
  fps_window_start = now;
  clock_origin = now;
  frame_samples.reserve(audio.frame_samples() * 2);
}

// The order is fixed: the painter lets go of the context, then the surface goes, then the window
// it was made on.
Handler::~Handler() {
  // The overlay's painter and the viewport pipeline live in the surface's context.
  if (overlay) overlay->detach();
  surface.reset();
  window.reset();
}

// The view points into the string held by emu's identity, so it must not outlive that emulator or
// a change of its hash.
std::optional<std::string_view> Handler::hash() const {
  if (!emu || !emu->identity.hash) return std::nullopt;
  return std::string_view(*emu->identity.hash);
}

// Worked out anew at each use, because the name depends on the loaded hash and on whether a
// session is joined, and both can change during a run.
std::string Handler::sram_file() const { return rando::sram_file_name(hash(), net && net->joined_session()); }

// Clamped at 0 before the cast: a negative difference would wrap to a huge unsigned count.
uint64_t Handler::ms_since_origin() const {
  auto d = platform.now() - clock_origin;
  return uint64_t(std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count(), 0));
}

// Writes the battery file in three steps: a game driven by a movie skips the write and counts as
// success, then a file that could not be read earlier is dealt with, then the image is written. An
// empty image stands for battery_image().
std::expected<void, std::string> Handler::save_battery(std::span<const uint8_t> image) {
  const std::filesystem::path path = data_dir / sram_file();
  if (movie_drove) {
    if (!movie_skip_said)
      diag::say("battery save skipped: a movie drives the game; {} keeps the player's save", quoted_path(path));
    movie_skip_said = true;
    return {};
  }
  // A refused file the player replaced since (a backup put back) is theirs: the game goes on with it.
  // The co-op copy is not loaded: the session's game runs on the host's battery RAM. Nor is any
  // file while a link exists: one side's game alone would change, so the backup is kept whole.
  bool put_back_online = false;
  // In a joined session this is true when the file reads, without loading it. Under a link not yet
  // joined it is false either way, and put_back_online notes that the file did read. Offline the
  // file goes into the running game, and only a failed load gives false.
  auto reread = [&](const std::filesystem::path&) {
    if (net && net->joined_session()) return read_sram(path).has_value();
    if (net) {
      if (auto read = read_sram(path); !read)
        diag::say("battery save not loaded: {}", read.error());
      else
        put_back_online = true;
      return false;
    }
    auto loaded = load_sram_named(emu->game, data_dir, sram_file());
    if (!loaded) {
      diag::say("battery save not loaded: {}", loaded.error());
      return false;
    }
    if (*loaded == SramLoad::Loaded)
      diag::say("{} changed since it could not be read and now reads: the game goes on with it", quoted_path(path));
    return true;
  };
  // Shares put_back_online with reread by reference, so its text depends on reread having run
  // first; otherwise it returns an empty string.
  auto told = [&](const std::filesystem::path& kept) {
    if (!put_back_online) return std::string();
    return fmt::format("{} changed since it could not be read and now reads, but the online game cannot take it up "
                       "(only this side's game would change): that file is kept whole as {}, and the session's "
                       "battery save goes to {}",
                       quoted_path(path), quoted_path(kept), quoted_path(path));
  };
  // A failure here returns before the write below, so this call does not replace the file at path.
  if (auto kept = keep_unreadable(unreadable, path, reread, told); !kept) return kept;
  // The default image is fetched only now, after reread may have loaded a file into the game, so
  // the write holds what the game holds at this point.
  auto saved = save_sram_image(image.empty() ? battery_image() : image, data_dir, sram_file());
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The first success after a failure clears the flag, which also lets autosave_battery report the
  // next failure.
  if (battery_failing) {
    battery_failing = false;
    diag::say("battery save works again: {} is up to date", quoted_path(path));
  }
  if (saved->unsynced && !battery_unsynced_said) {
    battery_unsynced_said = true;
    diag::say("battery saved to {}{}", quoted_path(path), saved->but());
  }
  return {};
}

// Offline this is a view of the live battery RAM, not a copy: stepping or loading changes what it
// shows. Under a link the image comes from net instead.
std::span<const uint8_t> Handler::battery_image() const {
  return net ? net->confirmed_battery(*emu) : std::span<const uint8_t>(emu->game.battery_ram);
}

// Reports only the first of a run of failures. Later ones stay quiet while battery_failing is set,
// though each autosave still tries to write.
void Handler::autosave_battery(std::span<const uint8_t> image) {
  auto saved = save_battery(image);
  if (saved || battery_failing) return;
  battery_failing = true;
  diag::say("battery autosave failed: {}; the game's in-game saves are not kept until a battery save succeeds{}",
            saved.error(), state_hint(" (F5 keeps a save state)"));
}

// Writes nothing without a ROM or once a fault has been seen, so the RAM of a wedged game does not
// reach the file. Unlike the autosave it reports each failure, with the occasion in front.
void Handler::save_sound_battery(std::string_view when) {
  if (!has_rom || faults_seen != 0) return;
  if (auto r = save_battery(); !r) {
    diag::say("{}: SRAM save failed: {}", when, r.error());
    battery_failing = true;
  }
}

// Runs after the frames of a step and acts once: the filled battery_at_movie_end marks the end as
// handled. A movie that has been removed counts as ended, like one whose position has reached its
// size.
void Handler::check_movie_end() {
  if (!movie_drove || battery_at_movie_end) return;
  if (input.movie && input.movie_pos < input.movie->size()) return;
  battery_at_movie_end.emplace(emu->game.battery_ram.begin(), emu->game.battery_ram.end());
  // The message below already says that saves are skipped, so save_battery need not say it again.
  movie_skip_said = true;
  // The bare console has no battery save and no save state to keep.
  if (!has_rom) {
    diag::say("movie ended: live input drives the game");
    return;
  }
  diag::say("movie ended: live input drives the game, which came from the movie, so its battery saves are not "
            "written ({} keeps the player's save){}",
            quoted_path(data_dir / sram_file()), state_hint("; F5 keeps it in a save state"));
}

// Save states are refused while a link exists, so the hints that offer them become empty then.
std::string_view Handler::state_hint(std::string_view hint) const { return net ? std::string_view() : hint; }

std::expected<Saved, std::string> Handler::save_config_to(const std::filesystem::path& path) {
  return save_config(config, path, unreadable, config_sync);
}

// Clearing focus_paused makes this the explicit choice, whichever way it goes. silenced() reads
// paused, so the flag must be set before the audio call. Resuming empties the queue, so sound from
// before the pause is not played.
void Handler::set_paused(bool on) {
  paused = on;
  focus_paused = false;
  audio.set_silent(silenced());
  if (!paused) audio.clear();
}

void Handler::save_state(unsigned to) {
  // The bare console never ran the game: its RAM never goes over a slot the player saved.
  if (!has_rom) {
    diag::say("save state skipped: no game ROM is loaded");
    return;
  }
  auto saved = save_savestate_for(emu->game, data_dir, to, hash());
  if (saved)
    fmt::print(stderr, "saved {}{}\n", quoted_path(saved->path), saved->but());
  else
    fmt::print(stderr, "save failed: {}\n", saved.error());
}

void Handler::load_state(unsigned from) {
  // Nor does a state go into it: the bare console has no game to run it.
  if (!has_rom) {
    diag::say("load state skipped: no game ROM is loaded");
    return;
  }
  auto loaded = load_savestate_for(emu->game, data_dir, from, hash());
  if (loaded)
    fmt::print(stderr, "loaded savestate{}\n", from);
  else
    fmt::print(stderr, "load failed: {}\n", loaded.error());
}

// A pause request equal to the current state does nothing, so neither the message nor the queue
// clearing is repeated.
void Handler::take_requests() {
  if (auto pause = external_pad::take_pause_request()) {
    if (net) {
      refuse_online("pause");
    } else if (*pause != paused) {
      fmt::print(stderr, "{}\n", *pause ? "paused" : "resumed");
      set_paused(*pause);
    }
  }
  auto save = external_pad::take_save_request();
  auto load = external_pad::take_load_request();
  if (!save && !load) return;
  if (net) {
    refuse_states_online();
    return;
  }
  // The save goes first: when both arrive in one tick, the slot receives the game as it was before
  // the load.
  if (save) save_state(*save);
  if (load) load_state(*load);
}

// The open overlay holds the game only offline; a linked game runs on behind it.
bool Handler::frozen() const { return paused || (overlay->is_open() && !net); }

// Waiting on the link mutes the sound without making the game frozen, so owed_frames still counts
// time.
bool Handler::silenced() const { return frozen() || link_waiting; }

// Turns elapsed time into whole frames and keeps the remainder for the next tick. With an empty
// accumulator and normal speed, 2.5 periods give 2 frames and keep 0.5; 7 periods give 5 frames
// and drop the other 2. The audio queue's depth may then add or remove one frame, which is not
// charged to the accumulator.
uint32_t Handler::owed_frames(double dt, double multiplier) {
  dt = std::max(dt, 0.0);
  uint32_t n = 0;
  if (frozen()) {
    accumulator = 0;
  } else {
    accumulator += dt * multiplier;
    while (accumulator >= kFramePeriod && n < kMaxFramesPerTick) {
      accumulator -= kFramePeriod;
      ++n;
    }
    if (accumulator >= kFramePeriod) accumulator = 0;  // the backlog beyond 5 frames is dropped
    if (audio_ok) {
      // The holdoff runs down in real time, so corrections are spaced out and the queue can
      // respond to one before the next. Fast forward is not steered.
      steer_holdoff = std::max(steer_holdoff - dt, 0.0);
      if (steer_holdoff == 0 && !fast_forward) {
        // The samples of a sixtieth of a second, the unit for both depth bounds: 800 at 48000 Hz,
        // 735 at 44100 Hz.
        size_t f = std::max<size_t>(rate() / 60, 1);
        size_t d = audio.depth();
        bool changed = false;
        // One more only below the bound: a tick never runs more than 5 frames.
        if (d < kQueueLowFrames * f) {
          // At the cap changed stays false, so the holdoff does not start and the next tick may
          // try again.
          if (n < kMaxFramesPerTick) {
            ++n;
            changed = true;
          }
        } else if (n > 0 && d > kQueueHighFrames * f) {
          // Reached only with n above 0, so the unsigned count cannot wrap.
          --n;
          changed = true;
        }
        if (changed) steer_holdoff = kSteerHoldoff;
      }
    }
  }
  // A step request replaces the count rather than adding to it, and works while frozen: exactly
  // one frame runs.
  if (step_request) {
    step_request = false;
    n = 1;
  }
  return n;
}

// Input is dropped while the overlay holds an offline game. Under a link it is still polled,
// because the game goes on.
void Handler::read_pad_events() {
  if (!input.gamepads) return;
  if (!net && overlay->is_open())
    input::drop_gamepad_input(input);
  else
    input::poll_gamepads(input, coop_local);
}

// One turn of the loop: outside requests come first, so a pause or a loaded state counts for this
// tick's frames, then time, pads, stepping, presence, and last the choice of when to wake again.
void Handler::about_to_wait(window_layer::ActiveEventLoop& loop) {
  if (!window) {
    read_pad_events();
    // Forgetting the last tick keeps the time without a window from being owed as frames; the
    // first tick afterwards uses kDefaultTick.
    last_tick.reset();
    return;
  }
  take_requests();
  check_stream();

  Instant now = platform.now();
  double dt = last_tick ? std::chrono::duration<double>(now - *last_tick).count() : kDefaultTick;
  last_tick = now;
  double window_secs = std::chrono::duration<double>(now - fps_window_start).count();
  if (window_secs >= 1.0) {
    // Averaged over the time that really passed, at least a second: 90 frames in 1.5 seconds give
    // 60.
    fps = frames_in_window / window_secs;
    frames_in_window = 0;
    fps_window_start = now;
  }
  double m = speed();

  if (input.gamepads) {
    // The chord may close the overlay just below, after which read_pad_events polls instead of
    // dropping; what came in while it was open is therefore dropped first.
    if (!net && overlay->is_open()) input::drop_gamepad_input(input);
    bool chord = false;
    for (input::GamepadId id : input.gamepads->connected_pads()) {
      const auto& pads = *input.gamepads;
      if (pads.pressed(id, input::Button::LeftTrigger) && pads.pressed(id, input::Button::RightTrigger) &&
          pads.pressed(id, input::Button::North))
        chord = true;
    }
    // The latch makes a held chord toggle the overlay once. It clears when no single pad holds all
    // three buttons.
    if (chord && !overlay->chord_latch) {
      overlay->chord_latch = true;
      bool open = !overlay->is_open();
      overlay->set_open(open);
      overlay_toggled(open);
    } else if (!chord) {
      overlay->chord_latch = false;
    }
    read_pad_events();  // after the chord: a press that opened the overlay claims no player
  }

  uint32_t n = owed_frames(dt, m);
  // The link is stepped even when n is 0, while the offline path skips an empty tick.
  if (net) {
    net->step(*this, n);
  } else if (n > 0) {
    step_emulator(n);
    frames_in_window += n;
  }

  // A presence is built only when the frame counter enters another bucket, and sent only when it
  // differs from the last one.
  if (presence_tx) {
    uint64_t bucket = emu->game.frame_counter / kPresenceFrames;
    if (bucket != presence_bucket) {
      presence_bucket = bucket;
      presence::Presence p = presence::from_ram(emu->game.ram, emu->game.coop_status().has_value());
      if (p != presence_last) {
        (void)presence_tx->send(p);
        presence_last = std::move(p);
      }
    }
  }
  request_redraw();
  pace(loop);
}

// At least 1 even if configured as 0, since next_frame_due divides by this and a factor of 0 would
// stop time from adding up.
double Handler::speed() const {
  return fast_forward ? double(std::max<uint32_t>(config.fast_forward_multiplier, 1)) : 1.0;
}

// Needs last_tick to be set, which pace checks first. With a quarter period accumulated at triple
// speed, the remaining three quarters pass in a quarter period of real time.
Instant Handler::next_frame_due() const {
  double secs = std::max(kFramePeriod - accumulator, 0.0) / speed();
  // Rounded up: a tick at the instant itself owes the frame.
  return *last_tick + std::chrono::ceil<Instant::duration>(std::chrono::duration<double>(secs));
}

void Handler::pace(window_layer::ActiveEventLoop& loop) {
  if (!window) return;  // suspended: the loop waits for the window's return
  // A redraw pending for an occluded window does not count, or the loop would poll without
  // sleeping for as long as it stayed pending.
  bool picture_owed = redraw_pending && !occluded;
  if (picture_owed || step_request || !last_tick) {
    loop.set_control_flow(window_layer::ControlFlow::Poll);
    return;
  }
  const Instant due = next_frame_due();
  if (due <= platform.now())
    loop.set_control_flow(window_layer::ControlFlow::Poll);
  else
    loop.wait_until(due);
}

// Runs n frames offline, draining each frame's sound before the next. faults_seen is updated only
// after the loop, so the autosave check also reads the game's live fault count and skips a frame
// that follows a fault in the same tick.
void Handler::step_emulator(uint32_t n) {
  vl_core::game::Game& game = emu->game;
  for (uint32_t i = 0; i < n; ++i) {
    // Read for each frame rather than once per tick, so every frame of a catch-up tick gets its
    // own input.
    auto [p1, p2] = input::current_inputs(input, config, coop_local);
    if (coop_local)
      game.step2(p1, p2);
    else
      game.step(p1);
    drain_audio_frame(game, emu->apu, frame_samples, &audio);
    // The bare console has no game of the user's: its RAM never goes over their battery file.
    // A tick of several frames may pass the autosave's frame anywhere in it.
    if (has_rom && faults_seen == 0 && autosave_frame(game.frame_counter, game.fault_count))
      autosave_battery();
  }
  // Several frames in one tick can queue more sound than is played meanwhile; dropping the oldest
  // bounds the delay.
  audio.trim_oldest(kQueueCapFrames * audio.frame_samples());
  // A new fault pauses the game and mutes it. While faults_seen stays non-zero, the autosave and
  // save_sound_battery write nothing.
  if (game.fault_count != faults_seen) {
    faults_seen = game.fault_count;
    fault_frame = game.frame_counter;
    if (game.last_fault)
      fmt::print(stderr, "emulator wedged at frame {}: {}\n", game.frame_counter, game.last_fault->message());
    paused = true;
    focus_paused = false;
    audio.set_silent(true);
  }
  check_movie_end();
}

std::string Handler::title() const {
  title::TitleState s;
  s.has_rom = has_rom;
  s.fps = fps;
  s.underruns = audio.underruns();
  s.paused = paused;
  // P is refused while a link exists: the hint says what holds the game instead.
  if (net) s.pause_hint = net->session_over() ? title::kPauseSessionClosed : title::kPauseUntilSessionStarts;
  s.fast_forward = fast_forward;
  s.slot = slot;
  // The rate is filled in only for a running stream.
  if (stream && !stream->stopped()) s.audio_rate = device_rate;
  s.audio_errors = audio.stream_errors();
  s.dropped_samples = audio.dropped();
  if (auto h = hash()) s.hash_code = *h;
  s.coop_shown = features.coop;
  s.coop_off = emu->identity.coop_off;
  if (auto st = emu->game.coop_status())
    s.coop = title::CoopView{st->active, st->respawn_frames, st->p2_hp, st->hp_max};
  std::string out = title::compose_title(s);
  if (net) out += net->title_suffix();
  if (battery_failing) out += " [BATTERY SAVE FAILED]";
  // A movie's end on the bare console also fills battery_at_movie_end, but there are no battery
  // saves to warn about, hence the ROM check.
  if (battery_at_movie_end && has_rom)
    out += fmt::format(" [movie ended: no battery saves{}]", state_hint(" — F5 keeps a state"));
  return out;
}

}  // namespace vl_native::app
