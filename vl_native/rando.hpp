#pragma once
// The randomizer request of a run: the command line's seed, flags, spoiler path and sprite patch,
// carried out on each ROM body the game is built from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_rando/driver.hpp"
#include "vl_rando/flags.hpp"

namespace vl_native::rando {

// The randomizer a request runs; vl_rando::randomize_with outside tests.
using RandomizeFn = vl_rando::Result<vl_rando::Output> (*)(std::span<const uint8_t> body, std::string_view seed,
                                                           const vl_rando::flags::Flags& flags,
                                                           std::optional<std::span<const uint8_t>> sprite_ips);

// Largest --sprite-ips file read; a sprite patch is a few KiB.
inline constexpr uint64_t kSpritePatchCap = uint64_t{1} << 20;

struct RandoSpec {
  std::string seed;  // as typed, blanks included; empty without --seed
  vl_rando::flags::Flags flags;
  std::optional<std::filesystem::path> spoiler;
  std::optional<std::vector<uint8_t>> sprite_patch;  // the whole file, parsed by the randomizer

  // A request when a seed, a flag string or a sprite patch is given; none when nothing is;
  // errors "--rando-flags: {}", "--sprite-ips {}: {}" and, for a spoiler path alone,
  // "--rando-spoiler needs --seed and/or --rando-flags".
  static std::expected<std::optional<RandoSpec>, std::string> from_cli(
      const std::optional<std::string>& seed, const std::optional<std::string>& flag_string,
      const std::optional<std::filesystem::path>& spoiler, const std::optional<std::filesystem::path>& sprite_ips);

  // Randomizes the body ("randomizer: {}" on failure) and writes the spoiler when asked: a failed
  // write is reported on standard error and the output is still returned.
  std::expected<vl_rando::Output, std::string> run(std::span<const uint8_t> body,
                                                   RandomizeFn randomize = &vl_rando::randomize_with) const;
};

// The player's files of a run, which its spoiler log never replaces; each mode fills what it has.
struct RunFiles {
  std::vector<std::filesystem::path> roms;    // the start's, then each one dropped
  std::vector<std::filesystem::path> movies;  // likewise
  // Settings files this run reads or saves: an unreadable one is kept whole under a name of the
  // family vl_base::file::bad_path gives, and every name of that family is the player's too.
  std::vector<std::filesystem::path> configs;
  std::optional<std::filesystem::path> launcher_settings;
  // Folders whose battery saves ("sram….sav"), their kept copies and save states
  // ("savestate….vlsnap") are the player's.
  std::vector<std::filesystem::path> save_folders;
  std::optional<std::filesystem::path> sram, ram_snapshot, load_state;
  std::optional<std::filesystem::path> sprite_patch, enh_json, display_enh_json, ice;
  std::optional<std::filesystem::path> hd_pack;     // its pack.json and every file that names
  std::optional<std::filesystem::path> hd_record;   // every file the recording may write there
  std::optional<std::filesystem::path> log_folder;  // the log and the previous run's
};

// "--rando-spoiler {}: that is {what} of this run ({path}); the spoiler log never replaces it"
// when the spoiler path (its links followed) is one of those files: the same device and inode, or
// for a file not there yet the same normalised path; a kept copy and a recording's file by name.
std::optional<std::string> spoiler_conflict(const std::filesystem::path& spoiler, const RunFiles& files);
// The same for the request's spoiler path; none without a request or a spoiler path.
std::optional<std::string> spoiler_conflict(const RandoSpec* rando, const RunFiles& files);

// "sram.sav", "sram-{hash}.sav", and "sram-coop…" on the joining side once its online session has
// started.
std::string sram_file_name(std::optional<std::string_view> hash, bool joined_online);

}  // namespace vl_native::rando
