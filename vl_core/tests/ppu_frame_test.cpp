// The scroll-split cartridge drawn through the whole machine; the picture and
// the frame record are compared with reviewable text dumps
// (VL_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_core/game.hpp"
#include "vl_ppu/png.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace {

using vl_core::game::Game;
using vl_ppu::record::FrameRecord;
using namespace vl_testkit::picture_cart;

// Each row as runs "value*count" (hex value, decimal count); "=" repeats the
// row above.
std::string dump_frame(std::span<const uint8_t> frame) {
  std::string out = "# 256x240 colour indices, runs of value*count per row; = repeats the row above\n";
  std::string prev;
  for (int y = 0; y < 240; ++y) {
    std::string row;
    for (int x = 0; x < 256;) {
      int n = 1;
      while (x + n < 256 && frame[y * 256 + x + n] == frame[y * 256 + x]) ++n;
      row += fmt::format("{}{:02X}*{}", row.empty() ? "" : " ", frame[y * 256 + x], n);
      x += n;
    }
    out += fmt::format("{:03} {}\n", y, row == prev ? "=" : row);
    prev = row;
  }
  return out;
}

// One line per drawn line: v at its start, fine X at start>end, control,
// mask, CHR banks, backdrop, flags (changed, recoloured, overflow), the 34
// fetches as tile.palette after the first fetch's name table/coarse X/
// coarse Y/fine Y (^ when the same tiles as the line above), then sprites as
// oam@x:tile/row/fine_row/palette plus h, v, b (behind), t (tall).
std::string dump_record(const FrameRecord& rec) {
  std::string out = fmt::format("# lines_drawn {} sprites {}\n", rec.lines_drawn, rec.sprites.size());
  std::string prev_tiles, prev_pal;
  for (int y = 0; y < 240; ++y) {
    const auto& l = rec.lines[y];
    if (!l.valid) {
      out += fmt::format("{:03} -\n", y);
      continue;
    }
    std::string pal;
    for (uint8_t p : l.palette) pal += fmt::format("{:02X}", p);
    std::string tiles;
    for (const auto& t : l.tiles) {
      tiles += t.valid ? fmt::format(" {:02X}.{}", t.tile, t.palette) : std::string(" --");
    }
    const auto& t0 = l.tiles[0];
    std::string where = fmt::format("{}:{:02}:{:02}", t0.name_table, t0.coarse_x, t0.coarse_y);
    std::string flags = fmt::format("{}{}{}", l.changed ? 'c' : '.', l.recoloured ? 'r' : '.',
                                    l.overflow ? 'o' : '.');
    out += fmt::format("{:03} v={:04X} fx={}>{} ctrl={:02X} mask={:02X} chr={},{} bd={:02X} {} {}/{}", y,
                       l.v_start, l.finex_start, l.finex_end, l.ctrl, l.mask, l.chr_bank[0],
                       l.chr_bank[1], l.backdrop, flags, where, t0.fine_y);
    std::string key = where + tiles;
    out += key == prev_tiles ? std::string(" ^") : tiles;
    prev_tiles = key;
    if (pal != prev_pal) out += " pal=" + pal;
    prev_pal = pal;
    for (const auto& s : rec.sprites_on(y)) {
      out += fmt::format(" [{}@{}:{:02X}/{}/{}/{}{}{}{}{}]", s.oam_index, s.x, s.tile, s.row, s.fine_row,
                         s.palette, s.hflip ? "h" : "", s.vflip ? "v" : "", s.behind ? "b" : "",
                         s.tall ? "t" : "");
    }
    out += "\n";
  }
  return out;
}

void check_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path =
      std::filesystem::path(VL_SOURCE_DIR) / "vl_core" / "tests" / "golden" / name;
  if (std::getenv("VL_UPDATE_GOLDEN")) {
    auto w = vl_base::file::write_file(path, text);
    ASSERT_TRUE(w.has_value()) << w.error().message();
    return;
  }
  auto want = vl_base::file::read_text(path);
  ASSERT_TRUE(want.has_value()) << want.error().message() << " (VL_UPDATE_GOLDEN=1 writes it)";
  EXPECT_TRUE(*want == text) << name << " differs from the golden; VL_UPDATE_GOLDEN=1 rewrites it";
}

}  // namespace

TEST(PictureThroughTheMachine, ScrollSplitAfterSpriteZeroHit) {
  auto rom = split_scroll_rom();
  auto loaded = Game::from_ines(rom);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Game& g = *loaded;
  g.set_record(true);
  g.reset();
  std::array<uint8_t, 61440> previous{};
  for (int f = 0; f < 10; ++f) {
    previous = g.frame;
    g.step(0);
    ASSERT_EQ(g.fault_count, 0u) << g.last_fault->message();
  }
  ASSERT_GE(g.ram[kFrames], 3) << "the program never reached its frame loop";
  // The poll loop leaves at a different dot from frame to frame, so only the
  // rest of the split line moves; every other row is steady.
  for (int y = 0; y < 240; ++y) {
    if (y == 120) continue;
    EXPECT_TRUE(std::equal(g.frame.begin() + y * 256, g.frame.begin() + y * 256 + 256,
                           previous.begin() + y * 256))
        << "row " << y << " is not steady";
  }

  const auto& ppu = g.ppu.unit;
  ASSERT_TRUE(ppu.last_record.has_value());
  const FrameRecord& rec = *ppu.last_record;

  // Sprite 0 (a diamond at X 128, lines 120-127) first meets the opaque tile
  // row at line 120, column 131.
  EXPECT_TRUE(g.ppu.sprite0_at_end);
  EXPECT_EQ(ppu.hit_line, 120);
  EXPECT_EQ(ppu.hit_x, 131);

  // The poll loop leaves on line 120: its first $2005 write shifts the rest
  // of that line (fine X 3), and line 121 starts from name table 1, coarse X 5.
  const auto& split = rec.lines[120];
  EXPECT_TRUE(split.changed);
  EXPECT_EQ(split.finex_start, 0);
  EXPECT_EQ(split.finex_end, 3);
  EXPECT_FALSE(rec.lines[119].changed);
  EXPECT_EQ(rec.lines[119].v_start & 0x041F, 0x0000);
  EXPECT_EQ(rec.lines[121].v_start & 0x041F, 0x0405);
  EXPECT_EQ(rec.lines[121].finex_start, 3);
  EXPECT_EQ(rec.lines[121].ctrl, 0x09);
  EXPECT_EQ(rec.lines[0].ctrl, 0x08);
  EXPECT_EQ(rec.lines_drawn, 240);

  const unsigned polls = g.ram[kPollLo] | (g.ram[kPollHi] << 8);
  std::string summary = fmt::format("poll iterations {}\nhit line {} column {}\n", polls, ppu.hit_line,
                                    ppu.hit_x);
  check_golden("split_frame.txt", summary + dump_frame(g.frame));
  // A picture for review, in the test's temporary folder (not a golden).
  const auto picture = std::filesystem::path(::testing::TempDir()) / "split_frame.png";
  (void)vl_base::file::write_file(picture, vl_ppu::png::encode_indexed_png(g.frame));
  check_golden("split_record.txt", dump_record(rec));
}
