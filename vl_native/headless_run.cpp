// The headless job: the emulator built as the game builds it, memory seeded, frames stepped without
// a window or a sound device, and the dumps written whole.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_core/facts.hpp"
#include "vl_core/ram.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_native/app.hpp"
#include "vl_native/app/display.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/args.hpp"
#include "vl_native/headless.hpp"
#include "vl_native/player_files.hpp"
#include "vl_native/rando.hpp"
#include "vl_native/viewport.hpp"
#include "vl_ppu/png.hpp"
#include "vl_render/png_io.hpp"

namespace vl_native::headless {

namespace {

using vl_base::file::quoted_path;
using vl_core::game::Game;
// Clears bits 2 and 3, the Start and Select presses that --p2-follow leaves out: 0x89 becomes
// 0x81.
constexpr uint8_t kNoStartSelect = 0xF3;

// A file whose folder could not be synced has landed: that is said on `err`.
std::expected<void, HeadlessError> write_whole(const std::string& path, std::span<const uint8_t> bytes,
                                               std::FILE* err) {
  auto w = vl_base::file::write_file(path, bytes);
  // An error counts as a failure when the file did not land. It is of the Io kind, which run_argv
  // turns into exit status 4.
  if (!w && !w.error().landed()) return std::unexpected(HeadlessError::io(w.error().message()));
  if (!w) fmt::print(err, "headless: {} written, but {}\n", quoted_path(path), w.error().message());
  return {};
}

// The text goes out byte for byte, with no line feed or terminator added.
std::expected<void, HeadlessError> write_whole(const std::string& path, std::string_view text, std::FILE* err) {
  return write_whole(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), err);
}

// A file that must be exactly `want` bytes, sized before it is read: the bytes, an I/O error
// ("read {}: {}") or, for another length, the usage error `wrong_size(length)`.
template <class WrongSize>
std::expected<std::vector<uint8_t>, HeadlessError> read_sized(const std::string& path, size_t want,
                                                              WrongSize wrong_size) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // A missing or unreadable file is an I/O error, while a file of the wrong length is a usage
  // error, so the two end in different exit statuses.
  if (ec) return std::unexpected(HeadlessError::io(fmt::format("read {}: {}", quoted_path(path), ec.message())));
  if (size != want) return std::unexpected(HeadlessError::usage(wrong_size(size)));
  auto bytes = vl_base::file::read_file(path, want);
  if (!bytes) return std::unexpected(HeadlessError::io(bytes.error().message()));
  // The file can change between the size query and the read, so the length is checked again on the
  // bytes in hand. Callers rely on getting exactly `want` bytes.
  if (bytes->size() != want) return std::unexpected(HeadlessError::usage(wrong_size(bytes->size())));
  return std::move(*bytes);
}

// The environment variable's value when it names an existing file.
std::optional<std::string> env_path_if_usable(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as not set.
  if (!v || !*v) return std::nullopt;
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined simply counts
  // as unusable. The run then goes on without a ROM, whereas a --rom path is not filtered here and
  // fails when the emulator is built.
  if (!std::filesystem::is_regular_file(v, ec)) return std::nullopt;
  return std::string(v);
}

// Pad 2 for track index `i`, where --p2-follow goes before --p2-hold and that before --p2-mirror.
// With a delay of 30, indices 0 to 29 give 0 and index 30 gives track[0] without Start and Select.
// `i` must be inside the track.
uint8_t pad2_on_track(const HeadlessArgs& args, std::span<const uint8_t> track, uint64_t i) {
  if (args.p2_follow) return i >= *args.p2_follow ? uint8_t(track[i - *args.p2_follow] & kNoStartSelect) : 0;
  if (args.p2_hold) return *args.p2_hold;
  return args.p2_mirror ? track[i] : 0;
}

