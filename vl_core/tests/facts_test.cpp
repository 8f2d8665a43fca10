/*
 * Checks how a game's RAM is turned into facts and their indented JSON text. A Game is filled byte
 * by byte, facts() reads it into a GameFacts, and to_json_pretty() writes that out. Two RAM images
 * are compared with stored texts as a whole, while the other tests poke single addresses and look
 * for one line or field, so a failure there names the value at fault.
 */
#include "vl_core/facts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_core/ram_map.hpp"

namespace ram_map = vl_core::ram_map;

using namespace vl_core::facts;

namespace {

// An unreadable file is reported by name and the test goes on to the comparison.
std::string golden(const char* name) {
  auto text = vl_base::file::read_text(std::string(VL_SOURCE_DIR) + "/vl_core/tests/golden/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

Game zero_ram() { return Game{}; }

// Since 37 is odd, the 256 bytes of a page all differ, and the page term shifts the pattern
// between pages: address 0 gives 5, address 1 gives 42, address 0x100 gives 16. A fact read from a
// wrong address therefore tends to show.
Game patterned_ram() {
  Game g;
  for (size_t a = 0; a < vl_core::ram::kRamBytes; ++a) g.ram[a] = uint8_t(a * 37 + (a >> 8) * 11 + 5);
  return g;
}

}  // namespace

TEST(Facts, TextMatchesGoldens) {
  struct Case {
    const char* golden;
    Game game;
  } cases[] = {
      {"facts_zero.json", zero_ram()},
      {"facts_pattern.json", patterned_ram()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.game.facts().to_json_pretty(), golden(c.golden)) << c.golden;
}

// The opening is 13 characters long. The last check finds the first unindented closing brace and
// requires it to be the end, so no newline may follow it.
TEST(Facts, Layout) {
  std::string text = zero_ram().facts().to_json_pretty();
  EXPECT_EQ(text.substr(0, 13), "{\n  \"hero\": {");
  EXPECT_EQ(text.substr(13, 1), "\n");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("\n}"), text.size() - 2);
}

// Fragments include the line break and indentation, which ties a key to its nesting depth; a
// missing comma marks the last key of its object.
TEST(Facts, SingleBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> pokes;
    const char* fragment;  // a line of the text, indentation included
  } cases[] = {
      {"exp is high then low", {{ram_map::kExperienceHigh, 0x01}, {ram_map::kExperienceLow, 0x02}}, "\n    \"exp\": 258,\n"},
      {"exp maximum", {{ram_map::kExperienceHigh, 0xFF}, {ram_map::kExperienceLow, 0xFF}}, "\n    \"exp\": 65535,\n"},
      {"spell byte $80 is true", {{ram_map::kSpells, 0x80}}, "\n    \"shield\": true,\n"},
      {"last item flag", {{ram_map::kMagicKey, 0x01}}, "\n    \"magic_key\": true\n"},
      {"signed speed prints unsigned", {{ram_map::kHeroSpeed, 0xFE}}, "\n    \"x_speed\": 254,\n"},
      {"exists is a number", {{ram_map::kEnemyExists, 0x02}}, "\n      \"exists\": 2,\n"},
      {"last enemy slot stun", {{ram_map::kEnemyStun + 5, 0x09}}, "\n      \"stun\": 9\n"},
      {"projectile flag", {{ram_map::kProjectileFlag, 0x11}}, "\n  \"projectile_flag\": 17,\n"},
      {"rng", {{ram_map::kRandom, 0xC3}}, "\n  \"rng\": 195,\n"},
      {"p2 held", {{ram_map::kHeldButtons2, 0x80}}, "\n    \"p2_held\": 128\n  }"},
  };
  for (const auto& c : cases) {
    // A fresh game per case keeps earlier pokes out of the text.
    Game g;
    for (auto [addr, v] : c.pokes) g.ram[addr] = v;
    std::string text = g.facts().to_json_pretty();
    EXPECT_NE(text.find(c.fragment), std::string::npos) << c.name << "\n" << text;
  }
}

// Hero's byte is 1 and the slots hold 10 upwards, so a slot that reads Hero's byte or its
// neighbour's gives a wrong number. Slots count from 0 and do not include Hero.
TEST(Facts, SlotsFollowHerosOwn) {
  Game g;
  g.ram[ram_map::kHeroXLow] = 1;  // Hero's x
  for (size_t k = 0; k < kSlots; ++k) g.ram[ram_map::kEnemyXLow + k] = uint8_t(10 + k);
  GameFacts f = g.facts();
  EXPECT_EQ(f.hero.x, 1);
  for (size_t k = 0; k < kSlots; ++k) {
    EXPECT_EQ(f.enemies[k].slot, k);
    EXPECT_EQ(f.enemies[k].x, 10 + k);
    EXPECT_EQ(f.projectiles[k].slot, k);
  }
}
