// The continent map stream: decoding with its two errors, encoding with single tiles, the round
// trip over random grids, and the map loader patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_rando/overworld/map.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::map {
namespace {

using namespace testing;
using T = Terrain;

std::vector<uint8_t> repeat(std::vector<uint8_t> bytes, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Each stream byte is one run: the high nibble holds the length minus one, the low nibble the
// terrain code. 0xF5 is 16 columns of code 5, so four of them fill the 64 columns exactly.
const std::vector<uint8_t> kFullRow = {0xF5, 0xF5, 0xF5, 0xF5};

TEST(MapDecode, Cases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t rows;
    std::string error;  // empty: decodes
    // Compared only when the case decodes; the error cases leave it at 0.
    size_t used = 0;
  };
  // The two runs ending near the edge differ by one column: 16+16+16+15 is 63, so 0x02 (length 1)
  // reaches 64 and fits, while 0x12 (length 2) reaches 65 and is refused. In the last case 75 rows
  // of 4 bytes give 300, and the trailing 0xFF stays unread.
  const Case cases[] = {
      {"a full row", kFullRow, 1, "", 4},
      {"a run ending at column 63", {0xF5, 0xF5, 0xF5, 0xE5, 0x02}, 1, "", 5},
      {"a run ending at column 64", {0xF5, 0xF5, 0xF5, 0xE5, 0x12}, 1, "ROM: overworld map run crosses the end of row 0"},
      {"a crossing in row 1", cat(kFullRow, {0xF5, 0xF5, 0xF5, 0xE5, 0x15}), 2,
       "ROM: overworld map run crosses the end of row 1"},
      {"a stream stopping inside a row", {0xF5, 0xF5}, 1, "ROM: overworld map ends in row 0"},
      {"a stream stopping before the last row", kFullRow, 2, "ROM: overworld map ends in row 1"},
      {"an empty stream", {}, 1, "ROM: overworld map ends in row 0"},
      {"no rows", {}, 0, "", 0},
      {"rows above 75 count as 75", cat(repeat(kFullRow, 75), {0xFF}), 90, "", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = decode(c.stream, c.rows, T::Water);
    if (!c.error.empty()) {
      // Must be an ASSERT, because the lines below read the error, which exists only when decoding
      // failed.
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().kind, RandoError::Kind::Rom);
      EXPECT_EQ(d.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->used, c.used);
  }
}

TEST(MapDecode, CellsAndByteOffsets) {
  // Row 0: 3 Grass, 1 Cave, 60 Water (16+16+16+12); row 1 only then Death Mountain's fill.
  const std::vector<uint8_t> stream = cat({0x25, 0x01, 0xFC, 0xFC, 0xFC, 0xBC}, kFullRow);
  // The two trailing bytes must stay unread: decoding stops once the requested two rows are full,
  // so 6 + 4 bytes are used.
  auto d = decode(cat(stream, {0x00, 0x00}), 2, T::Mountain);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->used, 10u);
  EXPECT_EQ(d->grid[cell(0, 2)], T::Grass);
  EXPECT_EQ(d->byte_of[cell(0, 2)], 0);
  EXPECT_EQ(d->grid[cell(0, 3)], T::Cave);
  EXPECT_EQ(d->byte_of[cell(0, 3)], 1);
  // Every column of a run maps to the byte that holds the run, so column 63 belongs to the 12-long
  // Water run at offset 5.
  EXPECT_EQ(d->byte_of[cell(0, 63)], 5);
  EXPECT_EQ(d->byte_of[cell(1, 0)], 6);
  EXPECT_EQ(d->grid[cell(2, 0)], T::Mountain);
  EXPECT_EQ(d->byte_of[cell(2, 0)], kNone);
}

TEST(MapDecode, DeathMountainRowsBelowTheStreamAreFill) {
  // 60 rows, then bytes that would break a 61st row.
  auto d = decode(cat(repeat(kFullRow, 60), {0xF5, 0xF5, 0xF5, 0xF5, 0xF5}), 60, T::Mountain);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->used, 240u);
  // A row past the requested count takes the fill terrain and has no source byte. ASSERT stops at
  // the first bad cell instead of reporting up to 15 x 64 of them.
  for (size_t r = 60; r < kRows; ++r)
    for (size_t c = 0; c < kCols; ++c) {
      ASSERT_EQ(d->grid[cell(r, c)], T::Mountain);
      ASSERT_EQ(d->byte_of[cell(r, c)], kNone);
    }
}

Grid filled(T t) {
  Grid g;
  g.fill(t);
  return g;
}

// Valid only while rows 1 to 74 hold no single tiles, since one there would make its row longer
// than 4 bytes and shift the cut.
std::vector<uint8_t> row0(const Encoded& e) {
  // Row 0 of a grid whose other rows are all one code: everything before the last 74 x 4 bytes.
  return {e.bytes.begin(), e.bytes.end() - 74 * 4};
}

