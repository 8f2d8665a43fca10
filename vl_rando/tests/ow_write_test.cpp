// The overworld writer on the invented game body: what is written when, the map size limits and
// the loader patch, stone tables, dock spots, region bytes, and the round trip through the ROM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_rando/overworld/write.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::write {
namespace {

using namespace testing;
using T = terrain::Terrain;

// Words are stored low byte first: $70 then $B4 reads as $B470.
uint16_t word_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  const auto b = bytes_at(rom, bank, addr, 2);
  return uint16_t(b[0] | b[1] << 8);
}

// The pointer and the index sit in separate tables, two bytes and one byte per entry. For slot 53
// of West Realm they are at $8791 and $8798.
Stone stone_at(const rom::Rom& rom, uint8_t bank, uint16_t address, uint16_t index) {
  return {word_at(rom, bank, address), bytes_at(rom, bank, index, 1)[0]};
}

// West Realm with its map replaced by one of `n` bytes and no single tiles.
Continent west_of_size(const rom::Rom& rom, size_t n) {
  Continent w = read(rom, Cont::West);
  // The palaces would otherwise be kept as single tiles, which split runs and make the encoded
  // size differ from `n`.
  for (uint8_t s : {52, 53, 54}) w.present[s] = false;
  w.grid = grid_of_size(n);
  w.map_changed = true;
  EXPECT_EQ(map::encode(w.grid, {}).bytes.size(), n);
  return w;
}

// Freshly read continents have no change flag raised, so even rewriting identical bytes would be
// wrong: the run list must stay empty as well.
TEST(OverworldWrite, NothingChangedWritesNothing) {
  rom::Rom rom = fixture_rom();
  const std::vector<uint8_t> before = rom.prg;
  ASSERT_TRUE(write_all(rom, read_all(rom), true, false));
  EXPECT_TRUE(rom.write_runs().empty());
  EXPECT_EQ(rom.prg, before);
}

// A map may fill its slot of 1408 bytes exactly; one byte more is refused with an error that asks
// for a retry.
TEST(OverworldWrite, MapSizeLimit) {
  {
    rom::Rom rom = fixture_rom();
    auto conts = read_all(rom);
    conts[0] = west_of_size(rom, 1408);
    ASSERT_TRUE(write_all(rom, conts, false, false));
    EXPECT_EQ(bytes_at(rom, 1, 0xB470, 1408), map::encode(conts[0].grid, {}).bytes);
    EXPECT_EQ(word_at(rom, 1, 0x8508), 0xB470);
    // The loader's buffer page moves from $7C to $7A for a map over 896 bytes. $7C00 + 896 and
    // $7A00 + 1408 both end at $7F80, so the start moves down and the end stays.
    EXPECT_EQ(bytes_at(rom, 0, 0x87F8, 1)[0], 0x7A);
  }
  {
    rom::Rom rom = fixture_rom();
    auto conts = read_all(rom);
    // Maze Island is marked as changed and would fit. The empty run list below shows that sizes
    // are checked before anything is written, so a refused set leaves the ROM as it was.
    conts[3].map_changed = true;
    conts[0] = west_of_size(rom, 1409);
    auto r = write_all(rom, conts, false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RandoError::Kind::Retry);
    EXPECT_EQ(r.error().message(), "retry: West Realm map is 1409 bytes (max 1408)");
    EXPECT_TRUE(rom.write_runs().empty());
  }
}

TEST(OverworldWrite, SmallMapIsPaddedAndKeepsTheVanillaBuffer) {
  rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  conts[1].map_changed = true;
  ASSERT_TRUE(write_all(rom, conts, false, false));
  const map::Encoded e = map::encode(conts[1].grid, {});
  std::vector<uint8_t> want = e.bytes;
  // The rest of the slot is filled with $0B, so no bytes of earlier contents remain. The slots are
  // 1408 bytes apart: $B470 + $580 is $B9F0.
  want.resize(1408, 0x0B);
  EXPECT_EQ(bytes_at(rom, 1, 0xB9F0, 1408), want);
  EXPECT_EQ(word_at(rom, 1, 0x850A), 0xB9F0);
  EXPECT_EQ(bytes_at(rom, 0, 0x87F8, 1)[0], 0x7C);
  EXPECT_EQ(bytes_at(rom, 7, 0xCDBE, 1)[0], 0xFF);
  // Death Mountain holds no palace; the stone tables are rewritten from the unchanged maps.
  const rom::Rom vanilla = fixture_rom();
  for (uint16_t a = 0x878F; a < 0x879B; ++a) {
    EXPECT_EQ(bytes_at(rom, 1, a, 1), bytes_at(vanilla, 1, a, 1)) << a;
    EXPECT_EQ(bytes_at(rom, 2, a, 1), bytes_at(vanilla, 2, a, 1)) << a;
  }
  // The values are the same as before, so only the owner mark can show that the tables were in
  // fact written.
  EXPECT_NE(rom.prg_owner[*rom.cpu_offset(2, 0x8795)], 0);
}

