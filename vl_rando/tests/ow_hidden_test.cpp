// The hidden palace and hidden town bytes, the palace's picture update and its attribute byte.
// The fixture's tile tables: metatile bytes of code t are $40 + 4t + k, palette bytes $40 + $11t
// (palette t mod 4).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "vl_rando/overworld/hidden.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::hidden {
namespace {

using namespace testing;
using T = Terrain;

struct Byte {
  uint8_t bank;
  uint16_t addr;
  uint8_t value;
};

void expect_bytes(const rom::Rom& rom, const std::vector<Byte>& want) {
  for (const Byte& b : want)
    EXPECT_EQ(bytes_at(rom, b.bank, b.addr, 1)[0], b.value) << int(b.bank) << " $" << std::hex << b.addr;
}

std::vector<uint8_t> update_at(const rom::Rom& rom) { return bytes_at(rom, 7, 0xDF6A, 15); }

// The fixture's hidden palace is slot 53 at row 72, column 45 (y 102), on grass; the hidden town
// slot 49 at row 51, column 61 (y 81).
TEST(HiddenPlaces, FixtureEast) {
  rom::Rom rom = fixture_rom();
  const Continent east = read(rom, Cont::East);
  ASSERT_TRUE(write(rom, east, false));
  expect_bytes(rom, {{2, 0x8372, 100}, {2, 0x8378, 45}, {7, 0xDF60, 5}, {7, 0xDF64, 2}, {7, 0xDF66, 53},
                     {7, 0xDF68, 102}, {7, 0xCCB0, 102}});
  // $231A and $233A: row 72 is row 12 of its band, column 45 is column 13 of its screen. The
  // attribute block (rows 72-73, columns 44-45) is grass but for the palace.
  EXPECT_EQ(update_at(rom), (std::vector<uint8_t>{0x23, 0x1A, 2, 0x48, 0x4A, 0x23, 0x3A, 2, 0x49, 0x4B, 0x23, 0xF6,
                                                   1, 0x59, 0xFF}));
  expect_bytes(rom, {{7, 0xDF61, 5}, {7, 0xDF65, 0}, {7, 0xDF67, 49}, {7, 0xDF69, 81}, {7, 0xDF9C, 51},
                     {7, 0xDFA2, 62}, {7, 0xDFA6, 0x40}, {7, 0xDFAB, 0x41}, {7, 0xDFB0, 0x42}, {7, 0xDFB5, 0x43},
                     {7, 0xCCC4, 61}, {7, 0xCCCB, 81}});
}

TEST(HiddenPlaces, RevealedTiles) {
  struct Case {
    bool legacy;
    uint8_t palace, town;  // codes written at $DF64 and $DF65
  };
  for (const Case& c : {Case{false, 1, 6}, Case{true, 2, 0}}) {
    SCOPED_TRACE(c.legacy);
    rom::Rom rom = fixture_rom();
    Continent east = read(rom, Cont::East);
    east.icon[53] = T::Cave;
    east.icon[49] = T::Forest;
    east.locs[49].y_flag = true;
    east.locs[49].x_hi = 2;
    ASSERT_TRUE(write(rom, east, c.legacy));
    expect_bytes(rom, {{7, 0xDF64, c.palace}, {7, 0xDF65, c.town}, {7, 0xDF69, 0x80 | 81}, {7, 0xCCC4, 0x80 | 61},
                       {7, 0xDFA6, uint8_t(0x40 + 4 * c.town)}, {7, 0xDFB5, uint8_t(0x43 + 4 * c.town)}});
    const auto u = update_at(rom);
    EXPECT_EQ(u[3], 0x40 + 4 * c.palace);
    EXPECT_EQ(u[9], 0x43 + 4 * c.palace);
    // The palace's palette (1 for Cave, 2 for Palace) in bits 2-3.
    EXPECT_EQ(u[13], 0x51 | (c.palace & 3) << 2);
  }
}

TEST(HiddenPlaces, EachPlaceWithoutTheOther) {
  struct Case {
    const char* what;
    uint8_t slot;
    std::set<uint32_t> written;  // CPU addresses, bank 2 ones as $2xxxx
  };
  const std::set<uint32_t> town = {0xDF61, 0xDF65, 0xDF67, 0xDF69, 0xDF9C, 0xDFA2,
                                   0xDFA6, 0xDFAB, 0xDFB0, 0xDFB5, 0xCCC4, 0xCCCB};
  std::set<uint32_t> palace = {0x28372, 0x28378, 0xDF60, 0xDF64, 0xDF66, 0xDF68, 0xCCB0};
  for (uint32_t a = 0xDF6A; a < 0xDF79; ++a) palace.insert(a);
  std::set<uint32_t> no_palace = town, no_town = palace;
  no_palace.insert(0x28372);
  no_town.insert(0xDF9C);
  const Case cases[] = {{"no hidden palace", 53, no_palace}, {"no hidden town", 49, no_town}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rom::Rom rom = fixture_rom();
    Continent east = read(rom, Cont::East);
    east.present[c.slot] = false;
    ASSERT_TRUE(write(rom, east, false));
    std::set<uint32_t> written;
    for (const rom::WriteRun& r : rom.write_runs())
      for (uint32_t o = r.offset; o < r.offset + r.len; ++o)
        written.insert(o >= rom.last_bank_start() ? uint32_t(0xC000 + o - rom.last_bank_start())
                                                  : uint32_t(0x20000 + 0x8000 + o - 2 * rom::kBankSize));
    EXPECT_EQ(written, c.written);
    if (c.slot == 53) expect_bytes(rom, {{2, 0x8372, 0xFF}});
    if (c.slot == 49) expect_bytes(rom, {{7, 0xDF9C, 0xFF}});
  }
}

TEST(HiddenPlaces, Attribute) {
  struct Cell {
    uint32_t row, col;
    T t;
  };
  struct Case {
    const char* what;
    uint8_t y, x;
    std::vector<Cell> cells;  // on grass (palette 1)
    Attribute want;
  };
  const Case cases[] = {
      {"a grass block", 30, 21, {}, {0x23C2, 0x55}},
      {"the last row of a band: the row below is left out", 44, 63,
       {{14, 62, T::Bridge}, {14, 63, T::Palace}, {15, 62, T::Bridge}, {15, 63, T::Bridge}},
       {0x23FF, 0x0B}},
      {"the second screen, its last row, column 0", 59, 0,
       {{29, 0, T::Cave}, {29, 1, T::Town}, {30, 0, T::Bridge}, {30, 1, T::Bridge}},
       {0x2BF8, 0x01}},
      {"the first row of the second screen, column 1", 45, 1,
       {{15, 0, T::Bridge}, {15, 1, T::Town}, {16, 0, T::Palace}, {16, 1, T::Cave}},
       {0x2BC0, 0x63}},
      {"the last map row", 104, 40, {{74, 40, T::Town}, {74, 41, T::Bridge}}, {0x23FC, 0x0C}},
  };
  const rom::Rom rom = fixture_rom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map::Grid g;
    g.fill(T::Grass);
    for (const Cell& k : c.cells) g[map::cell(k.row, k.col)] = k.t;
    auto a = attribute(rom, c.y, c.x, g);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, c.want);
  }
}

}  // namespace
}  // namespace vl_rando::overworld::hidden
