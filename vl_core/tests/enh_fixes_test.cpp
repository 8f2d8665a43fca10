// The fixes and cheats groups on a synthetic cartridge with every guard
// planted: installation by flag and by guard byte, the fixed bank's place by
// PRG size, the level-up gate and the jump rule run from bank-0 code, the
// frame-end withdrawal and drain step, the shield box over a stand-in and
// inside the native projectile test, the crumbling feet over a stand-in and
// with the side-view routines; the cheats at the frame end. With VL_ROM: the
// guards against the game.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/rom_game.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace enh = vl_core::enh;
using enh::cheats::CheatOpts;
using enh::fixes::FixesOpts;

// The fixed bank of an 8-bank PRG.
constexpr size_t kFixed = 0x1C000 - 0xC000;

void call(Game& g, uint16_t address) {
  auto r = vl_testkit::call::call_routine(g, address, 100'000);
  ASSERT_TRUE(r) << r.error();
}

enh::Enhancements with(const FixesOpts& f, const CheatOpts& c = {}) {
  enh::Enhancements e;
  e.fixes = f;
  e.cheats = c;
  return e;
}

FixesOpts all_fixes() { return {true, true, true, true, true, true}; }

// Every guard as the game has it: the two stores of bank 0 (each followed by
// an RTS here so that it can be called), the branch and the compare of the
// fixed bank; $D3BB and $D3BE hold the fill, $FF.
Cart fixes_cart(size_t banks = 8) {
  Cart c(banks);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0x40});
  c.vectors(0xC100, 0xC000, 0xC100);
  c.put(0, 0x969C, {0xA9, 0x01, 0x8D, 0x4C, 0x07, 0x60});        // LDA #1 / STA $074C / RTS
  c.put(0, 0x950D, {0xA5, 0x70, 0x69, 0x13, 0xC9, 0x26, 0x60});  // LDA $70 / ADC #$13 / CMP #$26 / RTS
  c.put_fixed(0xD51F, {0xAD, 0x18, 0x05});
  c.put_fixed(0xD52B, {0xB0, 0x0B});
  c.put_fixed(0xD445, {0xC9, 0x0A});
  return c;
}

// --- installation -----------------------------------------------------------------------

struct Hook {
  uint16_t address;
  std::string name;
  uint64_t charge;
};
struct Bytes {
  size_t offset;
  std::vector<uint8_t> bytes;
};
struct Fix {
  const char* name;
  FixesOpts alone;
  std::vector<Hook> hooks;
  std::vector<Bytes> bytes;
  std::vector<size_t> guards;  // PRG offsets of guard bytes
};

std::vector<Fix> fixes_of_8_banks() {
  return {
      {"level-up", {.levelup_softlocks = true}, {{0xD3BB, "enh_fixes_levelup_gate", 18}},
       {{0x169C, {0x20, 0xBB, 0xD3, 0xEA, 0xEA}}}, {kFixed + 0xD3BB, 0x169C, 0x16A0}},
      {"invincibility timer", {.iframe_update_skip = true}, {}, {{kFixed + 0xD52C, {0x03}}},
       {kFixed + 0xD51F, kFixed + 0xD521, kFixed + 0xD52B, kFixed + 0xD52C}},
      {"jump", {.jump_direction_balance = true}, {{0xD3BE, "enh_fixes_jump_rule", 20}},
       {{0x150D, {0x20, 0xBE, 0xD3, 0xEA}}}, {kFixed + 0xD3BE, 0x150D, 0x1512}},
      {"shield", {.shield_hitbox_symmetry = true}, {{0xE9D8, "enh_fixes_shield_box", 0}}, {}, {}},
      {"crumble", {.crumble_both_feet = true}, {{0xE079, "enh_fixes_crumble_feet", 0}}, {}, {}},
      {"experience drain", {.xp_drain_fix = true}, {}, {{kFixed + 0xD446, {0x0B}}},
       {kFixed + 0xD445, kFixed + 0xD446}},
  };
}

