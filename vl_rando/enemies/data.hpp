#pragma once
// The game's enemy tables: the five enemy banks with their hit-point and attribute tables, the
// palace bosses with their hit points, experience and hit-point bar divisors, the hit-point
// factors and experience shifts of the options, and the two boss fix-ups that follow changed
// hit points.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::enemies::data {

// The enemy banks, numbered as the area kinds of the list shuffle.
enum class Group : uint8_t { West = 0, East = 1, Palaces125 = 2, Palaces346 = 3, GreatPalace = 4 };
inline constexpr std::array<Group, 5> kGroups = {Group::West, Group::East, Group::Palaces125, Group::Palaces346,
                                                 Group::GreatPalace};

// One byte per enemy id in each table, at the table's address + id.
struct GroupTables {
  std::string_view text;  // "West", "East", "Palaces 1/2/5", "Palaces 3/4/6", "Great Palace"
  uint8_t bank;
  uint16_t hp;
  uint16_t attr_a;  // bits 0-3 experience class, 0x10 steals experience, 0x20 immune to the sword
  uint16_t attr_b;  // 0x20: the sword bit of the second table
};
const GroupTables& tables(Group g);
inline constexpr uint8_t kExpClass = 0x0F, kStealsExp = 0x10, kSwordImmune = 0x20;

// The ids whose hit points the option scales.
std::span<const uint8_t> hp_ids(Group g);

// A palace boss: its hit-point byte and the operands of the `LDA #` instructions that load its
// hit-point bar divisor, all in bank 4.
struct Boss {
  std::string_view name;
  uint16_t hp;
  std::span<const uint16_t> divisors;
};
inline constexpr uint8_t kBossBank = 4;
std::span<const Boss> bosses();
// One byte by bank and CPU address.
struct ByteAt {
  uint8_t bank;
  uint16_t addr;
};
// The bosses' experience bytes in boss order (bank 4), then the eighth byte at bank 5 $94F7.
std::span<const ByteAt> boss_exp_bytes();

// The inclusive bounds of a new hit-point value is drawn from (`Vanilla` keeps v).
struct HpBounds {
  int lo, hi;
};
HpBounds hp_bounds(flags::EnemyLife life, int v);

// The inclusive range of the experience-class delta (`Vanilla`: 0 to 0).
struct ExpShift {
  int low, high;
};
ExpShift exp_shift(flags::XpEffectiveness xp);

// One byte by bank and CPU address, with the ROM's errors as the randomizer's.
Result<uint8_t> read_byte(const rom::Rom& rom, uint8_t bank, uint16_t addr);
Result<void> write_byte(rom::Rom& rom, uint8_t bank, uint16_t addr, uint8_t value);

// Each boss whose hit points differ from the vanilla ones gets the divisor max(1, ceil(hp / 8)) at
// each operand that follows an `LDA #` opcode.
Result<void> update_boss_bar_divisors(rom::Rom& rom, const rom::Rom& vanilla);
// A changed big-bubble hit-point byte (bank 5 $9438) moves the compare at bank 5 $A0A7 to three
// quarters of it, when that compare is a `CMP #`.
Result<void> update_big_bubble_threshold(rom::Rom& rom, const rom::Rom& vanilla);

}  // namespace vl_rando::enemies::data
