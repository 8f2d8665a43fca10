// The console's widescreen read-outs: the widened frame, the margins and the
// side-view camera.
#include <gtest/gtest.h>

#include <optional>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_core::game::SideviewScene;
using vl_ppu::wide::Margins;
using vl_ppu::wide::WideFrame;

// Checks how the widened picture, the margin data and the side-view camera are read out of a Game,
// with and without recording. picture_game sets recording before the reset and then runs six
// frames, so that a recording game has a last record to read. The compose and margin tests use
// that game; the camera test starts from an empty Game and writes its RAM and record lines by
// hand.
Game picture_game(bool record) {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  EXPECT_TRUE(g.has_value());
  g->set_record(record);
  g->reset();
  for (int i = 0; i < 6; ++i) g->step(0);
  return std::move(*g);
}

TEST(ComposeWide, RecordingOffGivesBackdropMargins) {
  Game g = picture_game(false);
  Margins m(0);
  // Stale data on purpose: without a record, compose_wide must still resize the margins and drop
  // old rows and sprites.
  m.rows[7].valid = 1;
  m.sprites.push_back({-4, 10, 1, 0});
  WideFrame out(0);
  EXPECT_FALSE(g.compose_wide(25, m, out));
  EXPECT_EQ(m.tiles, 20);
  EXPECT_EQ(m.rows[7].valid, 0);
  EXPECT_TRUE(m.sprites.empty());
  // 25 tiles are capped at 20, so the width is 256 + 2 * 160. Columns count from the picture's
  // left edge and run from -160 to 415.
  ASSERT_EQ(out.width, 576u);
  for (int y = 0; y < 240; y += 7) {
    EXPECT_EQ(out.at(y, -160), 0x0F);
    EXPECT_EQ(out.at(y, 415), 0x0F);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(out.at(y, x), g.frame[y * 256 + x]);
  }
}

TEST(ComposeWide, RecordingOnUsesTheLastRecord) {
  Game g = picture_game(true);
  Margins m(0);
  WideFrame out(0);
  EXPECT_TRUE(g.compose_wide(2, m, out));
  EXPECT_EQ(m.tiles, 2);
  ASSERT_EQ(out.width, 288u);
  const auto& rec = *g.ppu.unit.last_record;
  for (int y = 0; y < 240; ++y) {
    // No margin data yet: every line's margins show its own backdrop.
    EXPECT_EQ(out.at(y, -1), rec.lines[y].backdrop);
    EXPECT_EQ(out.at(y, 256), rec.lines[y].backdrop);
    ASSERT_EQ(out.at(y, 100), g.frame[y * 256 + 100]);
  }
}

TEST(WideMargins, OnlyWithRecording) {
  Game off = picture_game(false);
  Margins m(3);
  m.rows[0].valid = 1;
  EXPECT_FALSE(off.wide_margins(9, m));
  EXPECT_EQ(m.tiles, 3);
  // compose_wide clears its margins when there is no record; wide_margins leaves them as they
  // were, size included.
  EXPECT_EQ(m.rows[0].valid, 1);  // untouched
  Game on = picture_game(true);
  EXPECT_TRUE(on.wide_margins(9, m));
  EXPECT_EQ(m.tiles, 9);
}

struct SceneCase {
  const char* name;
  bool record;
  uint8_t mode;
  uint16_t v_start;  // of line 40, the first playfield line
  uint8_t finex;
  std::optional<int32_t> camera_x;
};

TEST(SideviewScene, CameraNearestTheGamesOwn) {
  // The scroll is 256 for the name-table bit plus 8 * coarse x plus fine x, known only modulo 512.
  // The candidate nearest b wins: 15 is 257 away and 527 is 255 away, so 527. Scroll 16 ties with
  // 528, both 256 away, and the lower one is expected.
  const SceneCase cases[] = {
      // b = 272 ($072A = 1, $072C = $10).
      {"scroll_16", true, ram_map::mode::kSideView, (5 << 5) | 2, 0, 16},
      {"scroll_15", true, ram_map::mode::kSideView, (5 << 5) | 1, 7, 527},
      {"scroll_272", true, ram_map::mode::kSideView, (1 << 10) | (5 << 5) | 2, 0, 272},
      {"scroll_511", true, ram_map::mode::kSideView, (1 << 10) | (5 << 5) | 31, 7, 511},
      {"overworld", true, ram_map::mode::kOverworld, (5 << 5) | 2, 0, std::nullopt},
      {"no_recording", false, ram_map::mode::kSideView, (5 << 5) | 2, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    g.set_record(c.record);
    g.ram[ram_map::kGameMode] = c.mode;
    g.ram[ram_map::kCameraPage] = 1;
    g.ram[ram_map::kCameraX] = 0x10;
    g.ram[ram_map::kWorld] = 2;
    g.ram[ram_map::kRegion] = 3;
    g.ram[ram_map::kScene] = 4;
    if (c.record) {
      auto& lines = g.ppu.unit.last_record->lines;
      // Status bar, a hidden background and an undrawn line come first.
      lines[0] = {};
      lines[0].valid = true;
      lines[0].mask = 0x08;
      // The three lines to be skipped have coarse x 9, a scroll of 72, which matches no expected
      // camera.
      lines[0].v_start = (3 << 5) | 9;
      lines[10].valid = true;
      lines[10].mask = 0x10;
      lines[10].v_start = (6 << 5) | 9;
      lines[20].v_start = (6 << 5) | 9;
      lines[20].mask = 0x08;
      lines[40].valid = true;
      lines[40].mask = 0x08;
      lines[40].v_start = c.v_start;
      lines[40].finex_start = c.finex;
      lines[41] = lines[40];
      // A later playfield line with another scroll, which must not replace the first one's.
      lines[41].v_start = (7 << 5) | 20;
    }
    const auto scene = g.sideview_scene();
    ASSERT_EQ(scene.has_value(), c.camera_x.has_value());
    if (!scene) continue;
    EXPECT_EQ(*scene, (SideviewScene{*c.camera_x, 2, 3, 4}));
  }
}

}  // namespace