std::expected<void, HeadlessError> step_frame(app::Emu& emu, uint8_t pad1, uint8_t pad2, const HeadlessArgs& args,
                                              FrameDumps& dumps, uint64_t frame, StepState& state) {
  // Without --coop the pad 2 byte is dropped, so the --p2 options have no effect on such a run.
  if (args.coop)
    emu.game.step2(pad1, pad2);
  else
    emu.game.step(pad1);
  // Sound is drained after every frame although nobody hears it; `samples` lives in the state so
  // that one buffer serves the whole run.
  app::drain_audio_frame(emu.game, emu.apu, state.samples, nullptr);
  // The game keeps a running count, so any difference means that this frame faulted. Several
  // faults in one frame are recorded once, under the same frame number.
  if (emu.game.fault_count != state.faults_seen) {
    state.faults_seen = emu.game.fault_count;
    state.last_fault_frame = frame;
  }
  // Runs after the step, so the picture dumped for frame N is the one that N steps have produced.
  return dumps.observe(frame, emu.game.frame);
}

// Keys come out in the order of these calls, so moving a line changes the file's layout.
std::string coop_json(const vl_core::coop::CoopStatus& s) {
  vl_base::json::Writer w(true);
  w.begin_object();
  w.key("active").boolean(s.active);
  w.key("p2_alive").boolean(s.p2_alive);
  w.key("p2_hp").uint(s.p2_hp);
  w.key("hp_max").uint(s.hp_max);
  w.key("respawn_frames").uint(s.respawn_frames);
  w.key("p2_deaths").uint(s.p2_deaths);
  w.key("p2_page").uint(s.p2_page);
  w.key("p2_x").uint(s.p2_x);
  w.key("p2_y").uint(s.p2_y);
  w.key("p2_screen_x").uint(s.p2_screen_x);
  w.end_object();
  return w.take();
}

// The composed picture, drawn into a black W x H surface when one is asked for.
std::expected<std::vector<uint8_t>, HeadlessError> present_png(const HeadlessArgs& args,
                                                               const app::DisplaySettings& settings, Game& game,
                                                               std::FILE* err) {
  auto display = app::Display::create(settings);
  // Failures to set up the display or compose the picture are reported as usage errors, which
  // gives exit status 2.
  if (!display) return std::unexpected(HeadlessError::usage(display.error().message()));
  auto picture = display->present(game);
  if (!picture) return std::unexpected(HeadlessError::usage(picture.error().message()));
  uint32_t w = display->width(), h = display->height();
  // Declared outside the block because `rgba` points into it until the PNG has been encoded.
  std::vector<uint8_t> surface;
  std::span<const uint8_t> rgba = *picture;
  if (args.surface) {
    const auto [sw, sh] = *args.surface;
    // An absent --scale-mode does not compare equal to Integer, which makes fit the default.
    const bool integer = args.scale_mode == app::ScaleMode::Integer;
    const auto vp = viewport::compute_viewport(
        sw, sh, w, h, integer, viewport::crop_allowance(settings.margin_columns, display->output_scale()));
    fmt::print(err, "headless: surface {}x{}: picture {}x{} at ({}, {}), scale {:.3f}, texture columns {:.2f}..{:.2f} of {}\n",
               sw, sh, vp.w, vp.h, vp.x, vp.y, vp.scale, vp.src_x, vp.src_x + vp.src_w, w);
    surface = viewport::blit_viewport(rgba, w, h, sw, sh, vp);
    // Pixels and size change together from here on: the encoder must be given the surface's width
    // and height once `rgba` is the surface.
    rgba = surface;
    w = sw;
    h = sh;
  }
  auto png = vl_render::png_io::encode_png_rgba(w, h, rgba);
  if (!png) return std::unexpected(HeadlessError::usage(fmt::format("--dump-present: encode PNG: {}", png.error().message())));
  return std::move(*png);
}

// The files the job reads, which none of its outputs replaces.
player_files::RunFiles run_files(const HeadlessArgs& args, const std::optional<std::string>& rom) {
  player_files::RunFiles run;
  // `rom` is the path actually used, so a ROM found through VL_ROM is protected just like one
  // given with --rom.
  if (rom) run.roms.emplace_back(*rom);
  if (args.movie) run.movies.emplace_back(*args.movie);
  run.sram = args.sram;
  run.ram_snapshot = args.snapshot;
  run.load_state = args.load_state;
  run.sprite_patch = args.sprite_ips;
  // The JSON files were already read while parsing, but they are the player's own files and must
  // not be overwritten by a dump either.
  run.enh_json.assign(args.enh_json_files.begin(), args.enh_json_files.end());
  run.display_enh_json.assign(args.display_enh_json_files.begin(), args.display_enh_json_files.end());
  run.hd_pack = args.hd_pack;
  return run;
}

