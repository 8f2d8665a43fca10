// Widescreen gameplay's two bank-0 traps against 8-bit reference code written
// from their description: at 0 tiles the native routines equal the
// reference in registers, RAM, the stack page and cycles; with margins, the
// stated outcomes, and the cycles wherever the widened tests branch as the
// 8-bit ones. Cycles and flags counted by hand along the reference code check
// the charge on its own, also where the widened path leaves the 8-bit one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_core/routines/wide_gameplay.hpp"
#include "vl_core/tests/wide_reference.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/rom_game.hpp"
#include "vl_testkit/trap_audit.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_testkit::trap_bench::BankSource;
using vl_testkit::trap_bench::Bench;
using vl_testkit::trap_bench::Call;
using vl_testkit::trap_bench::Outcome;
using vl_testkit::trap_bench::Path;
using vl_testkit::trap_bench::Setup;
namespace wg = vl_core::wide_gameplay;
namespace ref = vl_core::tests::wide_ref;

const Bench& bench() {
  static const Bench b = [] {
    // Bank 1 holds the same code: mapped, it is not bank 0.
    const std::vector<BankSource> banks{{0, ref::kBank0}, {1, ref::kBank0}};
    auto made = Bench::make(ref::kCaller, banks);
    if (!made) {
      ADD_FAILURE() << made.error();
      return *Bench::make(".org $C000\n  RTS\n");
    }
    return std::move(*made);
  }();
  return b;
}

// One encounter slot's RAM.
struct Slot {
  uint8_t kind = 0;
  uint8_t x = 0;  // RAM $004E + i
  uint8_t y = 0;  // RAM $002A + i
  uint8_t life = 1;
  uint8_t rnd = 0;    // RAM $051B + i
  uint8_t vstep = 0;  // RAM $056D + i
  uint8_t hstep = 0;  // RAM $0575 + i
};

struct World {
  uint8_t frame = 0x05;  // RAM $0012
  uint8_t scroll = 0x30;  // RAM $00FD
  uint8_t y_offset = 0x10;  // RAM $007F
  uint8_t hero_x = 0x80;  // RAM $0203
  uint8_t gate = 5;  // RAM $0563
  uint8_t contact_y = 0x00;
  uint8_t contact_c = 1;  // the contact routine returns with C set: no encounter
};

void put(Game& g, const World& w, const std::vector<Slot>& slots) {
  vl_testkit::trap_bench::pattern_ram(g);
  auto& r = g.ram;
  std::fill(r.begin() + ram_map::kSpriteBuffer, r.begin() + ram_map::kSpriteBuffer + 256, 0);  // OAM page
  r[ram_map::kFrameCounter] = w.frame;
  r[ram_map::kScrollX] = w.scroll;
  r[ram_map::kSpriteYOffset] = w.y_offset;
  r[ram_map::kHeroSpriteX] = w.hero_x;
  r[ram_map::kEntrySelector] = w.gate;
  r[ref::kContactY] = w.contact_y;
  r[ref::kContactC] = w.contact_c;
  r[ref::kContactCalls] = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const Slot s = i < slots.size() ? slots[i] : Slot{};
    r[ram_map::kEncounterKind + i] = s.kind;
    r[ram_map::kEnemyXLow + i] = s.x;
    r[ram_map::kEnemyY + i] = s.y;
    r[ram_map::kEncounterLife + i] = s.life;
    r[ram_map::kRandom + i] = s.rnd;
    r[ram_map::kEncounterStepY + i] = s.vstep;
    r[ram_map::kEncounterStepX + i] = s.hstep;
  }
}

Outcome draw(const World& w, const std::vector<Slot>& slots, Path path, uint8_t tiles = 0,
             const std::function<void(Game&)>& more = {}) {
  Call call;
  call.routine = wg::kBlobsAddress;
  call.setup = [&](Game& g) {
    g.set_wide_gameplay(true, tiles);
    put(g, w, slots);
    if (more) more(g);
  };
  return bench().run(call, path);
}

struct EqualCase {
  const char* name;
  World world;
  std::vector<Slot> slots;
  std::vector<std::pair<uint16_t, uint8_t>> pokes = {};  // RAM set after the slots
};

// Screen x of an 8-bit world x with the default scroll.
constexpr uint8_t at_x(int sx) { return static_cast<uint8_t>(sx + 0x30); }
// World y of a sprite y with the default offset.
constexpr uint8_t at_y(int sy) { return static_cast<uint8_t>(sy + 0x10); }