// The buffer is shared by the continents, so one large map changes the base for all of them, and
// stones of continents whose own map did not change must be moved too.
TEST(OverworldWrite, TwoLargeMapsMoveEveryStoneToThePatchedBuffer) {
  rom::Rom rom = fixture_rom();
  const rom::Rom vanilla = rom.clone();
  auto conts = read_all(rom);
  // Over 896 bytes each, the palaces kept as single tiles.
  for (size_t i : {0, 2}) {
    for (size_t r = 20; r < map::kRows; ++r) fill_row(conts[i].grid, r, 16);
    conts[i].map_changed = true;
  }
  ASSERT_TRUE(write_all(rom, conts, false, false));
  EXPECT_EQ(bytes_at(rom, 0, 0x87F8, 1)[0], 0x7A);
  EXPECT_TRUE(rom.conflicts.empty());
  for (size_t i : {0, 2}) {
    const map::Encoded e = map::encode(conts[i].grid, continent::tiles_of(conts[i].single_tiles()));
    ASSERT_GT(e.bytes.size(), 896u);
    const uint8_t bank = map::info(conts[i].cont).bank;
    const auto singles = conts[i].single_tiles();
    for (size_t k = 0; k < singles.size(); ++k) {
      // Slots without a palace have no stone to compare, and the Great Palace, number 7, is left
      // out.
      if (!conts[i].palace[singles[k].slot] || conts[i].palace[singles[k].slot] == 7) continue;
      const uint16_t at = uint16_t(0x878F + 2 * (singles[k].slot - 52));
      // The stone's address is the buffer base plus the offset of the palace's byte in the encoded
      // stream. `offsets[k]` belongs to the k-th single tile, so both lists must keep the same
      // order.
      EXPECT_EQ(word_at(rom, bank, at), 0x7A00 + e.offsets[k]) << i << " " << int(singles[k].slot);
    }
  }
  // Maze Island is unchanged: same stream and pointer, its stone moved by $200.
  EXPECT_EQ(word_at(rom, 2, 0x8795), word_at(vanilla, 2, 0x8795) - 0x200);
  EXPECT_EQ(word_at(rom, 2, 0x850A), word_at(vanilla, 2, 0x850A));
  const uint32_t maze_map = *rom.cpu_offset(2, word_at(vanilla, 2, 0x850A));
  // An owner of 0 means no write touched the byte, so the map itself was not written again.
  for (uint32_t i = maze_map; i < maze_map + 240; ++i) ASSERT_EQ(rom.prg_owner[i], 0) << i;
}

