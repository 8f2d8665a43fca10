/*
 * Turns the RAM bytes that describe the hero into drawing records for up to two players, without
 * changing any state. player_visuals() branches on the game mode: the overworld fills entry 0
 * alone, side view fills entry 0 and, in active co-op, entry 1, and any other mode leaves both
 * empty. Pose rules are shared through the action() template, which reads live RAM for player 1
 * and the co-op swap copies for player 2.
 */
#include "vl_core/routines/player_visual.hpp"

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/coop.hpp"

namespace vl_core::player_visual {

namespace {

constexpr uint8_t kFacingLeft = 2;

// Player 1: entries 2-7, or 2-9 unless an item is being held up.
constexpr uint64_t kP1ItemSprites = 0xFC;
constexpr uint64_t kP1Sprites = 0x3FC;
// Player 2: entries 56-61, plus 18 and 19 unless an item is being held up.
constexpr uint64_t kP2Sprites = 0x3F00000000000000;
constexpr uint64_t kP2ExtraSprites = 0xC0000;
constexpr uint8_t kP1DrawKey = 2;
constexpr uint8_t kP2DrawKey = 56;

// The actor's anchor relative to the screen x ($CC) and y ($29).
constexpr float kAnchorDx = 8;
constexpr float kAnchorDy = 32;

struct LiveRam {
  const game::Game& g;
  uint8_t operator()(uint16_t address) const { return g.ram[address]; }
};

// Addresses pass through coop::idx, so a byte newly read by action() needs a slot in the swap
// table as well.
struct Player2Ram {
  const coop::CoopState& c;
  uint8_t operator()(uint16_t address) const { return c.swap[coop::idx(address)]; }
};

// The three side-view overrides of player 1's pose.
std::string_view player1_pose(const game::Game& g) {
  const auto& ram = g.ram;
  std::string_view pose = action(LiveRam{g});
  // Only a standing or walking hero can turn to casting, so death, hurt, item, jump and attack
  // poses win over it.
  if ((pose == "idle" || pose == "walk") && (ram[ram_map::kEffectByte] & 0x3F) != 0 && ram[ram_map::kEffectMode] != 0 &&
      (ram[ram_map::kDamageFlags] & 0x80)) {
    return "cast_spell";
  }
  // Unlike the spell test, this one and the next ignore the pose found above, so they replace even
  // "death" or "hurt".
  if (ram[ram_map::kWorld] == 5 && (ram[ram_map::kBootStage] == 3 || ram[ram_map::kBootStage] == 4)) return "victory";
  if (ram[ram_map::kWorld] >= 3 && ram[ram_map::kCrystalFlag] != 0 && ram[ram_map::kCrystalPlaced] != 0 &&
      ram[ram_map::kHeroAction] == 3)
    return "crystal_place";
  return pose;
}

std::string_view overworld_pose(uint8_t direction, bool walking) {
  switch (direction) {
    case 2: return walking ? "overworld_walk_left" : "overworld_idle_left";
    case 4: return walking ? "overworld_walk_down" : "overworld_idle_down";
    case 8: return walking ? "overworld_walk_up" : "overworld_idle_up";
    // Direction 1 and any value other than 2, 4 or 8 count as right.
    default: return walking ? "overworld_walk_right" : "overworld_idle_right";
  }
}

}  // namespace

}  // namespace vl_core::player_visual

namespace vl_core::game {

player_visual::PlayerVisuals Game::player_visuals() const {
  using namespace player_visual;
  PlayerVisuals out;
  const uint8_t mode = ram[ram_map::kGameMode];
  if (mode == ram_map::mode::kOverworld) {
    PlayerVisual v;
    v.character = "hero";
    v.action = overworld_pose(ram[ram_map::kApproachSide], ram[ram_map::kOverworldMoving] != 0);
    v.x = static_cast<float>(ram[ram_map::kHeroSpriteX]) + 8;
    v.y = static_cast<float>(ram[ram_map::kSpriteBuffer]) + 17;
    // Bits 0 and 1, so OAM entries 0 and 1; slot and draw key keep their default 0.
    v.sprite_mask = 3;
    out[0] = v;
    return out;
  }
  if (mode != ram_map::mode::kSideView) return out;

  const bool holds_item = ram[ram_map::kItemFlag] != 0 || ram[ram_map::kItemFlag2] != 0;
  PlayerVisual p1;
  p1.character = "hero";
  p1.action = player1_pose(*this);
  p1.x = static_cast<float>(ram[ram_map::kHeroScreenX]) + kAnchorDx;
  p1.y = static_cast<float>(ram[ram_map::kHeroY]) + kAnchorDy;
  p1.flip = ram[ram_map::kFacing] == kFacingLeft;
  p1.sprite_mask = holds_item ? kP1ItemSprites : kP1Sprites;
  p1.draw_key = kP1DrawKey;
  out[0] = p1;

  const coop::CoopState& c = coop_state;
  if (c.enabled == 1 && c.p2_active) {
    const Player2Ram p2ram{c};
    PlayerVisual p2;
    p2.character = "hero_red";
    // Player 2 gets the plain shared rules, so the spell, victory and crystal poses do not occur
    // for him.
    p2.action = action(p2ram);
    p2.x = static_cast<float>(p2ram(ram_map::kHeroScreenX)) + kAnchorDx;
    p2.y = static_cast<float>(p2ram(ram_map::kHeroY)) + kAnchorDy;
    p2.flip = p2ram(ram_map::kFacing) == kFacingLeft;
    p2.sprite_mask =
        kP2Sprites | (p2ram(ram_map::kItemFlag) == 0 && p2ram(ram_map::kItemFlag2) == 0 ? kP2ExtraSprites : 0);
    p2.slot = 1;
    p2.draw_key = kP2DrawKey;
    out[1] = p2;
  }
  return out;
}

}  // namespace vl_core::game
