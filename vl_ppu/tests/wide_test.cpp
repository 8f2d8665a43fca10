// The widescreen picture: presets, the widened frame, background tiles at
// screen columns, the edge repaint and margin sprites.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vl_base/hash.hpp"
#include "vl_ppu/wide.hpp"

namespace {

using namespace vl_ppu::wide;
using vl_ppu::record::FrameRecord;

// --- presets ---------------------------------------------------------------

struct PresetCase {
  const char* text;
  // No value means the text must be refused. That differs from 0, which is the accepted answer for
  // "off", "none" and "0".
  std::optional<uint8_t> tiles;
};

// The refused texts sit next to accepted ones to pin the limits: 20 passes and 21 does not, one
// plus sign passes and two do not, spaces around the text are dropped but a space inside it is an
// error. The long run of zeros before 19 shows that the value is limited, not the number of
// digits, while twenty nines must be refused without the sum wrapping round to a small number.
const PresetCase kPresets[] = {
    {" 16:9 ", 11}, {"16:9", 11}, {"16:10", 8}, {"21:9", 19}, {"OFF", 0}, {"off", 0},
    {"NoNe", 0}, {"\t\u3000none\n", 0}, {"+20", 20}, {"20", 20}, {"007", 7}, {"0", 0},
    {"+0", 0}, {" 5 ", 5}, {"21", std::nullopt}, {"255", std::nullopt}, {"256", std::nullopt},
    {"16:9x", std::nullopt}, {"16 :9", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
    {"+", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt}, {"++1", std::nullopt},
    {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"00000000000000000000019", 19},
    {"99999999999999999999", std::nullopt}, {"offf", std::nullopt}, {"1.5", std::nullopt},
};

TEST(Preset, Table) {
  for (const auto& c : kPresets) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(preset_tiles(c.text), c.tiles);
  }
}

// --- the widened frame -----------------------------------------------------

TEST(WideFrameSize, NewCapsAndResizeKeepsBytes) {
  // The request for 25 tiles is cut to 20, and a tile adds 8 columns on both sides, so the width
  // is 256 + 16 * 20 = 576.
  WideFrame f(25);
  EXPECT_EQ(f.width, 576u);
  EXPECT_EQ(f.height, 240u);
  EXPECT_EQ(f.pixels.size(), 576u * 240);
  f.pixels[0] = 7;
  f.pixels[1000] = 9;
  const uint8_t* before = f.pixels.data();
  // Asking for 20 after 25 gives the same clamped size, so nothing may be reallocated and the data
  // pointer must stay the same.
  f.resize(20);
  EXPECT_EQ(f.pixels.data(), before);
  EXPECT_EQ(f.pixels[1000], 9);
  f.resize(1);
  EXPECT_EQ(f.width, 272u);
  EXPECT_EQ(f.pixels.size(), 272u * 240);
  EXPECT_EQ(f.pixels[0], 7);
  EXPECT_EQ(f.pixels[1000], 9);
  f.resize(3);
  EXPECT_EQ(f.pixels.size(), 304u * 240);
  EXPECT_EQ(f.pixels[1000], 9);
  // Growing from 272 to 304 columns adds bytes at the end, and these must read 0 even though the
  // buffer held a larger picture earlier.
  EXPECT_EQ(f.pixels.back(), 0);
  EXPECT_EQ(WideFrame(0).width, 256u);
}

// --- fixtures --------------------------------------------------------------

TileRef tile(uint8_t n, uint8_t palette = 0, uint8_t bank = 0) {
  // The pattern row fine_y is left at its default, so a test that depends on a certain row of the
  // tile sets it afterwards.
  TileRef t;
  t.valid = 1;
  t.bank = bank;
  t.tile = n;
  t.palette = palette;
  return t;
}

// A line whose fetch column c holds tile c, and a row whose entry e holds tile 100 + e.
LineRecord numbered_line(uint8_t finex, uint8_t mask) {
  LineRecord l;
  l.valid = true;
  l.finex_start = finex;
  l.mask = mask;
  for (int c = 0; c < vl_ppu::record::kFetchesPerLine; ++c) l.tiles[c] = tile(uint8_t(c));
  return l;
}

// Numbering from 100 makes the source of a result visible. Tile 31 can only have come from fetch
// column 31 of the line, and tile 142 from entry 42 of the margin row.
MarginRow numbered_row() {
  MarginRow r;
  r.valid = 1;
  for (int e = 0; e < kRowEntries; ++e) r.entries[e] = tile(uint8_t(100 + e));
  return r;
}

// --- background tile at a screen column --------------------------------------

constexpr int kBlank = -1;

struct BgCase {
  const char* name;
  int32_t x;
  uint8_t finex;
  uint8_t mask;
  // When false the test passes a null row, which must act like a margin with nothing known about
  // it.
  bool with_row;
  EdgeFill edge;
  int tile;  // kBlank for a blank reference
  // The pixel column inside the tile, (x + fine X) & 7. It is checked for blank results too,
  // because the function fills it in before it decides on the tile.
  uint8_t column;
};

constexpr EdgeFill kNeutral{};
// These limits fit fine X 3, which the cases using them share: the left repaint ends at 16 - 3 =
// 13 and the right one starts at 248 - 3 = 245.
constexpr EdgeFill kBothEdges{13, 245, true, true};

// The expected tile follows from p = x + fine X and c = p >> 3. For x -4 and fine X 3, p is -1, c
// is -1 and the column is 7, which is left entry 0, so tile 100. For x 420, p is 423 and c is 52,
// which is right entry 21 + 20 = 41, so tile 141. One column further out on either side the
// entries end and the result is blank.
const BgCase kBgCases[] = {
    {"fine_scroll_left_of_column_0", -3, 3, 0x0A, true, kNeutral, 142, 0},
    {"first_left_entry", -4, 3, 0x0A, true, kNeutral, 100, 7},
    {"first_left_entry_start", -11, 3, 0x0A, true, kNeutral, 100, 0},
    {"last_left_entry", -171, 3, 0x0A, true, kNeutral, 120, 0},
    {"beyond_left_entries", -172, 3, 0x0A, true, kNeutral, kBlank, 7},
    {"left_without_row", -4, 3, 0x0A, false, kNeutral, kBlank, 7},
    {"window_first", 0, 3, 0x0A, true, kNeutral, 0, 3},
    {"window_second", 5, 3, 0x0A, true, kNeutral, 1, 0},
    {"fetch_32", 253, 3, 0x0A, true, kNeutral, 32, 0},
    {"fetch_31_without_fine", 255, 0, 0x0A, true, kNeutral, 31, 7},
    {"first_right_entry", 256, 3, 0x0A, true, kNeutral, 121, 3},
    {"first_right_entry_no_fine", 256, 0, 0x0A, true, kNeutral, 121, 0},
    {"last_right_entry", 420, 3, 0x0A, true, kNeutral, 141, 7},
    {"beyond_right_entries", 421, 3, 0x0A, true, kNeutral, kBlank, 0},
    {"right_without_row", 300, 3, 0x0A, false, kNeutral, kBlank, 7},
    {"background_off", 100, 3, 0x12, true, kNeutral, kBlank, 7},
    {"background_off_margin", -4, 3, 0x00, true, kNeutral, kBlank, 7},
    {"left_clip", 2, 3, 0x08, true, kNeutral, kBlank, 5},
    {"left_clip_ends_at_8", 8, 3, 0x08, true, kNeutral, 1, 3},
    {"left_repaint_column_0", 2, 3, 0x08, true, kBothEdges, 142, 5},
    {"left_repaint_column_1", 6, 3, 0x08, true, kBothEdges, 143, 1},
    {"left_repaint_end", 12, 3, 0x08, true, kBothEdges, 143, 7},
    {"left_repaint_past_end", 13, 3, 0x08, true, kBothEdges, 2, 0},
    {"left_repaint_without_row", 2, 3, 0x08, false, kBothEdges, 0, 5},
    {"right_repaint_column_31", 245, 3, 0x0A, true, kBothEdges, 144, 0},
    {"right_repaint_column_32", 253, 3, 0x0A, true, kBothEdges, 145, 0},
    {"right_repaint_before_start", 244, 3, 0x0A, true, kBothEdges, 30, 7},
    {"right_repaint_without_row", 253, 3, 0x0A, false, kBothEdges, 32, 0},
};

TEST(BgTile, ScreenColumnsToEntries) {
  const MarginRow row = numbered_row();
  for (const auto& c : kBgCases) {
    SCOPED_TRACE(c.name);
    const LineRecord line = numbered_line(c.finex, c.mask);
    const BgTile t = wide_bg_tile(line, c.with_row ? &row : nullptr, c.edge, c.x);
    // A blank result is compared as a whole reference, so a leftover bank or palette in it would
    // fail the test as well.
    if (c.tile == kBlank) {
      EXPECT_EQ(t.tile, TileRef{});
    } else {
      EXPECT_EQ(t.tile.valid, 1);
      EXPECT_EQ(t.tile.tile, c.tile);
    }
    EXPECT_EQ(t.column, c.column);
  }
}

// Edge entries replace tiles the line fetched itself, so a missing one can fall back to fetch
// column 0, 1, 31 or 32. Margin entries have no such second source, and without a valid row they
// stay blank.
TEST(BgTile, InvalidEdgeEntryFallsBackToFetch) {
  MarginRow row = numbered_row();
  row.entries[kLeftEdge] = TileRef{};
  // Entry 45 stands for fetch column 32, which x 253 reaches with fine X 3 because 253 + 3 = 256
  // and 256 / 8 = 32.
  row.entries[kRightEdge + 1] = TileRef{};
  const LineRecord line = numbered_line(3, 0x0A);
  EXPECT_EQ(wide_bg_tile(line, &row, kNeutral, -3).tile.tile, 0);
  EXPECT_EQ(wide_bg_tile(line, &row, kBothEdges, 253).tile.tile, 32);
  row.valid = 0;  // a row that is not valid counts as none
  EXPECT_EQ(wide_bg_tile(line, &row, kNeutral, -4).tile, TileRef{});
}

// --- pattern pixels ----------------------------------------------------------

std::vector<uint8_t> chr_with(std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                              size_t size = 8192) {
  std::vector<uint8_t> chr(size, 0);
  for (auto [at, v] : bytes) chr[at] = v;
  return chr;
}

// A pattern row is two bytes 8 apart, with the leftmost pixel in the top bit. $A0 is 1010 0000 and
// $C0 is 1100 0000, so column 0 has both bits and gives 3, column 1 has the high bit alone and
// gives 2, and column 2 has the low bit alone and gives 1. Value 0 is a real, transparent pixel
// and must stay distinct from no value.
TEST(ChrSub, Table) {
  // Tile 2 row 5 of bank 1: low $A0, high $C0 -> columns 3 1 2 0 0 ...
  const auto chr = chr_with({{4096 + 2 * 16 + 5, 0xA0}, {4096 + 2 * 16 + 13, 0xC0}});
  TileRef t = tile(2, 0, 1);
  // Row 5 selects bytes 4096 + 2 * 16 + 5 and 4096 + 2 * 16 + 13, the two that chr_with filled
  // above.
  t.fine_y = 5;
  const struct {
    const char* name;
    TileRef ref;
    int s;
    std::optional<uint8_t> value;
  } cases[] = {
      {"col0", t, 0, 3}, {"col1", t, 1, 2}, {"col2", t, 2, 1}, {"col3", t, 3, 0},
      {"invalid", TileRef{}, 0, std::nullopt},
      {"no_bank", [&] { TileRef r = t; r.bank = 255; return r; }(), 0, std::nullopt},
      {"past_chr", tile(0, 0, 2), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chr_sub(chr, c.ref, c.s), c.value);
  }
  // The high plane byte must lie inside the CHR bytes too.
  const auto short_chr = chr_with({}, 4096 + 2 * 16 + 13);
  // The buffer holds 4141 bytes, so its last index is 4140. The low byte at 4133 is inside while
  // the high byte at 4141 is one past the end, and half a pixel row must not be used.
  EXPECT_EQ(chr_sub(short_chr, t, 0), std::nullopt);
}

// --- edge decision and dropped window sprites --------------------------------

// CHR: bank 1 tile 3 rows all $FF low (opaque), tile 4 rows $7F (one clear column).
std::vector<uint8_t> sprite_chr() {
  std::vector<uint8_t> chr(8192, 0);
  for (int r = 0; r < 8; ++r) {
    chr[4096 + 3 * 16 + r] = 0xFF;
    chr[4096 + 4 * 16 + r] = 0x7F;
  }
  return chr;
}

// Sets row and fine_row to the same value, which fits an unflipped 8x8 sprite: row is the line
// within the sprite and fine_row the line within its pattern tile.
SpriteRef sprite_at(uint8_t x, uint8_t tile_no, uint8_t oam, uint8_t row = 0) {
  SpriteRef s;
  s.x = x;
  s.bank = 1;
  s.tile = tile_no;
  s.oam_index = oam;
  s.row = row;
  s.fine_row = row;
  return s;
}

// One input to edge_fill with the limits it must return. A side that is not repainted has the
// neutral limit, 0 on the left and 256 on the right, so its range of columns is empty.
struct EdgeCase {
  const char* name;
  bool fill_left, fill_right;
  uint8_t mask;
  std::vector<SpriteRef> sprites;
  bool left_pair, right_pair;  // edge entries 42/43 and 44/45 valid
  EdgeFill expect;
};

// The left side is repainted when the mask hides both background (bit $02) and sprites (bit $04)
// in columns 0-7. The right side needs sprites switched on and an opaque sprite in front at X 248.
// With both edge entries valid the repaint is widened to a tile boundary, 13 or 245 for fine X 3;
// otherwise it covers just the 8 columns, ending at 8 or starting at 248.
TEST(EdgeFillDecision, Table) {
  SpriteRef behind = sprite_at(248, 3, 1);
  behind.behind = 1;
  SpriteRef unbanked = sprite_at(248, 3, 1);
  unbanked.bank = 255;
  const EdgeCase cases[] = {
      {"off", false, false, 0x18, {sprite_at(248, 3, 0)}, true, true, {0, 256, false, false}},
      {"left_hidden", true, false, 0x18, {}, false, false, {8, 256, true, false}},
      {"left_hidden_pair", true, false, 0x18, {}, true, false, {16 - 3, 256, true, false}},
      {"left_bg_shown", true, false, 0x1A, {}, true, false, {0, 256, false, false}},
      {"left_sprites_shown", true, false, 0x1C, {}, true, false, {0, 256, false, false}},
      {"right_masked", false, true, 0x1E, {sprite_at(248, 3, 0)}, false, false, {0, 248, false, true}},
      {"right_masked_pair", false, true, 0x1E, {sprite_at(248, 3, 0)}, false, true, {0, 245, false, true}},
      {"right_sprites_off", false, true, 0x0E, {sprite_at(248, 3, 0)}, false, true, {0, 256, false, false}},
      {"right_not_at_248", false, true, 0x1E, {sprite_at(247, 3, 0)}, false, true, {0, 256, false, false}},
      {"right_not_opaque", false, true, 0x1E, {sprite_at(248, 4, 0)}, false, true, {0, 256, false, false}},
      {"right_behind", false, true, 0x1E, {behind}, false, true, {0, 256, false, false}},
      {"right_no_bank", false, true, 0x1E, {unbanked}, false, true, {0, 256, false, false}},
      {"both", true, true, 0x18, {sprite_at(248, 3, 0)}, true, true, {13, 245, true, true}},
      {"background_off", true, true, 0x10, {sprite_at(248, 3, 0)}, true, true, {0, 256, false, false}},
  };
  const auto chr = sprite_chr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecord rec;
    rec.lines[50] = numbered_line(3, c.mask);
    rec.lines[50].sprite_count = static_cast<uint8_t>(c.sprites.size());
    rec.sprites = c.sprites;
    Margins m(4);
    m.fill_left = c.fill_left;
    m.fill_right = c.fill_right;
    m.rows[50] = numbered_row();
    // Clearing one entry of the pair is enough to lose the wider repaint, since the two tiles are
    // used together.
    if (!c.left_pair) m.rows[50].entries[kLeftEdge + 1] = TileRef{};
    if (!c.right_pair) m.rows[50].entries[kRightEdge] = TileRef{};
    EXPECT_EQ(edge_fill(rec, m, 50, chr), c.expect);
    // Without a valid margin row there is nothing to repaint from, so the same setup must now give
    // the neutral answer whatever the case expected before.
    m.rows[50].valid = 0;
    EXPECT_EQ(edge_fill(rec, m, 50, chr), EdgeFill{});
  }
}

