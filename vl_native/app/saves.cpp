/*
 * Moves battery saves, save states, movies and the configuration between the game and its files.
 * Loads check the whole content before they touch the game, and writes go through one helper that
 * tells a failed write from one that landed but could not be synced. Files that do not read are
 * noted in an Unreadable record, and keep_unreadable sets them aside, which has to happen before
 * anything is written over them. The configuration save also merges this run's changes with edits
 * made to the file meanwhile, using the ConfigSync record kept between saves.
 */
#include "vl_native/app/saves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_base/text.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_core/save_format.hpp"
#include "vl_native/app.hpp"
#include "vl_native/diag.hpp"
#include "vl_verify/movie_bk2.hpp"
#include "vl_verify/movie_fm2.hpp"

namespace vl_native::app {

namespace {

using vl_base::file::quoted_path;
using vl_core::game::Game;
namespace save_format = vl_core::save_format;
namespace snapshot = vl_verify::snapshot;

// Works on ASCII letters alone, whatever the locale; the bytes of other characters pass through
// unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The extension without its dot, ASCII letters lower-cased; empty when there is none.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ascii_lower(std::move(ext));
}

// The folder made; a made folder whose parent could not be synced is told with the file's save.
std::expected<std::optional<std::string>, std::string> create_dir(const std::filesystem::path& dir) {
  // Three outcomes: an empty value when all went well, a message as the value when the folder
  // exists but was not synced, and an error when there is no folder to write into.
  auto made = vl_base::file::make_folders(dir);
  if (made) return std::nullopt;
  if (made.error().landed()) return made.error().message();
  return std::unexpected(made.error().message());
}

std::expected<Saved, std::string> write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                              std::optional<std::string> unsynced_folder = std::nullopt) {
  auto w = vl_base::file::write_file(path, bytes);
  if (!w && !w.error().landed()) return std::unexpected(w.error().message());
  // A file that landed with an error reports that error, which takes the place of the folder's
  // note.
  return Saved{path, w ? std::move(unsynced_folder) : std::optional(w.error().message())};
}

// The file at `path` as it reads now, when a regular file is there (a device is never opened);
// else none, with the reader's error when a file is there that does not read.
std::optional<config::NativeConfig> config_now(const std::filesystem::path& path, std::optional<std::string>& problem) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto loaded = config::NativeConfig::load_checked(path);
  if (loaded.problem) {
    problem = std::move(loaded.problem);
    return std::nullopt;
  }
  return std::move(loaded.config);
}

}  // namespace

// A missing file is an empty value and not an error, so a first start differs from a damaged save.
// Any other size than the battery RAM's is refused.
std::expected<std::optional<std::vector<uint8_t>>, std::string> read_sram(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return std::unexpected(fmt::format("{}: {}", quoted_path(path), ec.message()));
  auto size_error = [&](uintmax_t n) {
    return std::unexpected(fmt::format("{}: {} bytes, want {}", quoted_path(path), n, vl_core::ram::kBatteryRamBytes));
  };
  if (size != vl_core::ram::kBatteryRamBytes) return size_error(size);
  auto bytes = vl_base::file::read_file(path, vl_core::ram::kBatteryRamBytes);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", quoted_path(path), bytes.error().cause));
  // Checked again because the file can change between the size query and the read; load_sram_named
  // copies every byte it gets into the fixed battery RAM.
  if (bytes->size() != vl_core::ram::kBatteryRamBytes) return size_error(bytes->size());
  return std::move(*bytes);
}