// Where a write to `path` lands: its links resolved, the folders' too.
std::filesystem::path landing(const std::string& path) {
  // When no write target can be worked out, the path as typed is used, so each output still has
  // something to be compared by.
  return vl_base::file::normalised(vl_base::file::write_target(path).value_or(path));
}

// A file the job writes: where, the output as a refusal names it, and what writes it.
struct Output {
  std::string path;
  std::string named;
  std::string_view writer;
};

// Every output asked for, each frame of --dump-at once.
std::vector<Output> outputs(const HeadlessArgs& args, const FrameDumps& dumps) {
  std::vector<Output> list;
  // Holds pointers to the options, so nothing is copied for outputs that were not asked for. The
  // order matters for messages: in a clash, the entry listed earlier is named first.
  const std::pair<const std::optional<std::string>*, std::string_view> options[] = {
      {&args.dump, "--dump"},
      {&args.dump_frame, "--dump-frame"},
      {&args.dump_wide, "--dump-wide"},
      {&args.dump_present, "--dump-present"},
      {&args.dump_coop, "--dump-coop"},
      {&args.rando_spoiler, "--rando-spoiler"},
  };
  for (const auto& [path, option] : options)
    if (*path)
      list.push_back({**path, fmt::format("{} {}", option, quoted_path(**path)),
                      option == "--rando-spoiler" ? "the spoiler log" : "a dump"});
  // Works on a sorted copy, since `unique` removes neighbours only and the caller's list must keep
  // its order. Without this, `450,450,palace` would put palace450.png in the list twice and
  // shared_output would refuse it as a clash with itself.
  std::vector<uint64_t> frames = dumps.frames;
  std::ranges::sort(frames);
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  for (uint64_t f : frames) {
    std::string name = dumps.file_name(f);
    list.push_back({name, fmt::format("--dump-at frame {} ({})", f, quoted_path(name)), "a dump"});
  }
  return list;
}

// Two files asked for that are one file: the later write would replace the earlier one.
std::optional<std::string> shared_output(std::span<const Output> outputs) {
  // The values are views of the `named` strings in `outputs`, which outlive the map.
  std::map<std::filesystem::path, std::string_view> seen;  // where each output lands: it as asked for
  for (const Output& out : outputs) {
    // try_emplace leaves an existing entry alone and returns it, so on a clash `at->second` is the
    // earlier output and `out.named` the later one. Comparing landing places also catches two
    // names that lead to one file through a link.
    const auto [at, fresh] = seen.try_emplace(landing(out.path), out.named);
    if (!fresh) return fmt::format("{} and {} name the same file", at->second, out.named);
  }
  return std::nullopt;
}

}  // namespace

// Prefix "palace" and frame 450 give "palace450.png", with no padding of the number. `outputs` and
// `observe` both use this, so the names checked before the run are the names written during it.
std::string FrameDumps::file_name(uint64_t frame) const { return fmt::format("{}{}.png", prefix, frame); }

// Gives the first such frame in the order typed, not the smallest: for 900 and 700 with a run of
// 600 frames it is 900.
std::optional<uint64_t> FrameDumps::first_past(uint64_t last) const {
  const auto past = std::ranges::find_if(frames, [&](uint64_t f) { return f > last; });
  return past == frames.end() ? std::nullopt : std::optional(*past);
}

