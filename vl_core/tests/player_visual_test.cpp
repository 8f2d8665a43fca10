// Hero's pose rules through a byte reader, and the actor records per game
// mode: player 1 with the side-view overrides, player 2 from the co-op swap
// table without them, the overworld poses, nothing elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_core/routines/player_visual.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
namespace pv = vl_core::player_visual;
using Bytes = std::vector<std::pair<uint16_t, uint8_t>>;

// An address that a case doesn't list reads as 0, so a case names just the bytes that matter to
// its rule, and a missing velocity or speed counts as zero.
struct MapReader {
  std::map<uint16_t, uint8_t> bytes;
  uint8_t operator()(uint16_t address) const {
    auto it = bytes.find(address);
    return it == bytes.end() ? 0 : it->second;
  }
};

// A map keeps the first of two pairs with the same address, so a repeated address would lose its
// second value here. In side_view the last one wins.
MapReader reader(const Bytes& bytes) { return MapReader{{bytes.begin(), bytes.end()}}; }

// Several cases also set bytes of a rule further down, which pins the order: with the death,
// fairy, hit and air bytes all set, the answer is death. The vertical velocity counts as signed:
// 0xFE is -2 and rises, 0 is the apex, 0x7F is 127 and falls. The speed just has to be nonzero, so
// 0xF0 walks too.
TEST(PoseRules, FirstRuleThatHolds) {
  struct Case {
    Bytes bytes;
    std::string_view pose;
  } cases[] = {
      {{{ram_map::kDeathCounter, 1}, {ram_map::kFairyFlight, 1}, {ram_map::kHitTimer, 9}, {ram_map::kInAir, 1}},
       "death"},
      {{{ram_map::kFairyFlight, 1}, {ram_map::kHitTimer, 9}}, "fairy_fly"},
      {{{ram_map::kHitTimer, 9}, {ram_map::kItemFlag, 1}}, "hurt"},
      {{{ram_map::kItemFlag, 1}, {ram_map::kHeroAction, 4}}, "item_get"},
      {{{ram_map::kItemFlag2, 1}}, "item_get"},
      {{{ram_map::kHeroAction, 4}, {ram_map::kInAir, 1}}, "attack_windup"},
      {{{ram_map::kHeroAction, 5}, {ram_map::kInAir, 1}}, "jump_attack"},
      {{{ram_map::kHeroAction, 5}}, "attack"},
      {{{ram_map::kHeroAction, 7}}, "crouch_attack"},
      {{{ram_map::kHeroAction, 8}}, "up_thrust_hold"},
      {{{ram_map::kHeroAction, 9}}, "down_thrust_hold"},
      {{{ram_map::kInAir, 1}, {ram_map::kVelocityY, 0xFE}, {ram_map::kStabTimer, 1}}, "jump_rise"},
      {{{ram_map::kInAir, 1}, {ram_map::kHeroAction, 6}}, "jump_apex"},  // crouching in the air: the jump poses
      {{{ram_map::kInAir, 1}, {ram_map::kVelocityY, 0x7F}}, "fall"},
      {{{ram_map::kStabTimer, 1}, {ram_map::kHeroSpeed, 5}}, "crouch_idle"},
      {{{ram_map::kHeroAction, 6}}, "crouch_idle"},
      {{}, "idle"},
      {{{ram_map::kHeroSpeed, 0xF0}}, "walk"},
  };
  // The rules get the bytes without a Game, so the player 1 overrides can't take part.
  for (const Case& k : cases) {
    EXPECT_EQ(pv::action(reader(k.bytes)), k.pose) << k.pose;
  }
}

// The mode goes in before the case's bytes, and those go in by list order, so a later pair
// replaces an earlier one with the same address.
std::unique_ptr<Game> side_view(const Bytes& bytes) {
  auto g = std::make_unique<Game>();
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  for (auto [address, value] : bytes) g->ram[address] = value;
  return g;
}

