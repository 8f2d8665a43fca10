#pragma once
// The overworld terrain kinds: one 4-bit code per map tile, as the game's map streams hold them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl_rando::overworld::terrain {

enum class Terrain : uint8_t {
  Town = 0,
  Cave = 1,
  Palace = 2,
  Bridge = 3,
  Desert = 4,
  Grass = 5,
  Forest = 6,
  Swamp = 7,
  Graveyard = 8,
  Road = 9,
  Lava = 10,
  Mountain = 11,
  Water = 12,
  WalkableWater = 13,  // walkable with the boots
  Rock = 14,
  RiverDevil = 15,
};

inline constexpr uint8_t kCodes = 16;

// Dump glyphs, indexed by code.
inline constexpr std::string_view kGlyphs = "TCP=d.fsgrLMWwRD";

constexpr uint8_t code(Terrain t) { return static_cast<uint8_t>(t); }

constexpr std::optional<Terrain> from_code(uint8_t c) {
  if (c >= kCodes) return std::nullopt;
  return static_cast<Terrain>(c);
}

constexpr char glyph(Terrain t) { return kGlyphs[code(t)]; }

// Desert, grass, forest, swamp, graveyard and road.
constexpr bool is_ground(Terrain t) { return t >= Terrain::Desert && t <= Terrain::Road; }

}  // namespace vl_rando::overworld::terrain