TEST(MapEncode, RunsAndSingleTiles) {
  const Grid g = filled(T::Grass);
  const Encoded plain = encode(g, {});
  // Runs restart at each row even on a uniform grid, as the decoder refuses one that crosses a row
  // end.
  EXPECT_EQ(plain.bytes, repeat(kFullRow, 75));
  EXPECT_TRUE(plain.offsets.empty());

  // Runs of 16 and 4, the single tile (though its neighbours match), then 16, 16 and 11.
  const Tile at20[] = {{0, 20}};
  const Encoded one = encode(g, at20);
  EXPECT_EQ(row0(one), (std::vector<uint8_t>{0xF5, 0x35, 0x05, 0xF5, 0xF5, 0xA5}));
  EXPECT_EQ(one.offsets, (std::vector<uint16_t>{2}));

  // Requested twice: only the first entry gets the offset. A tile off the grid is never emitted.
  const Tile twice[] = {{0, 20}, {5, 70}, {0, 20}, {75, 0}};
  // {5, 70} is past the last column and {75, 0} past the last row. The offsets stay parallel to
  // the request, one entry per tile, with kNone where nothing was emitted.
  const Encoded e = encode(g, twice);
  EXPECT_EQ(row0(e), row0(one));
  EXPECT_EQ(e.offsets, (std::vector<uint16_t>{2, kNone, kNone, kNone}));

  // Two single tiles side by side, the second at column 63.
  const Tile edge[] = {{0, 62}, {0, 63}};
  const Encoded end = encode(g, edge);
  // Columns 0 to 61 are 16+16+16+14, hence 0xD5, then one byte for each single tile at offsets 4
  // and 5.
  EXPECT_EQ(row0(end), (std::vector<uint8_t>{0xF5, 0xF5, 0xF5, 0xD5, 0x05, 0x05}));
  EXPECT_EQ(end.offsets, (std::vector<uint16_t>{4, 5}));
}

TEST(MapCodec, RoundTripOfRandomGrids) {
  // The fixed seed makes a failing round reproducible.
  rng::Rng rng = rng::Rng::from_seed(0x0D15EA5E);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Stretches of random length so runs of every length up to 64 occur.
    Grid g;
    // Stretches ignore row ends and may repeat the previous terrain, so the encoder has to split
    // at column 64 and at 16 tiles. Odd rounds use short stretches, even rounds long ones.
    for (size_t i = 0; i < kCells;) {
      const T t = static_cast<T>(rng.index(16));
      const size_t len = 1 + rng.index(round % 2 ? 4 : 40);
      for (size_t k = 0; k < len && i < kCells; ++k) g[i++] = t;
    }
    std::vector<Tile> singles;
    // Coordinates are always on the grid, but the same tile can be drawn twice, which the loop
    // below allows for. Braces fix the draw order: row before column.
    for (uint64_t n = rng.index(8); n > 0; --n) singles.push_back({uint32_t(rng.index(75)), uint32_t(rng.index(64))});
    const Encoded e = encode(g, singles);
    auto d = decode(e.bytes, 75, T::Water);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->used, e.bytes.size());
    ASSERT_EQ(d->grid, g);
    ASSERT_EQ(e.offsets.size(), singles.size());
    for (size_t k = 0; k < singles.size(); ++k) {
      const uint16_t off = e.offsets[k];
      bool first = true;
      for (size_t j = 0; j < k; ++j) first = first && singles[j] != singles[k];
      if (!first) {
        EXPECT_EQ(off, kNone);
        continue;
      }
      // Guards the indexing on the next line.
      ASSERT_LT(off, e.bytes.size());
      // Equality with the bare code also proves the high nibble is zero, so the byte covers this
      // one tile and changing it leaves the neighbours alone.
      EXPECT_EQ(e.bytes[off], terrain::code(g[cell(singles[k].row, singles[k].col)]));
      EXPECT_EQ(d->byte_of[cell(singles[k].row, singles[k].col)], off);
    }
  }
}

// Hand-assembled at $CDBE: page at $CDDA, half at $CDE8.
const std::vector<uint8_t> kLoader = {
    0xAE, 0x06, 0x07, 0xBD, 0x27, 0xCD, 0xAA, 0xBD, 0x08, 0x85, 0x85, 0x02, 0xBD, 0x09,
    0x85, 0x85, 0x03, 0xA9, 0x00, 0x85, 0x04, 0xA8, 0xA9, 0x7A, 0x85, 0x05, 0xA2, 0x05,
    0xB1, 0x02, 0x91, 0x04, 0xC8, 0xD0, 0xF9, 0xE6, 0x03, 0xE6, 0x05, 0xCA, 0xD0, 0xF2,
    0xB1, 0x02, 0x99, 0x00, 0x7F, 0xC8, 0x10, 0xF8, 0xA0, 0x00, 0x4C, 0xF5, 0xCD,
};


TEST(MapLoaderPatch, InstallsTheLoaderAndMovesTheBuffer) {
  rom::Rom rom = fixture_rom();
  ASSERT_TRUE(apply_size_patch(rom));
  // The loader copies 5 pages to $7A00 and then 128 bytes to $7F00, 1408 in all, and its final
  // jump goes to $CDF5, the address right after these 55 bytes.
  EXPECT_EQ(bytes_at(rom, 7, 0xCDBE, 55), kLoader);
  // This byte has to equal the page the loader writes to, $7A, or row pointers and map data would
  // disagree.
  EXPECT_EQ(*rom.read_cpu(0, 0x87F8), 0x7A);
  const auto runs = rom.write_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (rom::WriteRun{"overworld", *rom.cpu_offset(0, 0x87F8), 1}));
  EXPECT_EQ(runs[1], (rom::WriteRun{"overworld", *rom.cpu_offset(7, 0xCDBE), 55}));
}

TEST(MapLoaderPatch, AnotherRowPointerBuilderIsRefusedAfterTheLoader) {
  fx::Layout l = fx::default_layout();
  l.ow.row_pointer_op = 0xA0;
  rom::Rom rom = fixture_rom(l);
  auto r = apply_size_patch(rom);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: unexpected row-pointer builder");
  // The loader is written before the builder is checked and is not rolled back, so after this
  // error the image holds the new loader with the old page $7C.
  EXPECT_EQ(*rom.read_cpu(0, 0x87F8), 0x7C);
  EXPECT_EQ(bytes_at(rom, 7, 0xCDBE, 55), kLoader);
}

}  // namespace
}  // namespace vl_rando::overworld::map