std::expected<void, HeadlessError> FrameDumps::observe(uint64_t frame, std::span<const uint8_t> picture) {
  // Called for each stepped frame; one that is not listed costs a search and nothing else.
  if (std::ranges::find(frames, frame) == frames.end()) return {};
  const std::string name = file_name(frame);
  // The span has a fixed extent, so `picture` must hold exactly kFrameWidth * kFrameHeight
  // entries; another length breaks the constructor's precondition.
  std::span<const uint8_t, vl_ppu::png::kFrameWidth * vl_ppu::png::kFrameHeight> indices(picture.data(),
                                                                                        picture.size());
  if (auto w = write_whole(name, vl_ppu::png::encode_indexed_png(indices), err); !w) return w;
  // Noted after the write has succeeded, so `written` names files that exist. A failed write is
  // returned instead and ends the run.
  written.push_back(name);
  return {};
}

std::expected<uint64_t, HeadlessError> step_blank(app::Emu& emu, uint64_t count, const HeadlessArgs& args,
                                                  FrameDumps& dumps, uint64_t first, StepState& state) {
  // There is no track to follow or mirror here, so pad 2 is the held byte or 0 for the whole
  // stretch.
  const uint8_t pad2 = args.p2_hold.value_or(0);
  for (uint64_t i = 0; i < count; ++i) {
    // `first` carries the numbering on from the track, so that --dump-at and the fault report
    // count frames over the whole run.
    if (auto s = step_frame(emu, 0, pad2, args, dumps, first + i, state); !s) return std::unexpected(s.error());
  }
  return count;
}

std::expected<uint64_t, HeadlessError> step_track(app::Emu& emu, std::span<const uint8_t> track, uint64_t count,
                                                  const HeadlessArgs& args, FrameDumps& dumps, StepState& state) {
  // Returns the clamped count, which tells the caller how much is left to fill. A track of 100
  // bytes asked for 250 frames steps 100 and returns 100.
  count = std::min<uint64_t>(count, track.size());
  for (uint64_t i = 0; i < count; ++i) {
    // Index 0 of the track is frame 1.
    auto s = step_frame(emu, track[i], pad2_on_track(args, track, i), args, dumps, i + 1, state);
    if (!s) return std::unexpected(s.error());
  }
  return count;
}

