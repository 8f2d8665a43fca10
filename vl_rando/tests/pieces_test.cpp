// The list pieces of the item and hint passes.
#include <gtest/gtest.h>

#include "vl_rando/hints/pieces.hpp"
#include "vl_rando/items/pieces.hpp"

namespace vl_rando {
namespace {

using overworld::map::Cont;
using world::ItemId;

// Towns and texts are paired by position, not by town number: towns {3, 8} take SHIELD and JUMP,
// the first two texts. The shorter list sets the count, so nine towns with eight texts give eight
// spots.
TEST(WizardSpots, OnePerPairEastFromNabooru) {
  const std::string_view texts[] = {"SHIELD", "JUMP", "LIFE", "FAIRY", "FIRE", "REFLECT", "SPELL", "THUNDER"};
  struct Case {
    std::vector<uint8_t> towns;
    size_t count;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 8},  // the ninth town has no text
      {{3, 8}, 2},
      {{}, 0},
  };
  // The size check has to stop the test, because the loop below uses the same index into the
  // spots, the towns and the texts.
  for (const Case& c : cases) {
    const auto spots = hints::wizard_spots(c.towns, texts);
    ASSERT_EQ(spots.size(), c.count);
    for (size_t i = 0; i < spots.size(); ++i) {
      const uint8_t t = c.towns[i];
      // Only towns 4 to 7 count as East. The pair {3, 8} tries both sides of that range, and both
      // must come out West.
      EXPECT_EQ(spots[i], (hints::Spot{std::string(texts[i]), hints::SpotKind::Wizard, t, true,
                                       t >= 4 && t <= 7 ? Cont::East : Cont::West}))
          << int(t);
    }
  }
  // Here the texts are cut to one for two towns, so only town 5 gets a spot.
  const uint8_t two[] = {5, 0};
  EXPECT_EQ(hints::wizard_spots(two, std::span(texts, 1)).size(), 1u);
}

// Each sphere lists indexes into locs, and its line names only some of the items there. Sphere {2,
// 1, 0} holds Fairy, RedJar and Glove: RedJar is dropped, and Fairy precedes Glove although its
// index is higher. A sphere with nothing to name, like the second, and an empty one, like the
// fourth, both print a dash, so the numbering from 1 has no gaps.
TEST(SphereLines, ImportantItemsPerSphere) {
  std::vector<world::ItemLoc> locs(9);
  const std::optional<ItemId> items[] = {ItemId::Glove,    ItemId::RedJar,         ItemId::Fairy,
                                         ItemId::SmallKey, ItemId::Pbag500,        ItemId::MagicContainer,
                                         ItemId::HeartContainer, std::nullopt, ItemId::Dash};
  for (size_t i = 0; i < locs.size(); ++i) locs[i].item = items[i];
  const std::vector<std::vector<size_t>> spheres = {{2, 1, 0}, {3, 4, 5, 6, 7}, {8}, {}};
  EXPECT_EQ(items::sphere_lines(spheres, locs), (std::vector<std::string>{
                                                    "  Sphere 1: Fairy, Glove",
                                                    "  Sphere 2: -",
                                                    "  Sphere 3: Dash",
                                                    "  Sphere 4: -",
                                                }));
  EXPECT_TRUE(items::sphere_lines({}, locs).empty());
}

// With banks of 0x4000 bytes, $9497 in bank 0 is PRG offset 0x1497, where 34 12 reads as 0x1234.
// The next address overlaps it and reads 12 00 as 0x0012. A word at $BFFF takes its high byte from
// $C000, which maps to offset 0x4000, giving 0xABCD.
TEST(JarWords, LittleEndianOrTheFirstError) {
  rom::Rom rom;
  rom.prg.assign(0x8000, 0);  // banks 0 and 1
  rom.prg[0x1497] = 0x34, rom.prg[0x1498] = 0x12;
  rom.prg[0x3FFF] = 0xCD;
  rom.prg[0x4000] = 0xAB;  // $C000: the last bank
  struct Case {
    uint8_t bank;
    std::vector<uint16_t> addresses;
    std::vector<uint16_t> want;
    std::string error;
  };
  // In the last case the first address is good and the second is not. The whole call must then
  // fail, with no partial list of words.
  const Case cases[] = {
      {0, {0x9497, 0x9498}, {0x1234, 0x0012}, ""},
      {0, {0xBFFF}, {0xABCD}, ""},  // the second byte lies in the fixed bank
      {0, {}, {}, ""},
      {4, {0x9497}, {}, "ROM: bank 4 does not exist (PRG has 2 banks)"},
      {0, {0x9497, 0x7FFF}, {}, "ROM: $7FFF is not a PRG address"},
  };
  for (const Case& c : cases) {
    const auto got = hints::jar_words(rom, c.bank, c.addresses);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Texts go to slots by position and whatever is left over on either side is dropped: with five
// slots, 7 and 8 get nothing, and with two slots, "C" is unused. The fallback slots then follow,
// all with the same text, whether or not any text was placed.
TEST(CommunityPairs, TextsThenFallbacks) {
  const std::string_view texts[] = {"A", "B", "C"};
  struct Case {
    std::vector<uint16_t> slots, fallback_slots;
    std::vector<hints::TextPair> want;
  };
  const Case cases[] = {
      {{4, 5, 6, 7, 8}, {16, 71}, {{4, "A"}, {5, "B"}, {6, "C"}, {16, "X"}, {71, "X"}}},
      {{9, 10}, {16}, {{9, "A"}, {10, "B"}, {16, "X"}}},
      {{}, {16, 71}, {{16, "X"}, {71, "X"}}},
      {{4}, {}, {{4, "A"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(hints::community_pairs(c.slots, texts, c.fallback_slots, "X"), c.want);
}

// Of the item values given, 0x08, 0x0A, 0x11 and 0x12 pass, and 0x00, 0x09, 0x0E and 0x0F do not.
// Exclusion goes by the first number of the pair. In the second case 0x1234 removes an item that
// would pass, while 0x2001 changes nothing because its item is dropped anyway. The input order is
// kept.
TEST(SmallAreaItems, SmallItemsNotExcluded) {
  const world::SceneItem items[] = {{0x1234, 0x0A}, {0x2000, 0x09}, {0x2001, 0x0E}, {0x2002, 0x08},
                                    {0x2003, 0x12}, {0x2004, 0x0F}, {0x2005, 0x11}, {0x2006, 0x00}};
  struct Case {
    std::vector<uint32_t> excluded;
    std::vector<world::SceneItem> want;
  };
  const Case cases[] = {
      {{}, {{0x1234, 0x0A}, {0x2002, 0x08}, {0x2003, 0x12}, {0x2005, 0x11}}},
      {{0x1234, 0x2001}, {{0x2002, 0x08}, {0x2003, 0x12}, {0x2005, 0x11}}},
  };
  for (const Case& c : cases) EXPECT_EQ(items::small_area_items(items, c.excluded), c.want);
}

// What counts is which alternative the offsets hold, not whether there are any bytes to write. The
// result keeps the order of the indexes passed in, so {3, 0, 1, 2} becomes {3, 2} and not {2, 3}.
TEST(WithOffsets, DropsLocationsWithoutRomBytes) {
  world::World w;
  w.locs.resize(4);
  w.locs[0].offsets = world::NoOffset{};                 // a palace boss
  w.locs[1].offsets = world::Elsewhere{};                // a wizard
  w.locs[2].offsets = std::vector<uint32_t>{0xDB85};
  w.locs[3].offsets = std::vector<uint32_t>{};           // kept even when empty
  const size_t all[] = {3, 0, 1, 2};
  EXPECT_EQ(items::with_offsets(all, w), (std::vector<size_t>{3, 2}));
  EXPECT_TRUE(items::with_offsets({}, w).empty());
}

}  // namespace
}  // namespace vl_rando