// Spell cast: $074B AND $3F, $074A and bit 7 of $074F.
const Bytes kCasting = {{ram_map::kEffectByte, 0x41}, {ram_map::kEffectMode, 1}, {ram_map::kDamageFlags, 0x80}};

// The cast pose replaces standing and walking but not a jump, while victory replaces a jump too.
// Victory shows in world 5 at boot stages 3 and 4; at stage 2 the crystal pose can still appear.
// The same crystal bytes that work in world 3 leave world 2 at idle.
TEST(PlayerVisuals, PlayerOneOverrides) {
  // Appending b lets it override a. With kCasting and then an effect byte of 0x40, RAM ends up
  // with 0x40, and 0x40 AND 0x3F is 0 where 0x41 gives 1, so there is no cast.
  auto with = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view pose;
  } cases[] = {
      {"casting while standing", kCasting, "cast_spell"},
      {"casting while walking", with(kCasting, {{ram_map::kHeroSpeed, 3}}), "cast_spell"},
      {"casting in a jump keeps the jump", with(kCasting, {{ram_map::kInAir, 1}, {ram_map::kVelocityY, 0xFF}}),
       "jump_rise"},
      {"no magic selected", with(kCasting, {{ram_map::kEffectByte, 0x40}}), "idle"},
      {"victory", {{ram_map::kWorld, 5}, {ram_map::kBootStage, 4}}, "victory"},
      {"victory over a jump", {{ram_map::kWorld, 5}, {ram_map::kBootStage, 3}, {ram_map::kInAir, 1}}, "victory"},
      {"crystal",
       {{ram_map::kWorld, 3}, {ram_map::kCrystalFlag, 1}, {ram_map::kCrystalPlaced, 1}, {ram_map::kHeroAction, 3}},
       "crystal_place"},
      {"crystal in the last palace",
       {{ram_map::kWorld, 5}, {ram_map::kBootStage, 2}, {ram_map::kCrystalFlag, 1}, {ram_map::kCrystalPlaced, 1},
        {ram_map::kHeroAction, 3}},
       "crystal_place"},
      {"crystal before palace 3",
       {{ram_map::kWorld, 2}, {ram_map::kCrystalFlag, 1}, {ram_map::kCrystalPlaced, 1}, {ram_map::kHeroAction, 3}},
       "idle"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = side_view(k.bytes);
    auto v = g->player_visuals();
    // Stops before the next check reads through an empty record. It leaves the whole test, so
    // later cases don't run after a failure.
    ASSERT_TRUE(v[0]);
    EXPECT_EQ(v[0]->action, k.pose);
    EXPECT_FALSE(v[1]);
  }
}

// x is the screen position plus 8 and y the hero's plus 32. 250 gives 258, which no longer fits in
// a byte, and 0x90 (144) gives 176. Facing 2 flips the sprite, facing 1 doesn't.
TEST(PlayerVisuals, PlayerOnePlaceAndSprites) {
  auto g = side_view({{ram_map::kHeroScreenX, 250}, {ram_map::kHeroY, 0x90}, {ram_map::kFacing, 2}});
  pv::PlayerVisual expected{"hero", "idle", 258, 176, 0x3FC, 0, 2, true};
  EXPECT_EQ(g->player_visuals()[0], expected);
  // The same Game is asked again, so the record has to follow the current RAM. The item pose takes
  // bits 8 and 9 out of the mask, 0x3FC becoming 0xFC.
  g->ram[ram_map::kItemFlag2] = 1;
  g->ram[ram_map::kFacing] = 1;
  expected.action = "item_get";
  expected.sprite_mask = 0xFC;
  expected.flip = false;
  EXPECT_EQ(g->player_visuals()[0], expected);
}