std::expected<HeadlessReport, HeadlessError> run_headless(const HeadlessArgs& args, std::FILE* err,
                                                          const vl_assets::rom::Identity& want) {
  using E = HeadlessError;
  // The dump list first, so that a bad one stops the run before anything is read or written.
  auto dumps = FrameDumps::parse(args.dump_at);
  if (!dumps) return std::unexpected(E::usage(dumps.error()));
  // Both output checks come before the emulator is built, so a refused combination costs no
  // stepping and leaves no half-finished set of files.
  const std::vector<Output> written = outputs(args, *dumps);
  if (auto clash = shared_output(written)) return std::unexpected(E::usage(*clash));
  // Messages about files written but not synced then go to the caller's stream and not to the
  // default stderr.
  dumps->err = err;
  // Nor over a file the job reads.
  const std::optional<std::string> env_rom = args.rom ? std::nullopt : env_path_if_usable("VL_ROM");
  // The environment is consulted when --rom is absent. `env_rom` is kept apart because the note at
  // the end says where the ROM came from.
  const std::optional<std::string> rom = args.rom ? args.rom : env_rom;
  // The listing of input files is built when there is something to write; a run without outputs
  // has nothing to protect.
  if (!written.empty()) {
    const player_files::Listing read(run_files(args, rom));
    for (const Output& out : written)
      if (auto replaced = read.replaced_by(out.path))
        return std::unexpected(E::usage(player_files::refusal(out.named, *replaced, out.writer)));
  }

  std::optional<vl_core::ram::Ram> seed_ram;
  if (args.snapshot) {
    auto bytes = read_sized(*args.snapshot, vl_core::ram::kRamBytes, [&](uintmax_t n) {
      return fmt::format("{}: {} (INTERIM snapshot format = raw 2048-byte CPU-RAM image)", quoted_path(*args.snapshot),
                         vl_core::ram::RamError{vl_core::ram::kRamBytes, size_t(n)}.message());
    });
    if (!bytes) return std::unexpected(bytes.error());
    // read_sized has made sure of the length, which is why value() is called without a check. The
    // image is held back here and copied in once the emulator exists.
    seed_ram = vl_core::ram::Ram::from_slice(*bytes).value();
  }

  vl_verify::MovieTrack track;
  if (args.movie) {
    auto loaded = app::load_movie_track(*args.movie);
    if (!loaded) {
      // Sorted by what failed, never by the text: the text starts with the path.
      if (loaded.error().kind == app::MovieError::Kind::Read) return std::unexpected(E::io(loaded.error().text));
      return std::unexpected(E::usage(fmt::format("--movie {}: {}", quoted_path(*args.movie), loaded.error().text)));
    }
    track = std::move(*loaded);
  }
  // The whole track with --frames 0; no track and --frames 0 steps nothing.
  const uint64_t run_frames = args.frames == 0 ? track.size() : args.frames;
  // Has to wait until the track is loaded, because with --frames 0 the track's length is the
  // length of the run. A hit means that the list is not empty, so `args.dump_at` is set and can be
  // dereferenced.
  if (const auto past = dumps->first_past(run_frames)) {
    return std::unexpected(E::usage(fmt::format("--dump-at: frame {} is past the run's {} frame(s) in {}", *past,
                                                run_frames, quoted_arg(*args.dump_at))));
  }

  const uint8_t columns = args.wide_tiles();
  app::DisplaySettings display;
  display.margin_columns = columns;
  display.hd_scale = args.hd_scale.value_or(1);
  display.margin_sprites = args.margin_sprites.value_or(true);
  display.hd_pack = args.hd_pack;
  if (args.display_enh_json) {
    // The parser wrote this text itself from options it had accepted. For arguments filled in by
    // other code, text that does not parse falls back to the defaults, and the values are clamped
    // once more.
    display.display_enh = vl_core::enh::display::DisplayEnh::from_json(*args.display_enh_json).value_or(
                              vl_core::enh::display::DisplayEnh{}).clamped();
  }

  // Checked on the resolved number of columns, so the 11 columns implied by --dump-wide are
  // enough.
  if (args.wide_gameplay && columns == 0) {
    return std::unexpected(E::usage("--wide-gameplay on needs a widescreen margin (--widescreen P or --dump-wide)"));
  }
  auto spec = rando::RandoSpec::from_cli(args.seed, args.rando_flags,
                                         args.rando_spoiler ? std::optional<std::filesystem::path>(*args.rando_spoiler)
                                                            : std::nullopt,
                                         args.sprite_ips ? std::optional<std::filesystem::path>(*args.sprite_ips)
                                                         : std::nullopt);
  if (!spec) return std::unexpected(E::usage(spec.error()));
  // `spec` holds an optional inside the expected: the outer test is for errors, the inner one for
  // whether the randomizer was asked for at all.
  if (*spec && !rom) return std::unexpected(E::usage("the randomizer needs a ROM (--rom PATH or $VL_ROM)"));
  if (args.dump_wide && !rom) {
    return std::unexpected(
        E::usage("--dump-wide needs a ROM (--rom PATH or $VL_ROM): margins are decoded from cartridge CHR"));
  }

  app::EmuFeatures features;
  // Points into `spec`, which is declared before `emu` and therefore outlives it. Keep that order.
  features.rando = *spec ? &**spec : nullptr;
  features.enhancements = args.enh_json.value_or(vl_core::enh::Enhancements{});
  features.wide_gameplay = args.wide_gameplay;
  features.margin_tiles = columns;
  features.coop = args.coop;
  // The render record has to be armed before the first step. compose_wide returns false without
  // it, and by the time a dump is wanted the frames have already run.
  features.record = columns >= 1 || args.hd_pack.has_value();
  // An absent optional compares unequal to false, so margin sprites are on unless "off" was given,
  // and they need at least one column.
  features.margin_sprites = columns >= 1 && args.margin_sprites != false;
  features.no_traps = args.no_traps;
  std::unique_ptr<app::Emu> emu;
  if (rom) {
    auto built = app::emu_from_rom_file_with(*rom, kSampleRate, features, app::BuildSeams{.want = want});
    // Whatever goes wrong while building from the ROM file is a usage error, with exit status 2.
    if (!built) return std::unexpected(E::usage(built.error()));
    emu = std::move(built->emu);
  } else {
    emu = app::new_emu_with(kSampleRate, features);
  }
  Game& game = emu->game;

  if (args.sram) {
    auto bytes = read_sized(*args.sram, vl_core::ram::kBatteryRamBytes, [&](uintmax_t n) {
      return fmt::format("{}: {} bytes, want {}", quoted_path(*args.sram), n, vl_core::ram::kBatteryRamBytes);
    });
    if (!bytes) return std::unexpected(bytes.error());
    // The copy has no bounds check of its own; it relies on read_sized having returned exactly
    // kBatteryRamBytes.
    std::ranges::copy(*bytes, game.battery_ram.begin());
  }
  // Replaces the whole CPU RAM that the build left behind, so it must follow the build. A save
  // state is loaded after this and has the last word on what it restores.
  if (seed_ram) game.ram = seed_ram->bytes;
  // A fault of the uncounted warm-up is reported with its frame there.
  uint64_t warm_up_fault_frame = 0;
  if (args.load_state) {
    if (auto loaded = app::load_state_at_boot(game, emu->apu, *args.load_state, &warm_up_fault_frame); !loaded) {
      return std::unexpected(E::usage(loaded.error()));
    }
  }
  // Comes after the snapshot and the save state, so that it acts on the memory the run really
  // starts from.
  vl_core::coop::deactivate_player2(game);

  HeadlessReport report;
  StepState state;
  // Faults from before the first step count as already seen. Starting from 0 would make step_frame
  // blame frame 1 for a fault of the warm-up.
  state.faults_seen = game.fault_count;
  state.last_fault_frame = warm_up_fault_frame;
  // The track's frames, then blank ones to the end of the run (all blank without a movie).
  auto played = step_track(*emu, track, run_frames, args, *dumps, state);
  if (!played) return std::unexpected(played.error());
  // step_track returns at most `run_frames`, so the subtraction cannot wrap. With 250 frames and a
  // track of 100 bytes, 150 blank frames follow, numbered from 101.
  auto blank = step_blank(*emu, run_frames - *played, args, *dumps, *played + 1, state);
  if (!blank) return std::unexpected(blank.error());
  report.frames = *played + *blank;

  const std::string input = args.movie ? fmt::format("movie {}", quoted_path(*args.movie)) : "blank input";
  const std::string ram =
      args.snapshot ? fmt::format("RAM seeded from snapshot {}", quoted_path(*args.snapshot)) : "power-on RAM";
  // The doubled braces are fmt's escape, so the note reads "ROM ${VL_ROM}=" and then the path.
  const std::string rom_text = args.rom    ? fmt::format("ROM {}", quoted_path(*args.rom))
                               : env_rom   ? fmt::format("ROM ${{VL_ROM}}={}", quoted_path(*env_rom))
                                           : std::string("no ROM (synthetic emu)");
  report.note = fmt::format("stepped {} frame(s) via shared app::step_frames ({}; {}; {})", report.frames, input, ram,
                            rom_text);
  const auto& id = emu->identity;
  // A hash code marks a randomized build. Its text already mentions disabled traps, so the plain
  // note in the other branch is for builds without one.
  if (id.hash) {
    report.note += fmt::format("; randomized: hash code {}, body CRC32 {:08X}, {} trap(s) disabled{}", *id.hash,
                               id.crc, id.untrapped.size(), id.no_traps ? ", all traps off" : "");
  } else if (id.no_traps) {
    report.note += "; all traps off";
  }

  if (args.dump) {
    // The facts are taken from a copy of the final RAM, so reading them cannot change the game
    // that the later dumps still use.
    vl_core::facts::Game view;
    view.ram = game.ram;
    if (auto w = write_whole(*args.dump, view.facts().to_json_pretty(), err); !w) return std::unexpected(w.error());
    // Set after the write succeeded, as for the other outputs. If a later dump fails, the files
    // written before it stay on disk although the report is lost.
    report.facts = args.dump;
  }
  if (args.dump_frame) {
    if (auto w = write_whole(*args.dump_frame, vl_ppu::png::encode_indexed_png(game.frame), err); !w) {
      return std::unexpected(w.error());
    }
    report.frame = args.dump_frame;
  }
  if (args.dump_wide) {
    // Reached when an explicit --widescreen gives 0 columns; without that flag --dump-wide implies
    // a margin.
    if (columns == 0) {
      return std::unexpected(E::usage(fmt::format("--dump-wide needs a widescreen margin > 0 (got --widescreen {})",
                                                  args.widescreen.value_or(""))));
    }
    vl_ppu::wide::Margins margins(columns);
    margins.margin_sprites = display.margin_sprites;
    vl_ppu::wide::WideFrame wide(columns);
    // Composes from the record kept during stepping and fills `wide`, whose size was fixed by the
    // same `columns`. All three uses of the number have to agree.
    if (!game.compose_wide(columns, margins, wide)) {
      return std::unexpected(E::usage("--dump-wide: the PPU render record was not armed for this run"));
    }
    auto png = vl_ppu::png::encode_indexed_png_wh(wide.width, wide.height, wide.pixels);
    if (auto w = write_whole(*args.dump_wide, png, err); !w) return std::unexpected(w.error());
    report.wide = args.dump_wide;
  }
  if (args.dump_present) {
    // Goes through a display of its own, made from the settings above, so neither --dump-wide nor
    // --dump-frame affects this picture.
    auto png = present_png(args, display, game, err);
    if (!png) return std::unexpected(png.error());
    if (auto w = write_whole(*args.dump_present, *png, err); !w) return std::unexpected(w.error());
    report.present = args.dump_present;
  }
  if (args.dump_coop) {
    const auto status = game.coop_status();
    // Without a co-op status the file still gets written and holds the JSON value null, so a
    // reader can tell "no co-op" from "no dump".
    if (auto w = write_whole(*args.dump_coop, status ? coop_json(*status) : std::string("null"), err); !w) {
      return std::unexpected(w.error());
    }
    report.coop = args.dump_coop;
  }
  report.frame_dumps = dumps->written;

  // Faults are reported on `err` and do not fail the run: the exit status stays 0.
  if (game.fault_count == 0) {
    fmt::print(err, "headless: interpreter faults: 0\n");
  } else {
    fmt::print(err, "headless: interpreter faults: {} (last: {} at frame {})\n", game.fault_count,
               game.last_fault ? game.last_fault->message() : std::string("unknown"), state.last_fault_frame);
  }
  return report;
}

