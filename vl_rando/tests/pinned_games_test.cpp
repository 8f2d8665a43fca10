// Whole randomizer runs on the invented game body, pinned: for each options record and seed, the
// hash code and digests of the ROM bytes and the spoiler. The values are those of commit faf5b7c,
// except where a later mend changed the game on purpose; such a game names the mend.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "vl_base/hash.hpp"
#include "vl_rando/driver.hpp"
#include "vl_testkit/rando_options.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando {
namespace {

using flags::Tri;
using S = flags::PalaceStyle;
using L = flags::PalaceLength;
using I = flags::ItemRoomCount;
using B = flags::BossRoomsExit;

// The mends after faf5b7c that change games.
constexpr const char* kMirrorEntrance =
    "7a9626a: a Mirror palace's entrance keeps leading out; the image beside it enters it one way";
// These texts are used only as labels in the failure trace. They take no part in the comparison,
// so a game with a label is checked as strictly as one without.
constexpr const char* kDrawOrder = "245b125: a surplus container's location is drawn before its small item";
constexpr const char* kDrawOrderAndMirror = "245b125 and 7a9626a";
constexpr const char* kSlot22 = "5f663a0: East Realm's slot 22 is written, at slot 28's place";
constexpr const char* kSlot22Hidden =
    "5f663a0, and ff77901: slot 28 takes the flute-hidden place, and slot 22 leaves the map with it";

// Selects the changes to the options that the other fields of Setting cannot express. EveryOption
// replaces the record that flags_of starts from, while the remaining values, apart from None, set
// single flags on top of the defaults.
enum class Extra { None, AllowVanilla, EveryOption, EastShuffleHidden, AllShuffleHidden };

// The rows of kRows fill this by position, so a new or moved field means changing every row. The
// enum types catch most swaps at compile time, but normal and gp share a type and can be exchanged
// unnoticed.
struct Setting {
  S normal, gp;
  L length;
  I items;
  B boss;
  Tri shuffle_palace_items;
  Extra extra;
};

// Builds the options in two steps: a base record, then the row's own values over it. Because the
// palace fields are assigned unconditionally, they win over the base even for EveryOption: that
// row plays with the styles, length and item rooms written in the table, and
// random_styles_allow_vanilla is false there whatever the base says.
flags::Flags flags_of(const Setting& s) {
  flags::Flags o = s.extra == Extra::EveryOption ? vl_testkit::rando_options::every_landed_option() : flags::Flags{};
  flags::PalaceFlags& p = o.palaces;
  p.normal_style = s.normal;
  p.gp_style = s.gp;
  // One length serves both kinds of palace, so no row can pin a game where the two are set
  // differently.
  p.normal_length = p.gp_length = s.length;
  p.item_rooms_per_palace = s.items;
  p.boss_rooms_exit = s.boss;
  p.random_styles_allow_vanilla = s.extra == Extra::AllowVanilla;
  o.items.shuffle_palace_items = s.shuffle_palace_items;
  flags::OverworldFlags& w = o.overworld;
  // Both shuffle settings turn on the east biome and the hidden locations here. AllShuffleHidden
  // then adds the west, dm and maze biomes below, which makes it a superset of EastShuffleHidden.
  if (s.extra == Extra::EastShuffleHidden || s.extra == Extra::AllShuffleHidden) {
    w.east_biome = flags::Biome::VanillaShuffle;
    w.shuffle_hidden_locations = Tri::On;
  }
  if (s.extra == Extra::AllShuffleHidden) w.west_biome = w.dm_biome = w.maze_biome = flags::Biome::VanillaShuffle;
  return o;
}

// One pinned run. The seed is text, not a number, as "h22" shows. The mend comes last and has a
// default, so entries without one can stop after the spoiler digest.
struct Game {
  const char* seed;
  const char* hash;
  const char* rom;      // the first 16 hex digits of the SHA-1 of the ROM bytes
  const char* spoiler;  // and of the spoiler
  const char* mend = nullptr;  // what changed it since faf5b7c
};

// One options record with the games pinned for it. The name identifies the row in traces and,
// reduced to letters and digits, in the test's own name.
struct Row {
  const char* name;
  Setting setting;
  std::vector<Game> games;
};

// Each value here depends on the whole run, so a change in the order or number of random draws can
// alter many rows at once. The defaults row shows why three values are kept: its seeds all give
// the same ROM digest, and only the hash code and the spoiler tell them apart. The mend belongs to
// a game, not to a row: under "RandomPerPalace Random", seed 1 has none while seeds 2 and 3 have
// kMirrorEntrance.
const Row kRows[] = {
    {"defaults",
     {S::Vanilla, S::Vanilla, L::Full, I::One, B::Overworld, Tri::Off, Extra::None},
     {{"1", "SUGF1G", "052c1a17d32eb360", "49aeb7bc936016df"},
      {"2", "5G84BO", "052c1a17d32eb360", "383385ccf33dbd89"},
      {"3", "3CJABM", "052c1a17d32eb360", "cfd3796b2bee6241"}}},
    {"Shuffled Full Two",
     {S::Shuffled, S::Shuffled, L::Full, I::Two, B::Overworld, Tri::Off, Extra::None},
     {{"1", "MK259N", "f520ee05d670b32e", "57121cda6cabc720"},
      {"2", "KO5L58", "0845e4735446166a", "dc2f50fbeca08a3a"},
      {"3", "SNO78K", "d492d034269246c2", "278d0ab73233ed6e"}}},
    {"Sequential Medium Zero",
     {S::Sequential, S::Sequential, L::Medium, I::Zero, B::Overworld, Tri::On, Extra::None},
     {{"1", "D8N5IH", "c165606e31f86731", "376c9143d33d5765"},
      {"2", "LAKTMA", "89a1f291f5b67f8b", "d1b4bb5276b7ca33"},
      {"4", "2UP2NM", "c44f56208e10fa93", "89c0fe4fe4056994"}}},
    {"Sequential Full Random",
     {S::Sequential, S::Reconstructed, L::Full, I::Random, B::Palace, Tri::Off, Extra::None},
     {{"1", "CGWUMB", "918be56138d519ab", "dd7faab88b3aba96"},
      {"2", "QFXA2G", "bd125c029c539d82", "c9e8f583fbda2e29"},
      {"3", "TN3QKC", "a7b5b2c9bfdcc800", "e5aab4b29e5493b6"}}},
    {"RandomWalk Short Zero",
     {S::RandomWalk, S::RandomWalk, L::Short, I::Zero, B::Overworld, Tri::On, Extra::None},
     {{"1", "EPP5BQ", "5617e34560bd5b9d", "ce40f3b3c275039a"},
      {"2", "2H22R1", "6a6b51cf11a78454", "de6cc18a82b3f903"},
      {"3", "F39MUK", "87ab8a18920c6b2d", "07d0d24ccf73e9ef"}}},
    {"RandomWalk Medium One",
     {S::RandomWalk, S::RandomWalk, L::Medium, I::One, B::Palace, Tri::Off, Extra::None},
     {{"1", "IDS1VP", "a00d1c1742648e22", "82f35c4aaaeeee3c"},
      {"2", "GBB98O", "f5598982edec5c7b", "1d9e95f7ffa52a5a"},
      {"3", "GPUJPE", "f95cf16b7df745f5", "fb91d54d5e2ca7ee"}}},
    {"VanillaWeighted Full Two",
     {S::VanillaWeighted, S::Reconstructed, L::Full, I::Two, B::Palace, Tri::Off, Extra::None},
     {{"1", "5TUK2O", "a5e6a5b9fd5ede2a", "bcb429a10b8364bb"},
      {"2", "553QQ9", "9aee63dc0b93f3c8", "d18be626a5d2e7ee"},
      {"3", "H22IRB", "3c8eec1f24794399", "197fdd390236f95c"}}},
    {"VanillaWeighted Short Random",
     {S::VanillaWeighted, S::Tower, L::Short, I::Random, B::Overworld, Tri::On, Extra::None},
     {{"1", "LI7AOI", "c70042edfbc93992", "ff879e40d75f9096"},
      {"2", "SXCQ4F", "9184b0d34a7817e5", "97bf28cf0947cdc4"},
      {"3", "I5WMFW", "0056c8e3efc2f2b8", "d8d613eeaed9549c"}}},
    {"Tower Short Zero",
     {S::Tower, S::Tower, L::Short, I::Zero, B::Overworld, Tri::On, Extra::None},
     {{"1", "3MGB1S", "8142d912c02db7f4", "2a96281aaaaee97b"},
      {"2", "4MFABO", "bf2eb39ab42a7a8c", "a05e70e4817fcbdd"},
      {"3", "8EICQ7", "74ccb1ba5c95a117", "04313f9340feb637"}}},
    {"Tower Medium One",
     {S::Tower, S::Sequential, L::Medium, I::One, B::Palace, Tri::Off, Extra::None},
     {{"1", "MDIM2J", "8b8452ddf79dc3a0", "095257b3582cba6f"},
      {"2", "PGDSLX", "d84158be4c750b5d", "de6114c122a9abc4"},
      {"3", "XGWKQH", "a46d8e47d44431ec", "9c57fb570c1aeb32"}}},
    {"Mirror Full Two",
     {S::Mirror, S::Reconstructed, L::Full, I::Two, B::Palace, Tri::Off, Extra::None},
     {{"1", "GRTJLX", "4e36bff4379ac6ec", "7897f0481dc31b3c", kMirrorEntrance},
      {"2", "KF5IP2", "fa73114eb556fbe5", "2f53a8a6c621500c", kMirrorEntrance},
      {"3", "DECK53", "60327f2e6ad12f8f", "f968bbe25a890eb4", kMirrorEntrance}}},
    {"Mirror Short Two",
     {S::Mirror, S::Reconstructed, L::Short, I::Two, B::Overworld, Tri::Off, Extra::None},
     {{"1", "879FIM", "fba8823642daf898", "e83d0e217f342fcb", kMirrorEntrance},
      {"2", "JPBL9S", "82eaa349da8aa80a", "c92bdf42aee6f15b", kMirrorEntrance},
      {"3", "EOSVKG", "1f866eaa9ea8ae74", "6b3a372fda62b009", kMirrorEntrance}}},
    {"Mirror Random Random",
     {S::Mirror, S::Reconstructed, L::Random, I::Random, B::Palace, Tri::On, Extra::None},
     {{"1", "QIG449", "0f842f6732d8eec6", "139af6823a0b76e8", kMirrorEntrance},
      {"2", "2X3M9G", "04d0fba8a0b9ac77", "9cb13299ebcbe22b", kMirrorEntrance},
      {"3", "89Q5V1", "62073fab1f6c2bb5", "9bb1c75fac0a3adf", kMirrorEntrance}}},
    {"Mirror Medium One",
     {S::Mirror, S::Chaos, L::Medium, I::One, B::Overworld, Tri::Off, Extra::None},
     {{"1", "Q2XMR2", "839ac5976c2e1d03", "dd7b58e04f4cb77d", kMirrorEntrance},
      {"2", "1SJIKE", "9758377c5609ef89", "61e77a08479f3251", kMirrorEntrance},
      {"3", "A9PVXM", "bff82799e8012c5f", "4fbcf79af1281741", kMirrorEntrance}}},
    {"Reconstructed Short Zero",
     {S::Reconstructed, S::Reconstructed, L::Short, I::Zero, B::Overworld, Tri::On, Extra::None},
     {{"2", "GEUSAF", "990b658a1c2b09ae", "1e89a56189dfc5f8"},
      {"3", "MBLB28", "70c62b93ae97a53f", "928f692f72338487"},
      {"4", "BEJK7G", "9fbd07ce3f718087", "b3158f2be3be365c"}}},
    {"Reconstructed Full Two",
     {S::Reconstructed, S::Reconstructed, L::Full, I::Two, B::Overworld, Tri::Off, Extra::None},
     {{"1", "MXBD4L", "297c1da9939d8500", "30009af97c90f6bf"},
      {"2", "MU42II", "c5b91f1f295a71f1", "d4ad4dc1088c0a8d"},
      {"3", "PA44NC", "51c0df047600bbd9", "6c8db9d9fd811399"}}},
    {"Loopy Medium Random",
     {S::ReconstructedLoopy, S::ReconstructedLoopy, L::Medium, I::Random, B::RandomPerPalace, Tri::Off, Extra::None},
     {{"1", "AMHOJR", "5c475463739bb301", "0c77f72987880aaf"},
      {"2", "ASRGF5", "11d8e95bd05045b8", "e00cdd9476659cee"},
      {"3", "C2G7GH", "544a2eb14500cc81", "8416e7ec3e4da712"}}},
    {"Chaos Full One",
     {S::Chaos, S::Chaos, L::Full, I::One, B::Palace, Tri::Off, Extra::None},
     {{"1", "W9EVJV", "628bcb021181887f", "aeee856a581c3d32"},
      {"2", "LQ479V", "62325da6691794bd", "02cd711b52ba6031"},
      {"3", "LGVF7E", "6da4bc599c95bae7", "637edbacd96a45db"}}},
    {"Chaos Short RandomIncludeZero",
     {S::Chaos, S::Chaos, L::Short, I::RandomIncludeZero, B::Overworld, Tri::On, Extra::None},
     {{"1", "WM1RJV", "dc3606aa4836ef55", "10b9b803b8e93f9a"},
      {"2", "PEA8RI", "af664904ed927875", "f8586261c22dec3d"},
      {"3", "DFJ7O4", "0d3fc62d8e64c466", "34a26260eb2f0598"}}},
    {"RandomPerPalace Random",
     {S::RandomPerPalace, S::Random, L::Random, I::Random, B::RandomPerPalace, Tri::On, Extra::None},
     {{"1", "GMKT2W", "890d2317dac032f6", "8d7323278de01461"},
      {"2", "7JMJ2X", "bbed59f553874304", "07c5d850b47d8f15", kMirrorEntrance},
      {"3", "IEX73T", "d4feb5ccdc2468f2", "3639931f9588ab11", kMirrorEntrance}}},
    {"Random with vanilla Two",
     {S::Random, S::Random, L::Medium, I::Two, B::RandomAll, Tri::Off, Extra::AllowVanilla},
     {{"1", "UPD1G8", "2687cdcc6b10dd16", "5a0b46b32f8a6373"},
      {"2", "95LRJH", "d91624fd472b4eda", "48a59c7167cca0b5"},
      {"3", "UIUCQC", "5932535a250f0b93", "db73b58f86758219"}}},
    {"every option",
     {S::RandomPerPalace, S::Reconstructed, L::Full, I::Random, B::RandomPerPalace, Tri::On, Extra::EveryOption},
     {{"1", "M5JU1F", "1ca450b2de931c82", "d9066ce6ad6631dc", kDrawOrderAndMirror},
      {"2", "CQH8EG", "46ac4fab4ec88678", "c856fcb62468db85", kDrawOrder},
      {"3", "1GOKVH", "bd5dd57b5acbbfc9", "7635cadcbc989237", kDrawOrder}}},
    {"East shuffle hidden",
     {S::Vanilla, S::Vanilla, L::Full, I::One, B::Overworld, Tri::Off, Extra::EastShuffleHidden},
     {{"1", "DJL2QT", "f9c589d0c568f362", "576b3fd3f58220b0", kSlot22},
      {"h22", "9V4J12", "e90811df28cf12d5", "4937574b1aa0392c", kSlot22Hidden},
      {"h36", "QC1FJ3", "1f3d3ce2e26176e7", "2869f9611706209a", kSlot22Hidden},
      {"h47", "1RPL84", "05b4dc752a1b4d11", "9a239b9883a6dab0", kSlot22Hidden}}},
    {"all shuffle hidden, Reconstructed Two",
     {S::Reconstructed, S::Reconstructed, L::Medium, I::Two, B::Palace, Tri::On, Extra::AllShuffleHidden},
     {{"1", "94IOGE", "5eee884701ad56fc", "216791604d057e72", kSlot22},
      {"2", "JSAPOF", "f7a68cbdca83b3a1", "8649c977c9776431", kSlot22},
      {"3", "LVXIUW", "ec0b4dcb04a1cfa0", "a2c5933a6bcd5661", kSlot22}}},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Row. Without it, the parameter would be shown as a dump of the object's raw
// bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The unqualified testing here must mean GoogleTest's namespace. Including patch_fixture.hpp in
// this file would declare vl_rando::testing, which is found first from inside vl_rando, and these
// names would no longer compile without a leading "::".
class PinnedGames : public testing::TestWithParam<Row> {};

// Plays every game of one row and compares three results for each. A failed comparison lets the
// loop go on to the next seed, so one run reports all the values that differ. A run that returns
// an error ends the row, since there is no output to compare.
TEST_P(PinnedGames, SameGameAsBefore) {
  // Built once and shared by all rows, as the static belongs to the one test body they all run. It
  // is const, so each game starts from the same bytes.
  static const std::vector<uint8_t> body = vl_testkit::rando_rom::body(vl_testkit::rando_rom::build());
  const Row& row = GetParam();
  for (const Game& g : row.games) {
    // The trace lasts for one turn of the loop and is attached to any failure in it, which is how
    // a bare digest mismatch can be tied to its row and seed. The second conditional keeps a null
    // mend out of the stream, where it would be printed as "(null)".
    SCOPED_TRACE(testing::Message() << row.name << ", seed " << g.seed << (g.mend ? ", changed by " : "")
                                    << (g.mend ? g.mend : ""));
    const auto out = randomize_unverified(body, g.seed, flags_of(row.setting), std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->hash, g.hash);
    // A SHA-1 is 40 hex digits, and the first 16 of them cover 8 bytes. The comparison is of text,
    // so the pinned digests must use the same letter case as to_hex.
    EXPECT_EQ(vl_base::hash::to_hex(vl_base::hash::sha1(out->rom)).substr(0, 16), g.rom);
    EXPECT_EQ(vl_base::hash::to_hex(vl_base::hash::sha1(out->spoiler)).substr(0, 16), g.spoiler);
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so spaces and
// commas are dropped: "Shuffled Full Two" becomes ShuffledFullTwo. Two rows whose names differ
// only in dropped characters would collide, and GoogleTest refuses duplicate names.
std::string row_name(const testing::TestParamInfo<Row>& info) {
  std::string out;
  // The cast inside the loop is needed because std::isalnum is undefined for negative values,
  // which a plain char can hold.
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
  return out;
}

// Makes a separate test of each row, such as Rows/PinnedGames.SameGameAsBefore/defaults, so a
// single options record can be run with a filter. A row added to kRows is picked up without any
// change here.
INSTANTIATE_TEST_SUITE_P(Rows, PinnedGames, testing::ValuesIn(kRows), row_name);

}  // namespace
}  // namespace vl_rando
