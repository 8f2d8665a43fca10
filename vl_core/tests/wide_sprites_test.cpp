// Margin sprites: the observer at $EF11 runs the drawing routine in the
// shadow console and keeps what falls into a margin; OAM DMA latches the
// catch in OAM order; the switch and the hand-over to the margins.
#include <gtest/gtest.h>

#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/wide_sprites.hpp"
#include "vl_core/tests/wide_sprite_cart.hpp"
#include "vl_testkit/call_routine.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_ppu::margin_sprite::MarginSprite;
namespace ws = vl_core::wide_sprites;
using namespace vl_core::tests::wide_sprite_cart;

constexpr uint64_t kBound = 100'000;

// The drawing routine leaves X changed: each call names the enemy slot again.
void observe(Game& g, uint8_t slot = 1) {
  g.cpu.x = slot;
  auto r = vl_testkit::call::call_routine(g, ws::kObserverAddress, kBound);
  ASSERT_TRUE(r) << r.error();
}

// A write of page 2 to $4014 starts the NES's OAM DMA from $0200. Here it marks the end of a
// frame's collecting: what was collected becomes the latched list.
void dma(Game& g) { vl_core::cpu::bus_write(g, 0x4014, 0x02); }

// The trap at the observer's address exists only while the switch is on. Tests that compare both
// positions of the switch start from draw_game instead.
Game sprite_game() {
  Game g = draw_game();
  g.set_margin_sprites(true);
  return g;
}

TEST(MarginSprites, CollectsWhatFallsIntoAMargin) {
  struct Case {
    const char* name;
    int enemy, camera;
    int dx;  // OAM x - $00CD
    uint8_t y;
    bool collected;
  };
  // The screen x is enemy - camera + dx, so the first row gives 752 - 512 + 8 = 248. The rows
  // stand in pairs around a limit: 249 to 415 is kept on the right, -168 to -1 on the left, and y
  // up to $EE.
  const Case cases[] = {
      {"x 248: inside the picture", 240 + 512, 512, 8, 0x40, false},
      {"x 249: its last column in the right margin", 240 + 512, 512, 9, 0x40, true},
      {"x 415", 300, 0, 115, 0x40, true},
      {"x 416", 300, 0, 116, 0x40, false},
      {"x -168", 156, 256, -68, 0x40, true},
      {"x -169", 156, 256, -69, 0x40, false},
      {"x -1", 156, 256, 99, 0x40, true},
      {"x 0", 156, 256, 100, 0x40, false},
      {"y $EE", 300, 0, 0, 0xEE, true},
      {"y $EF: off the picture", 300, 0, 0, 0xEF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console for each row, so that a sprite kept by one row cannot count in the next.
    Game g = sprite_game();
    set_enemy(g, 3, c.enemy, c.camera);
    // The x byte is $80 + dx. With dx from -69 to 116 it runs from 59 to 244 and does not wrap.
    set_draw(g, 0x10, {{c.y, 0x23, static_cast<uint8_t>(0x80 + c.dx)}});
    observe(g, 3);
    const auto& got = g.margin_sprite_state.collected;
    if (!c.collected) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0x10);
    // The kept x is a signed 16-bit screen position, since 415 or -168 would not fit the OAM byte.
    // Tile $11 comes from the cart's tile table, and $23 passes through unchanged.
    EXPECT_EQ(got[0].second,
              (MarginSprite{static_cast<int16_t>(c.enemy - c.camera + c.dx), c.y, 0x11, 0x23}));
  }
}

