// The widened picture of a side-view frame, end to end: margin tiles decoded
// from a room in PRG-RAM and a metatile table in PRG, margin sprites caught
// by the observer from a synthetic drawing routine and latched at OAM DMA,
// composed by Game::compose_wide; compared whole with a golden frame worked
// out from the scene's own description.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/wide_sprites.hpp"
#include "vl_core/tests/wide_sprite_cart.hpp"
#include "vl_testkit/call_routine.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_ppu::wide::Margins;
using vl_ppu::wide::WideFrame;
using namespace vl_core::tests::wide_sprite_cart;

constexpr int kTiles = 2;
constexpr int kMargin = 8 * kTiles;
constexpr int kCamera = 288;  // room x of the picture's left edge
constexpr int kStatusLines = 32;
constexpr uint8_t kBackdrop = 0x0F;

// Background tiles 1-3 in CHR bank 1 are solid in pixel value 1-3; sprite
// tile $11 in bank 0 is a diagonal of value 3 (top-left to bottom-right).
std::vector<uint8_t> chr() {
  std::vector<uint8_t> c(8192, 0);
  for (int v = 1; v <= 3; ++v) {
    for (int r = 0; r < 8; ++r) {
      c[0x1000 + 16 * v + r] = (v & 1) ? 0xFF : 0x00;
      c[0x1000 + 16 * v + 8 + r] = (v & 2) ? 0xFF : 0x00;
    }
  }
  for (int r = 0; r < 8; ++r) {
    c[16 * 0x11 + r] = static_cast<uint8_t>(0x80 >> r);
    c[16 * 0x11 + 8 + r] = static_cast<uint8_t>(0x80 >> r);
  }
  return c;
}

uint8_t window_pixel(int y, int x) { return static_cast<uint8_t>((x / 8 + y / 8) & 0x3F); }

// Metatile m's tile in quadrant q (2 x odd column + odd row).
uint8_t metatile_tile(int m, int q) { return static_cast<uint8_t>(1 + (m + q) % 3); }

struct Sprite {
  int x;
  uint8_t y, attributes;
};
constexpr Sprite kLeft{-10, 100, 0x01};   // palette 1
constexpr Sprite kRight{260, 60, 0x42};   // flipped, palette 2

Game scene() {
  Game g = draw_game(chr());
  auto& r = g.ram;
  r[ram_map::kGameMode] = ram_map::mode::kSideView;
  r[ram_map::kPauseState] = 0;
  r[ram_map::kSavedBank] = 2;
  r[ram_map::kCameraPage] = kCamera >> 8;
  r[ram_map::kCameraX] = kCamera & 0xFF;
  // Room: every row of every page holds metatile (column AND 3).
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 13; ++row) {
      for (int c = 0; c < 16; ++c) g.battery_ram[p * 208 + 16 * row + c] = static_cast<uint8_t>(c & 3);
    }
  }
  // Bank 2: group 0's tiles at $8600.
  std::vector<uint8_t> table{0x00, 0x86};
  g.write_prg(2 * 0x4000 + 0x500, table);
  for (int m = 0; m < 4; ++m) {
    for (int q = 0; q < 4; ++q) g.prg[2 * 0x4000 + 0x600 + 4 * m + q] = metatile_tile(m, q);
  }
  // The last picture's record: status bar above line 32, all lines from name table 1 at coarse x 4.
  g.set_record(true);
  auto rec = std::make_unique<vl_ppu::record::FrameRecord>();
  for (int l = 0; l < 240; ++l) {
    auto& line = rec->lines[l];
    line.valid = true;
    line.mask = 0x1E;
    line.ctrl = 0x10;
    line.chr_bank = {0, 1};
    for (int i = 0; i < 32; ++i) line.palette[i] = static_cast<uint8_t>(0x10 + i);
    line.backdrop = kBackdrop;
    line.v_start = static_cast<uint16_t>(((l & 7) << 12) | 0x400 | ((l / 8) << 5) | 4);
    line.finex_start = 0;
  }
  g.ppu.unit.last_record = *rec;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 256; ++x) g.frame[y * 256 + x] = window_pixel(y, x);
  }
  // Two enemies drawn, one in each margin, then the OAM DMA.
  g.set_margin_sprites(true);
  for (uint8_t slot : {1, 2}) {
    const Sprite& s = slot == 1 ? kLeft : kRight;
    set_enemy(g, slot, kCamera + s.x, kCamera);
    set_draw(g, static_cast<uint8_t>(4 * slot), {{s.y, s.attributes, 0x80}});
    EXPECT_TRUE(vl_testkit::call::call_routine(g, vl_core::wide_sprites::kObserverAddress, 100'000));
  }
  vl_core::cpu::bus_write(g, 0x4014, 0x02);
  return g;
}

// The golden frame from the scene's description.
WideFrame golden() {
  WideFrame f(kTiles);
  for (int y = 0; y < 240; ++y) {
    for (int x = -kMargin; x < 256 + kMargin; ++x) {
      uint8_t& px = f.pixels[size_t(y) * f.width + size_t(x + kMargin)];
      if (x >= 0 && x < 256) {
        px = window_pixel(y, x);
        continue;
      }
      if (y < kStatusLines) {
        px = kBackdrop;
        continue;
      }
      const int t = (kCamera + x) >> 3;
      const int q = 2 * (t & 1) + ((y / 8) & 1);
      px = static_cast<uint8_t>(0x10 + metatile_tile((t >> 1) & 3, q));
      for (const Sprite& s : {kLeft, kRight}) {
        const int row = y - s.y - 1;
        int col = x - s.x;
        if (row < 0 || row > 7 || col < 0 || col > 7) continue;
        if (s.attributes & 0x40) col = 7 - col;
        if (col == row) px = static_cast<uint8_t>(0x10 + 16 + 4 * (s.attributes & 3) + 3);
      }
    }
  }
  return f;
}

TEST(ComposeWide, SideViewFrameWithMarginTilesAndSpritesEqualsTheGolden) {
  Game g = scene();
  ASSERT_EQ(g.margin_sprite_state.latched.size(), 2u);
  auto margins = std::make_unique<Margins>(0);
  WideFrame out(0);
  ASSERT_TRUE(g.compose_wide(kTiles, *margins, out));
  const WideFrame want = golden();
  ASSERT_EQ(out.width, want.width);
  ASSERT_EQ(out.height, want.height);
  int shown = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = -kMargin; x < 256 + kMargin; ++x) {
      if (out.at(y, x) != want.at(y, x) && shown++ < 10) {
        ADD_FAILURE() << "line " << y << " column " << x << ": " << int(out.at(y, x)) << " vs golden "
                      << int(want.at(y, x));
      }
    }
  }
  EXPECT_EQ(shown, 0);
  // Spot checks by hand: column -1 of line 40 is room column 35 (metatile 1, odd column, odd
  // row 5): tile 1 + (1 + 3) % 3 = 2, colour $12; the left sprite's diagonal starts at (101, -10).
  EXPECT_EQ(out.at(40, -1), 0x12);
  EXPECT_EQ(out.at(101, -10), 0x10 + 16 + 4 + 3);
  EXPECT_EQ(out.at(61, 267), 0x10 + 16 + 8 + 3);  // flipped: its first row ends at the right
}

}  // namespace
