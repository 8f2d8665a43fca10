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

// "sram.sav", "sram-{hash}.sav", and "sram-coop…" on the joining side once its online session has
// started.
std::string sram_file_name(std::optional<std::string_view> hash, bool joined_online);

}  // namespace vl_native::rando