// Collected as A, C, B, D with keys 4, 0, 4, 8, the sprites must be latched as C, A, B, D. A sort
// that is not stable could swap A and B.
TEST(MarginSprites, LatchedInKeyOrderEqualKeysInDrawOrder) {
  Game g = sprite_game();
  set_enemy(g, 1, 300, 0);
  set_draw(g, 0x04, {{0x10, 0, 0x80}});  // A at offset 4
  observe(g);
  set_enemy(g, 2, 350, 0);
  set_draw(g, 0x00, {{0x20, 0, 0x80}, {0x30, 0, 0x80}, {0x40, 0, 0x80}});  // C at 0, B at 4, D at 8
  observe(g, 2);
  dma(g);
  const auto& l = g.margin_sprite_state.latched;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].y, 0x20);
  EXPECT_EQ(l[1].y, 0x10);  // A before B: collected first
  EXPECT_EQ(l[2].y, 0x30);
  EXPECT_EQ(l[3].y, 0x40);
  EXPECT_EQ(l[0].x, 350);
  EXPECT_EQ(l[1].x, 300);
  // The DMA hands the list over and leaves nothing behind, or the same sprites would be latched
  // again a frame later.
  EXPECT_TRUE(g.margin_sprite_state.collected.empty());
  // The next DMA with nothing collected empties the frame's list.
  dma(g);
  EXPECT_TRUE(g.margin_sprite_state.latched.empty());
}

TEST(MarginSprites, TheMainConsoleOnlySeesTheLoad) {
  // The two runs differ in the switch alone. With it off the ROM's own load executes, with it on
  // the observer stands in for it, and RAM, registers and cycles must agree.
  auto run = [](bool on) {
    Game g = draw_game();
    g.set_margin_sprites(on);
    set_enemy(g, 5, 300, 0);
    // $93 has bit 7 set, so the load must also set the negative flag, which the comparison of the
    // CPUs covers.
    g.ram[ram_map::kEnemyStun + 5] = 0x93;
    set_draw(g, 0x04, {{0x10, 0x01, 0x80}});
    auto cycles = vl_testkit::call::call_routine(g, ws::kObserverAddress, kBound);
    // EXPECT, because ASSERT cannot be used in a lambda that returns a value; value_or then keeps
    // the return valid after a failure.
    EXPECT_TRUE(cycles);
    return std::make_pair(std::move(g), cycles.value_or(0));
  };
  auto [on, on_cycles] = run(true);
  auto [off, off_cycles] = run(false);
  EXPECT_EQ(on.margin_sprite_state.collected.size(), 1u);
  EXPECT_EQ(on.ram, off.ram);
  EXPECT_EQ(on.cpu, off.cpu);
  EXPECT_EQ(on_cycles, off_cycles);
}

TEST(MarginSprites, ObserverAlone) {
  Game g = sprite_game();
  const auto* t = g.traps.get(ws::kObserverAddress);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, "wide_display_observer");
  EXPECT_EQ(t->cycles, 4u);
  EXPECT_EQ(t->bank, 7);
  struct Case {
    uint8_t mode;
    uint8_t value;
    uint8_t nz;
  };
  for (Case c : {Case{ram_map::mode::kSideView, 0x00, 0x02}, Case{ram_map::mode::kOverworld, 0x80, 0x80}, Case{ram_map::mode::kOverworld, 0x41, 0x00}}) {
    set_enemy(g, 2, 300, 0);
    g.ram[ram_map::kGameMode] = c.mode;
    g.ram[ram_map::kEnemyStun + 2] = c.value;
    // Carry and overflow are set beforehand to show that the load touches zero and negative alone:
    // $00 sets $02, $80 sets $80, $41 sets neither.
    g.cpu.p = 0x24 | 0x01 | 0x40;
    set_draw(g, 0, {{0x10, 0, 0x80}});
    g.margin_sprite_state.collected.clear();
    ws::observer(g);
    EXPECT_EQ(g.cpu.a, c.value);
    EXPECT_EQ(g.cpu.p, 0x24 | 0x01 | 0x40 | c.nz);
    // The observer acts as a three-byte load with X as index, so the program goes on at $EF11 + 3.
    EXPECT_EQ(g.cpu.pending_exit, vl_core::traps::TrapExit::continue_at(0xEF14));
    // No interpreter runs here to take the exit, so it is cleared by hand before the next round.
    g.cpu.pending_exit = {};
    EXPECT_EQ(g.margin_sprite_state.collected.size(), c.mode == ram_map::mode::kSideView ? 1u : 0u);
  }
}

