#include "vl_core/routines/player_visual.hpp"

#include "vl_core/game.hpp"
#include "vl_core/routines/coop.hpp"

namespace vl_core::player_visual {

namespace {

constexpr uint8_t kSideView = 11;
constexpr uint8_t kOverworld = 5;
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

struct Player2Ram {
  const coop::CoopState& c;
  uint8_t operator()(uint16_t address) const { return c.swap[coop::idx(address)]; }
};

// The three side-view overrides of player 1's pose.
std::string_view player1_pose(const game::Game& g) {
  const auto& ram = g.ram;
  std::string_view pose = action(LiveRam{g});
  if ((pose == "idle" || pose == "walk") && (ram[0x074B] & 0x3F) != 0 && ram[0x074A] != 0 &&
      (ram[0x074F] & 0x80)) {
    return "cast_spell";
  }
  if (ram[0x0707] == 5 && (ram[0x076C] == 3 || ram[0x076C] == 4)) return "victory";
  if (ram[0x0707] >= 3 && ram[0x00DE] != 0 && ram[0x0767] != 0 && ram[0x0080] == 3) return "crystal_place";
  return pose;
}

std::string_view overworld_pose(uint8_t direction, bool walking) {
  switch (direction) {
    case 2: return walking ? "overworld_walk_left" : "overworld_idle_left";
    case 4: return walking ? "overworld_walk_down" : "overworld_idle_down";
    case 8: return walking ? "overworld_walk_up" : "overworld_idle_up";
    default: return walking ? "overworld_walk_right" : "overworld_idle_right";
  }
}

}  // namespace

}  // namespace vl_core::player_visual

namespace vl_core::game {

player_visual::PlayerVisuals Game::player_visuals() const {
  using namespace player_visual;
  PlayerVisuals out;
  const uint8_t mode = ram[0x0736];
  if (mode == kOverworld) {
    PlayerVisual v;
    v.character = "hero";
    v.action = overworld_pose(ram[0x0562], ram[0x007D] != 0);
    v.x = static_cast<float>(ram[0x0203]) + 8;
    v.y = static_cast<float>(ram[0x0200]) + 17;
    v.sprite_mask = 3;
    out[0] = v;
    return out;
  }
  if (mode != kSideView) return out;

  const bool holds_item = ram[0x049C] != 0 || ram[0x049D] != 0;
  PlayerVisual p1;
  p1.character = "hero";
  p1.action = player1_pose(*this);
  p1.x = static_cast<float>(ram[0x00CC]) + kAnchorDx;
  p1.y = static_cast<float>(ram[0x0029]) + kAnchorDy;
  p1.flip = ram[0x009F] == kFacingLeft;
  p1.sprite_mask = holds_item ? kP1ItemSprites : kP1Sprites;
  p1.draw_key = kP1DrawKey;
  out[0] = p1;

  const coop::CoopState& c = coop_state;
  if (c.enabled == 1 && c.p2_active) {
    const Player2Ram p2ram{c};
    PlayerVisual p2;
    p2.character = "hero_red";
    p2.action = action(p2ram);
    p2.x = static_cast<float>(p2ram(0x00CC)) + kAnchorDx;
    p2.y = static_cast<float>(p2ram(0x0029)) + kAnchorDy;
    p2.flip = p2ram(0x009F) == kFacingLeft;
    p2.sprite_mask = kP2Sprites | (p2ram(0x049C) == 0 && p2ram(0x049D) == 0 ? kP2ExtraSprites : 0);
    p2.slot = 1;
    p2.draw_key = kP2DrawKey;
    out[1] = p2;
  }
  return out;
}

}  // namespace vl_core::game