// Player 2 reads his copies in the swap table, never the overrides.
TEST(PlayerVisuals, PlayerTwoFromTheSwapTable) {
  // The cast bytes sit in RAM and not in the swap table, so one call has to give a casting player
  // 1 and a walking player 2.
  auto g = side_view(kCasting);
  auto& c = g->coop_state;
  c.swap[vl_core::coop::idx(ram_map::kHeroScreenX)] = 0x30;
  c.swap[vl_core::coop::idx(ram_map::kHeroY)] = 0x40;
  c.swap[vl_core::coop::idx(ram_map::kFacing)] = 2;
  c.swap[vl_core::coop::idx(ram_map::kHeroSpeed)] = 4;
  // The table is already filled, yet the record stays empty until both enabled and p2_active are
  // set.
  EXPECT_FALSE(g->player_visuals()[1]) << "co-op off";
  c.enabled = 1;
  EXPECT_FALSE(g->player_visuals()[1]) << "player 2 not spawned";
  c.p2_active = 1;
  auto v = g->player_visuals();
  EXPECT_EQ(v[0]->action, "cast_spell");
  // Player 1's offsets apply here too: 0x30 + 8 = 0x38 and 0x40 + 0x20 = 0x60. The mask has bits
  // 18, 19 and 56 to 61 set.
  EXPECT_EQ(v[1], (pv::PlayerVisual{"hero_red", "walk", 0x38, 0x60, 0x3F000000000C0000, 1, 56, true}));
  // Ending the cast keeps the victory check independent of which override comes first.
  g->ram[ram_map::kEffectMode] = 0;
  g->ram[ram_map::kWorld] = 5;
  g->ram[ram_map::kBootStage] = 3;
  // The flag goes into the table alone, so player 1 can't pick it up. It also has to beat the
  // speed of 4 that is still there.
  c.swap[vl_core::coop::idx(ram_map::kItemFlag)] = 1;
  v = g->player_visuals();
  EXPECT_EQ(v[0]->action, "victory");
  EXPECT_EQ(v[1]->action, "item_get");
  EXPECT_EQ(v[1]->sprite_mask, 0x3F00000000000000u);
}

// The direction is matched as a whole value, not bit by bit: 6 combines 2 (left) and 4 (down) but
// faces right, as 0 and 1 do.
TEST(PlayerVisuals, OverworldPoses) {
  struct Case {
    uint8_t direction;
    bool walking;
    std::string_view pose;
  } cases[] = {
      {2, true, "overworld_walk_left"},   {2, false, "overworld_idle_left"},
      {4, true, "overworld_walk_down"},   {4, false, "overworld_idle_down"},
      {8, true, "overworld_walk_up"},     {8, false, "overworld_idle_up"},
      {1, true, "overworld_walk_right"},  {0, false, "overworld_idle_right"},
      {0, true, "overworld_walk_right"},  {6, false, "overworld_idle_right"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pose);
    Game g;
    g.ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
    g.ram[ram_map::kApproachSide] = k.direction;
    g.ram[ram_map::kOverworldMoving] = k.walking ? 3 : 0;
    // These two bytes place the actor: 100 + 8 = 108 for x and 50 + 17 = 67 for y.
    g.ram[ram_map::kHeroSpriteX] = 100;
    g.ram[ram_map::kSpriteBuffer] = 50;
    // Co-op is fully on, so the empty second record below is due to the mode.
    g.coop_state.enabled = 1;
    g.coop_state.p2_active = 1;
    auto v = g.player_visuals();
    // The flip stays false even for the left poses, since the pose name carries the direction.
    EXPECT_EQ(v[0], (pv::PlayerVisual{"hero", k.pose, 108, 67, 3, 0, 0, false}));
    EXPECT_FALSE(v[1]);
  }
}

TEST(PlayerVisuals, NoActorInOtherModes) {
  for (uint8_t mode : {0, 4, 6, 10, 12, 255}) {
    Game g;
    g.ram[ram_map::kGameMode] = mode;
    g.coop_state.enabled = 1;
    g.coop_state.p2_active = 1;
    auto v = g.player_visuals();
    // Without int() the message would show the mode as a character.
    EXPECT_FALSE(v[0]) << int(mode);
    EXPECT_FALSE(v[1]) << int(mode);
  }
}

}  // namespace
