// Hint spots and hint texts: the dialog names, the vanilla list, the spots of a world, and the
// four text builders with their templates, rotation and fallbacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vl_rando/hints.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::hints {
namespace {

using flags::HelpfulHints;
using overworld::map::Cont;
using world::ItemId;

// Compares hint spots, and the texts built from them, with literal values, without running the
// pass. Spots come from `spot()` with its West Realm defaults, from the vanilla list, and from a
// toy world whose item locations are turned into spots. The last two tests feed hand-made spots to
// the text builders and check the wrapped result, which in these cases has at most four lines of
// at most 11 characters. `starting_at` finds a generator with a chosen next draw, so a test can
// decide which template is tried first.
Spot spot(std::string name, SpotKind kind = SpotKind::Elsewhere, uint8_t place = 0, bool learned = false,
          Cont cont = Cont::West) {
  return {std::move(name), kind, place, learned, cont};
}

// A generator whose next `index(n)` gives `start`.
rng::Rng starting_at(uint64_t n, uint64_t start) {
  // Tries seeds 1, 2, 3 and so on until the draw matches, so `start` must be below `n` or the loop
  // has no end. The draw is made on the copy `probe`; `r` is returned undrawn, with that value
  // still ahead of it.
  for (uint64_t seed = 1;; ++seed) {
    rng::Rng r = rng::Rng::from_seed(seed);
    if (rng::Rng probe = r; probe.index(n) == start) return r;
  }
}

TEST(DialogItemName, FixedTextsAndTheFontsCharacters) {
  const std::pair<ItemId, std::string_view> cases[] = {
      {ItemId::Pbag50, "P-BAG"},       {ItemId::Pbag500, "P-BAG"},          {ItemId::OneUp, "1-UP DOLL"},
      {ItemId::BagusNote, "BAGUS NOTE"}, {ItemId::MagicKey, "MAGIC KEY"},   {ItemId::HeartContainer, "HEART CONTAINER"},
      {ItemId::Upstab, "UPSTAB"},      {ItemId::Thunder, "THUNDER"},        {ItemId::Dash, "DASH"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(dialog_item_name(id), name) << int(id.value);
  // Every item's name is something the dialog font can show.
  for (uint8_t b = 0; b < world::kIdLimit; ++b)
    if (const auto id = ItemId::from_byte(b)) {
      // Bytes below kIdLimit that give no id are passed over, so gaps in the numbering do not fail
      // the test.
      const std::string name = dialog_item_name(*id);
      // The cast makes a failure print a number; a uint8_t would be streamed as a character.
      EXPECT_FALSE(name.empty()) << int(b);
      EXPECT_TRUE(text::encode(name)) << name;
    }
}

TEST(VanillaSpots, WizardsFirstThenTheItemsOfTheGame) {
  const auto spots = vanilla_spots();
  // Ends the test on any other size, because the lines below take the first eight by iterator and
  // index up to 23.
  ASSERT_EQ(spots.size(), 24u);
  const uint8_t towns[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::string_view spells[] = {"SHIELD", "JUMP", "LIFE", "FAIRY", "FIRE", "REFLECT", "SPELL", "THUNDER"};
  // The wizards are compared whole, with towns and spells paired by position: town 3 stands beside
  // FAIRY.
  EXPECT_EQ(std::vector<Spot>(spots.begin(), spots.begin() + 8), wizard_spots(towns, spells));
  // None of the 16 entries after the wizards counts as learned, not even DOWNSTAB, which a teacher
  // gives.
  for (size_t i = 8; i < spots.size(); ++i) EXPECT_FALSE(spots[i].learned) << spots[i].name;
  EXPECT_EQ(spots[8], spot("DOWNSTAB", SpotKind::Teacher, 3));
  EXPECT_EQ(spots[13], spot("BOOTS", SpotKind::Palace, 4, false, Cont::Maze));
  EXPECT_EQ(spots[16], spot("HAMMER", SpotKind::Elsewhere, 0, false, Cont::DeathMountain));
  EXPECT_EQ(spots[23], spot("BAGUS NOTE", SpotKind::Townsperson, 8));
}

// A toy world: spots on the four continents at the given location-table slots, locations by key.
struct ToyWorld {
  world::World w;
  // Returns the index of the new spot for use in `loc`. An index stays good while the vector
  // grows, where a reference could dangle.
  size_t at(uint8_t cont, uint8_t slot) {
    world::Spot s;
    s.cont = cont;
    s.slot = slot;
    w.spots.push_back(s);
    return w.spots.size() - 1;
  }
  // Appends, so the order of the calls is the order the expected list below has to follow. An
  // empty `item` stands for a location that holds nothing.
  void loc(world::LocKey key, size_t spot_index, std::optional<ItemId> item) {
    world::ItemLoc l;
    l.key = key;
    l.spot = spot_index;
    l.item = item;
    w.locs.push_back(l);
  }
};

TEST(SpotsFromWorld, KindsPlacesAndPalaceSlots) {
  using world::LocKey;
  ToyWorld t;
  // Each name gives continent and slot; the continent bytes are 0 West Realm, 1 Death Mountain, 2
  // East Realm and 3 Maze Island. Eight spots are made, so the valid indexes are 0 to 7.
  const size_t west52 = t.at(0, 52), east54 = t.at(2, 54), maze52 = t.at(3, 52), maze53 = t.at(3, 53),
               dm52 = t.at(1, 52), dm10 = t.at(1, 10), west3 = t.at(0, 3), west20 = t.at(0, 20);
  t.loc(LocKey::overworld(10, 1), dm10, ItemId::Hammer);
  // Key and slot disagree in this line and the next two. Where the slot stands for a palace on its
  // continent it wins over the key, so key 3 at slot 52 must give place 1.
  t.loc(LocKey::palace_item(3), west52, ItemId::Candle);   // slot 52 of the West Realm: palace 1
  t.loc(LocKey::palace_item(2), east54, ItemId::Flute);    // slot 54 of the East Realm: palace 7
  t.loc(LocKey::palace_item(6), maze52, ItemId::Boots);    // slot 52 of Maze Island: palace 4
  t.loc(LocKey::palace_item(6), maze53, ItemId::Glove);    // Maze Island has no palace at 53
  t.loc(LocKey::palace_item(5), dm52, ItemId::Raft);       // Death Mountain keeps the key's number
  // Slot 20 is no palace slot, so the key's number 2 is kept.
  t.loc(LocKey::palace_item(2), west20, ItemId::Cross);
  // In towns the key decides kind and place. These six share one spot, yet key 3 gives the wizard
  // of town 3, keys 9, 11 and 15 townspeople of places 2, 8 and 6, and keys 12 and 13 teachers of
  // 3 and 5.
  t.loc(LocKey::town(3), west3, ItemId::Jump);
  t.loc(LocKey::town(9), west3, ItemId::Mirror);
  t.loc(LocKey::town(11), west3, ItemId::BagusNote);
  t.loc(LocKey::town(12), west3, ItemId::Downstab);
  t.loc(LocKey::town(13), west3, ItemId::Upstab);
  t.loc(LocKey::town(15), west3, ItemId::Dash);
  // Skipped: no item, a spot past the list, a boss, an unknown town location.
  t.loc(LocKey::town(0), west3, std::nullopt);
  // Only indexes 0 to 7 exist, so this location must be dropped before its spot is looked up.
  t.loc(LocKey::town(1), 99, ItemId::Life);
  t.loc(LocKey::boss(1), west52, ItemId::Trophy);
  t.loc(LocKey::town(16), west3, ItemId::Child);

  // Of the 17 locations 13 remain, in the order of the `loc` calls and not of the spots: HAMMER
  // comes first although its spot was made sixth. Only JUMP and DASH are marked as learned.
  const std::vector<Spot> want = {
      spot("HAMMER", SpotKind::Elsewhere, 0, false, Cont::DeathMountain),
      spot("CANDLE", SpotKind::Palace, 1),
      spot("FLUTE", SpotKind::Palace, 7, false, Cont::East),
      spot("BOOTS", SpotKind::Palace, 4, false, Cont::Maze),
      spot("GLOVE", SpotKind::Palace, 6, false, Cont::Maze),
      spot("RAFT", SpotKind::Palace, 5, false, Cont::DeathMountain),
      spot("CROSS", SpotKind::Palace, 2),
      spot("JUMP", SpotKind::Wizard, 3, true),
      spot("MIRROR", SpotKind::Townsperson, 2),
      spot("BAGUS NOTE", SpotKind::Townsperson, 8),
      spot("DOWNSTAB", SpotKind::Teacher, 3),
      spot("UPSTAB", SpotKind::Teacher, 5),
      spot("DASH", SpotKind::Townsperson, 6, true),
  };
  EXPECT_EQ(spots_from_world(t.w), want);

  // Keys and spots stay as they were; without items no location may yield a spot.
  for (world::ItemLoc& l : t.w.locs) l.item.reset();
  EXPECT_TRUE(spots_from_world(t.w).empty());
}

TEST(HintTexts, WorkedExamplesAndFallbacks) {
  const Spot mido_teacher = spot("UPSTAB", SpotKind::Teacher, 3);
  // Twelve letters, one more than a line holds, so the builders cut it to its first 11. The sign
  // still keeps its two heading lines above the cut word.
  const Spot long_word = spot("ABCDEFGHIJKL", SpotKind::Wizard, 3, true);
  const Spot great_palace = spot("MAGIC KEY", SpotKind::Palace, 7, false, Cont::East);
  const Spot heart_dm = spot("HEART CONTAINER", SpotKind::Elsewhere, 0, false, Cont::DeathMountain);
  // With THE in front and the region behind, this needs five lines: THE, the two words, IS IN
  // DEATH, MOUNTAIN. NAME: REGION needs four, and YYYYYYYYYY: just fills its 11 characters.
  const Spot two_long = spot("XXXXXXXXXX YYYYYYYYYY", SpotKind::Elsewhere, 0, false, Cont::DeathMountain);
  // The four words take up all four lines, which leaves no room for a region.
  const Spot four_long = spot("AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD", SpotKind::Elsewhere, 0, false,
                              Cont::DeathMountain);
  // The spots passed in give the same text whichever template is drawn first, so the fixed seed
  // does not decide the outcome.
  const auto helpful = [](HelpfulHints mode, const Spot& s) {
    return [mode, s] {
      rng::Rng r = rng::Rng::from_seed(7);
      return helpful_hint_text(r, mode, s);
    };
  };
  struct Case {
    std::string name;
    // Held as a call and not as a finished string, so the text is built inside the loop's
    // SCOPED_TRACE and a failure there names its case.
    std::function<std::string()> text;
    std::string want;
  } cases[] = {
      {"sign with a two-line body", [] { return town_sign_text(Town::Mido, spot("MAGIC CONTAINER")); },
       "MIDO\nWIZARD HAS\nMAGIC\nCONTAINER"},
      {"sign in three lines", [] { return town_sign_text(Town::Ruto, spot("JUMP", SpotKind::Wizard, 1, true)); },
       "RUTO\nWIZARD HAS\nJUMP"},
      {"sign of a word too long", [&] { return town_sign_text(Town::Mido, long_word); },
       "MIDO\nWIZARD HAS\nABCDEFGHIJK"},
      {"quest in three lines", [] { return quest_hint_text("FIND OUR TROPHY", spot("JUMP", SpotKind::Wizard, 1, true)); },
       "FIND OUR\nTROPHY AND\nLEARN JUMP."},
      {"quest in four lines", [] { return quest_hint_text("CURE MY GIRL", spot("REFLECT", SpotKind::Wizard, 3, true)); },
       "CURE MY\nGIRL AND\nLEARN\nREFLECT."},
      {"quest's third form", [] { return quest_hint_text("CURE MY GIRL", spot("HEART CONTAINER")); },
       "REWARD:\nHEART\nCONTAINER."},
      {"quest of a word too long", [&] { return quest_hint_text("CURE MY GIRL", long_word); }, "ABCDEFGHIJK"},
      {"teacher's second form", [&] { return teacher_door_text(mido_teacher); }, "THE KNIGHT\nINSIDE\nOFFERS\nUPSTAB."},
      {"teacher of a word too long", [&] { return teacher_door_text(long_word); }, "ABCDEFGHIJK"},
      {"the Great Palace by name", helpful(HelpfulHints::TownsSeparate, great_palace),
       "THE GREAT\nPALACE\nHOLDS THE\nMAGIC KEY."},
      {"templates too long: THE .. IS IN", helpful(HelpfulHints::ContinentOnly, heart_dm),
       "THE HEART\nCONTAINER\nIS IN DEATH\nMOUNTAIN."},
      {"then NAME: REGION", helpful(HelpfulHints::TownsSeparate, two_long), "XXXXXXXXXX\nYYYYYYYYYY:\nDEATH\nMOUNTAIN"},
      {"then the name", helpful(HelpfulHints::ContinentOnly, four_long),
       "AAAAAAAAAA\nBBBBBBBBBB\nCCCCCCCCCC\nDDDDDDDDDD"},
      {"helpful of a word too long", helpful(HelpfulHints::TownsSeparate, long_word), "ABCDEFGHIJK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text(), c.want);
  }
}

// The first template tried is the drawn one; one that does not fit passes to the next, around.
TEST(HintTexts, HelpfulHintRotationAndItsOneDraw) {
  const Spot mirror = spot("MIRROR", SpotKind::Townsperson, 2);
  const Spot great_palace = spot("MAGIC KEY", SpotKind::Palace, 7, false, Cont::East);
  struct Case {
    HelpfulHints mode;
    Spot spot;
    // Entry i is the text expected when the draw gives i. The size must equal the number of
    // templates for this mode and kind of spot, because the loop below passes it to `index` as the
    // range.
    std::vector<std::string> by_start;
  } cases[] = {
      {HelpfulHints::TownsSeparate, mirror,
       {"SARIA HOLDS\nTHE MIRROR.", "THE MIRROR\nWAITS IN\nSARIA.", "SEEK THE\nMIRROR IN\nSARIA."}},
      {HelpfulHints::ContinentOnly, mirror,
       {"SOMEONE IN\nTHE WEST\nHAS THE\nMIRROR.", "A TOWN OF\nTHE WEST\nKEEPS THE\nMIRROR."}},
      // Starts 1 and 2 need five lines and go round to the first.
      {HelpfulHints::TownsSeparate, great_palace,
       {"THE GREAT\nPALACE\nHOLDS THE\nMAGIC KEY.", "THE GREAT\nPALACE\nHOLDS THE\nMAGIC KEY.",
        "THE GREAT\nPALACE\nHOLDS THE\nMAGIC KEY."}},
      {HelpfulHints::ContinentOnly, spot("FLUTE", SpotKind::Palace, 5, false, Cont::East),
       {"A PALACE IN\nTHE EAST\nHIDES THE\nFLUTE.", "THE FLUTE\nSLEEPS IN A\nPALACE OF\nTHE EAST."}},
      // SEARCH DEATH MOUNTAIN FOR THE HAMMER. needs five lines.
      {HelpfulHints::ContinentOnly, spot("HAMMER", SpotKind::Elsewhere, 0, false, Cont::DeathMountain),
       {"THE HAMMER\nLIES OUT IN\nDEATH\nMOUNTAIN.", "THE HAMMER\nLIES OUT IN\nDEATH\nMOUNTAIN."}},
      // None of them fits: still one draw.
      {HelpfulHints::ContinentOnly, spot("ABCDEFGHIJKL"), {"ABCDEFGHIJK", "ABCDEFGHIJK"}},
  };
  for (const Case& c : cases) {
    for (size_t start = 0; start < c.by_start.size(); ++start) {
      SCOPED_TRACE(c.spot.name + " from template " + std::to_string(start));
      rng::Rng r = starting_at(c.by_start.size(), start);
      rng::Rng once = r;
      // Only the state after the draw matters here, not the value. A builder that drew again for
      // each template that did not fit would leave `r` further on than `once`.
      once.index(c.by_start.size());
      EXPECT_EQ(helpful_hint_text(r, c.mode, c.spot), c.by_start[start]);
      EXPECT_EQ(r, once);
    }
  }
}

}  // namespace
}  // namespace vl_rando::hints
