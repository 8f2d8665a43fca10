// Widescreen gameplay's switch: traps, the range bytes, the lists it clears,
// the state load, the bank-0 check, the frame end; and the PRG revision that
// every PRG write bumps.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/wide_gameplay.hpp"
#include "vl_core/state.hpp"
#include "vl_testkit/cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_testkit::cart::Cart;
namespace wg = vl_core::wide_gameplay;

// Checks what switching widescreen gameplay on and off does to a Game built from a synthetic
// cartridge. The tests go through set_wide_gameplay or load_state, or set fields directly, and
// then compare the things that have to agree: the traps, the range bytes in PRG and wide_state.
// game_with_range builds the cartridge, while range_of and traps_on read the result back. Later
// tests cover bank mapping, the frame end, the PRG write counter and copying a Game.
constexpr size_t kRange = wg::kRangeOffset;
using Bytes = std::array<uint8_t, 4>;
// The first byte moves down and the second up by the margin in pixels; the last two stay. Ten
// tiles are 80 pixels, $50, so $E0 becomes $90 and $08 becomes $58.
constexpr Bytes kRom{0xE0, 0x08, 0xFF, 0x01};

// Eight banks with the given bytes at the range pair (bank 3, $96DC).
Game game_with_range(Bytes range, size_t banks = 8) {
  Cart c(banks);
  // Bank 3 starts at PRG offset $C000, so $96DC lies at offset $D6DC, past the $8000 bytes of a
  // two-bank cartridge. Such a cartridge gets no range bytes.
  if (banks * 0x4000 >= kRange + 4) c.put(3, 0x96DC, {range[0], range[1], range[2], range[3]});
  auto g = Game::from_ines(c.ines());
  EXPECT_TRUE(g.has_value());
  return std::move(*g);
}

Bytes range_of(const Game& g) { return {g.prg[kRange], g.prg[kRange + 1], g.prg[kRange + 2], g.prg[kRange + 3]}; }

// The names are compared too, so a different trap registered at either address does not count as
// on.
bool traps_on(const Game& g) {
  const auto* spawn = g.traps.get(wg::kSpawnAddress);
  const auto* blobs = g.traps.get(wg::kBlobsAddress);
  return spawn && spawn->name == "wide_overworld1" && blobs && blobs->name == "wide_L841B";
}

TEST(WideGameplaySet, RangeBytesFollowTheMargin) {
  struct Case {
    const char* name;
    Bytes before;
    uint8_t tiles;
    Bytes after;
    Bytes off;  // after switching off again
  };
  constexpr Bytes kForeign{0xE0, 0x08, 0xFF, 0x02};
  // $E0 - $91 and $57 - $08 are both $4F, a matching shift of 79 pixels, but no whole number of
  // 8-pixel tiles gives 79.
  constexpr Bytes kBetween{0x91, 0x57, 0xFF, 0x01};
  const Case cases[] = {
      {"0 tiles keeps the ROM's bytes", kRom, 0, kRom, kRom},
      {"10 tiles", kRom, 10, {0x90, 0x58, 0xFF, 0x01}, kRom},
      {"12 tiles from 10", {0x90, 0x58, 0xFF, 0x01}, 12, {0x80, 0x68, 0xFF, 0x01}, kRom},
      {"25 tiles count as 20", kRom, 25, {0x40, 0xA8, 0xFF, 0x01}, kRom},
      {"foreign bytes are left alone", kForeign, 10, kForeign, kForeign},
      {"a pattern between two own ones is foreign", kBetween, 10, kBetween, kBetween},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = game_with_range(c.before);
    g.set_wide_gameplay(true, c.tiles);
    EXPECT_EQ(range_of(g), c.after);
    EXPECT_TRUE(traps_on(g));
    // The margin is capped at 20 tiles, 160 pixels, and is set even where foreign bytes were left
    // alone.
    EXPECT_EQ(g.wide_state.margin_px, 8 * std::min<int>(c.tiles, 20));
    g.set_wide_gameplay(false, 0);
    // The case that starts with the 10-tile bytes also ends with the ROM's, so switching off does
    // not merely put back what it found.
    EXPECT_EQ(range_of(g), c.off);
    EXPECT_EQ(g.traps.get(wg::kSpawnAddress), nullptr);
    EXPECT_EQ(g.traps.get(wg::kBlobsAddress), nullptr);
  }
}

TEST(WideGameplaySet, ShortPrgSkipsTheRangeBytes) {
  Game g = game_with_range(kRom, 2);  // 32 KiB: the pair lies past the end
  ASSERT_LT(g.prg.size(), kRange + 4);
  const auto prg = g.prg;
  g.set_wide_gameplay(true, 10);
  EXPECT_TRUE(traps_on(g));
  EXPECT_EQ(g.prg, prg);
  // The skipped write must not count as a PRG change either.
  EXPECT_EQ(g.prg_revision, 0u);
}

