/*
 * Holds the fixed addresses and id lists of the enemy tables and turns option values into number
 * ranges for code that redraws hit points and experience. The table and list lookups hand out
 * references or views of constant arrays, so callers own nothing they get. The two update
 * functions compare the edited ROM with the vanilla one and adjust instruction operands that
 * depend on hit points, so they have to run after the new hit points are written. Their ROM
 * accesses go through read_byte and write_byte, and the first error ends the update.
 */
#include "vl_rando/enemies/data.hpp"

#include <algorithm>

namespace vl_rando::enemies::data {

namespace {

using flags::EnemyLife;
using flags::XpEffectiveness;

// The rows stand in the order of Group's values, because tables indexes by the enum. Both palace
// rows lie in bank 4, with the second set of tables 0x1500 above the first.
constexpr std::array<GroupTables, 5> kTables = {{
    {"West", 1, 0x9421, 0x94D5, 0x94F9},
    {"East", 2, 0x9421, 0x94D5, 0x94F9},
    {"Palaces 1/2/5", 4, 0x9421, 0x94D5, 0x94F9},
    {"Palaces 3/4/6", 4, 0xA921, 0xA9D5, 0xA9F9},
    {"Great Palace", 5, 0x9421, 0x94D5, 0x94F9},
}};

template <uint8_t First, uint8_t Last>
constexpr std::array<uint8_t, Last - First + 1> ids_from() {
  std::array<uint8_t, Last - First + 1> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(First + i);
  return a;
}
constexpr auto kHpWest = ids_from<3, 34>();
constexpr auto kHpEast = ids_from<3, 29>();
// Ids 32 to 34 are absent; boss bytes sit in those slots, for example 0xA921 + 33 = 0xA942,
// Barba's hit points.
constexpr std::array<uint8_t, 29> kHpPalaces = {3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 35};
constexpr std::array<uint8_t, 21> kHpGreat = {3,  4,  6,  7,  8,  9,  10, 13, 14, 15, 16,
                                              17, 18, 20, 21, 22, 23, 24, 25, 26, 29};

// Each address is that of the operand, so the opcode to check is one byte before it.
constexpr std::array<uint16_t, 1> kHorseheadBar = {0xBB70};
constexpr std::array<uint16_t, 1> kHelmetheadBar = {0xBAD2};
constexpr std::array<uint16_t, 1> kRebonackBar = {0xAFC2};
constexpr std::array<uint16_t, 1> kUnhorsedBar = {0xB24C};
constexpr std::array<uint16_t, 1> kCarockBar = {0xAE82};
constexpr std::array<uint16_t, 2> kGoomaBar = {0xBAD9, 0xB4BF};
constexpr std::array<uint16_t, 1> kBarbaBar = {0xB126};
constexpr std::array<Boss, 7> kBosses = {{
    {"Horsehead", 0x9441, kHorseheadBar},
    {"Helmethead", 0xBC76, kHelmetheadBar},
    {"Rebonack", 0xA941, kRebonackBar},
    {"Rebonack (unhorsed)", 0xB031, kUnhorsedBar},
    {"Carock", 0xA943, kCarockBar},
    {"Gooma", 0xBC77, kGoomaBar},
    {"Barba", 0xA942, kBarbaBar},
}};
constexpr std::array<ByteAt, 8> kBossExp = {{
    {4, 0x94F5}, {4, 0xBC78}, {4, 0xA9F5}, {4, 0xA9DF}, {4, 0xA9F7}, {4, 0xBC79}, {4, 0xA9F6}, {5, 0x94F7},
}};

constexpr uint8_t kLdaImmediate = 0xA9, kCmpImmediate = 0xC9;
constexpr uint8_t kBubbleBank = 5;
constexpr uint16_t kBubbleHp = 0x9438, kBubbleCompare = 0xA0A7;

}  // namespace

const GroupTables& tables(Group g) { return kTables[size_t(g)]; }

std::span<const uint8_t> hp_ids(Group g) {
  switch (g) {
    case Group::West: return kHpWest;
    case Group::East: return kHpEast;
    case Group::Palaces125:
    case Group::Palaces346: return kHpPalaces;
    case Group::GreatPalace: return kHpGreat;
  }
  return {};
}

std::span<const Boss> bosses() { return kBosses; }
std::span<const ByteAt> boss_exp_bytes() { return kBossExp; }

// Shifts round down, so Narrow turns 10 into 7 to 12. The bounds are plain ints and are not
// limited to a byte: Wide turns 100 into 25 to 300.
HpBounds hp_bounds(EnemyLife life, int v) {
  switch (life) {
    case EnemyLife::Vanilla: return {v, v};
    case EnemyLife::Narrow: return {(3 * v) >> 2, (5 * v) >> 2};
    case EnemyLife::Medium: return {v >> 1, (3 * v) >> 1};
    case EnemyLife::Wide: return {v >> 2, 3 * v};
    case EnemyLife::MediumHigh: return {v >> 1, 2 * v};
    case EnemyLife::High: return {v, 2 * v};
  }
  return {v, v};
}

ExpShift exp_shift(XpEffectiveness xp) {
  switch (xp) {
    case XpEffectiveness::Vanilla: return {0, 0};
    case XpEffectiveness::RandomLow: return {-3, 1};
    case XpEffectiveness::Random: return {-2, 2};
    case XpEffectiveness::LowVariance: return {-1, 1};
    case XpEffectiveness::SlightlyHigh: return {0, 1};
    case XpEffectiveness::RandomHigh: return {-1, 3};
    case XpEffectiveness::Wide: return {-4, 4};
    // A class lies in 0 to 15, so this shift leaves no class above 0.
    case XpEffectiveness::None: return {-15, -15};
  }
  return {0, 0};
}

Result<uint8_t> read_byte(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto b = rom.read_cpu(bank, addr);
  if (!b) return std::unexpected(RandoError(b.error()));
  return *b;
}

Result<void> write_byte(rom::Rom& rom, uint8_t bank, uint16_t addr, uint8_t value) {
  const uint8_t bytes[1] = {value};
  if (auto r = rom.write_cpu(bank, addr, bytes); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

Result<void> update_boss_bar_divisors(rom::Rom& rom, const rom::Rom& vanilla) {
  for (const Boss& b : kBosses) {
    auto hp = read_byte(rom, kBossBank, b.hp);
    if (!hp) return std::unexpected(hp.error());
    auto old = read_byte(vanilla, kBossBank, b.hp);
    if (!old) return std::unexpected(old.error());
    // Unchanged hit points keep the operand already in the ROM, even where the formula below would
    // give another number.
    if (*hp == *old) continue;
    // 50 hit points give 57 / 8 = 7 and 255 give 32, so the result fits a byte; the lower limit of
    // 1 keeps 0 hit points from giving a zero divisor.
    const uint8_t divisor = uint8_t(std::max(1, (*hp + 7) / 8));
    for (uint16_t operand : b.divisors) {
      auto op = read_byte(rom, kBossBank, uint16_t(operand - 1));
      if (!op) return std::unexpected(op.error());
      if (*op != kLdaImmediate) continue;
      if (auto r = write_byte(rom, kBossBank, operand, divisor); !r) return r;
    }
  }
  return {};
}

Result<void> update_big_bubble_threshold(rom::Rom& rom, const rom::Rom& vanilla) {
  auto hp = read_byte(rom, kBubbleBank, kBubbleHp);
  if (!hp) return std::unexpected(hp.error());
  auto old = read_byte(vanilla, kBubbleBank, kBubbleHp);
  if (!old) return std::unexpected(old.error());
  if (*hp == *old) return {};
  auto op = read_byte(rom, kBubbleBank, kBubbleCompare);
  if (!op) return std::unexpected(op.error());
  if (*op != kCmpImmediate) return {};
  // 100 hit points give 75. The product is computed as an int, so even 255 works and gives 191.
  return write_byte(rom, kBubbleBank, uint16_t(kBubbleCompare + 1), uint8_t((3 * *hp) >> 2));
}

}  // namespace vl_rando::enemies::data