// A sprite at X 250 is taken for the left half of a wider figure when another sprite sits where
// its right neighbour would land: 250 + 8 = 258, which wraps to X 2. The partner must also show
// the same row and have another OAM index. The masking sprite needs no partner, and with the right
// repaint off nothing is dropped.
TEST(EdgeDrop, Table) {
  const auto chr = sprite_chr();
  const EdgeFill right{0, 248, false, true};
  // A masking shape behind the background does not count as the mask, and with no partner either
  // it must be kept.
  SpriteRef behind_mask = sprite_at(248, 3, 0);
  behind_mask.behind = 1;
  const struct {
    const char* name;
    EdgeFill edge;
    SpriteRef sprite;
    std::vector<SpriteRef> line;
    bool dropped;
  } cases[] = {
      {"partner_wraps", right, sprite_at(250, 4, 5), {sprite_at(250, 4, 5), sprite_at(2, 4, 6)}, true},
      {"partner_other_row", right, sprite_at(250, 4, 5), {sprite_at(250, 4, 5), sprite_at(2, 4, 6, 1)}, false},
      {"partner_other_x", right, sprite_at(250, 4, 5), {sprite_at(250, 4, 5), sprite_at(3, 4, 6)}, false},
      {"no_partner", right, sprite_at(250, 4, 5), {sprite_at(250, 4, 5)}, false},
      {"right_off", EdgeFill{}, sprite_at(250, 4, 5), {sprite_at(250, 4, 5), sprite_at(2, 4, 6)}, false},
      {"left_of_248", right, sprite_at(247, 3, 5), {sprite_at(247, 3, 5)}, false},
      {"masking", right, sprite_at(248, 3, 5), {sprite_at(248, 3, 5)}, true},
      {"masking_behind", right, behind_mask, {behind_mask}, false},
      {"partner_at_0", right, sprite_at(248, 4, 5), {sprite_at(0, 4, 6), sprite_at(248, 4, 5)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edge_drops_window_sprite(c.edge, c.sprite, c.line, chr), c.dropped);
  }
}

TEST(WindowSprite, FirstOpaqueSpriteNotDropped) {
  const auto chr = sprite_chr();
  FrameRecord rec;
  rec.lines[5] = numbered_line(0, 0x18);  // sprites hidden in columns 0-7
  SpriteRef flipped = sprite_at(0, 4, 2);
  flipped.hflip = 1;  // the clear column of tile 4 moves to column 7
  // The order of this list decides which sprite wins, so the two sprites at X 100 are placed on
  // purpose: the one with the clear column comes first and lets the later one show through at x
  // 100 but not at x 101.
  rec.sprites = {sprite_at(248, 3, 0), sprite_at(100, 4, 1), flipped, sprite_at(100, 3, 3)};
  rec.lines[5].sprite_count = 4;
  const EdgeFill none{};
  const EdgeFill right{0, 248, false, true};
  const EdgeFill left{8, 256, true, false};
  auto oam_at = [&](const EdgeFill& e, int x) -> int {
    auto s = window_sprite_pixel(rec, 5, chr, e, x);
    // Returns -1 when no sprite pixel is found, which cannot be mistaken for an OAM index because
    // those are unsigned.
    return s ? s->sprite.oam_index : -1;
  };
  EXPECT_EQ(oam_at(none, 250), 0);
  EXPECT_EQ(oam_at(right, 250), -1);  // the masking sprite is dropped
  EXPECT_EQ(oam_at(none, 101), 1);
  EXPECT_EQ(oam_at(none, 100), 3);    // tile 4's column 0 is clear
  EXPECT_EQ(oam_at(none, 3), -1);     // clipped
  EXPECT_EQ(oam_at(left, 3), 2);      // the left repaint shows it
  EXPECT_EQ(oam_at(left, 7), -1);     // its mirrored clear column
  EXPECT_EQ(oam_at(none, 256), -1);
  // Bit $10 switches sprites off for the whole line, so the sprite found at x 101 before must now
  // be gone.
  rec.lines[5].mask = 0x08;
  EXPECT_EQ(oam_at(none, 101), -1);
}

// --- margin sprites ----------------------------------------------------------

TEST(MarginSpritePaints, Table) {
  // A margin of 32 columns makes the painted range -32 to -1 on the left and 256 to 287 on the
  // right; the cases test the columns on both sides of these limits.
  const int m = 32;
  // Inside the window a margin sprite may paint just the outer 8 columns, and only if it begins
  // beyond or at that edge: X below 0 with permission on the left, X 248 or more with the right
  // repaint on the right. This is why X 0 is refused at column 3 and X 247 at column 250.
  const struct {
    int32_t x, sprite_x;
    bool permission, right, paints;
  } cases[] = {
      {-4, -4, false, false, true},  {-1, -4, false, false, true}, {0, -4, false, false, false},
      {3, -4, false, false, false},  {0, -4, true, false, true},   {3, -4, true, false, true},
      {7, -1, true, false, true},    {3, 0, true, false, false},   {8, -4, true, true, false},
      {100, 96, true, true, false},  {250, 248, false, true, true}, {250, 248, false, false, false},
      {250, 247, false, true, false}, {255, 250, true, true, true}, {256, 250, false, false, true},
      {287, 280, false, false, true}, {288, 280, false, false, false}, {-32, -32, false, false, true},
      {-33, -36, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " sprite " << c.sprite_x);
    EXPECT_EQ(margin_sprite_paints(c.x, c.sprite_x, m, c.permission, c.right), c.paints);
  }
}

TEST(MarginSpriteRows, CoverageSlotsAndFlips) {
  LineRecord line8;
  line8.ctrl = 0x08;  // 8x8 sprites from slot 1
  line8.chr_bank = {4, 5};
  LineRecord line16 = line8;
  line16.ctrl = 0x20;
  const struct {
    const char* name;
    const LineRecord* line;
    int at;
    MarginSprite sprite;
    bool covers;
    uint8_t bank, tile, fine_row, row;
  } cases[] = {
      {"above", &line8, 10, {-4, 10, 7, 0}, false, 0, 0, 0, 0},
      {"first_row", &line8, 11, {-4, 10, 7, 0}, true, 5, 7, 0, 0},
      {"last_row", &line8, 18, {-4, 10, 7, 0}, true, 5, 7, 7, 7},
      {"below", &line8, 19, {-4, 10, 7, 0}, false, 0, 0, 0, 0},
      {"vflip", &line8, 12, {-4, 10, 7, 0x80}, true, 5, 7, 6, 1},
      {"tall_top", &line16, 11, {300, 10, 7, 0}, true, 5, 6, 0, 0},
      {"tall_bottom", &line16, 19, {300, 10, 7, 0}, true, 5, 7, 0, 8},
      {"tall_last", &line16, 26, {300, 10, 6, 0}, true, 4, 7, 7, 15},
      {"tall_below", &line16, 27, {300, 10, 6, 0}, false, 0, 0, 0, 0},
      {"tall_vflip_top", &line16, 11, {300, 10, 6, 0x80}, true, 4, 7, 7, 0},
      {"tall_vflip_bottom", &line16, 26, {300, 10, 6, 0x80}, true, 4, 6, 0, 15},
      {"y_near_255", &line8, 239, {0, 250, 1, 0}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Margins m(2);
    // The first sprite, at Y 200, covers none of the tested lines. It makes the expected index 1,
    // which proves that the index counts places in the margin list and not in the result.
    m.sprites = {MarginSprite{0, 200, 0, 0}, c.sprite};
    auto rows = margin_sprite_rows(m, c.at, *c.line);
    ASSERT_EQ(rows.size(), c.covers ? 1u : 0u);
    // The refilling form gives the same list and drops what the list held before.
    std::vector<CoveringSprite> refilled(3);
    margin_sprite_rows(m, c.at, *c.line, refilled);
    ASSERT_EQ(refilled.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(refilled[i].index, rows[i].index);
      EXPECT_EQ(refilled[i].x, rows[i].x);
      EXPECT_EQ(refilled[i].sprite, rows[i].sprite);
    }
    if (!c.covers) continue;
    EXPECT_EQ(rows[0].index, 1u);
    EXPECT_EQ(rows[0].x, c.sprite.x);
    EXPECT_EQ(rows[0].sprite.bank, c.bank);
    EXPECT_EQ(rows[0].sprite.tile, c.tile);
    EXPECT_EQ(rows[0].sprite.fine_row, c.fine_row);
    EXPECT_EQ(rows[0].sprite.row, c.row);
    EXPECT_EQ(rows[0].sprite.tall, c.line == &line16 ? 1 : 0);
  }
  // A slot without a bank leaves the sprite out.
  line8.chr_bank[1] = 255;
  Margins m(2);
  m.sprites = {MarginSprite{-4, 10, 7, 0x43}};
  EXPECT_TRUE(margin_sprite_rows(m, 11, line8).empty());
  line8.ctrl = 0;
  auto rows = margin_sprite_rows(m, 11, line8);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sprite.hflip, 1);
  EXPECT_EQ(rows[0].sprite.palette, 3);
}

// --- composing -------------------------------------------------------------

TEST(RenderWide, FreshRecordGivesBackdropMargins) {
  std::vector<uint8_t> frame(vl_ppu::state::kFrameBytes);
  // 61 does not divide 256, so the pattern shifts from line to line and a copy that is off by a
  // line or a few columns shows up.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i % 61);
  // With solid CHR, valid margin rows and a sprite in the margin, drawing from a line that has no
  // record would give something other than the backdrop.
  const std::vector<uint8_t> chr(8192, 0xFF);
  Margins m(3);
  for (auto& r : m.rows) r = numbered_row();
  m.sprites = {MarginSprite{-8, 0, 0, 0}};
  WideFrame out(0);
  render_wide_indexed(std::span<const uint8_t, vl_ppu::state::kFrameBytes>(frame), FrameRecord{}, m,
                      chr, out);
  ASSERT_EQ(out.width, 256u + 48);
  for (int y = 0; y < 240; ++y) {
    for (int x = -24; x < 280; ++x) {
      const uint8_t want = (x < 0 || x > 255) ? 0x0F : frame[y * 256 + x];
      ASSERT_EQ(out.at(y, x), want) << "line " << y << " column " << x;
    }
  }
}

// CHR bank 0: tile 1 rows 1111 2222, tile 2 solid 3. Bank 1: tile 3 solid 1
// (the masking sprite), tile 6 solid 2, tile 7 only column 0 (value 1).
std::vector<uint8_t> picture_chr() {
  std::vector<uint8_t> chr(8192, 0);
  for (int r = 0; r < 8; ++r) {
    chr[1 * 16 + r] = 0xF0;
    chr[1 * 16 + r + 8] = 0x0F;
    chr[2 * 16 + r] = 0xFF;
    chr[2 * 16 + r + 8] = 0xFF;
    chr[4096 + 3 * 16 + r] = 0xFF;
    chr[4096 + 6 * 16 + r + 8] = 0xFF;
    chr[4096 + 7 * 16 + r] = 0x80;
  }
  return chr;
}

// Palette entry i shows colour $20 + i.
LineRecord picture_line(uint8_t mask, uint8_t finex) {
  // Expected colours can be worked out from the palette rule. A background pixel reads entry 4 *
  // palette + value, and a sprite pixel entry 16 + 4 * palette + value. Tile 1 with palette 1 thus
  // gives $20 + 5 = $25 and $20 + 6 = $26, and solid value 2 in sprite palette 2 gives $20 + 26 =
  // $3A.
  LineRecord l;
  l.valid = true;
  l.mask = mask;
  l.finex_start = finex;
  l.backdrop = 0x0F;
  l.chr_bank = {0, 1};
  l.ctrl = 0x08;
  for (int i = 0; i < 32; ++i) l.palette[i] = uint8_t(0x20 + i);
  for (auto& t : l.tiles) t = tile(2);
  return l;
}

MarginRow picture_row() {
  MarginRow r;
  r.valid = 1;
  for (int e = 0; e < kRowEntries; ++e) r.entries[e] = tile(1, 1);
  return r;
}

TEST(RenderWide, LineWithoutMarginRowGetsBackdropOnly) {
  const auto chr = picture_chr();
  std::vector<uint8_t> frame(vl_ppu::state::kFrameBytes, 0x01);
  FrameRecord rec;
  Margins m(1);
  m.margin_sprites = true;
  m.sprites = {MarginSprite{-8, 89, 6, 0}, MarginSprite{256, 89, 6, 0}};
  for (int y : {90, 91}) {
    rec.lines[y] = picture_line(0x1E, 0);
    rec.lines[y].backdrop = 0x21;
  }
  m.rows[91] = picture_row();  // line 90 has no margin row
  WideFrame out(0);
  render_wide_indexed(std::span<const uint8_t, vl_ppu::state::kFrameBytes>(frame), rec, m, chr, out);
  for (int x : {-8, -1, 256, 263}) {
    EXPECT_EQ(out.at(90, x), 0x21) << x;
    // Tile 6 has value 2 and the sprite uses palette 0, so it reads entry 16 + 2 = 18 and shows
    // $20 + 18 = $32.
    EXPECT_EQ(out.at(91, x), 0x32) << x;  // the sprites show where the row is valid
  }
}

TEST(RenderWide, GoldenSyntheticFrame) {
  const auto chr = picture_chr();
  std::vector<uint8_t> frame(vl_ppu::state::kFrameBytes, 0x01);
  FrameRecord rec;
  Margins m(2);  // 16 columns a side
  m.fill_left = true;
  m.fill_right = true;
  m.margin_sprites = false;
  // Line 10: plain margins. Line 20: no record. Line 30: a margin sprite at
  // x -4 without left-edge permission. Line 40: the right-edge mask with fine
  // X 0. Line 50: greyscale. Line 60: the left edge hidden by the game.
  // Line 70: background off. Line 80: a margin sprite with permission, behind
  // a window sprite in column 0.
  for (int y : {10, 30, 40, 50, 60, 70, 80}) {
    rec.lines[y] = picture_line(0x1E, 0);
    m.rows[y] = picture_row();
  }
  rec.lines[30].finex_start = 3;
  rec.lines[50].mask = 0x1F;
  rec.lines[60].mask = 0x18;
  rec.lines[70].mask = 0x10;
  rec.lines[40].sprite_first = 0;
  rec.lines[40].sprite_count = 1;
  rec.sprites.push_back(sprite_at(248, 3, 0));
  rec.lines[80].sprite_first = 1;
  rec.lines[80].sprite_count = 1;
  rec.sprites.push_back(sprite_at(0, 7, 9));
  m.sprites = {MarginSprite{-4, 29, 3, 0x01}, MarginSprite{-4, 79, 6, 0x02}};
  rec.lines[80].mask = 0x1E;
  // The edge entries of line 60 use tile 1 palette 2.
  m.rows[60].entries[kLeftEdge] = tile(1, 2);
  m.rows[60].entries[kLeftEdge + 1] = tile(1, 2);

  WideFrame out(0);
  // The permission only matters on line 80: switch it on and check line 30 still refuses.
  m.margin_sprites = true;
  // Permission needs bit $04 set, or left fill with bit $02 clear. Mask $1A has $04 clear and $02
  // set, so neither holds, and the sprite has to stop at column -1.
  rec.lines[30].mask = 0x1A;  // sprites hidden at the left edge, no left repaint
  render_wide_indexed(std::span<const uint8_t, vl_ppu::state::kFrameBytes>(frame), rec, m, chr, out);
  ASSERT_EQ(out.width, 288u);

  struct Px {
    int y, x;
    uint8_t colour;
  };
  // Single pixels whose colour can be derived by hand, so that a failure points to the rule that
  // broke, which the hash further down cannot do.
  const Px expect[] = {
      // Line 10: entry 0 (column -1 of the window) is tile 1 palette 1: columns -8..-5
      // value 1, -4..-1 value 2; the window stays as drawn.
      {10, -16, 0x25}, {10, -9, 0x26}, {10, -8, 0x25}, {10, -5, 0x25}, {10, -4, 0x26}, {10, -1, 0x26},
      {10, 0, 0x01}, {10, 255, 0x01}, {10, 256, 0x25}, {10, 260, 0x26}, {10, 271, 0x26},
      // Line 20: no record: backdrop.
      {20, -16, 0x0F}, {20, -1, 0x0F}, {20, 256, 0x0F}, {20, 0, 0x01},
      // Line 30: fine X 3 shifts the margin tiles by 3; the sprite (solid 1,
      // palette 1) paints -4..-1 and nothing inside the window.
      {30, -4, 0x35}, {30, -1, 0x35}, {30, -5, 0x26}, {30, -11, 0x25}, {30, -12, 0x26},
      {30, 0, 0x01}, {30, 3, 0x01},
      // Line 40: columns 248-255 repainted from entries 44/45 (tile 1, palette 1),
      // the masking sprite dropped.
      {40, 247, 0x01}, {40, 248, 0x25}, {40, 251, 0x25}, {40, 252, 0x26}, {40, 255, 0x26},
      // Line 50: greyscale margins.
      {50, -8, 0x20}, {50, -4, 0x20}, {50, 256, 0x20},
      // Line 60: left edge columns 0-15 repainted from entries 42/43 (palette 2).
      {60, 0, 0x29}, {60, 4, 0x2A}, {60, 8, 0x29}, {60, 15, 0x2A}, {60, 16, 0x01}, {60, -1, 0x26},
      // Line 70: background off: backdrop margins.
      {70, -1, 0x0F}, {70, 256, 0x0F},
      // Line 80: the margin sprite (solid 2, palette 2) paints -4..-1; column 0 is
      // taken by the window sprite (left repaint is off, so the frame keeps the
      // game's pixel), columns 1-3 get the margin sprite.
      {80, -4, 0x3A}, {80, -1, 0x3A}, {80, 0, 0x01}, {80, 1, 0x3A}, {80, 3, 0x3A}, {80, 4, 0x01},
  };
  for (const auto& p : expect) {
    EXPECT_EQ(out.at(p.y, p.x), p.colour) << "line " << p.y << " column " << p.x;
  }
  // The hash takes in the full 288 x 240 buffer, including the columns not sampled above. It
  // changes with a change to the drawing rules or to the setup of this test, so look at the pixel
  // list first and renew the number only for an intended change.
  EXPECT_EQ(vl_base::hash::fnv1a64(out.pixels), 943820228125738541u) << "golden hash";
}

}  // namespace
