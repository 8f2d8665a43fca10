// Hero's pose for HD actor animation, named from a handful of RAM bytes read
// through a byte reader, so that the same rules serve player 1 (live RAM)
// and player 2 (his copies in the co-op swap table).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vl_core/ram_map.hpp"

namespace vl_core::player_visual {

// One player's actor: pose and anchor for the HD pack presenter.
struct PlayerVisual {
  std::string_view character;  // "hero", or "hero_red" for player 2
  std::string_view action;     // pose name
  float x = 0;                 // screen position of the anchor, in pixels
  float y = 0;
  uint64_t sprite_mask = 0;  // bit i: OAM entry i is this player's
  uint8_t slot = 0;          // 0 player 1, 1 player 2 (separate animation clocks)
  uint8_t draw_key = 0;      // OAM index whose drawing order the actor takes
  bool flip = false;         // faces left

  friend bool operator==(const PlayerVisual&, const PlayerVisual&) = default;
};

// Player 1 first.
using PlayerVisuals = std::array<std::optional<PlayerVisual>, 2>;

// The side-view pose: the first rule that holds.
template <class Reader>
  requires std::invocable<const Reader&, uint16_t>
std::string_view action(const Reader& read) {
  const auto at = [&](uint16_t address) { return static_cast<uint8_t>(read(address)); };
  if (at(ram_map::kDeathCounter) != 0) return "death";
  if (at(ram_map::kFairyFlight) != 0) return "fairy_fly";
  if (at(ram_map::kHitTimer) != 0) return "hurt";
  if (at(ram_map::kItemFlag) != 0 || at(ram_map::kItemFlag2) != 0) return "item_get";
  const uint8_t state = at(ram_map::kHeroAction);
  const bool in_air = at(ram_map::kInAir) != 0;
  switch (state) {
    case 4: return "attack_windup";
    case 5: return in_air ? "jump_attack" : "attack";
    case 7: return "crouch_attack";
    case 8: return "up_thrust_hold";
    case 9: return "down_thrust_hold";
    default: break;
  }
  if (in_air) {
    const auto v = static_cast<int8_t>(at(ram_map::kVelocityY));
    return v < 0 ? "jump_rise" : v == 0 ? "jump_apex" : "fall";
  }
  if (at(ram_map::kStabTimer) != 0 || state == 6) return "crouch_idle";
  return at(ram_map::kHeroSpeed) == 0 ? "idle" : "walk";
}

}  // namespace vl_core::player_visual