TEST(OverworldWrite, StoneEntriesOfOtherSlots) {
  struct Case {
    const char* what;
    void (*change)(std::array<Continent, 4>&);
    uint8_t ldx;  // bank 2 $87A4
    Stone east54;
    uint8_t operand;  // bank 2 $87A5 afterwards
    Stone west53;
  };
  // An address of 0 with index 255 stands for no stone. Palace 3 on the East Realm slot gets index
  // 2, one less than its number, and the operand at $87A5 becomes 2 as well. When the byte before
  // it is $A0 instead of $A2, the operand keeps $05 while the stone is still written.
  const Case cases[] = {
      {"the Great Palace", [](std::array<Continent, 4>&) {}, 0xA2, {0, 255}, 0x05, {0, 255}},
      {"palace 3 on the Great Palace's slot",
       [](std::array<Continent, 4>& k) {
         std::swap(k[0].palace[54], k[2].palace[54]);
         k[2].locs_changed = true;
       },
       0xA2, {1, 2}, 0x02, {0, 255}},
      {"the same without the ldx", [](std::array<Continent, 4>& k) { std::swap(k[0].palace[54], k[2].palace[54]); },
       0xA0, {1, 2}, 0x05, {0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    l.ow.great_palace_ldx = c.ldx;
    rom::Rom rom = fixture_rom(l);
    auto conts = read_all(rom);
    conts[0].present[53] = false;  // palace 2 off the map
    conts[0].locs_changed = true;
    c.change(conts);
    ASSERT_TRUE(write_all(rom, conts, false, false));
    Stone east54 = stone_at(rom, 2, 0x8793, 0x8799);
    // The exact address depends on the encoded map, so any real one is reduced to 1 and the table
    // only says whether there is a stone.
    if (east54.address) east54.address = 1;
    EXPECT_EQ(east54, c.east54);
    EXPECT_EQ(bytes_at(rom, 2, 0x87A5, 1)[0], c.operand);
    EXPECT_EQ(stone_at(rom, 1, 0x8791, 0x8798), c.west53);
  }
}

TEST(OverworldWrite, APalaceBelowTheStreamsRowsHasNoStone) {
  // Maze Island's stream holds 60 rows; palace 4 on row 65 has no byte in the unchanged map.
  fx::Layout l = fx::default_layout();
  l.place(fx::kMaze, 52, 10, 65);
  rom::Rom rom = fixture_rom(l);
  auto conts = read_all(rom);
  ASSERT_TRUE(conts[3].is_placed(52));
  // A changed location in West Realm is enough to have the stone entries of the other continents
  // written again.
  conts[0].locs_changed = true;
  ASSERT_TRUE(write_all(rom, conts, false, false));
  EXPECT_EQ(stone_at(rom, 2, 0x8795, 0x879A), (Stone{0, 255}));
}

TEST(OverworldWrite, DockSpotsAndRegionBytes) {
  rom::Rom rom = fixture_rom();
  const rom::Rom vanilla = rom.clone();
  auto conts = read_all(rom);
  conts[0].locs[41].x = 7;
  conts[0].locs[41].y = 90;
  conts[2].locs[40].x = 9;
  conts[2].locs[40].y = 95;
  conts[1].used[40] = conts[1].present[40] = true;  // Death Mountain's bridge, in the k = 0 entry
  conts[1].locs[40].x = 11;
  conts[1].locs[40].y = 44;
  conts[3].used[40] = false;
  // One raised location flag causes all dock spots to be written, including West Realm's raft,
  // whose own continent has no flag set.
  conts[2].locs_changed = true;
  conts[0].region_byte = 0x50;
  conts[1].region_byte = 0x3A;
  conts[3].region_byte = 0x51;
  ASSERT_TRUE(write_all(rom, conts, false, false));
  EXPECT_EQ(bytes_at(rom, 0, 0x8528, 4), (std::vector<uint8_t>{7, conts[2].locs[41].x, 90, conts[2].locs[41].y}));
  // The bridge entries hold both y values and then both x values. Maze Island normally supplies
  // the first of each; its bridge is unused here, so Death Mountain's 44 and 11 take that place
  // beside East Realm's 95 and 9.
  EXPECT_EQ(bytes_at(rom, 0, 0x8554, 4), (std::vector<uint8_t>{44, 95, 11, 9}));
  EXPECT_EQ(bytes_at(rom, 7, 0xCB32, 4), (std::vector<uint8_t>{0x50, 0x3A, 0x43, 0xFF}));

  // Only a map change: no dock spots.
  rom::Rom map_only = fixture_rom();
  auto k = read_all(map_only);
  // The raft moves without the location flag being raised, so the old bytes must remain.
  k[0].locs[41].x = 7;
  k[1].map_changed = true;
  ASSERT_TRUE(write_all(map_only, k, false, false));
  EXPECT_EQ(bytes_at(map_only, 0, 0x8528, 4), bytes_at(vanilla, 0, 0x8528, 4));
}

// A dock spot that cannot be written fails the write (here the bridge's, in a PRG with no bank 0).
TEST(OverworldWrite, DockSpotWriteErrorsAreReturned) {
  rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  // With no raft in use, the bridge is the one spot left to write, so the error has to come from
  // there.
  for (Continent& c : conts) c.used[loc::kRaft] = false;
  conts[2].used[loc::kBridge] = conts[2].present[loc::kBridge] = true;
  ASSERT_TRUE(conts[2].locs[loc::kBridge].on_map());
  rom.prg.clear();
  // The owner marks run parallel to the PRG bytes, so both are emptied together.
  rom.prg_owner.clear();
  const auto r = write_dock_spots(rom, conts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: bank 0 does not exist (PRG has 0 banks)");
}

TEST(OverworldWrite, RoundTripThroughTheRom) {
  rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  // Move a location, the hidden palace and the hidden town, and paint them.
  conts[0].locs[5].x = 50;
  conts[0].locs[5].y = 30 + 40;
  // A visible location has the same icon and cover. The hidden palace below gets only a new cover,
  // since that is what the grid shows for it.
  conts[0].icon[5] = conts[0].cover[5] = T::Town;
  conts[2].locs[53].x = 20;
  conts[2].locs[53].y = 30 + 41;
  conts[2].cover[53] = T::Forest;
  conts[2].locs[49].y_flag = true;
  for (Continent& c : conts) {
    // Painting has to follow the moves above and come before the write, because the grid goes into
    // the ROM and must agree with the icons and covers compared after reading back.
    c.paint_icons();
    c.map_changed = c.locs_changed = true;
  }
  ASSERT_TRUE(write_all(rom, conts, false, true));
  EXPECT_TRUE(rom.conflicts.empty());
  const auto back = read_all(rom);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(map::name(conts[i].cont));
    const Continent& a = conts[i];
    const Continent& b = back[i];
    EXPECT_EQ(b.map_ptr, kMapSlot[i]);
    EXPECT_EQ(b.grid, a.grid);
    EXPECT_EQ(b.used, a.used);
    EXPECT_EQ(b.present, a.present);
    EXPECT_EQ(b.reveal, a.reveal);
    EXPECT_EQ(b.icon, a.icon);
    EXPECT_EQ(b.cover, a.cover);
    EXPECT_EQ(b.palace, a.palace);
    for (uint8_t s = 0; s < continent::kSlots; ++s) {
      // Locations are compared for used slots only.
      if (!a.used[s]) continue;
      EXPECT_EQ(b.locs[s], a.locs[s]) << int(s);
    }
  }
}

}  // namespace
}  // namespace vl_rando::overworld::write