TEST(WideGameplaySet, ListsClearedOnlyWhenTheMarginChanges) {
  Game g = game_with_range(kRom);
  g.set_wide_gameplay(true, 10);
  // Non-zero values, so that a cleared field can be told from a kept one.
  auto fill = [](Game& gg) {
    auto& w = gg.wide_state;
    w.tracked = 0x0F;
    w.hidden = 0x03;
    w.pending_len = 2;
    w.frame_len = 3;
    w.drawn_this_frame = true;
    w.spawn_pushes = 9;
  };
  fill(g);
  g.set_wide_gameplay(true, 10);
  EXPECT_EQ(g.wide_state.tracked, 0x0F);
  EXPECT_EQ(g.wide_state.frame_len, 3);
  g.set_wide_gameplay(true, 12);
  // A reference, so the checks after switching off read the new state through it.
  const auto& w = g.wide_state;
  EXPECT_EQ(w.tracked, 0);
  EXPECT_EQ(w.hidden, 0);
  EXPECT_EQ(w.pending_len, 0);
  EXPECT_EQ(w.frame_len, 0);
  EXPECT_FALSE(w.drawn_this_frame);
  EXPECT_EQ(w.spawn_pushes, 9u);  // statistics stay
  fill(g);
  g.set_wide_gameplay(false, 0);
  EXPECT_FALSE(w.enabled);
  EXPECT_EQ(w.margin_px, 0);
  // The OR is zero only if all four fields are.
  EXPECT_EQ(w.tracked | w.hidden | w.pending_len | w.frame_len, 0);
}

TEST(WideGameplaySet, OffLeavesAnotherTrapInPlace) {
  Game g = game_with_range(kRom);
  g.set_wide_gameplay(true, 4);
  // Takes the spawn address while the feature is on. Switching off has to tell its own trap from
  // this one and remove only its own.
  g.traps.register_with_cycles("other", 0, wg::kSpawnAddress, [](Game&) {}, 5);
  g.set_wide_gameplay(false, 0);
  ASSERT_NE(g.traps.get(wg::kSpawnAddress), nullptr);
  EXPECT_EQ(g.traps.get(wg::kSpawnAddress)->name, "other");
  EXPECT_EQ(g.traps.get(wg::kBlobsAddress), nullptr);
}

// The two traps differ: the draw trap does not claim to reproduce the ROM's routine and is
// registered with zero cycles, while the spawn trap does claim it.
TEST(WideGameplaySet, DrawTrapIsAlwaysNative) {
  Game g = game_with_range(kRom);
  g.set_wide_gameplay(true, 4);
  EXPECT_FALSE(g.traps.get(wg::kBlobsAddress)->reproduces_rom());
  EXPECT_TRUE(g.traps.get(wg::kSpawnAddress)->reproduces_rom());
  EXPECT_EQ(g.traps.get(wg::kBlobsAddress)->cycles, 0u);
  EXPECT_EQ(g.traps.get(wg::kSpawnAddress)->bank, 0);
}

// The saved state carries wide_state, and the traps and PRG bytes must follow it in both
// directions. The loaded lists survive: tracked arrives as $21, although a margin change through
// set_wide_gameplay would clear it.
TEST(WideGameplayState, LoadBringsTrapsAndBytesInLine) {
  Game with = game_with_range(kRom);
  with.set_wide_gameplay(true, 10);
  with.wide_state.tracked = 0x21;
  auto on = std::make_unique<vl_core::state::GameState>();
  with.save_state_into(*on);

  Game without = game_with_range(kRom);
  without.load_state(*on);
  EXPECT_TRUE(traps_on(without));
  EXPECT_EQ(range_of(without), (Bytes{0x90, 0x58, 0xFF, 0x01}));
  EXPECT_EQ(without.wide_state.tracked, 0x21);

  auto off = std::make_unique<vl_core::state::GameState>();
  game_with_range(kRom).save_state_into(*off);
  without.load_state(*off);
  EXPECT_EQ(without.traps.get(wg::kSpawnAddress), nullptr);
  EXPECT_EQ(range_of(without), kRom);
}