TEST(MarginSprites, ALoopingDrawCountsOneFailure) {
  Game g = sprite_game();
  set_enemy(g, 1, 300, 0);
  set_draw(g, 0, {{0x10, 0, 0x80}});
  // The flag makes the drawing routine loop in the shadow console. The failed run must end, count
  // once and leave no sprite, and the shadow must work again after the flag is cleared.
  g.ram[kHangFlag] = 1;
  g.ram[ram_map::kSpriteBuffer] = 0;  // the main console's entry 0 is drawn: it returns
  observe(g);
  EXPECT_EQ(g.margin_sprite_state.failures, 1u);
  EXPECT_TRUE(g.margin_sprite_state.collected.empty());
  g.ram[kHangFlag] = 0;
  observe(g);
  EXPECT_EQ(g.margin_sprite_state.failures, 1u);
  EXPECT_EQ(g.margin_sprite_state.collected.size(), 1u);
}

TEST(MarginSprites, APrgPatchReachesTheShadowAtTheNextObservation) {
  Game g = sprite_game();
  set_enemy(g, 1, 300, 0);
  set_draw(g, 0, {{0x10, 0, 0x80}});
  observe(g);
  ASSERT_EQ(g.margin_sprite_state.collected.size(), 1u);
  EXPECT_EQ(g.margin_sprite_state.collected[0].second.tile, 0x11);
  const size_t table = vl_core::enh::fixed_offset(g.prg.size(), kTileTable);
  ASSERT_TRUE(vl_core::enh::patch_prg(g, table, {0x99}));
  // No DMA runs in this test, so the catches pile up: index 0 is before the patch, 1 with it, 2
  // after it is cleared.
  observe(g);
  ASSERT_EQ(g.margin_sprite_state.collected.size(), 2u);
  EXPECT_EQ(g.margin_sprite_state.collected[1].second.tile, 0x99);
  vl_core::enh::clear(g);
  observe(g);
  EXPECT_EQ(g.margin_sprite_state.collected[2].second.tile, 0x11);
}

TEST(MarginSprites, Switching) {
  Game g = sprite_game();
  auto& m = g.margin_sprite_state;
  set_enemy(g, 1, 300, 0);
  set_draw(g, 0, {{0x10, 0, 0x80}});
  observe(g);
  dma(g);
  // The first catch is latched by now, so this one fills the other list as well and the switch has
  // both to empty.
  observe(g);
  const Game* shadow = m.shadow.get();
  ASSERT_NE(shadow, nullptr);
  EXPECT_NE(shadow->cpu.cycles, 0u);  // loaded from the main console
  g.set_margin_sprites(true);  // on again: the shadow stays, the lists empty
  EXPECT_EQ(m.shadow.get(), shadow);
  EXPECT_TRUE(m.collected.empty());
  EXPECT_TRUE(m.latched.empty());
  observe(g);
  dma(g);
  g.set_margin_sprites(false);
  EXPECT_FALSE(m.shadow.exists());
  EXPECT_EQ(g.traps.get(ws::kObserverAddress), nullptr);
  EXPECT_TRUE(m.latched.empty());
  g.set_margin_sprites(true);
  ASSERT_TRUE(m.shadow.exists());
  EXPECT_EQ(m.shadow.get()->cpu.cycles, 0u);  // a fresh console
  EXPECT_TRUE(m.collected.empty());
  EXPECT_TRUE(m.latched.empty());
}

TEST(MarginSprites, HandOverLatchedThenOverworld) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    Game g = draw_game();
    g.set_margin_sprites(on);
    set_enemy(g, 1, 300, 0);
    set_draw(g, 0, {{0x10, 0, 0x80}});
    observe(g);
    auto& w = g.wide_state;
    w.enabled = true;
    w.pending_len = 2;
    w.pending[0] = {-20, 5, 6, 7};
    w.pending[1] = {300, 8, 9, 10};
    // One DMA latches both sources: the collected sprites and the pending ones of the overworld.
    // The collected ones must come first in the margins.
    dma(g);
    vl_ppu::wide::Margins margins(2);
    margins.sprites.push_back({1, 1, 1, 1});  // replaced
    g.margin_sprites_into(margins);
    std::vector<MarginSprite> want;
    if (on) want.push_back({300, 0x10, 0x11, 0});
    want.push_back(w.pending[0]);
    want.push_back(w.pending[1]);
    EXPECT_EQ(margins.sprites, want);
  }
}

}  // namespace