// The traps and the PRG after installing `fixes` over `cart`.
void expect_installed(const Cart& cart, const FixesOpts& o, const std::vector<const Fix*>& fixes) {
  auto g = load(cart);
  const auto before = g->prg;
  g->set_enhancements(with(o));
  size_t hooks = 0;
  auto want = before;
  for (const Fix* f : fixes) {
    for (const Hook& h : f->hooks) {
      const auto* t = g->traps.get(h.address);
      ASSERT_NE(t, nullptr) << f->name;
      EXPECT_EQ(t->name, h.name);
      EXPECT_EQ(t->bank, 7);
      EXPECT_EQ(t->cycles, h.charge);
      ++hooks;
    }
    for (const Bytes& b : f->bytes) std::copy(b.bytes.begin(), b.bytes.end(), want.begin() + b.offset);
  }
  EXPECT_EQ(g->traps.size(), hooks);
  EXPECT_EQ(g->prg, want);
  enh::clear(*g);
  EXPECT_EQ(g->prg, before);
  EXPECT_TRUE(g->traps.empty());
}

TEST(FixesInstall, EachFlagAloneAndEveryGuardByteLeavesOnlyItsFixOut) {
  const auto fixes = fixes_of_8_banks();
  std::vector<const Fix*> every;
  for (const Fix& f : fixes) every.push_back(&f);
  {
    SCOPED_TRACE("all");
    expect_installed(fixes_cart(), all_fixes(), every);
  }
  for (const Fix& f : fixes) {
    SCOPED_TRACE(f.name);
    expect_installed(fixes_cart(), f.alone, {&f});
    for (size_t at : f.guards) {
      SCOPED_TRACE(at);
      Cart cart = fixes_cart();
      cart.prg()[at] ^= 0x5A;
      std::vector<const Fix*> rest;
      for (const Fix* other : every) {
        if (other != &f) rest.push_back(other);
      }
      expect_installed(cart, all_fixes(), rest);
    }
  }
}

TEST(FixesInstall, FixedBankIsTheLastBankAbove128KiBAndMissingBelow) {
  // 256 KiB: the guards and patches of the fixed bank are in bank 15.
  {
    auto g = load(fixes_cart(16));
    g->set_enhancements(with(all_fixes()));
    EXPECT_EQ(g->traps.size(), 4u);
    EXPECT_EQ(g->prg[0x3D52C], 0x03);
    EXPECT_EQ(g->prg[0x3D446], 0x0B);
    EXPECT_EQ(g->prg[0x169C], 0x20);
  }
  // 64 KiB: the fixed-bank places lie past the end, so every guarded fix is
  // out; the two hooks without a guard stay.
  auto g = load(fixes_cart(4));
  const auto prg = g->prg;
  g->set_enhancements(with(all_fixes()));
  EXPECT_EQ(g->prg, prg);
  EXPECT_EQ(g->traps.size(), 2u);
  EXPECT_NE(g->traps.get(0xE9D8), nullptr);
  EXPECT_NE(g->traps.get(0xE079), nullptr);
}

void no_routine(Game&) {}

TEST(FixesInstall, BoxAndCrumbleHooksTakeTheReplacedChargeAndGiveItBack) {
  auto g = load(fixes_cart());
  vl_core::player_traps::register_player_traps(*g);
  g->traps.register_with_cycles("lava_check", 7, 0xE079, no_routine, 75);
  g->set_enhancements(with({.shield_hitbox_symmetry = true, .crumble_both_feet = true}));
  EXPECT_EQ(g->traps.get(0xE9D8)->cycles, vl_core::player_traps::kBodyBoxCharge);
  EXPECT_EQ(g->traps.get(0xE079)->cycles, 75u);
  enh::clear(*g);
  EXPECT_EQ(g->traps.get(0xE9D8)->handler, &vl_core::player_traps::pl_body_box);
  EXPECT_EQ(g->traps.get(0xE079)->name, "lava_check");
  EXPECT_EQ(g->traps.get(0xE079)->cycles, 75u);
}

// --- the level-up window -----------------------------------------------------------------