TEST(WideGameplay, Bank0Mapped) {
  struct Case {
    const char* name;
    size_t banks;
    uint8_t control, prg;
    bool mapped;
  };
  // Bits 2-3 of the MMC1 control value choose the PRG mode. The 32 KiB modes ignore the low bank
  // bit, so bank 1 still puts bank 0 at $8000, while bank 2 does not.
  const Case cases[] = {
      {"mode 3, bank 0", 8, 0x0C, 0, true},   {"mode 3, bank 8 of 8 wraps to 0", 8, 0x0C, 8, true},
      {"mode 3, bank 1", 8, 0x0C, 1, false},  {"mode 2, first bank fixed", 8, 0x08, 5, true},
      {"32 KiB mode, banks 0-1", 8, 0x00, 1, true}, {"32 KiB mode, banks 2-3", 8, 0x04, 2, false},
      {"32 KiB mode, 16 banks, 16 wraps", 16, 0x00, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = game_with_range(kRom, c.banks);
    g.mmc1.control = c.control;
    g.mmc1.prg = c.prg;
    g.sync_prg_window();
    EXPECT_EQ(wg::bank0_mapped(g), c.mapped);
  }
}

TEST(WideGameplay, RomTableReadsTheMappedBankBelow8400) {
  Cart c(8);
  // The marker bytes are put in bank 2 only, so a read from bank 0 would miss them.
  c.put(2, 0x8010, {0x5A});
  c.put(2, 0x8374, {0x6B});
  auto g = Game::from_ines(c.ines());
  ASSERT_TRUE(g);
  g->mmc1.prg = 2;
  g->sync_prg_window();
  EXPECT_EQ(wg::rom_table(*g, 0x8275, 0xFF), 0x6B);  // $8374
  EXPECT_EQ(wg::rom_table(*g, 0x83F0, 0x20), 0x5A);  // $8410, reduced to $8010
}

TEST(WideGameplay, FrameEndDropsTheListsOffTheOverworld) {
  struct Case {
    const char* name;
    bool enabled, drawn;
    uint8_t mode;
    bool cleared;
  };
  const Case cases[] = {
      {"drawn this frame", true, true, ram_map::mode::kSideView, false},
      {"not drawn, on the overworld", true, false, ram_map::mode::kOverworld, false},
      {"not drawn, in side view", true, false, ram_map::mode::kSideView, true},
      {"switched off", false, false, ram_map::mode::kSideView, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = game_with_range(kRom);
    auto& w = g.wide_state;
    // Set directly, because set_wide_gameplay would also install the traps.
    w.enabled = c.enabled;
    w.drawn_this_frame = c.drawn;
    w.pending_len = 3;
    w.tracked = 0x11;
    w.hidden = 0x10;
    w.frame_len = 2;
    g.ram[ram_map::kGameMode] = c.mode;
    g.step(0);
    EXPECT_EQ(w.pending_len, c.cleared ? 0 : 3);
    EXPECT_EQ(w.tracked, c.cleared ? 0 : 0x11);
    EXPECT_EQ(w.hidden, c.cleared ? 0 : 0x10);
    // Unlike the other lists, frame_len outlives the frame end in each case, even when the rest
    // are cleared.
    EXPECT_EQ(w.frame_len, 2);
    // False in all four cases: with the feature enabled the frame end resets the flag, and the
    // switched-off case starts with it false.
    EXPECT_EQ(w.drawn_this_frame, c.drawn && !c.enabled);
  }
}

TEST(PrgRevision, EveryPrgWriteBumpsIt) {
  Game g = game_with_range(kRom);
  EXPECT_EQ(g.prg_revision, 0u);
  const uint8_t bytes[] = {1, 2, 3};
  g.write_prg(0x100, bytes);
  EXPECT_EQ(g.prg_revision, 1u);
  EXPECT_EQ(g.prg[0x102], 3);
  // An enhancement patch and its removal.
  ASSERT_TRUE(vl_core::enh::patch_prg(g, 0x200, {0xEA, 0xEA}));
  EXPECT_EQ(g.prg_revision, 2u);
  vl_core::enh::clear(g);
  EXPECT_EQ(g.prg_revision, 3u);
  // The cartridge's filler byte is back, so removing the patch is itself a PRG write and counts as
  // one.
  EXPECT_EQ(g.prg[0x200], 0xFF);
  // The range bytes.
  g.set_wide_gameplay(true, 3);
  EXPECT_EQ(g.prg_revision, 4u);
  g.set_wide_gameplay(true, 3);  // unchanged bytes are not written again
  EXPECT_EQ(g.prg_revision, 4u);
}

TEST(WideGameplay, GameStaysCopyable) {
  Game g = game_with_range(kRom);
  g.set_wide_gameplay(true, 3);
  g.wide_cycle_shadow.create(g);
  Game copy = g;
  ASSERT_TRUE(copy.wide_cycle_shadow.exists());
  // The copy must own a separate shadow; with a shared one, running either game could disturb the
  // other.
  EXPECT_NE(copy.wide_cycle_shadow.get(), g.wide_cycle_shadow.get());
  EXPECT_EQ(copy.wide_cycle_shadow.get()->prg, g.prg);
}

}  // namespace