int run_argv(std::span<const std::string> args, std::FILE* out, std::FILE* err, const vl_assets::rom::Identity& want) {
  const HeadlessParse parsed = parse_headless_args(args);
  // Without --headless there is no job to do, so the usage text goes to the error stream with
  // status 2, while help that was asked for goes to `out` with status 0.
  if (std::holds_alternative<NotHeadless>(parsed)) {
    fmt::print(err, "{}\n", usage());
    return 2;
  }
  if (std::holds_alternative<HelpRequested>(parsed)) {
    fmt::print(out, "{}\n", usage());
    return 0;
  }
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    // The text is complete as it stands; adding the usage here would print it twice for many
    // errors.
    fmt::print(err, "{}\n", e->text);
    return 2;
  }
  auto report = run_headless(std::get<HeadlessArgs>(parsed), err, want);
  if (!report) {
    // The kind alone picks the exit status: 4 for I/O, 2 for everything else.
    if (report.error().kind == HeadlessError::Kind::Io) {
      fmt::print(err, "headless I/O error: {}\n", report.error().text);
      return 4;
    }
    fmt::print(err, "{}\n", report.error().text);
    return 2;
  }
  fmt::print(out, "headless ok: frames={} note: {}\n", report->frames, report->note);
  if (report->facts) fmt::print(out, "headless ok: facts -> {}\n", quoted_path(*report->facts));
  if (report->frame) fmt::print(out, "headless ok: frame -> {}\n", quoted_path(*report->frame));
  // Names come in the order the frames were stepped, which need not be the order typed after
  // --dump-at.
  for (const auto& f : report->frame_dumps) fmt::print(out, "headless ok: frame -> {}\n", quoted_path(f));
  return 0;
}

}  // namespace vl_native::headless