TEST(LevelUpGate, PatchedStoreInBankZeroReachesTheGate) {
  struct {
    const char* name;
    bool fix;
    uint8_t request, after;
  } cases[] = {
      {"no request: raised", true, 0, 1},
      {"raised already", true, 1, 1},
      {"another value kept", true, 7, 7},
      {"without the fix the store overwrites it", false, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(fixes_cart());
    g->set_enhancements(with({.levelup_softlocks = c.fix}));
    g->ram[ram_map::kLevelUpRequest] = c.request;
    g->cpu.a = 0x99;
    g->cpu.x = 0x12;
    g->cpu.y = 0x34;
    g->cpu.p = 0xE7;
    call(*g, 0x969C);
    EXPECT_EQ(g->ram[ram_map::kLevelUpRequest], c.after);
    EXPECT_EQ(g->cpu.a, 1);
    EXPECT_EQ(g->cpu.x, 0x12);
    EXPECT_EQ(g->cpu.y, 0x34);
    // The gate keeps the flags; LDA #1 clears N and Z.
    EXPECT_EQ(g->cpu.p, c.fix ? 0xE7 : 0x65);
  }
}

TEST(LevelUpGate, RequestRaisedAsSideViewEndsIsWithdrawn) {
  struct {
    const char* name;
    bool guards;
    uint8_t saved_request, saved_mode, request, mode;
    uint8_t after;
  } cases[] = {
      {"raised as side view ends: withdrawn", true, 0, ram_map::mode::kSideView, 1, ram_map::mode::kOverworld, 0},
      {"the same after a failed guard", false, 0, ram_map::mode::kSideView, 1, ram_map::mode::kOverworld, 0},
      {"raised staying in side view: kept", true, 0, ram_map::mode::kSideView, 1, ram_map::mode::kSideView, 1},
      {"raised before: kept", true, 1, ram_map::mode::kSideView, 1, ram_map::mode::kOverworld, 1},
      {"raised outside side view: kept", true, 0, ram_map::mode::kOverworld, 1, ram_map::mode::kEnterLocation, 1},
      {"another value: kept", true, 0, ram_map::mode::kSideView, 2, ram_map::mode::kOverworld, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart = fixes_cart();
    if (!c.guards) cart.prg()[0x169C] = 0xEA;
    auto g = load(cart);
    g->set_enhancements(with({.levelup_softlocks = true}));
    EXPECT_EQ(g->traps.empty(), !c.guards);
    g->enh_state.scratch[5] = c.saved_request;
    g->enh_state.scratch[6] = c.saved_mode;
    g->ram[ram_map::kLevelUpRequest] = c.request;
    g->ram[ram_map::kGameMode] = c.mode;
    enh::end_of_frame(*g);
    EXPECT_EQ(g->ram[ram_map::kLevelUpRequest], c.after);
    EXPECT_EQ(g->enh_state.scratch[5], c.after);
    EXPECT_EQ(g->enh_state.scratch[6], c.mode);
  }
  // Frame by frame: seen in side view, then the request as the mode changes.
  auto g = load(fixes_cart());
  g->set_enhancements(with({.levelup_softlocks = true}));
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  enh::end_of_frame(*g);
  g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  g->ram[ram_map::kLevelUpRequest] = 1;
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kLevelUpRequest], 0);
  g->ram[ram_map::kLevelUpRequest] = 1;
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kLevelUpRequest], 1);
}

// --- the jump ---------------------------------------------------------------------------

TEST(JumpRule, SameSumWithTheCarrySetOrClear) {
  for (bool fix : {true, false}) {
    for (uint8_t carry : {0, 1}) {
      SCOPED_TRACE(fix ? "fix" : "ROM");
      SCOPED_TRACE(carry);
      auto g = load(fixes_cart());
      g->set_enhancements(with({.jump_direction_balance = fix}));
      g->ram[ram_map::kHeroSpeed] = 0x13;
      g->cpu.p = static_cast<uint8_t>(0x24 | carry);
      call(*g, 0x950D);
      const bool sum_26 = fix || carry == 0;
      EXPECT_EQ(g->cpu.a, sum_26 ? 0x26 : 0x27);
      // The compare with $26 that follows sets the flags: C, and Z when equal.
      EXPECT_EQ(g->cpu.p & 0x03, sum_26 ? 0x03 : 0x01);
    }
  }
}

// --- the shield box ---------------------------------------------------------------------

int stand_in_box_runs = 0;
// $E9D8 as a native stand-in: the box at x $40, A $55.
void stand_in_box(Game& g) {
  ++stand_in_box_runs;
  g.ram[ram_map::kScratch0] = 0x40;
  g.cpu.a = 0x55;
}

