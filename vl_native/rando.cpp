/*
 * Builds the randomizer request from the command line, applies it to ROM bodies and names the
 * battery save file. from_cli reads and checks the inputs once; run is const and can then repeat
 * the same request on each body.
 */
#include "vl_native/rando.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "vl_base/file.hpp"

namespace vl_native::rando {

std::expected<std::optional<RandoSpec>, std::string> RandoSpec::from_cli(
    const std::optional<std::string>& seed, const std::optional<std::string>& flag_string,
    const std::optional<std::filesystem::path>& spoiler, const std::optional<std::filesystem::path>& sprite_ips) {
  // Being given is what counts, not the content: an empty seed still makes a request.
  if (!seed && !flag_string && !sprite_ips) {
    if (spoiler) return std::unexpected(std::string("--rando-spoiler needs --seed and/or --rando-flags"));
    return std::optional<RandoSpec>{};
  }
  RandoSpec spec;
  if (flag_string) {
    auto flags = vl_rando::flags::Flags::from_flag_string(*flag_string);
    if (!flags) return std::unexpected(fmt::format("--rando-flags: {}", flags.error().message()));
    spec.flags = std::move(*flags);
  }
  if (sprite_ips) {
    // Read here, so an unreadable or oversized patch fails before any body is randomized.
    auto patch = vl_base::file::read_file(*sprite_ips, kSpritePatchCap);
    if (!patch)
      return std::unexpected(
          fmt::format("--sprite-ips {}: {}", vl_base::file::quoted_path(*sprite_ips), patch.error().cause));
    spec.sprite_patch = std::move(*patch);
  }
  spec.seed = seed.value_or("");
  spec.spoiler = spoiler;
  return spec;
}

std::expected<vl_rando::Output, std::string> RandoSpec::run(std::span<const uint8_t> body,
                                                            RandomizeFn randomize) const {
  // A view of the stored bytes, which must outlive the randomize call; none without a patch.
  std::optional<std::span<const uint8_t>> patch;
  if (sprite_patch) patch = std::span<const uint8_t>(*sprite_patch);
  auto out = randomize(body, seed, flags, patch);
  if (!out) return std::unexpected(fmt::format("randomizer: {}", out.error().message()));
  if (spoiler) {
    const std::string path = vl_base::file::quoted_path(*spoiler);
    if (auto w = vl_base::file::write_file(*spoiler, std::string_view(out->spoiler)); w)
      fmt::print(stderr, "randomizer: spoiler written to {}\n", path);
    else if (!w.error().landed())
      fmt::print(stderr, "randomizer: could not write spoiler {}: {}\n", path, w.error().cause);
    else
      fmt::print(stderr, "randomizer: spoiler written to {}, but {}\n", path, w.error().message());
  }
  return std::move(*out);
}

// With hash "ab12", a joined session gives "sram-coop-ab12.sav" and any other "sram-ab12.sav", so
// the two never share a file.
std::string sram_file_name(std::optional<std::string_view> hash, bool joined_online) {
  const std::string_view base = joined_online ? "sram-coop" : "sram";
  return hash ? fmt::format("{}-{}.sav", base, *hash) : fmt::format("{}.sav", base);
}

}  // namespace vl_native::rando
