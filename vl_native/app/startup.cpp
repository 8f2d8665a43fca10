/*
 * Takes a windowed run from its parsed arguments to the end of its event loop. run_windowed_with
 * settles the configuration, data folder, log, display, randomizer request, movie, features,
 * emulator and battery RAM in that order, because later steps use what earlier ones decided. A
 * display, movie or save state that fails ends the start with an error text, while a missing or
 * refused ROM leaves a bare console, which is an error for online play. The results move as one
 * StartUp into run_event_loop, which fills a Handler before opening devices and the link on it.
 * `unreadable` and `config_sync` travel along, so that later writes still know what this run could
 * not read.
 */
#include "vl_native/app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vl_core/routines/coop.hpp"
#include "vl_native/app/net_driver.hpp"
#include "vl_native/app/rom_path.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/display_enh.hpp"
#include "vl_native/gpu_guard.hpp"
#include "vl_native/overlay_apply.hpp"

namespace vl_native::app {

using vl_base::file::quoted_path;

namespace {

// A path whose status cannot be read answers false, just like a missing one, and nothing is
// thrown.
bool exists_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

// A text as one argument of the "args" breadcrumb shows it.
std::string as_argument(const std::string& text) {
  // args_text formats a list, so the text goes in as a list of one and the list's first and last
  // characters are cut off again.
  std::string list = diag::args_text(std::span<const std::string>(&text, 1));
  return list.substr(1, list.size() - 2);
}

// A movie plays with the defaults: the configuration's options are the player's own game.
EmuFeatures start_features(const NativeArgs& args, const config::NativeConfig& cfg, const Display& display,
                           bool movie_plays) {
  // Whatever is not set below keeps the defaults of EmuFeatures; for the enhancements that is the
  // case when a movie plays and the command line names none.
  EmuFeatures f;
  const DisplaySettings& s = display.settings;
  if (args.enhancements)
    f.enhancements = *args.enhancements;
  else if (!movie_plays)
    f.enhancements = cfg.enhancements;
  f.margin_tiles = s.margin_columns;
  // The command line wins even with a movie; the configuration's choice counts when no movie
  // plays.
  f.wide_gameplay_chosen = args.wide_gameplay.value_or(cfg.widescreen_gameplay && !movie_plays);
  // The choice is kept apart from its effect: chosen with 0 margin columns gives
  // wide_gameplay_chosen true and wide_gameplay false.
  f.wide_gameplay = s.margin_columns > 0 && f.wide_gameplay_chosen;
  // True for online play as well, since Host and Join are not None. run_windowed_with takes the
  // online kinds out again to get its own coop_local.
  f.coop = args.coop.kind != CoopKind::None || cfg.coop_local;
  f.record = overlay::display_records_frames(display);
  f.margin_sprites = s.margin_columns > 0 && s.margin_sprites;
  f.no_traps = args.no_traps;
  return f;
}

// This run's files, which its spoiler log never replaces.
player_files::RunFiles run_files(const NativeArgs& args, const config::NativeConfig& cfg,
                                 const std::filesystem::path& cfg_path, const std::filesystem::path& data) {
  player_files::RunFiles run;
  // With no ROM found the variant holds no string, and the list of ROMs stays empty.
  if (auto rom = resolve_rom_path(args.rom, cfg); std::holds_alternative<std::string>(rom))
    run.roms.emplace_back(std::get<std::string>(rom));
  if (args.movie) run.movies.emplace_back(*args.movie);
  // The default file is listed next to the one in use because the two differ when the command line
  // names a configuration.
  run.configs = {cfg_path, config::default_file()};
  run.launcher_settings = config::data_dir() / "launcher.json";
  run.launcher_log = config::data_dir() / "last-game.log";
  run.save_folders.push_back(data);
  run.load_state = args.load_state;
  run.sprite_patch = args.sprite_ips;
  run.enh_json.assign(args.enh_json_files.begin(), args.enh_json_files.end());
  run.display_enh_json.assign(args.display_enh_json_files.begin(), args.display_enh_json_files.end());
  run.ice.assign(args.ice_files.begin(), args.ice_files.end());
  // A display that does not resolve is passed over here without a word: run_windowed_with resolves
  // the same arguments again and returns that error.
  if (auto shown = resolve_display(args.display, cfg)) {
    run.hd_pack = shown->hd_pack;
    run.hd_record = shown->hd_record;
  }
  run.log_folder = data;
  return run;
}

}  // namespace

std::optional<uint32_t> resolve_window_scale(const NativeArgs& args, const config::NativeConfig& cfg) {
  // Returned as given; the limits below apply to the configuration's value. A configured 0 becomes
  // 1, and with neither source set the result is empty.
  if (args.scale) return args.scale;
  if (cfg.window_scale) return std::clamp(*cfg.window_scale, 1u, kWindowScaleMax);
  return std::nullopt;
}

bool resolve_integer_scale(const NativeArgs& args, const config::NativeConfig& cfg) {
  ScaleMode mode = args.scale_mode ? *args.scale_mode : ScaleMode::parse(cfg.scale_mode).value_or(ScaleMode::Fit);
  return mode == ScaleMode::Integer;
}

// Consumes `s` piece by piece: a member moved into the handler must be read from `h` afterwards,
// while `s.args` is not moved and stays readable to the end.
std::expected<void, std::string> run_event_loop(StartUp s, window_layer::EventLoop& loop, Platform platform) {
  // Both scales are worked out while `s.config` is still whole; it is moved into the handler
  // further down.
  std::optional<uint32_t> window_scale = resolve_window_scale(s.args, s.config);
  bool integer_scale = resolve_integer_scale(s.args, s.config);
  diag::breadcrumb("creating the event loop");
  loop.set_control_flow(window_layer::ControlFlow::Poll);

  // Copied out because `s.display` is moved into the handler next.
  const vl_core::enh::display::DisplayEnh fx_options = s.display.settings.display_enh;
  display_enh::with_audio_fx([&](display_enh::AudioFx& fx) { fx.configure(fx_options); });
  auto h = std::make_unique<Handler>(std::move(platform), std::move(s.config), std::move(s.display),
                                     std::move(s.emu), std::move(s.features));
  h->window_scale = window_scale;
  h->integer_scale = integer_scale;
  // The whole record before anything is opened: the online link reads it.
  h->config_path = config_file(s.args);
  h->config_is_default = !s.args.config;
  h->data_dir = std::move(s.data_dir);
  h->rom_body = std::move(s.rom_body);
  // EmuFeatures points at this object without owning it. Moving the shared pointer leaves the
  // object where it is, so the features' pointer stays good while the handler holds it.
  h->rando = std::move(s.rando);
  h->coop_local = s.coop_local;
  h->has_rom = s.has_rom;
  h->seams = s.seams;
  h->unreadable = std::move(s.unreadable);
  h->config_sync = std::move(s.config_sync);
  h->battery_failing = s.battery_failing;
  h->run_files = std::move(s.run_files);
  // The player's battery file went into the game; what a movie makes of it never goes back.
  h->movie_drove = s.movie.has_value();
  // Read from the handler's configuration, since `s.config` has been moved from by now.
  h->start_fullscreen = s.args.fullscreen.value_or(h->config.fullscreen);
  h->input.movie = std::move(s.movie);
  h->input.p2_follow = s.args.p2_follow ? std::optional<uint16_t>(uint16_t(*s.args.p2_follow)) : std::nullopt;
  h->input.p2_pad_index = s.args.p2_pad ? std::optional<uint64_t>(*s.args.p2_pad) : h->config.gamepad_p2_index;

  diag::breadcrumb("audio: opening the default output device (game rate {} Hz)", h->rate());
  // A failed open does not end the start: it leaves a line in the log and the game runs on without
  // this stream.
  if (auto opened = h->platform.open_audio(h->audio); opened) {
    h->stream = std::move(opened->stream);
    h->device_rate = opened->device_rate;
    if (h->device_rate != h->rate())
      fmt::print(stderr, "audio: device runs {} Hz vs game {} Hz (resampled; speed and pitch unaffected)\n",
                 h->device_rate, h->rate());
    // The silence is queued before audio_ok marks the output as usable.
    h->audio.prime_silence();
    h->audio_ok = true;
  } else {
    diag::breadcrumb("audio disabled: {}", opened.error().message());
  }

  h->input.gamepads = h->platform.open_gamepads(h->config.gamepads_enabled);

  // Local co-op needs no link. Online, the driver is built from the filled handler, and a failure
  // returns before the loop has started.
  if (s.args.coop.kind == CoopKind::Host || s.args.coop.kind == CoopKind::Join) {
    auto link = open_net_driver(s.args, *h);
    if (!link) return std::unexpected(link.error());
    h->net = std::move(*link);
  }

  if (h->config.discord_presence && !s.args.no_discord) h->presence_tx = h->platform.start_presence();

  diag::breadcrumb("starting the event loop");
  auto ran = loop.run(*h);
  // Called ahead of the error checks, so that it runs whether the loop ended well, failed, or left
  // a fatal error in the handler.
  gpu_guard::run_ended();
  // The loop's own error comes first; a fatal error recorded by the handler is returned when the
  // loop itself ended normally.
  if (!ran) return std::unexpected(fmt::format("event loop: {}", ran.error()));
  if (h->fatal_error) return std::unexpected(*h->fatal_error);
  diag::breadcrumb("event loop ended; exiting normally");
  return {};
}

// Each step either returns an error text or leaves a value for the later steps. The order also
// decides what has already happened on an early return: a spoiler conflict is found before the
// data folder is made, a bad display or movie before the ROM is opened.
std::expected<void, std::string> run_windowed_with(const NativeArgs& args, std::span<const std::string> raw_args,
                                                   window_layer::EventLoop& loop, Platform platform,
                                                   const BuildSeams& seams) {
  // 1-3: configuration, data folder, log.
  const std::filesystem::path cfg_path = config_file(args);
  // A problem still comes with a usable record, the defaults, so the start goes on.
  auto [cfg, cfg_problem] = config::NativeConfig::load_checked(cfg_path);
  vl_base::file::Unreadable unreadable;
  // `mine` is a copy of the record before this run changes it, the base that save_config compares
  // against. `file` stays empty after a problem, so the defaults are not mistaken for what the
  // file held.
  ConfigSync config_sync{cfg_path.lexically_normal(), cfg, cfg_problem ? std::nullopt : std::optional(cfg)};
  std::filesystem::path data = config::effective_data_dir(cfg);
  // Before anything is written: the spoiler log never goes over a file of the player's.
  player_files::RunFiles run = run_files(args, cfg, cfg_path, data);
  if (args.rando_spoiler)
    if (auto conflict = player_files::spoiler_conflict(*args.rando_spoiler, run)) return std::unexpected(*conflict);
  std::optional<std::string> data_unsynced;
  // An empty path means there is no folder to make.
  if (!data.empty()) {
    auto made = vl_base::file::make_folders(data);
    // An error that landed means the folder exists and its sync failed. That is not fatal; its
    // text is held back until diag::init has run.
    if (!made && !made.error().landed()) return std::unexpected(made.error().message());
    if (!made) data_unsynced = made.error().message();
  }
  diag::init(data);
  if (data_unsynced) diag::say("made the data folder {}, but {}", quoted_path(data), *data_unsynced);
  diag::breadcrumb("args: {}", diag::args_text(raw_args));
  // Listing the file matters beyond the message: save_config looks in `unreadable` and moves the
  // file aside before its first write, which can come as early as the ROM step below.
  if (cfg_problem) {
    unreadable.add(cfg_path);
    // A folder in the file's place is not moved: there is no file to keep.
    if (unreadable.contains(cfg_path))
      diag::say("could not read the configuration ({}); running on the defaults. The file is kept whole as {} "
                "before the first save.",
                *cfg_problem, vl_base::file::kept_copy_names(cfg_path));
    else
      diag::say("could not read the configuration ({}); running on the defaults.", *cfg_problem);
  }

  // 4: first run.
  if (!args.config && !exists_quietly(cfg_path)) (void)cfg.save();

  // 5-8: display, randomizer request, features.
  auto settings = resolve_display(args.display, cfg);
  if (!settings) return std::unexpected(settings.error().message());
  // Must come before Display::create, which takes the settings over.
  if (auto skipped = skip_configured_recording(*settings, args.display, cfg_path)) diag::say("{}", *skipped);
  auto display = Display::create(std::move(*settings));
  if (!display) return std::unexpected(display.error().message());
  auto spec = rando::RandoSpec::from_cli(args.seed, args.rando_flags,
                                         args.rando_spoiler ? std::optional<std::filesystem::path>(*args.rando_spoiler)
                                                            : std::nullopt,
                                         args.sprite_ips ? std::optional<std::filesystem::path>(*args.sprite_ips)
                                                         : std::nullopt);
  // Two layers: the outer one is an error in the request, the inner one is empty when no
  // randomized game was asked for.
  if (!spec) return std::unexpected(spec.error());
  std::shared_ptr<const rando::RandoSpec> rando;
  if (*spec) rando = std::make_shared<const rando::RandoSpec>(std::move(**spec));
  // The movie before the features: one without frames drives nothing, and the game is the player's.
  std::optional<vl_verify::MovieTrack> movie;
  if (args.movie) {
    auto track = load_movie_track(*args.movie);
    if (!track) return std::unexpected(fmt::format("movie: {}", track.error().message()));
    movie = std::move(*track);
  }
  // A movie of 0 frames counts as not playing, so start_features then uses the player's configured
  // options.
  const bool movie_plays = movie && !movie->empty();
  EmuFeatures features = start_features(args, cfg, *display, movie_plays);
  // A bare pointer, null without a randomizer request. `rando` has to outlive its use, which is
  // why it is handed on in StartUp too.
  features.rando = rando.get();
  bool online = args.coop.kind == CoopKind::Host || args.coop.kind == CoopKind::Join;
  // With Host, features.coop is true but coop_local false, even if the configuration turns local
  // co-op on.
  bool coop_local = features.coop && !online;
  // Local co-op turned on in the configuration satisfies this as well as the option named in the
  // message.
  if (args.p2_follow && !coop_local) return std::unexpected(fmt::format("--p2-follow needs --coop-local\n{}", usage()));

  // 9: the ROM.
  uint32_t rate = game_rate(cfg.audio_rate);
  std::unique_ptr<Emu> emu;
  std::optional<std::vector<uint8_t>> rom_body;
  auto found = resolve_rom_path(args.rom, cfg);
  if (auto* none = std::get_if<NoRom>(&found)) {
    fmt::print(stderr, "{}\nOpening the game window without a ROM.\n", no_rom_message(none->remembered, cfg_path));
  } else {
    const std::string& path = std::get<std::string>(found);
    auto built = emu_from_rom_file_with(path, rate, features, seams);
    // A ROM that does not load leaves `emu` null, the same state as no ROM at all, and the bare
    // console is made for both further down.
    if (!built) {
      fmt::print(stderr, "ROM load failed ({}); showing no-ROM window.\n", built.error());
    } else {
      emu = std::move(built->emu);
      rom_body = std::move(built->body);
      // The path is remembered when it came from the command line and no configuration was named
      // there. Otherwise the plain false becomes a successful result holding false: neither an
      // error nor a change, so both branches below are skipped.
      auto changed = args.rom && !args.config ? remember_rom_path(cfg, path) : false;
      if (!changed) {
        fmt::print(stderr, "could not remember the ROM location: {}\n", changed.error());
      } else if (*changed) {
        // The new ROM path is a difference between `cfg` and config_sync.mine, and that is how
        // save_config knows to write it. A failed save is reported and the start goes on.
        if (auto saved = save_config(cfg, cfg_path, unreadable, config_sync); saved && saved->unsynced)
          fmt::print(stderr, "remembered ROM location {} for next launch: saved to {}{}\n", quoted_path(path),
                     quoted_path(saved->path), saved->but());
        else if (saved)
          fmt::print(stderr, "remembered ROM location {} for next launch\n", quoted_path(path));
        else
          fmt::print(stderr, "could not remember the ROM location: {}\n", saved.error());
      }
    }
  }
  // Taken before the bare console fills `emu`; after the next line the pointer is set either way
  // and could no longer tell the two cases apart.
  bool has_rom = emu != nullptr;
  if (!emu) emu = new_emu_with(rate, features);

  // 10-12: battery save, randomizer report, player 2.
  std::optional<std::string_view> hash;
  // A view and not a copy: the emulator's identity must stay unchanged while `hash` is in use.
  if (emu->identity.hash) hash = *emu->identity.hash;
  // Loaded before any save state, which replaces the battery RAM and so has the last word. The
  // result is true when a folder stands in the file's place.
  const bool battery_failing =
      load_battery(emu->game, data, rando::sram_file_name(hash, false), unreadable, has_rom, online);
  // A guest's session writes the host's battery RAM to a file of its own: checked, never loaded.
  if (args.coop.kind == CoopKind::Join && has_rom)
    check_coop_battery(data, rando::sram_file_name(hash, true), unreadable);
  // Goes by the emulator's hash and not by the request, so `rando` may be null here and the seed
  // is then shown as an empty text.
  if (hash) {
    size_t off = emu->identity.untrapped.size();
    fmt::print(stderr, "randomizer: seed {}, hash code {}{}\n", as_argument(rando ? rando->seed : std::string()), *hash,
               off ? fmt::format(", {} ported routines disabled for patched code", off) : std::string());
  }
  // Done on each start, with co-op or without, and after the battery save is in.
  vl_core::coop::deactivate_player2(emu->game);

  // 13-15: save state, movie, the online gate.
  if (args.load_state && !has_rom) {
    // Without a ROM the state is skipped with a message; with one, a state that fails to load ends
    // the start.
    diag::say("load state skipped: no game ROM is loaded");
  } else if (args.load_state) {
    if (auto r = load_state_at_boot(emu->game, emu->apu, *args.load_state); !r) return std::unexpected(r.error());
    fmt::print(stderr, "loaded save state {}\n", quoted_path(*args.load_state));
  }
  if (movie) fmt::print(stderr, "demo movie: {} frames from {}\n", movie->size(), quoted_path(*args.movie));
  if (movie && !movie_plays) {
    fmt::print(stderr, "{}: the movie holds no frames, so it drives nothing: the game is played live{}\n",
               quoted_path(*args.movie),
               has_rom ? " and its battery saves are written" : "");
    // Emptied so that run_event_loop finds no movie: it sets movie_drove from has_value(), which
    // would be true even for 0 frames.
    movie.reset();
  }
  // Also reached when a ROM was named but did not load, because has_rom tells whether one is
  // running.
  if (online && !has_rom)
    return std::unexpected(std::string("netplay needs a ROM: pass --rom PATH (both peers must run the same ROM)"));

  // 16: what was set up.
  const DisplaySettings& s = display->settings;
  // `s` refers into `*display`, so it may be read down to the point where the display is moved
  // into StartUp.
  if (s.margin_columns > 0)
    fmt::print(stderr, "widescreen: {} tiles per side; side-view objects in the margins {}; wide gameplay {}.\n",
               s.margin_columns, features.margin_sprites ? "on" : "off", features.wide_gameplay ? "on" : "off");
  if (display->pack_description) fmt::print(stderr, "HD pack: {}\n", *display->pack_description);
  if (s.hd_record)
    fmt::print(stderr,
               "HD recording: a template pack for everything drawn this session will be written to {} on exit\n",
               quoted_path(*s.hd_record));
  fmt::print(stderr, "present: {}x{} ({}x scale{})\n", display->width(), display->height(), display->output_scale(),
             s.margin_columns > 0 ? ", widescreen" : "");
  // Co-op turned off for this ROM was said at the build, and the title says it.
  if (coop_local && !emu->identity.coop_off)
    fmt::print(stderr,
               "local co-op: player 2 = G:A F:B T:Start R:Select W/A/S/D:dpad (or a second gamepad). Player 2 "
               "exists in side-view areas only.\n");

  // 17.
  StartUp start{std::move(cfg), std::move(data),     args,     std::move(*display), std::move(emu), std::move(movie),
                std::move(rom_body), features, std::move(rando), has_rom,          coop_local,      seams,
                std::move(unreadable), std::move(config_sync), battery_failing, std::move(run)};
  // StartUp was filled by position, so its list must follow the order of the struct's fields.
  // has_rom and coop_local are neighbours of the same type, and swapping them would still compile.
  return run_event_loop(std::move(start), loop, std::move(platform));
}

}  // namespace vl_native::app