TEST(WideBlobs, AtZeroTilesEqualsTheReference) {
  const std::vector<EqualCase> cases{
      {"no encounters, not a direction frame", {}, {}},
      {"every slot empty on a direction frame", {.frame = 0x20}, {}},
      {"wandering steps, all four directions",
       {.frame = 0x10},
       {{1, at_x(40), at_y(50), 3, 0x84}, {3, at_x(90), at_y(60), 2, 0x04}, {2, at_x(140), at_y(70), 1, 0x80},
        {1, at_x(200), at_y(80), 9, 0x00}}},
      {"kind 3 and kind $90 wander on a chase frame",
       {.frame = 0x50},
       {{3, at_x(60), at_y(90), 1, 0x84}, {0x90, at_x(70), at_y(40), 1, 0x00}}},
      {"chase sideways, Hero right and left",
       {.frame = 0x40, .hero_x = 0x80},
       {{1, at_x(60), at_y(0x70)}, {2, at_x(200), at_y(0x61)}, {1, at_x(0x80), at_y(0x80)}}},
      {"chase up and down, then a random step when far",
       {.frame = 0x40, .hero_x = 0x80},
       {{1, at_x(0x75), at_y(0x40)}, {2, at_x(0x8E), at_y(0x90)}, {1, at_x(0x40), at_y(0x90), 1, 0x84}}},
      {"odd animation frame: kind 2 takes attributes $42",
       {.frame = 0x0D},
       {{1, at_x(30), at_y(30)}, {2, at_x(50), at_y(30)}, {3, at_x(70), at_y(30)}}},
      {"kind $41: the tile index wraps in 8 bits", {.frame = 0x0D}, {{0x41, at_x(30), at_y(30)}}},
      {"removed: no life, y $F8 and more, x $F8",
       {},
       {{1, at_x(30), at_y(30), 0}, {1, at_x(30), at_y(0xF9)}, {1, at_x(0xF7), at_y(30), 1, 0, 0, 1},
        {1, at_x(0xF6), at_y(30), 1, 0, 0, 1}, {1, at_x(0), at_y(30), 1, 0, 0, 0xFF}}},
      {"contact, no encounter: Y from the contact routine points at another slot",
       {.contact_y = 0x20, .contact_c = 1},
       {{1, at_x(128), at_y(110)}, {1, at_x(30), at_y(0xFA)}, {1, at_x(40), at_y(20)}}},
      {"contact, no encounter: Y with bits $8F set", {.contact_y = 0x93, .contact_c = 1},
       {{1, at_x(40), at_y(20)}, {2, at_x(125), at_y(100)}}},
      {"contact, no encounter: the OAM bytes at Y say x $F8",
       {.contact_y = 0x93, .contact_c = 1},
       {{1, at_x(125), at_y(100)}},
       {{ram_map::kSpriteBuffer + 128 + 0x93, 0x20}, {ram_map::kSpriteBuffer + 128 + 0x96, 0xF8}}},
      {"contact starts a kind-3 encounter", {.contact_c = 0}, {{1, at_x(30), at_y(40)}, {3, at_x(133), at_y(117)}}},
      {"contact starts a kind-1 encounter", {.contact_c = 0}, {{1, at_x(122), at_y(100)}}},
      {"contact blocked by $0563 = 13", {.gate = 13, .contact_c = 0}, {{1, at_x(122), at_y(100)}}},
      {"contact blocked by $0563 = 3", {.gate = 3, .contact_c = 0}, {{1, at_x(122), at_y(100)}}},
      {"just outside the contact window", {.contact_c = 0},
       {{1, at_x(121), at_y(110)}, {1, at_x(134), at_y(110)}, {1, at_x(128), at_y(99)}, {1, at_x(128), at_y(118)}}},
  };
  for (const EqualCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto poke = [&](Game& g) {
      for (auto [address, value] : c.pokes) g.ram[address] = value;
    };
    const Outcome native = draw(c.world, c.slots, Path::Trapped, 0, poke);
    const Outcome rom = draw(c.world, c.slots, Path::Untrapped, 0, poke);
    if (!c.pokes.empty() && native.game) {
      EXPECT_EQ(native.game->ram[ram_map::kEnemyAction + 1], 0) << "removed by the OAM bytes";
    }
    EXPECT_GT(rom.steps, native.steps) << "the reference code was not interpreted";
    const auto diffs = vl_testkit::trap_bench::differences(native, rom);
    EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);
    EXPECT_EQ(native.cycles, rom.cycles);
  }
}