// The game's battery RAM is written only once a complete image has been read. Suspicious slots
// bring a warning but are still loaded.
std::expected<SramLoad, std::string> load_sram_named(Game& game, const std::filesystem::path& dir,
                                                     std::string_view name) {
  const std::filesystem::path path = dir / name;
  auto bytes = read_sram(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return SramLoad::NotPresent;
  std::copy((*bytes)->begin(), (*bytes)->end(), game.battery_ram.begin());
  for (uint8_t slot : suspicious_slots(game.battery_ram)) {
    fmt::print(stderr,
               "warning: {} slot {} is marked valid but holds levels of 0 (a save the game never writes; an "
               "earlier build's autosave corrupted it). Delete the file to start fresh.\n",
               quoted_path(path), slot + 1);
  }
  return SramLoad::Loaded;
}

std::string Saved::but() const { return unsynced ? ", but " + *unsynced : std::string(); }

std::expected<Saved, std::string> save_sram_named(const Game& game, const std::filesystem::path& dir,
                                                  std::string_view name) {
  return save_sram_image(game.battery_ram, dir, name);
}

std::expected<Saved, std::string> save_sram_image(std::span<const uint8_t> battery_ram,
                                                  const std::filesystem::path& dir, std::string_view name) {
  auto made = create_dir(dir);
  if (!made) return std::unexpected(std::move(made.error()));
  return write_whole(dir / name, battery_ram, std::move(*made));
}

// Returns true in one case only: the game has a ROM, the path was not taken into `unreadable`, and
// a folder stands where the file should be. Every other failure is told and returns false, as does
// a good load, so false does not mean that a save was loaded.
bool load_battery(Game& game, const std::filesystem::path& dir, std::string_view name,
                  vl_base::file::Unreadable& unreadable, bool has_rom, bool online) {
  auto loaded = load_sram_named(game, dir, name);
  if (loaded) return false;
  const std::filesystem::path path = dir / name;
  unreadable.add(path);
  std::error_code ec;
  if (!has_rom) {
    diag::say("battery save not loaded: {}; without a game ROM nothing is written to it", loaded.error());
  } else if (unreadable.contains(path)) {
    diag::say("battery save not loaded: {}; the file is kept whole as {} before the first battery save",
              loaded.error(), vl_base::file::kept_copy_names(path));
  } else if (std::filesystem::is_directory(path, ec)) {
    diag::say("battery save not loaded: {}; a folder is in its place, so the game's in-game saves are not kept "
              "until it is moved away{}",
              loaded.error(), online ? "" : " (F5 keeps a save state)");
    return true;
  } else {
    diag::say("battery save not loaded: {}", loaded.error());
  }
  return false;
}

// Only tests the file and loads nothing. Noting a bad one here is what lets a later
// keep_unreadable set it aside before a session writes.
void check_coop_battery(const std::filesystem::path& dir, std::string_view name,
                        vl_base::file::Unreadable& unreadable) {
  const std::filesystem::path path = dir / name;
  auto read = read_sram(path);
  if (read) return;
  unreadable.add(path);
  if (unreadable.contains(path))
    diag::say("co-op battery save unreadable: {}; the file is kept whole as {} before a session's first battery "
              "save",
              read.error(), vl_base::file::kept_copy_names(path));
  else
    diag::say("co-op battery save unreadable: {}", read.error());
}

// Call it before writing to `path`, and do not write when it returns an error. An empty result
// from set_aside means nothing was kept, which is a silent success. The caller's own line is used
// if `told` gives one, else the standard line.
std::expected<void, std::string> keep_unreadable(vl_base::file::Unreadable& unreadable,
                                                 const std::filesystem::path& path,
                                                 const vl_base::file::Unreadable::Reread& reread,
                                                 const KeptLine& told) {
  auto kept = unreadable.set_aside(path, reread);
  if (!kept)
    return std::unexpected(fmt::format("could not keep the unreadable {} as {} ({}); nothing is written over it",
                                       quoted_path(path), vl_base::file::kept_copy_names(path), kept.error().cause));
  if (!*kept) return {};
  std::string line = told ? told(**kept) : std::string();
  if (line.empty()) line = fmt::format("kept the unreadable {} whole as {}", quoted_path(path), quoted_path(**kept));
  diag::say(std::string_view(line));
  return {};
}

// A three-way merge on the text form: what differs between `base` and `live` is carried into
// `theirs`. With a setting at 5 in `base`, 7 in `live` and 5 in `theirs`, the result has 7, while
// another setting changed only in `theirs` keeps its new value.
std::expected<config::NativeConfig, std::string> with_run_changes(const config::NativeConfig& theirs,
                                                                  const config::NativeConfig& live,
                                                                  const config::NativeConfig& base) {
  auto merged = vl_base::json::merge_changes(base.to_text(), live.to_text(), theirs.to_text());
  if (!merged) return std::unexpected(std::string("the configuration's own text does not parse"));
  auto out = config::NativeConfig::parse(*merged);
  if (!out) return std::unexpected(out.error().message());
  return std::move(*out);
}

// Unreadable content is dealt with first, then the file's present settings are found, this run's
// changes are merged into them, and the result is written. `sync` is updated only after the write
// has landed, so after a failure the next save still sees the same changes.
std::expected<Saved, std::string> save_config(const config::NativeConfig& cfg, const std::filesystem::path& path,
                                              vl_base::file::Unreadable& unreadable, ConfigSync& sync) {
  const std::filesystem::path at = path.lexically_normal();
  // A record for another path says nothing about this file. Starting from a default configuration
  // makes each setting of this run that differs from the defaults count as a change. Normalizing
  // lets "a/./b" and "a/b" share one record.
  if (sync.path != at) sync = ConfigSync{at, config::NativeConfig{}, std::nullopt};
  std::optional<config::NativeConfig> taken_up;
  // Besides answering whether the file reads now, this leaves its settings in `taken_up`, so they
  // can be merged without a second read.
  auto parses = [&](const std::filesystem::path& p) {
    auto loaded = config::NativeConfig::load_checked(p);
    if (loaded.problem) return false;
    taken_up = std::move(loaded.config);
    return true;
  };
  if (auto kept = keep_unreadable(unreadable, path, parses); !kept) return std::unexpected(std::move(kept.error()));
  std::optional<config::NativeConfig> theirs;
  if (taken_up) {
    diag::say("{} changed since it could not be read and now reads: its settings are kept, and this run's changes "
              "are saved into it",
              quoted_path(path));
    theirs = std::move(taken_up);
  } else {
    std::optional<std::string> problem;
    theirs = config_now(path, problem);
    if (problem) {
      // Broken since this run read or wrote it: kept as a file refused at the start would be.
      diag::say("could not read the configuration ({}), which changed while the game ran", *problem);
      unreadable.add(path);
      if (auto kept = keep_unreadable(unreadable, path, parses); !kept) return std::unexpected(std::move(kept.error()));
    } else if (theirs && theirs != sync.file) {
      diag::say("{} changed since this run last read or wrote it: its settings are kept, and this run's changes are "
                "saved into it",
                quoted_path(path));
    }
    // With no readable file there, the settings last written by this run stand in, so outside
    // edits merged earlier survive. If there are none either, `cfg` is written as it is.
    if (!theirs) theirs = sync.file;
  }
  config::NativeConfig out = cfg;
  if (theirs) {
    auto merged = with_run_changes(*theirs, cfg, sync.mine);
    if (!merged)
      return std::unexpected(
          fmt::format("could not save this run's changes into {}: {}", quoted_path(path), merged.error()));
    out = std::move(*merged);
  }
  auto saved = out.save_to(path);
  if (!saved && !saved.error().landed) return std::unexpected(saved.error().message());
  // The base is this run's own `cfg`, not the merged result. Say the run has 5 and the file was
  // edited to 8: the merge writes 8 and the base stays 5, so the next save sees no change and
  // keeps 8. With 8 as the base, the run's 5 would look like a change and undo the edit.
  sync.mine = cfg;
  sync.file = std::move(out);
  return Saved{path, saved ? std::nullopt : std::optional(saved.error().message())};
}

// Finds slots marked valid whose first three header bytes are all 0. A marker beyond the end of a
// short image is skipped, as is a slot that load_slot refuses. The slot numbers returned count
// from 0.
std::vector<uint8_t> suspicious_slots(std::span<const uint8_t> battery_ram) {
  std::vector<uint8_t> out;
  for (uint8_t slot = 0; slot < save_format::kSlotCount; ++slot) {
    const size_t marker = save_format::kValidOffsets[slot];
    if (marker >= battery_ram.size() || battery_ram[marker] != save_format::kValidMark) continue;
    std::array<uint8_t, save_format::kHeaderSize> header{};
    std::array<uint8_t, save_format::kBlockSize> block{};
    if (!save_format::load_slot(battery_ram, slot, header, block)) continue;
    if (header[0] == 0 && header[1] == 0 && header[2] == 0) out.push_back(slot);
  }
  return out;
}

// Slot 3 with the hash "ab12" gives "savestate-ab12-3.vlsnap", and without a hash
// "savestate3.vlsnap". Saving and loading both take the name from here, so they must pass the same
// hash to meet at the same file.
std::string savestate_file_name(unsigned slot, std::optional<std::string_view> hash) {
  return hash ? fmt::format("savestate-{}-{}.vlsnap", *hash, slot) : fmt::format("savestate{}.vlsnap", slot);
}

// RAM and battery RAM are the only memory filled in, matching the two that load_state_file copies
// back. Both frame arguments are the current frame counter.
std::expected<snapshot::Snapshot, std::string> snapshot_from_game(const Game& game) {
  auto snap = snapshot::Snapshot::create({game.ram.begin(), game.ram.end()},
                                         {game.battery_ram.begin(), game.battery_ram.end()}, {}, {}, {}, {},
                                         "game-start", "live-save", game.frame_counter, game.frame_counter);
  if (!snap) return std::unexpected(fmt::format("snapshot: {}", snap.error().message()));
  return std::move(*snap);
}

// The file is written last, so a snapshot or encoding that fails leaves an earlier state in the
// slot as it was.
std::expected<Saved, std::string> save_savestate_for(const Game& game, const std::filesystem::path& dir,
                                                     unsigned slot, std::optional<std::string_view> hash,
                                                     TakeSnapshot take) {
  auto made = create_dir(dir);
  if (!made) return std::unexpected(std::move(made.error()));
  auto snap = take(game);
  if (!snap) return std::unexpected(std::move(snap.error()));
  auto bytes = snap->encode();
  if (!bytes) return std::unexpected(fmt::format("encode: {}", bytes.error().message()));
  return write_whole(dir / savestate_file_name(slot, hash), *bytes, std::move(*made));
}

std::expected<void, std::string> load_savestate_for(Game& game, const std::filesystem::path& dir, unsigned slot,
                                                    std::optional<std::string_view> hash) {
  return load_state_file(game, dir / savestate_file_name(slot, hash));
}

// Both sizes are checked before either copy, so a refused file leaves the game unchanged and
// cannot leave new RAM beside old battery RAM.
std::expected<void, std::string> load_state_file(Game& game, const std::filesystem::path& path) {
  auto bytes = vl_base::file::read_file(path, kSaveStateCap);
  if (!bytes) return std::unexpected(fmt::format("read {}: {}", quoted_path(path), bytes.error().cause));
  auto snap = snapshot::Snapshot::decode(*bytes);
  if (!snap) return std::unexpected(fmt::format("decode {}: {}", quoted_path(path), snap.error().message()));
  if (snap->ram.size() != game.ram.size())
    return std::unexpected(fmt::format("snapshot ram is {} bytes, want {}", snap->ram.size(), game.ram.size()));
  if (snap->wram.size() != game.battery_ram.size())
    return std::unexpected(
        fmt::format("snapshot wram is {} bytes, want {}", snap->wram.size(), game.battery_ram.size()));
  std::copy(snap->ram.begin(), snap->ram.end(), game.ram.begin());
  std::copy(snap->wram.begin(), snap->wram.end(), game.battery_ram.begin());
  // Comes after the copies so that it acts on the loaded state and not on the one being replaced.
  vl_core::coop::deactivate_player2(game);
  return {};
}

// Runs the boot frames without input before the state is laid over the game. Their audio is
// drained each frame with no output given. If the file then fails to load, the game has still
// advanced by those frames.
std::expected<void, std::string> load_state_at_boot(Game& game, vl_apu::apu::Apu& apu,
                                                    const std::filesystem::path& path, uint64_t* fault_frame) {
  std::vector<int16_t> samples;
  for (int i = 1; i <= kBootFrames; ++i) {
    const uint64_t faults = game.fault_count;
    game.step(0);
    drain_audio_frame(game, apu, samples, nullptr);
    // Frames count from 1 and the last fault wins: faults in frames 3 and 7 leave 7. Without a
    // fault the caller's value stays.
    if (fault_frame && game.fault_count != faults) *fault_frame = uint64_t(i);
  }
  return load_state_file(game, path);
}

// The extension picks the parser, and an unknown one is refused before the file is opened. The
// error kind separates a file that could not be read from one whose name or content is wrong. Only
// the first pad's track is returned.
std::expected<vl_verify::MovieTrack, MovieError> load_movie_track(const std::filesystem::path& path) {
  auto content = [](std::string text) { return std::unexpected(MovieError{MovieError::Kind::Content, std::move(text)}); };
  const std::string ext = lower_extension(path);
  if (ext != "fm2" && ext != "bk2")
    return content(fmt::format("{}: unknown movie extension {} (want .fm2/.bk2)", quoted_path(path),
                               vl_base::text::quote_bounded("." + ext, "'")));
  auto bytes = vl_base::file::read_file(path, kMovieCap);
  if (!bytes)
    return std::unexpected(
        MovieError{MovieError::Kind::Read, fmt::format("read {}: {}", quoted_path(path), bytes.error().cause)});
  if (ext == "fm2") {
    auto movie = vl_verify::movie_fm2::parse_fm2_bytes(*bytes);
    if (!movie) return content(fmt::format("{}: {}", quoted_path(path), movie.error().display()));
    return movie->pad1_track();
  }
  auto movie = vl_verify::movie_bk2::parse_bk2_zip(*bytes);
  if (!movie) return content(fmt::format("{}: {}", quoted_path(path), movie.error().display()));
  for (const std::string& warning : movie->warnings())
    fmt::print(stderr, "{}: warning: {}\n", quoted_path(path), warning);
  return movie->pad1_track();
}

// Judges by the name alone, without opening the file: "run.FM2" is a movie, while every other
// extension, or none, is taken as a ROM.
DroppedKind classify_dropped_file(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  return ext == "fm2" || ext == "bk2" ? DroppedKind::Movie : DroppedKind::Rom;
}

}  // namespace vl_native::app