TEST(ShieldBox, TwoPixelsFurtherInFacingRightAfterTheRoutine) {
  struct {
    const char* name;
    bool native;
    uint8_t facing, box, after;
  } cases[] = {
      {"ROM, facing right", false, 1, 0x40, 0x3E},
      {"ROM, facing left", false, 2, 0x40, 0x40},
      {"ROM, facing 0", false, 0, 0x40, 0x40},
      {"ROM, box at 1 wraps", false, 1, 0x01, 0xFF},
      {"native, facing right", true, 1, 0x40, 0x3E},
      {"native, facing left", true, 2, 0x40, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart = fixes_cart();
    cart.put_fixed(0xE9D8, {0xA9, c.box, 0x85, 0x00, 0xA9, 0x55, 0x60});  // LDA #box / STA $00 / LDA #$55 / RTS
    auto g = load(cart);
    if (c.native) g->traps.register_with_cycles("stand_in", 7, 0xE9D8, stand_in_box, 52);
    g->set_enhancements(with({.shield_hitbox_symmetry = true}));
    g->ram[ram_map::kFacing] = c.facing;
    stand_in_box_runs = 0;
    call(*g, 0xE9D8);
    EXPECT_EQ(g->ram[ram_map::kScratch0], c.after);
    EXPECT_EQ(g->cpu.a, 0x55);
    EXPECT_EQ(stand_in_box_runs, c.native ? 1 : 0);
  }
}

// The projectile test of the player routines with the body box at $E9D8:
// Hero at screen x $70, y $80, all box tables zero, facing right. The box of
// $E9D8 is x $78 width 5 (x $76 with the fix); the next box x $79 width 13;
// the projectile in slot 1 uses sprite $20, its box x = the sprite's x, width 14.
std::unique_ptr<Game> projectile_state(uint8_t sprite_x, uint8_t facing, bool fix) {
  auto g = load(Cart(8, 0, 0x00));
  vl_core::player_traps::register_player_traps(*g);
  vl_core::enemy_traps::register_enemy_traps(*g);
  g->set_enhancements(with({.shield_hitbox_symmetry = fix}));
  g->cpu.x = 1;
  g->ram[ram_map::kSlotNumber] = 1;
  g->ram[ram_map::kEnemyType + 1] = 0x05;
  g->ram[ram_map::kProjectileSpriteOffset + 1] = 0x20;
  g->ram[ram_map::kSpriteBuffer + 48] = 0x77;
  g->ram[ram_map::kSpriteBuffer + 51] = sprite_x;
  g->ram[ram_map::kHeroScreenX] = 0x70;
  g->ram[ram_map::kHeroY] = 0x80;
  g->ram[ram_map::kHeroXLow] = 0x70;
  g->ram[ram_map::kEnemyXLow + 1] = 0x90;
  g->ram[ram_map::kFacing] = facing;
  g->ram[ram_map::kLife] = 0x30;
  g->ram[ram_map::kEnemyCounter + 1] = 3;
  return g;
}

TEST(ShieldBox, NativeProjectileTestSeesTheFix) {
  struct {
    const char* name;
    uint8_t sprite_x, facing;
    bool fix, blocked;
  } cases[] = {
      {"inside both boxes, ROM", 0x7B, 1, false, true},
      {"inside both boxes, fix", 0x7B, 1, true, true},
      {"outer 2 px, ROM: blocked", 0x7C, 1, false, true},
      {"outer 2 px, fix: on to the body test", 0x7C, 1, true, false},
      {"last outer px, ROM", 0x7D, 1, false, true},
      {"last outer px, fix", 0x7D, 1, true, false},
      {"beyond the box", 0x7E, 1, false, false},
      {"facing left, fix: as the ROM", 0x7C, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = projectile_state(c.sprite_x, c.facing, c.fix);
    call(*g, 0xE558);
    // Blocked: the block's sound. Not blocked: the body test hits Hero
    // (hit lock and invincibility set by the Hero-hit routine).
    EXPECT_EQ(g->ram[ram_map::kSoundRequest], c.blocked ? 2 : 0);
    EXPECT_EQ(g->ram[ram_map::kHitLock], c.blocked ? 0 : 4);
    EXPECT_EQ(g->ram[ram_map::kHitTimer], c.blocked ? 0 : 0x20);
  }
}

// --- crumbling blocks ------------------------------------------------------------------

constexpr uint8_t kCrumbleTile = 0x5A;
constexpr uint8_t kRow = 0x90;  // Hero's y $70 + the probes' $20

// A side-view map of four pages in battery RAM ($6p00 + row + column) and
// the probe tables: x offsets at $EAA0 + probe, y offsets $20 for the probes
// 4 and $1D and `foot5_dy` for probe 5. Bank 0 holds the area's crumbling tile at $851F and its tile
// classifier's compare ($8516, CMP abs,Y) with no solid tile.
Cart crumble_cart(uint8_t tile, uint8_t foot4, uint8_t foot5, uint8_t middle, uint8_t foot5_dy = 0x20) {
  Cart c = fixes_cart();
  c.put(0, 0x851F, {tile});
  c.put(0, 0x8516, {0xD9, 0x00, 0x86});
  c.put_fixed(0xEAE0, {0x00, 0x00, 0x00, 0x00, 0x60, 0x61, 0x62, 0x63});
  c.put_fixed(0xEAA4, {foot4, foot5});
  c.put_fixed(0xEABD, {middle});
  c.put_fixed(0xEAC4, {0x20, foot5_dy});
  c.put_fixed(0xEADD, {0x20});
  return c;
}

uint8_t& map_cell(Game& g, unsigned column, uint8_t row = kRow) {
  return g.battery_ram[(column / 16) * 0x100 + row + column % 16];
}

// What the routine under the hook saw when it started.
struct Seen {
  int runs = 0;
  std::array<uint8_t, 16> zero_page{};
  vl_core::cpu::Cpu cpu;
};
Seen seen;
void lava_stand_in(Game& g) {
  ++seen.runs;
  std::copy_n(g.ram.begin(), 16, seen.zero_page.begin());
  seen.cpu = g.cpu;
}

struct Block {
  uint8_t slot;
  uint16_t x;  // the probe point's x
};

void expect_block(const Game& g, const Block& b, uint8_t hero_y) {
  SCOPED_TRACE(b.slot);
  const uint16_t column = b.x / 16;
  EXPECT_EQ(g.ram[ram_map::kBlockState + b.slot], 0x81);
  EXPECT_EQ(g.ram[ram_map::kBlockXPage + b.slot], b.x >> 8);
  EXPECT_EQ(g.ram[ram_map::kBlockXLow + b.slot], b.x & 0xF0);
  EXPECT_EQ(g.ram[ram_map::kBlockY + b.slot], static_cast<uint8_t>((hero_y & 0xF0) + 0x20));
  EXPECT_EQ(g.ram[ram_map::kBlockRow + b.slot], kRow);
  EXPECT_EQ(g.ram[ram_map::kBlockPointerLow + b.slot], column % 16);
  EXPECT_EQ(g.ram[ram_map::kBlockPointerHigh + b.slot], 0x60 + column / 16);
  EXPECT_EQ(g.battery_ram[(column / 16) * 0x100 + kRow + column % 16], 0x8F);
}

TEST(CrumbleFeet, EitherFootStartsABlockBeforeTheRoutine) {
  struct {
    const char* name;
    uint16_t hero_x;
    uint8_t foot4, foot5, middle;
    std::vector<unsigned> tiles;  // columns holding the crumbling tile
    std::vector<Block> blocks;
    uint8_t busy = 0;  // bit s: slot s in use
    uint8_t probes_off = 0;
    uint8_t hero_y = 0x70;
    uint8_t area_tile = kCrumbleTile;
    uint8_t foot5_dy = 0x20;
  } cases[] = {
      {"foot 4 beside the middle column", 0x2A, 4, 11, 8, {2, 3}, {{4, 0x2E}}},
      {"foot 5 beside it", 0x25, 4, 11, 8, {2, 3}, {{4, 0x30}}},
      {"both feet in the middle column", 0x30, 4, 11, 8, {2, 3, 4}, {}},
      {"feet in two other columns", 0x20, 0x00, 0x20, 0x10, {2, 3, 4}, {{4, 0x20}, {3, 0x40}}},
      {"feet in one other column: one block", 0x20, 2, 6, 0x10, {2, 3}, {{4, 0x22}}},
      {"the same on two rows", 0x20, 2, 6, 0x10, {2, 3}, {{4, 0x22}}, 0, 0, 0x70, kCrumbleTile, 0x30},
      {"foot 4 beside it on another tile", 0x2A, 4, 11, 8, {3, 4}, {}},
      {"probes suppressed", 0x2A, 4, 11, 8, {2, 3}, {}, 0, 1},
      {"slot 4 busy: slot 3", 0x2A, 4, 11, 8, {2}, {{3, 0x2E}}, 0x10},
      {"slots 1-4 busy: slot 0", 0x2A, 4, 11, 8, {2}, {{0, 0x2E}}, 0x1E},
      {"every slot busy: slot 0 all the same", 0x2A, 4, 11, 8, {2}, {{0, 0x2E}}, 0x1F},
      {"foot 4 on the page before", 0xF8, 4, 11, 8, {15}, {{4, 0xFC}}},
      {"foot 5 on the next page", 0x1F6, 4, 11, 8, {31, 32}, {{4, 0x201}}},
      {"below the map: not a tile", 0x2A, 4, 11, 8, {}, {}, 0, 0, 0xB0, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(crumble_cart(c.area_tile, c.foot4, c.foot5, c.middle, c.foot5_dy));
    g->traps.register_with_cycles("lava_check", 7, 0xE079, lava_stand_in, 0);
    g->set_enhancements(with({.crumble_both_feet = true}));
    g->ram[ram_map::kHeroXPage] = static_cast<uint8_t>(c.hero_x >> 8);
    g->ram[ram_map::kHeroXLow] = static_cast<uint8_t>(c.hero_x);
    g->ram[ram_map::kHeroY] = c.hero_y;
    g->ram[ram_map::kFairyFlight] = c.probes_off;
    for (unsigned column : c.tiles) {
      map_cell(*g, column) = kCrumbleTile;
      map_cell(*g, column, static_cast<uint8_t>((c.hero_y + c.foot5_dy) & 0xF0)) = kCrumbleTile;
    }
    for (uint8_t s = 0; s < 5; ++s) g->ram[ram_map::kBlockState + s] = (c.busy >> s) & 1 ? 0x83 : 0;
    for (uint8_t i = 0; i < 16; ++i) g->ram[i] = static_cast<uint8_t>(0xA0 + i);
    g->cpu.a = 0x11;
    g->cpu.x = 0x22;
    g->cpu.y = 0x33;
    g->cpu.p = 0xC3;
    const auto battery = g->battery_ram;
    const auto ram = g->ram;
    const uint64_t cycles = g->cpu.cycles;
    seen = {};

    g->fire_trap(0xE079);

    // The routine ran once, with the scratch page, registers and cycles as before.
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(std::equal(seen.zero_page.begin(), seen.zero_page.end(), ram.begin()));
    EXPECT_EQ(seen.cpu.a, 0x11);
    EXPECT_EQ(seen.cpu.x, 0x22);
    EXPECT_EQ(seen.cpu.y, 0x33);
    EXPECT_EQ(seen.cpu.p, 0xC3);
    EXPECT_EQ(seen.cpu.cycles, cycles);
    if (c.blocks.empty()) {
      EXPECT_TRUE(g->ram == ram);
      EXPECT_TRUE(g->battery_ram == battery);
      continue;
    }
    for (const Block& b : c.blocks) expect_block(*g, b, c.hero_y);
    EXPECT_EQ(g->ram[ram_map::kSoundRequest2], 2);
    // Nothing else: the other slots and map cells as they were.
    auto want_ram = ram;
    auto want_battery = battery;
    for (const Block& b : c.blocks) {
      for (uint16_t base : {ram_map::kBlockState, ram_map::kBlockXPage, ram_map::kBlockXLow, ram_map::kBlockY,
                            ram_map::kBlockRow, ram_map::kBlockPointerLow, ram_map::kBlockPointerHigh}) {
        want_ram[base + b.slot] = g->ram[base + b.slot];
      }
      want_battery[(b.x / 256) * 0x100 + kRow + (b.x / 16) % 16] = 0x8F;
    }
    want_ram[ram_map::kSoundRequest2] = 2;
    EXPECT_TRUE(g->ram == want_ram);
    EXPECT_TRUE(g->battery_ram == want_battery);
  }
}

TEST(CrumbleFeet, WithTheSideViewRoutinesFootAndMiddleBothCrumble) {
  auto g = load(crumble_cart(kCrumbleTile, 4, 11, 8));
  vl_core::sideview_traps::register_sideview_traps(*g);
  g->set_enhancements(with({.crumble_both_feet = true}));
  g->ram[ram_map::kHeroXLow] = 0x2A;
  g->ram[ram_map::kHeroY] = 0x70;
  map_cell(*g, 2) = kCrumbleTile;
  map_cell(*g, 3) = kCrumbleTile;
  call(*g, 0xE079);
  // The hook's block for foot 4 in slot 4, the routine's for the middle
  // point in the next free slot.
  expect_block(*g, {4, 0x2E}, 0x70);
  EXPECT_EQ(g->ram[ram_map::kBlockState + 3], 0x81);
  EXPECT_EQ(g->ram[ram_map::kBlockXLow + 3], 0x30);
  EXPECT_EQ(map_cell(*g, 3), 0x8F);

  // Without the fix only the middle point's block.
  auto plain = load(crumble_cart(kCrumbleTile, 4, 11, 8));
  vl_core::sideview_traps::register_sideview_traps(*plain);
  plain->ram[ram_map::kHeroXLow] = 0x2A;
  plain->ram[ram_map::kHeroY] = 0x70;
  map_cell(*plain, 2) = kCrumbleTile;
  map_cell(*plain, 3) = kCrumbleTile;
  call(*plain, 0xE079);
  EXPECT_EQ(plain->ram[ram_map::kBlockState + 4], 0x81);
  EXPECT_EQ(plain->ram[ram_map::kBlockXLow + 4], 0x30);
  EXPECT_EQ(plain->ram[ram_map::kBlockState + 3], 0);
  EXPECT_EQ(map_cell(*plain, 2), kCrumbleTile);
}

// --- the experience drain ---------------------------------------------------------------

TEST(XpDrain, PendingDrainClearedOnlyAtZeroExperience) {
  struct {
    uint8_t hi, lo, after;
  } cases[] = {{0, 0, 0}, {0, 1, 7}, {1, 0, 7}};
  for (const auto& c : cases) {
    auto g = load(fixes_cart());
    g->set_enhancements(with({.xp_drain_fix = true}));
    g->ram[ram_map::kExperienceHigh] = c.hi;
    g->ram[ram_map::kExperienceLow] = c.lo;
    g->ram[ram_map::kDrainLeft] = 7;
    enh::end_of_frame(*g);
    EXPECT_EQ(g->ram[ram_map::kDrainLeft], c.after) << int(c.hi) << "/" << int(c.lo);
  }
}

// --- cheats ---------------------------------------------------------------------------

// The level costs of bank 0: level 8 of attack, magic and life.
Cart cost_cart(uint16_t attack, uint16_t magic, uint16_t life) {
  Cart c = fixes_cart();
  const uint16_t costs[] = {attack, magic, life};
  for (size_t k = 0; k < 3; ++k) {
    c.prg()[0x1658 + 8 * k + 8] = static_cast<uint8_t>(costs[k] >> 8);
    c.prg()[0x1670 + 8 * k + 8] = static_cast<uint8_t>(costs[k]);
  }
  return c;
}

uint16_t next_level_xp(const Game& g) {
  return static_cast<uint16_t>(g.ram[ram_map::kNextLevelXp] << 8 | g.ram[ram_map::kNextLevelXp + 1]);
}

TEST(Cheats, MaxStatsSetsTheNextLevelCostOnlyInTheFirstFrame) {
  struct {
    const char* name;
    uint16_t attack, magic, life, cost;
  } cases[] = {
      {"magic cheapest", 0x1234, 0x0FA0, 0x1000, 0x0FA0},
      {"life cheapest", 0x1234, 0x2000, 0x0100, 0x0100},
      {"attack cheapest", 0x0001, 0x2000, 0x0100, 0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(cost_cart(c.attack, c.magic, c.life));
    g->set_enhancements(with({}, {.max_stats = true}));
    for (uint16_t a = ram_map::kAttackLevel; a <= ram_map::kLifeLevel; ++a) {
      g->ram[a] = static_cast<uint8_t>(a - ram_map::kAttackLevel + 1);
    }
    g->ram[ram_map::kMagicContainers] = 2;
    g->ram[ram_map::kHeartContainers] = 3;
    g->ram[ram_map::kMagicBar] = 0x01;
    enh::end_of_frame(*g);
    for (uint16_t a : {ram_map::kAttackLevel, ram_map::kMagicLevel, ram_map::kLifeLevel, ram_map::kMagicContainers,
                       ram_map::kHeartContainers}) {
      EXPECT_EQ(g->ram[a], 8) << std::hex << a;
    }
    EXPECT_EQ(g->ram[ram_map::kMagicBar], 0x09);
    EXPECT_EQ(next_level_xp(*g), c.cost);
    // The game changes it afterwards: left alone.
    g->ram[ram_map::kNextLevelXp] = 0x03;
    g->ram[ram_map::kNextLevelXp + 1] = 0xE8;
    enh::end_of_frame(*g);
    EXPECT_EQ(next_level_xp(*g), 0x03E8);
  }
  // Levels all 8 before: not written at all.
  auto g = load(cost_cart(1, 1, 1));
  g->set_enhancements(with({}, {.max_stats = true}));
  for (uint16_t a = ram_map::kAttackLevel; a <= ram_map::kLifeLevel; ++a) g->ram[a] = 8;
  enh::end_of_frame(*g);
  EXPECT_EQ(next_level_xp(*g), 0);
}

TEST(Cheats, BarsLivesAndDeathAtTheFrameEnd) {
  struct {
    const char* name;
    CheatOpts o;
    uint8_t magic_containers, heart_containers, dies, hero_y, lives;
    uint8_t magic, life, dies_after, lives_after;
  } cases[] = {
      {"magic, 8 containers", {.infinite_magic = true}, 8, 3, 0, 0x80, 1, 255, 0x10, 0, 1},
      {"magic, 4 containers", {.infinite_magic = true}, 4, 3, 0, 0x80, 1, 127, 0x10, 0, 1},
      {"life, 8 containers", {.invincible = true}, 2, 8, 0, 0x80, 1, 0x10, 255, 0, 1},
      {"death above the pit line cancelled", {.invincible = true}, 2, 1, 1, 0xCF, 1, 0x10, 31, 0, 1},
      {"a fall below it still kills", {.invincible = true}, 2, 1, 1, 0xD0, 1, 0x10, 31, 1, 1},
      {"lives 0 to 3", {.infinite_lives = true}, 2, 1, 0, 0x80, 0, 0x10, 0x10, 0, 3},
      {"lives 2 to 3", {.infinite_lives = true}, 2, 1, 0, 0x80, 2, 0x10, 0x10, 0, 3},
      {"lives above 3 untouched", {.infinite_lives = true}, 2, 1, 0, 0x80, 5, 0x10, 0x10, 0, 5},
      {"with max stats both bars full at once", {true, true, false, true}, 2, 1, 0, 0x80, 1, 255, 255, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(fixes_cart());
    g->set_enhancements(with({}, c.o));
    EXPECT_TRUE(g->traps.empty());
    g->ram[ram_map::kMagicContainers] = c.magic_containers;
    g->ram[ram_map::kHeartContainers] = c.heart_containers;
    g->ram[ram_map::kMagic] = 0x10;
    g->ram[ram_map::kLife] = 0x10;
    g->ram[ram_map::kDeathCounter] = c.dies;
    g->ram[ram_map::kHeroY] = c.hero_y;
    g->ram[ram_map::kLives] = c.lives;
    enh::end_of_frame(*g);
    EXPECT_EQ(g->ram[ram_map::kMagic], c.magic);
    EXPECT_EQ(g->ram[ram_map::kLife], c.life);
    EXPECT_EQ(g->ram[ram_map::kDeathCounter], c.dies_after);
    EXPECT_EQ(g->ram[ram_map::kLives], c.lives_after);
  }
}

// --- with the game ROM ---------------------------------------------------------------------

TEST(FixesRom, GuardsMatchTheGameAndEveryFixIsUndone) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM not set";
  auto g = vl_testkit::rom::load_rom_game(path);
  ASSERT_TRUE(g) << g.error();
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } guards[] = {
      {kFixed + 0xD3BB, {0xFF}}, {0x169C, {0xA9, 0x01, 0x8D, 0x4C, 0x07}},              // level-up
      {kFixed + 0xD51F, {0xAD, 0x18, 0x05}}, {kFixed + 0xD52B, {0xB0, 0x0B}},           // invincibility timer
      {kFixed + 0xD3BE, {0xFF}}, {0x150D, {0xA5, 0x70, 0x69, 0x13, 0xC9, 0x26}},        // jump
      {kFixed + 0xD445, {0xC9, 0x0A}},                                                  // experience drain
  };
  for (const auto& x : guards) EXPECT_TRUE(enh::prg_holds(*g, x.offset, x.bytes)) << std::hex << x.offset;
  const auto body = g->prg;
  g->set_enhancements(with(all_fixes()));
  EXPECT_EQ(g->enh_hooks.patches.size(), 4u);
  EXPECT_EQ(g->enh_hooks.traps.size(), 4u);
  enh::clear(*g);
  EXPECT_EQ(g->prg, body);
  EXPECT_TRUE(g->traps.empty());
}

}  // namespace