// Cycles come from the ROM routine run on the shadow, steered along the
// widened path (here the same as its own); the contact routine is
// counted where the native run calls it, so a contact routine that costs
// more shows in both the same.
TEST(WideBlobs, CyclesFollowTheRomWhereTheWidenedTestsAgree) {
  const World w{.frame = 0x10, .contact_c = 1};
  const std::vector<Slot> slots{{1, at_x(100), at_y(50), 1, 0x84}, {2, at_x(128), at_y(108)}};
  for (uint8_t tiles : {0, 4, 20}) {
    SCOPED_TRACE(int(tiles));
    const Outcome native = draw(w, slots, Path::Trapped, tiles);
    const Outcome rom = draw(w, slots, Path::Untrapped, tiles);
    ASSERT_TRUE(native.game && rom.game);
    EXPECT_EQ(native.cycles, rom.cycles);
    EXPECT_EQ(native.game->ram[ref::kContactCalls], 1);
    EXPECT_EQ(native.game->ram, rom.game->ram);
  }
}

// Cycles and flags counted by hand along the reference code's instructions
// for the path the widened routine takes, one encounter in slot 0 at a
// tracked wide x, P = $24 on entry, not a direction frame. From the JSR at
// $C000 to the return: JSR 6; LDA $12, AND, BEQ, JMP 10; LDX 2; slots 7-1
// empty, 36 each (STX 3, LDA abs,X 4, BEQ 2, LDA zp,X 4, BNE 2, JMP 3, LDA # 2,
// STA zp,X 4, STA abs,X 5, DEX 2, BMI 2, JMP 3); RTS 6. Slot 0 drawn: loop
// head 16, move and draw 122, tiles 18, kind test 12, attributes 23, then
// the contact row test: sprite y below 100 fails at once (14); in the row,
// 17 and the x test 14 when the x lies left of the window; the keep test 19;
// DEX, BMI taken 5. None of these reads or branches crosses a page. The last
// DEX leaves N set; the keep test's CMP #$F8 leaves C clear.
TEST(WideBlobs, CyclesAndFlagsCountedByHand) {
  constexpr uint64_t kFrame = 6 + 10 + 2 + 7 * 36 + 6;
  constexpr uint64_t kDrawn = 16 + 122 + 18 + 12 + 23 + 19 + 5;
  struct Case {
    const char* name;
    uint8_t tiles;
    uint8_t kind;
    int16_t wide_x;
    uint8_t sy;
    uint64_t cycles;
    uint8_t p;
  };
  const Case cases[] = {
      {"no encounter", 0, 0, 0, 50, kFrame + 34, 0xA4},  // slot 0 empty: 36 less the untaken BMI and the JMP
      {"in the picture, above the contact row", 0, 1, 40, 50, kFrame + kDrawn + 14, 0xA4},
      {"the same with margins", 20, 1, 40, 50, kFrame + kDrawn + 14, 0xA4},
      // The 8-bit x of both is 128, inside the contact window: the ROM's own
      // run would call the contact routine and start the encounter.
      {"deep in the left margin, in the contact row", 20, 1, -128, 110, kFrame + kDrawn + 17 + 14, 0xA4},
      {"deep in the right margin, in the contact row", 20, 1, 384, 110, kFrame + kDrawn + 17 + 14, 0xA4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = draw({.frame = 0x05, .contact_c = 0}, {{c.kind, 0, at_y(c.sy)}}, Path::Trapped, c.tiles,
                           [&](Game& g) {
                             g.cpu.p = 0x24;
                             g.wide_state.tracked = c.kind != 0 ? 1 : 0;
                             g.wide_state.wide_x[0] = c.wide_x;
                             g.ram[ram_map::kEnemyXLow] = static_cast<uint8_t>(c.wide_x + g.ram[ram_map::kScrollX]);
                           });
    ASSERT_TRUE(o.game) << o.error;
    EXPECT_EQ(o.cycles, c.cycles);
    EXPECT_EQ(o.game->cpu.p, c.p);
    EXPECT_EQ(o.game->ram[ref::kContactCalls], 0);
    EXPECT_EQ(o.game->ram[ram_map::kEnemyAction + 1], c.kind) << "stays";
  }
}

// The same on a direction frame ($40, chases allowed), slot 0's 8-bit x far
// from its wide x. The direction choice: JSR 6; LDA $12, AND, BEQ taken 8;
// LDX 2; slots 7-1 empty, 28 each (LDA # 2, STA abs,X 5, STA abs,X 5, LDA
// zp,X 4, BNE 2, JMP 3, DEX 2, BMI 2, JMP 3); slot 0: clearing and the kind
// 19, the kind and frame tests 11, then
// - at sprite y 120, in the row of the side chase: the row test 17, the side
//   test to its store 26 when the slot is left of Hero (BCC taken), 27 when
//   not;
// - at sprite y 64: the row test 18 (BCC taken), the window test 24 (BCC to
//   the random step taken), the random step down 31 (LDY, LDA, BPL taken 9;
//   AND, BEQ taken 5; TYA, STA abs,X, CLC, ADC, STA 17);
// and DEX, BMI taken 5. Then the draws as above: the row test 18 at y 120
// (CMP #118 and BCS taken, so no x test) and 14 at y 66; the keep test 19 and
// DEX, BMI 5, or for a removal the keep test to its BCS taken 17, the removal
// 11 and DEX, BMI 5. RTS 6. No branch crosses a page. The row test's SBC of
// $88 - $10 sets V; a removal's CMP #$F8 leaves C set.
TEST(WideBlobs, DirectionFrameCyclesCountedByHand) {
  constexpr uint64_t kChoice = 6 + 8 + 2 + 7 * 28 + 19 + 11 + 5;
  constexpr uint64_t kSide = 17, kWindowFails = 18 + 24 + 31;
  constexpr uint64_t kDraws = 2 + 7 * 36 + 16 + 122 + 18 + 12 + 23 + 6;
  constexpr uint64_t kKept = 19 + 5, kRemoved = 17 + 11 + 5;
  struct Case {
    const char* name;
    uint8_t tiles;
    uint8_t hero_x;
    uint8_t sy;
    int16_t wide_x;
    int16_t moved_to;
    uint64_t cycles;
    uint8_t p;
  };
  const Case cases[] = {
      // Low byte 156: the ROM's own test would find the slot right of Hero.
      {"left of Hero, deep in the left margin", 20, 0x80, 120, -100, -99, kChoice + kSide + 26 + kDraws + 18 + kKept,
       0xE4},
      // Low byte 44: the ROM's own test would find it left of Hero.
      {"right of Hero, deep in the right margin", 20, 0x80, 120, 300, 299,
       kChoice + kSide + 27 + kDraws + 18 + kKept, 0xE4},
      // Left of Hero it steps right, yet leaves through the left margin: no
      // 8-bit x is both below Hero's x and $F8 or more after the step.
      {"left of Hero, out past the left margin", 4, 0x80, 120, -35, -34,
       kChoice + kSide + 26 + kDraws + 18 + kRemoved, 0xE5},
      // Left of a Hero at x 0: no 8-bit x lies below his.
      {"left of Hero at x 0, in the left margin", 4, 0x00, 120, -20, -19, kChoice + kSide + 26 + kDraws + 18 + kKept,
       0xE4},
      // Low byte 128: the ROM's own test would find Hero in the window.
      {"Hero outside the window, deep in the right margin", 20, 0x80, 64, 384, 384,
       kChoice + kWindowFails + kDraws + 14 + kKept, 0xA4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = draw({.frame = 0x40, .hero_x = c.hero_x, .contact_c = 0}, {{1, 0, at_y(c.sy)}}, Path::Trapped,
                           c.tiles, [&](Game& g) {
                             g.cpu.p = 0x24;
                             g.wide_state.tracked = 1;
                             g.wide_state.wide_x[0] = c.wide_x;
                             g.ram[ram_map::kEnemyXLow] = static_cast<uint8_t>(c.wide_x + g.ram[ram_map::kScrollX]);
                           });
    ASSERT_TRUE(o.game) << o.error;
    const Game& g = *o.game;
    EXPECT_EQ(g.wide_state.wide_x[0], c.moved_to) << "the widened chase test";
    EXPECT_EQ(g.ram[ram_map::kEnemyAction + 1] == 0, c.p == 0xE5) << "removed";
    EXPECT_EQ(o.cycles, c.cycles);
    EXPECT_EQ(g.cpu.p, c.p);
    EXPECT_EQ(g.ram[ref::kContactCalls], 0);
  }
}

// After a contact the keep test looks at slot 0, not drawn yet in this call
// and hidden in the left margin since the last: the widened test goes by its
// screen y 50 and keeps slot 1, where its OAM y $F8 would remove it. By hand:
// frame 6 + 10 + 2 + 6 * 36 + 6; slot 1 in the contact window 16 + 122 + 18 +
// 12 + 23 + 17, the x test passing 20, the contact call 29 (its BCS to $8405
// crosses a page), the keep test 19, DEX, BMI, JMP 7; the contact routine
// itself 22 (INC, LDY, LDA, LSR, RTS); slot 0 above the row 229.
TEST(WideBlobs, KeepTestAfterAContactCountedByHand) {
  const Outcome o = draw({.frame = 0x05, .contact_y = 0x00, .contact_c = 1},
                         {{1, 0, at_y(50)}, {1, 0, at_y(110)}}, Path::Trapped, 4, [](Game& g) {
                           g.cpu.p = 0x24;
                           auto& w = g.wide_state;
                           w.tracked = 3;
                           w.hidden = 1;
                           w.screen_y[0] = 50;
                           w.wide_x[0] = -4;
                           w.wide_x[1] = 128;
                           g.ram[ram_map::kSpriteBuffer + 128] = 0xF8;
                           for (int i = 0; i < 2; ++i) g.ram[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(w.wide_x[i] + g.ram[ram_map::kScrollX]);
                         });
  ASSERT_TRUE(o.game) << o.error;
  EXPECT_EQ(o.game->ram[ref::kContactCalls], 1);
  EXPECT_NE(o.game->ram[ram_map::kEnemyAction + 2], 0) << "slot 1 stays";
  EXPECT_EQ(o.cycles, 6u + 10 + 2 + 6 * 36 + (16 + 122 + 18 + 12 + 23 + 17 + 20 + 29 + 19 + 7) + 22 + 229 + 6);
  EXPECT_EQ(o.game->cpu.p, 0xA4);
}

// Stated outcomes with margins: one slot at a tracked wide x.
struct MarginCase {
  const char* name;
  uint8_t tiles;
  int16_t wide_x;
  uint8_t hstep;
  bool removed;
  uint8_t left_y, right_y;  // OAM y of the two halves (sprite y 40 when shown)
  std::vector<vl_core::wide_gameplay::MarginSprite> pending;
};

TEST(WideBlobs, MarginsHideCollectAndRemove) {
  constexpr uint8_t kY = 40;
  const std::vector<MarginCase> cases{
      {"w = -4: left half hidden and collected", 4, -4, 0, false, 0xF8, kY, {{-4, kY, 0xB0, 0x01}}},
      {"w = 244: both drawn, the right half collected too", 4, 244, 0, false, kY, kY, {{252, kY, 0xB1, 0x01}}},
      {"w = 250: both halves hidden and collected", 4, 250, 0, false, 0xF8, 0xF8,
       {{250, kY, 0xB0, 0x01}, {258, kY, 0xB1, 0x01}}},
      {"walks past 248 + m", 4, 279, 1, true, kY, kY, {}},
      {"still inside at 247 + m", 4, 278, 1, false, 0xF8, 0xF8, {{279, kY, 0xB0, 0x01}, {287, kY, 0xB1, 0x01}}},
      {"walks below -m", 4, -32, 0xFF, true, kY, kY, {}},
      {"still inside at -m", 4, -31, 0xFF, false, 0xF8, 0xF8, {{-32, kY, 0xB0, 0x01}, {-24, kY, 0xB1, 0x01}}},
      {"0 tiles: nothing collected", 0, 100, 0, false, kY, kY, {}},
  };
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = draw({}, {{1, 0, at_y(kY), 1, 0, 0, c.hstep}}, Path::Trapped, c.tiles, [&](Game& g) {
      g.wide_state.tracked = 1;
      g.wide_state.wide_x[0] = c.wide_x;
      g.ram[ram_map::kEnemyXLow] = static_cast<uint8_t>(c.wide_x + g.ram[ram_map::kScrollX]);
    });
    ASSERT_TRUE(o.game) << o.error;
    const Game& g = *o.game;
    const auto& w = g.wide_state;
    EXPECT_EQ(g.ram[ram_map::kEnemyAction + 1] == 0, c.removed);
    EXPECT_EQ(w.tracked & 1, c.removed ? 0 : 1);
    const int moved = c.wide_x + static_cast<int8_t>(c.hstep);
    EXPECT_EQ(w.wide_x[0], moved);
    EXPECT_EQ(g.ram[ram_map::kEnemyXLow], static_cast<uint8_t>(moved + 0x30));
    EXPECT_EQ(g.ram[ram_map::kSpriteBuffer + 128], c.left_y);
    EXPECT_EQ(g.ram[ram_map::kSpriteBuffer + 132], c.right_y);
    EXPECT_EQ(g.ram[ram_map::kSpriteBuffer + 131], static_cast<uint8_t>(moved));
    EXPECT_EQ(g.ram[ram_map::kSpriteBuffer + 135], static_cast<uint8_t>(moved + 8));
    EXPECT_EQ((w.hidden & 1) != 0, c.left_y == 0xF8);
    EXPECT_EQ(w.hidden_draws, c.left_y == 0xF8 ? 1u : 0u);
    EXPECT_EQ(w.draw_calls, 1u);
    EXPECT_TRUE(w.drawn_this_frame);
    ASSERT_EQ(w.pending_len, c.pending.size());
    for (size_t i = 0; i < c.pending.size(); ++i) EXPECT_EQ(w.pending[i], c.pending[i]) << i;
  }
}

TEST(WideBlobs, SixteenMarginSpritesFromSlotZeroUp) {
  std::vector<Slot> slots;
  for (uint8_t i = 0; i < 8; ++i) slots.push_back({1, 0, at_y(20 + i)});
  const Outcome o = draw({}, slots, Path::Trapped, 20, [](Game& g) {
    g.wide_state.tracked = 0xFF;
    for (int i = 0; i < 8; ++i) {
      g.wide_state.wide_x[i] = static_cast<int16_t>(-150 + 3 * i);
      g.ram[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(g.wide_state.wide_x[i] + g.ram[ram_map::kScrollX]);
    }
  });
  ASSERT_TRUE(o.game) << o.error;
  const auto& w = o.game->wide_state;
  ASSERT_EQ(w.pending_len, 16);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w.pending[2 * i], (vl_core::wide_gameplay::MarginSprite{static_cast<int16_t>(-150 + 3 * i),
                                                                   static_cast<uint8_t>(20 + i), 0xB0, 0x01}));
    EXPECT_EQ(w.pending[2 * i + 1].x, -142 + 3 * i);
  }
  EXPECT_EQ(w.hidden, 0xFF);
}

// After a contact the keep test follows the object whose OAM entry Y points
// at (here slot 1, drawn just before): while slot 1 is hidden in a margin its
// own screen y and out test decide, otherwise its OAM y and x bytes do.
TEST(WideBlobs, KeepTestThroughTheObjectAtY) {
  struct Case {
    const char* name;
    int16_t w1;
    uint8_t sy1;
    bool slot1_stays, slot0_stays;
  };
  const Case cases[] = {
      {"slot 1 hidden at -4: its screen y 50, not its OAM y $F8", -4, 50, true, true},
      {"slot 1 hidden at -4 with screen y $F9", -4, 0xF9, false, false},
      {"slot 1 out at -40, drawn: its OAM x $D8, not its out test", -40, 50, false, true},
      {"slot 1 in the picture with OAM y $F9", 100, 0xF9, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = draw({.contact_y = 0x10, .contact_c = 1}, {{1, 0, at_y(110)}, {1, 0, at_y(c.sy1)}},
                           Path::Trapped, 4, [&](Game& g) {
                             g.wide_state.tracked = 3;
                             g.wide_state.wide_x[0] = 128;
                             g.wide_state.wide_x[1] = c.w1;
                             for (int i = 0; i < 2; ++i) {
                               g.ram[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(g.wide_state.wide_x[i] + g.ram[ram_map::kScrollX]);
                             }
                           });
    ASSERT_TRUE(o.game) << o.error;
    EXPECT_EQ(o.game->ram[ref::kContactCalls], 1);
    EXPECT_EQ(o.game->ram[ram_map::kEnemyAction + 2] != 0, c.slot1_stays) << "slot 1";
    EXPECT_EQ(o.game->ram[ram_map::kEnemyAction + 1] != 0, c.slot0_stays) << "slot 0";
  }
}

TEST(WideBlobs, EncounterStartWithMarginsUsesTheWidePosition) {
  // At 10 tiles a wide x of 130 lies in the contact window.
  const Outcome o = draw({.contact_c = 0}, {{3, 0, at_y(110)}, {1, 0, at_y(50)}}, Path::Trapped, 10, [](Game& g) {
    g.wide_state.tracked = 3;
    g.wide_state.wide_x[0] = 130;
    g.wide_state.wide_x[1] = -70;  // in the margin: queued before slot 0 is drawn
    for (int i = 0; i < 2; ++i) g.ram[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(g.wide_state.wide_x[i] + g.ram[ram_map::kScrollX]);
  });
  ASSERT_TRUE(o.game) << o.error;
  const Game& g = *o.game;
  EXPECT_EQ(g.ram[ram_map::kArea], 0xFF);
  EXPECT_EQ(g.ram[ram_map::kSpawnHold], 1);
  EXPECT_EQ(g.ram[ram_map::kEncounter], 0);
  EXPECT_EQ(g.ram[ram_map::kEncounterStart], 2);
  EXPECT_EQ(g.cpu.a, 2);
  EXPECT_EQ(g.cpu.s, 0xFD);  // the call's return address discarded
  EXPECT_EQ(g.wide_state.pending_len, 0);
}

// --- the spawn ------------------------------------------------------------------------

Outcome spawn(uint8_t tiles, uint8_t x, uint8_t life, Path path, bool enabled = true,
              const std::function<void(Game&)>& more = {}) {
  Call call;
  call.routine = wg::kSpawnAddress;
  call.start = 0xC010;
  call.stop = 0xC013;
  call.setup = [=](Game& g) {
    g.set_wide_gameplay(true, tiles);
    if (!enabled) g.wide_state.enabled = false;
    put(g, {}, {{2, 0x11, 0x22, 1}});
    g.wide_state.hidden = 0x02;
    g.ram[ref::kSpawnKind] = 3;
    g.ram[ref::kSpawnKind + 1] = x;
    g.ram[ref::kSpawnKind + 2] = 0x40;
    g.ram[ref::kSpawnKind + 3] = life;
    if (more) more(g);
  };
  return bench().run(call, path);
}

TEST(WideSpawn, AtZeroTilesEqualsTheReferenceAndTracks) {
  const Outcome native = spawn(0, at_x(200), 7, Path::Trapped);
  const Outcome rom = spawn(0, at_x(200), 7, Path::Untrapped);
  const auto diffs = vl_testkit::trap_bench::differences(native, rom);
  EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);
  EXPECT_EQ(native.cycles, rom.cycles);
  ASSERT_TRUE(native.game);
  const auto& w = native.game->wide_state;
  EXPECT_EQ(w.tracked, 0x02);
  EXPECT_EQ(w.hidden, 0);
  EXPECT_EQ(w.wide_x[1], 200);
  EXPECT_EQ(w.spawn_pushes, 0u);
}

TEST(WideSpawn, NewEncountersMoveOutward) {
  struct Case {
    const char* name;
    uint8_t tiles;
    int screen_x;
    uint8_t life;
    int wide_x;
    uint8_t life_after;
    uint64_t pushes;
  };
  const Case cases[] = {
      {"right of the middle", 10, 200, 7, 280, 11, 1},
      {"left of the middle", 10, 50, 7, -30, 11, 1},
      {"exactly at 128: not moved", 10, 128, 7, 128, 7, 0},
      {"life saturates", 20, 129, 253, 289, 255, 1},
      {"one tile: life + 1", 1, 10, 7, 2, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = spawn(c.tiles, at_x(c.screen_x), c.life, Path::Trapped);
    ASSERT_TRUE(o.game) << o.error;
    const Game& g = *o.game;
    EXPECT_EQ(g.wide_state.wide_x[1], c.wide_x);
    EXPECT_EQ(g.ram[ram_map::kEnemyXLow + 1], static_cast<uint8_t>(c.wide_x + 0x30));
    EXPECT_EQ(g.ram[ram_map::kEncounterLife + 1], c.life_after);
    EXPECT_EQ(g.wide_state.spawn_pushes, c.pushes);
    EXPECT_EQ(g.wide_state.tracked, 0x02);
    EXPECT_EQ(g.ram[ram_map::kEnemyXLow], 0x11);  // the slot that was there is left alone
  }
}

TEST(WideSpawn, OffOrAnotherBankRunsTheRomOnly) {
  const Outcome rom = spawn(10, at_x(200), 7, Path::Untrapped);
  auto bank1 = [](Game& g) {
    g.mmc1.prg = 1;  // bank 1 at $8000: the same code, not bank 0
    g.sync_prg_window();
  };
  const Outcome cases[] = {spawn(10, at_x(200), 7, Path::Trapped, false),
                           spawn(10, at_x(200), 7, Path::Trapped, true, bank1)};
  for (const Outcome& o : cases) {
    ASSERT_TRUE(o.game) << o.error;
    EXPECT_EQ(o.game->ram[ram_map::kEnemyXLow + 1], at_x(200));
    EXPECT_EQ(o.game->ram[ram_map::kEncounterLife + 1], 7);
    EXPECT_EQ(o.game->wide_state.tracked, 0);
    EXPECT_EQ(o.cycles, rom.cycles);
  }
}

TEST(WideBlobs, OtherBankRunsTheRomInPlace) {
  const World w{.frame = 0x10};
  const std::vector<Slot> slots{{1, at_x(100), at_y(50), 1, 0x84}};
  auto bank1 = [](Game& g) {
    g.mmc1.prg = 1;
    g.sync_prg_window();
  };
  const Outcome native = draw(w, slots, Path::Trapped, 10, bank1);
  const Outcome rom = draw(w, slots, Path::Untrapped, 10, bank1);
  const auto diffs = vl_testkit::trap_bench::differences(native, rom);
  EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);
  EXPECT_EQ(native.cycles, rom.cycles);
  ASSERT_TRUE(native.game);
  EXPECT_EQ(native.game->wide_state.draw_calls, 0u);
}

// A spawn routine patched into a loop, run in place by the trap.
void call_looping_spawn() {
  Game g = bench().machine();
  g.set_wide_gameplay(true, 2);
  const uint8_t loop[] = {0x4C, 0x84, 0x82};  // JMP $8284
  g.write_prg(0x0284, loop);
  g.wide_state.enabled = false;  // the trap only runs the ROM routine
  g.cpu.pc = 0xC010;
  (void)vl_core::cpu::step_instruction(g);
}

TEST(WideGameplayDeathTest, ARomBodyThatNeverReturnsEndsTheProgram) {
  EXPECT_DEATH(call_looping_spawn(), "wide gameplay: ROM body \\$8284: instruction budget exhausted at \\$8284");
}

TEST(WideGameplay, ReferenceLayout) {
  auto a = vl_rando::asm_::assemble(ref::kBank0);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->symbol("wide_overworld1"), 0x8284);
  EXPECT_EQ(a->symbol("contact_jsr"), 0x83C4);
  EXPECT_EQ(a->symbol("wide_L841B"), 0x841B);
  uint32_t last_end = 0;
  for (const auto& chunk : a->chunks) {
    if (chunk.bytes.empty()) continue;
    EXPECT_GE(chunk.start, last_end) << fmt::format("chunk at ${:04X} overlaps", chunk.start);
    last_end = chunk.start + static_cast<uint32_t>(chunk.bytes.size());
  }
}

}  // namespace

// With the game ROM: the audit's seeded pad walk with widescreen gameplay at
// 0 tiles matches the run with the feature off, frame by frame.
TEST(WideGameplayRom, ZeroTilesMatchTheFeatureOff) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM is not set";
  auto make = [&](bool wide) {
    auto g = vl_testkit::rom::load_rom_game(path);
    EXPECT_TRUE(g) << g.error();
    vl_core::families::register_native_families(*g);
    if (wide) g->set_wide_gameplay(true, 0);
    g->reset();
    return std::move(*g);
  };
  Game on = make(true);
  Game off = make(false);
  const std::vector<uint8_t> pads = vl_testkit::trap_audit::pad_walk(0x5EED1234u, 12000);
  for (size_t f = 0; f < pads.size(); ++f) {
    on.step(pads[f]);
    off.step(pads[f]);
    ASSERT_EQ(on.ram, off.ram) << "frame " << f;
    ASSERT_EQ(on.cpu, off.cpu) << "frame " << f;
    ASSERT_EQ(on.frame, off.frame) << "frame " << f;
  }
  ::testing::Test::RecordProperty("draw_calls", std::to_string(on.wide_state.draw_calls));
}
