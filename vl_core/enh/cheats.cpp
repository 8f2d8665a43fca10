// Cheats group: levels, life, magic and lives held at their maximum at the
// end of every frame.
#include "vl_core/enh/cheats.hpp"

#include <algorithm>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::enh::cheats {

namespace {

constexpr uint8_t kTopLevel = 8;
constexpr uint8_t kPitLine = 0xCF;  // below it a fall kills whatever the cheat
constexpr uint8_t kLives3 = 3;

// The experience a level costs, per stat k (attack, magic, life) and level L:
// the high byte at bank 0 0x1658 + 8k + L, the low byte at 0x1670 + 8k + L.
constexpr size_t kLevelCostHigh = 0x1658;
constexpr size_t kLevelCostLow = 0x1670;
constexpr size_t kLevelCostEnd = kLevelCostLow + 2 * 8 + kTopLevel + 1;

// A bar of 32 points per container, full.
uint8_t full_bar(uint8_t containers) { return static_cast<uint8_t>(containers * 32 - 1); }

}  // namespace

void end_of_frame(game::Game& g, const CheatOpts& o) {
  auto& r = g.ram;
  if (o.max_stats) {
    const bool were_top = std::all_of(r.begin() + ram_map::kAttackLevel, r.begin() + ram_map::kAttackLevel + 3,
                                      [](uint8_t level) { return level == kTopLevel; });
    std::fill_n(r.begin() + ram_map::kAttackLevel, 3, kTopLevel);
    r[ram_map::kMagicContainers] = kTopLevel;
    r[ram_map::kHeartContainers] = kTopLevel;
    r[ram_map::kMagicBar] |= 0x08;
    if (!were_top && g.prg.size() >= kLevelCostEnd) {
      // Only once: the game may set its own figure afterwards.
      uint16_t cost = 0xFFFF;
      for (size_t k = 0; k < 3; ++k) {
        const size_t at = 8 * k + kTopLevel;
        cost = std::min(cost, static_cast<uint16_t>(g.prg[kLevelCostHigh + at] << 8 | g.prg[kLevelCostLow + at]));
      }
      r[ram_map::kNextLevelXp] = static_cast<uint8_t>(cost >> 8);
      r[ram_map::kNextLevelXp + 1] = static_cast<uint8_t>(cost);
    }
  }
  if (o.infinite_magic) r[ram_map::kMagic] = full_bar(r[ram_map::kMagicContainers]);
  if (o.invincible) {
    r[ram_map::kLife] = full_bar(r[ram_map::kHeartContainers]);
    if (r[ram_map::kDeathCounter] != 0 && r[ram_map::kHeroY] <= kPitLine) r[ram_map::kDeathCounter] = 0;
  }
  if (o.infinite_lives && r[ram_map::kLives] < kLives3) r[ram_map::kLives] = kLives3;
}

}  // namespace vl_core::enh::cheats
