/*
 * Gives every option value of the record a small integer code for flag strings, a variant name and
 * a readable text. An enum's numeric value is its code, and it indexes the two arrays in that
 * enum's `EnumInfo`; `FlagValue` builds the conversions on top, so a visitor can treat bools,
 * enums and colours alike. Encoding cannot fail, while decoding returns none for a code that no
 * value owns. `DropPool` has no code of its own: it hands its eight bools to a visitor one by one,
 * in a fixed order, under names the caller picks. Nothing here holds mutable state.
 */
#pragma once
// Value types of the randomizer options record: the enums, NES colours, drop pools, and the
// per-type traits (code width, code, value of a code, description text) that the record's
// visitors use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl_rando::flags {

// Variants are listed by code: the first is code 0.
enum class Tri : uint8_t { Off, On, Random };
// The code is not the limit: `Four` is code 3 and `NoLimit` is code 0, so a count has to come from
// a mapping, not from a cast.
enum class StartLimit : uint8_t { NoLimit, One, Two, Four };
enum class MaxHearts : uint8_t { One, Two, Three, Four, Five, Six, Seven, Eight, PlusOne, PlusTwo, PlusThree, PlusFour, Random };
enum class StartingTechs : uint8_t { None, Downstab, Upstab, Both, Random };
// The count is code + 1 only up to `L5` (code 4); `L8` is code 5 and `L16` code 6, so arithmetic
// on the code breaks past five lives.
enum class StartingLives : uint8_t { L1, L2, L3, L4, L5, L8, L16, Random };
enum class RandomFlagRate : uint8_t { Quarter, Half, ThreeQuarters, NinetyPercent };
enum class ContinentSize : uint8_t { Large, Medium, Small };
enum class DmSize : uint8_t { Large, Medium, Small, Tiny };
enum class MazeSize : uint8_t { Large, Medium, Small };
// Codes 0..8 name one concrete biome each. The last three are random choices that differ in what
// they leave out, so a concrete biome inserted among them would shift their codes and change what
// existing flag strings mean.
enum class Biome : uint8_t { Vanilla, VanillaShuffle, Vanillalike, Islands, Canyon, DryCanyon, Mountainous, Volcano, Caldera, RandomNoVanillaOrShuffle, RandomNoVanilla, Random };
enum class Climate : uint8_t { Classic, VanillaWeighted, Chaos, Wetlands, GreatLakes, Scrubland, Random };
enum class ContinentConnections : uint8_t { Normal, TransportationShuffle, AnythingGoes };
enum class LessImportantLocations : uint8_t { BlendIn, Isolate, Remove, Random };
enum class RiverDevilBlocker : uint8_t { Path, Cave, Siege, Random };
enum class EncounterRate : uint8_t { None, Half, Normal, Random };
// Three separate random variants close the list: `Random` is 10, `RandomAll` 11 and
// `RandomPerPalace` 12. A test for `Random` alone misses the other two.
enum class PalaceStyle : uint8_t { Vanilla, Shuffled, Sequential, RandomWalk, VanillaWeighted, Tower, Mirror, Reconstructed, ReconstructedLoopy, Chaos, Random, RandomAll, RandomPerPalace };
enum class PalaceLength : uint8_t { Short, Medium, Full, Random };
enum class BossRoomsExit : uint8_t { Overworld, Palace, RandomAll, RandomPerPalace };
enum class DarkHeroDistance : uint8_t { None, Short, Medium, Max };
// For `Zero`, `One` and `Two` the code equals the count. Codes 3 and 4 are both random and differ
// only in whether zero may come up, as their texts "1+" and "0+" say.
enum class ItemRoomCount : uint8_t { Zero, One, Two, Random, RandomIncludeZero };
enum class PalaceDropStyle : uint8_t { Entrance, AnyExit, Balanced, AnythingGoes };
enum class EnemyLife : uint8_t { Vanilla, Narrow, Medium, Wide, MediumHigh, High };
enum class DripperEnemy : uint8_t { OnlyBots, AnyGroundEnemy, EasierGroundEnemies, EasierGroundEnemiesFullHp };
enum class SwordImmunity : uint8_t { Vanilla, Shuffle, ShuffleConditional, None };
enum class XpEffectiveness : uint8_t { Vanilla, RandomLow, Random, LowVariance, SlightlyHigh, RandomHigh, Wide, None };
enum class AttackEffectiveness : uint8_t { Vanilla, Low, AverageLow, Average, AverageHigh, High, Ohko };
// After `Vanilla` the codes run from dearest to cheapest, so a higher code means a lower spell
// cost.
enum class MagicEffectiveness : uint8_t { Vanilla, HighCost, AverageHighCost, Average, AverageLowCost, LowCost, Free };
// `Ohko` is code 1 here but code 6 in `AttackEffectiveness`. Codes of the effectiveness enums
// therefore cannot be carried from one to another, even where the variant names match.
enum class LifeEffectiveness : uint8_t { Vanilla, Ohko, AverageLow, Average, AverageHigh, High, Invincible };
enum class FireOption : uint8_t { Normal, PairWithRandom, ReplaceWithDash, Random };
enum class FluteWarp : uint8_t { None, ClearedPalaces, VisitedPalaces, VisitedTowns };
enum class HelpfulHints : uint8_t { None, ContinentOnly, TownsSeparate };
// The codes do not follow size: `TwoBars` comes after `QuarterBar`, so comparing two codes does
// not tell which threshold is larger.
enum class BeepThreshold : uint8_t { Normal, HalfBar, QuarterBar, TwoBars };
// `Off` is code 3, unlike `Tri::Off`, which is 0; a zero-initialised value means the normal beep,
// not silence.
enum class BeepFrequency : uint8_t { Normal, HalfSpeed, QuarterSpeed, Off };
enum class BeamSprite : uint8_t { Default, Fire, Bubble, Rock, EnergyBall, WizardBeam, Axe, Hammer, GeruMace, GumaMace, Boomerang, SpicyChicken, Random };

// Per-enum data: `width` is the number of bits of its code in a flag string, `names` the variant
// names (as in the launcher's settings), `texts` the change-description texts.
template <class E>
struct EnumInfo;

// Both arrays are indexed by code, so their order must follow the enum's and their lengths must
// match it. Two bits can carry 0..3 but there are three variants, so code 3 is spare and
// `FlagValue<Tri>::from_code(3)` gives none.
template <>
struct EnumInfo<Tri> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 3> names{"Off", "On", "Random"};
  static constexpr std::array<std::string_view, 3> texts{"Off", "On", "Random"};
};
template <>
struct EnumInfo<StartLimit> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"NoLimit", "One", "Two", "Four"};
  static constexpr std::array<std::string_view, 4> texts{"No limit", "1", "2", "4"};
};
// Thirteen variants need four bits, as three bits stop at eight values. Codes 13..15 are spare and
// get rejected on decoding.
template <>
struct EnumInfo<MaxHearts> {
  static constexpr unsigned width = 4;
  static constexpr std::array<std::string_view, 13> names{"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "PlusOne", "PlusTwo", "PlusThree", "PlusFour", "Random"};
  static constexpr std::array<std::string_view, 13> texts{"1", "2", "3", "4", "5", "6", "7", "8", "Start +1", "Start +2", "Start +3", "Start +4", "Random"};
};
// Five variants are one too many for two bits; with three bits, codes 5..7 stay free for variants
// appended at the end.
template <>
struct EnumInfo<StartingTechs> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 5> names{"None", "Downstab", "Upstab", "Both", "Random"};
  static constexpr std::array<std::string_view, 5> texts{"None", "Downstab", "Upstab", "Both", "Random"};
};
// Eight variants fill all three bits. A ninth would need `width` 4, which changes the layout of
// the flag string, not just this table.
template <>
struct EnumInfo<StartingLives> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 8> names{"L1", "L2", "L3", "L4", "L5", "L8", "L16", "Random"};
  static constexpr std::array<std::string_view, 8> texts{"1", "2", "3", "4", "5", "8", "16", "Random (2-5)"};
};
// The four rates use up both bits, so every code that two bits can carry decodes to a rate.
template <>
struct EnumInfo<RandomFlagRate> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Quarter", "Half", "ThreeQuarters", "NinetyPercent"};
  static constexpr std::array<std::string_view, 4> texts{"25%", "50%", "75%", "90%"};
};
template <>
struct EnumInfo<ContinentSize> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 3> names{"Large", "Medium", "Small"};
  static constexpr std::array<std::string_view, 3> texts{"Large", "Medium", "Small"};
};
template <>
struct EnumInfo<DmSize> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Large", "Medium", "Small", "Tiny"};
  static constexpr std::array<std::string_view, 4> texts{"Large", "Medium", "Small", "Tiny"};
};
template <>
struct EnumInfo<MazeSize> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 3> names{"Large", "Medium", "Small"};
  static constexpr std::array<std::string_view, 3> texts{"Large", "Medium", "Small"};
};
// Twelve variants in four bits leave codes 12..15 spare. A variant can be appended without
// touching the width, as long as both arrays grow with the enum.
template <>
struct EnumInfo<Biome> {
  static constexpr unsigned width = 4;
  static constexpr std::array<std::string_view, 12> names{"Vanilla", "VanillaShuffle", "Vanillalike", "Islands", "Canyon", "DryCanyon", "Mountainous", "Volcano", "Caldera", "RandomNoVanillaOrShuffle", "RandomNoVanilla", "Random"};
  static constexpr std::array<std::string_view, 12> texts{"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Islands", "Canyon", "Dry canyon", "Mountainous", "Volcano", "Caldera", "Random (no vanilla or shuffle)", "Random (no vanilla)", "Random"};
};
template <>
struct EnumInfo<Climate> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 7> names{"Classic", "VanillaWeighted", "Chaos", "Wetlands", "GreatLakes", "Scrubland", "Random"};
  static constexpr std::array<std::string_view, 7> texts{"Classic", "Vanilla-weighted", "Chaos", "Wetlands", "Great lakes", "Scrubland", "Random"};
};
template <>
struct EnumInfo<ContinentConnections> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 3> names{"Normal", "TransportationShuffle", "AnythingGoes"};
  static constexpr std::array<std::string_view, 3> texts{"Normal", "Transportation shuffle", "Anything goes"};
};
template <>
struct EnumInfo<LessImportantLocations> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"BlendIn", "Isolate", "Remove", "Random"};
  static constexpr std::array<std::string_view, 4> texts{"Blend in", "Isolate", "Remove", "Random"};
};
// Name and text part ways here: `Siege` is described as "Blocks a town", so a text seen in a
// change list need not match the name in a settings file.
template <>
struct EnumInfo<RiverDevilBlocker> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Path", "Cave", "Siege", "Random"};
  static constexpr std::array<std::string_view, 4> texts{"Path", "Cave", "Blocks a town", "Random"};
};
template <>
struct EnumInfo<EncounterRate> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"None", "Half", "Normal", "Random"};
  static constexpr std::array<std::string_view, 4> texts{"None", "Half", "Normal", "Random"};
};
// Several texts differ from the names, such as "Loopy" for `ReconstructedLoopy` and "Vanilla
// shuffle" for `Shuffled`. Renaming an entry of `names` changes which word a settings file has to
// hold; editing `texts` changes only the description.
template <>
struct EnumInfo<PalaceStyle> {
  static constexpr unsigned width = 4;
  static constexpr std::array<std::string_view, 13> names{"Vanilla", "Shuffled", "Sequential", "RandomWalk", "VanillaWeighted", "Tower", "Mirror", "Reconstructed", "ReconstructedLoopy", "Chaos", "Random", "RandomAll", "RandomPerPalace"};
  static constexpr std::array<std::string_view, 13> texts{"Vanilla", "Vanilla shuffle", "Sequential", "Random walk", "Vanilla-weighted", "Tower", "Mirror", "Reconstructed", "Loopy", "Chaos", "Random", "Random (same for all)", "Random (per palace)"};
};
template <>
struct EnumInfo<PalaceLength> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Short", "Medium", "Full", "Random"};
  static constexpr std::array<std::string_view, 4> texts{"Short", "Medium", "Full", "Random"};
};
template <>
struct EnumInfo<BossRoomsExit> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Overworld", "Palace", "RandomAll", "RandomPerPalace"};
  static constexpr std::array<std::string_view, 4> texts{"Overworld", "More palace", "Random (same for all)", "Random (per palace)"};
};
template <>
struct EnumInfo<DarkHeroDistance> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"None", "Short", "Medium", "Max"};
  static constexpr std::array<std::string_view, 4> texts{"None", "Short (8 rooms)", "Medium (12 rooms)", "Max"};
};
template <>
struct EnumInfo<ItemRoomCount> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 5> names{"Zero", "One", "Two", "Random", "RandomIncludeZero"};
  static constexpr std::array<std::string_view, 5> texts{"0", "1", "2", "Random (1+)", "Random (0+)"};
};
template <>
struct EnumInfo<PalaceDropStyle> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Entrance", "AnyExit", "Balanced", "AnythingGoes"};
  static constexpr std::array<std::string_view, 4> texts{"Entrance", "Any exit", "Balanced", "Anything"};
};
// The factor ranges are plain words inside the texts, so a change to the factors themselves has to
// be repeated here by hand. Codes 6 and 7 are spare.
template <>
struct EnumInfo<EnemyLife> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 6> names{"Vanilla", "Narrow", "Medium", "Wide", "MediumHigh", "High"};
  static constexpr std::array<std::string_view, 6> texts{"Vanilla", "Narrow (x0.75-1.25)", "Medium (x0.5-1.5)", "Wide (x0.25-3.0)", "Medium high (x0.5-2.0)", "High (x1.0-2.0)"};
};
template <>
struct EnumInfo<DripperEnemy> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"OnlyBots", "AnyGroundEnemy", "EasierGroundEnemies", "EasierGroundEnemiesFullHp"};
  static constexpr std::array<std::string_view, 4> texts{"Only bots", "Any ground enemy", "Easier ground enemies", "Easier ground enemies (full HP)"};
};
// `None` is the last code, 3, so a value-initialised field means `Vanilla` and not "no immunity".
template <>
struct EnumInfo<SwordImmunity> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Vanilla", "Shuffle", "ShuffleConditional", "None"};
  static constexpr std::array<std::string_view, 4> texts{"Vanilla", "Shuffle", "Shuffle (none if Fire is unusable)", "None"};
};
// All eight codes of the three bits are taken, `None` being 7, so no code of this field is
// rejected for being out of range.
template <>
struct EnumInfo<XpEffectiveness> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 8> names{"Vanilla", "RandomLow", "Random", "LowVariance", "SlightlyHigh", "RandomHigh", "Wide", "None"};
  static constexpr std::array<std::string_view, 8> texts{"Vanilla", "Random (low)", "Random", "Low variance", "Slightly high", "Random (high)", "Wide", "None (no experience)"};
};
template <>
struct EnumInfo<AttackEffectiveness> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 7> names{"Vanilla", "Low", "AverageLow", "Average", "AverageHigh", "High", "Ohko"};
  static constexpr std::array<std::string_view, 7> texts{"Vanilla", "Low", "Average (low)", "Average", "Average (high)", "High", "One hit kills"};
};
template <>
struct EnumInfo<MagicEffectiveness> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 7> names{"Vanilla", "HighCost", "AverageHighCost", "Average", "AverageLowCost", "LowCost", "Free"};
  static constexpr std::array<std::string_view, 7> texts{"Vanilla", "High cost", "Average (high cost)", "Average", "Average (low cost)", "Low cost", "Free"};
};
// The texts take the side of the Hero: low life effectiveness means he takes more damage, hence
// "Average (more damage)" for `AverageLow`.
template <>
struct EnumInfo<LifeEffectiveness> {
  static constexpr unsigned width = 3;
  static constexpr std::array<std::string_view, 7> names{"Vanilla", "Ohko", "AverageLow", "Average", "AverageHigh", "High", "Invincible"};
  static constexpr std::array<std::string_view, 7> texts{"Vanilla", "One hit kills Hero", "Average (more damage)", "Average", "Average (less damage)", "High", "Invincible"};
};
template <>
struct EnumInfo<FireOption> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Normal", "PairWithRandom", "ReplaceWithDash", "Random"};
  static constexpr std::array<std::string_view, 4> texts{"Normal", "Linked with another spell", "Replaced by Dash", "Random"};
};
template <>
struct EnumInfo<FluteWarp> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"None", "ClearedPalaces", "VisitedPalaces", "VisitedTowns"};
  static constexpr std::array<std::string_view, 4> texts{"None", "Cleared palaces", "Visited palaces", "Visited towns"};
};
template <>
struct EnumInfo<HelpfulHints> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 3> names{"None", "ContinentOnly", "TownsSeparate"};
  static constexpr std::array<std::string_view, 3> texts{"None", "By continent", "Towns separate"};
};
template <>
struct EnumInfo<BeepThreshold> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Normal", "HalfBar", "QuarterBar", "TwoBars"};
  static constexpr std::array<std::string_view, 4> texts{"Normal", "Half a bar", "Quarter bar", "Two bars"};
};
template <>
struct EnumInfo<BeepFrequency> {
  static constexpr unsigned width = 2;
  static constexpr std::array<std::string_view, 4> names{"Normal", "HalfSpeed", "QuarterSpeed", "Off"};
  static constexpr std::array<std::string_view, 4> texts{"Normal", "Half speed", "Quarter speed", "Off"};
};
// `Hammer` reads "Mace" in the texts, next to the two other maces. Thirteen variants in four bits
// leave codes 13..15 spare.
template <>
struct EnumInfo<BeamSprite> {
  static constexpr unsigned width = 4;
  static constexpr std::array<std::string_view, 13> names{"Default", "Fire", "Bubble", "Rock", "EnergyBall", "WizardBeam", "Axe", "Hammer", "GeruMace", "GumaMace", "Boomerang", "SpicyChicken", "Random"};
  static constexpr std::array<std::string_view, 13> texts{"Default", "Fire", "Bubble", "Rock", "Energy ball", "Wizard beam", "Axe", "Mace", "Geru mace", "Guma mace", "Boomerang", "Spicy chicken", "Random"};
};

// An NES palette choice: `index` (0..63) matters only for `Kind::Color`.
struct NesColor {
  // These numbers are not a flag code by themselves, and there is no `EnumInfo` for this enum;
  // `FlagValue<NesColor>` folds kind and index into a single number.
  enum class Kind : uint8_t { Default, Random, Color };
  Kind kind = Kind::Default;
  uint8_t index = 0;

  // The index is stored as given, without a range check. One above 63 would not survive a flag
  // string, since `code` keeps only its low six bits.
  static constexpr NesColor color(uint8_t index) { return {Kind::Color, index}; }
  static constexpr NesColor random() { return {Kind::Random, 0}; }
  // The colour byte of Default and Random takes no part.
  friend constexpr bool operator==(const NesColor& a, const NesColor& b) {
    // Values that share a code must compare equal: {Random, 5} and {Random, 0} both encode as 1,
    // so comparing the index there would report a change where there is none.
    return a.kind == b.kind && (a.kind != Kind::Color || a.index == b.index);
  }
};

// The field names a drop pool is visited under.
using PoolNames = std::array<std::string_view, 8>;
// The prefix keeps the fields of two pools apart when both are visited into one flat list.
// Position is the only link between a name and its field, so the order must be the one `walk`
// uses: entry 2, "small_small_bag", belongs to `small_bag`.
inline constexpr PoolNames kSmallPoolNames{"small_blue_jar", "small_red_jar", "small_small_bag",
                                           "small_medium_bag", "small_large_bag", "small_xl_bag",
                                           "small_one_up", "small_key"};
// Same order as the small pool's names; entry 4, "large_large_bag", is the large bag of the large
// pool.
inline constexpr PoolNames kLargePoolNames{"large_blue_jar", "large_red_jar", "large_small_bag",
                                           "large_medium_bag", "large_large_bag", "large_xl_bag",
                                           "large_one_up", "large_key"};

// Eight independent switches, all off by default. A new member needs a line in `walk` and an entry
// in both name arrays, or visitors will pass over it; the defaulted comparison picks it up without
// help.
struct DropPool {
  bool blue_jar = false;
  bool red_jar = false;
  bool small_bag = false;
  bool medium_bag = false;
  bool large_bag = false;
  bool xl_bag = false;
  bool one_up = false;
  bool key = false;

  // For visitors that may change the pool: `walk` passes them references to the live fields.
  template <class V>
  void visit(V& v, const PoolNames& names) { walk(*this, v, names); }
  // On a const pool the fields reach the visitor as const, so a visitor that assigns to them does
  // not compile here.
  template <class V>
  void visit(V& v, const PoolNames& names) const { walk(*this, v, names); }
  bool operator==(const DropPool&) const = default;

 private:
  // `Self` is deduced as `DropPool` or `const DropPool`, which lets one body serve both `visit`
  // overloads and keeps their field order from drifting apart.
  template <class Self, class V>
  static void walk(Self& p, V& v, const PoolNames& n) {
    // The default handed along with every field. It has to agree with the member initialisers
    // above, or a visitor that compares against it would misjudge an untouched pool.
    const bool off = false;
    // The order of these calls is the order in which a visitor sees the fields; one that writes or
    // reads a sequence depends on it, so swapping two lines would swap their meaning.
    v.value(n[0], p.blue_jar, off);
    v.value(n[1], p.red_jar, off);
    v.value(n[2], p.small_bag, off);
    v.value(n[3], p.medium_bag, off);
    v.value(n[4], p.large_bag, off);
    v.value(n[5], p.xl_bag, off);
    v.value(n[6], p.one_up, off);
    v.value(n[7], p.key, off);
  }
};

// FlagValue<T>: what the visitors need of every bool, enum and colour field.
//   width           bits of the code in a flag string
//   code(v)         the code of a value
//   from_code(c)    the value of a code, or none when the code names no value
//   describe(v)     the change-description text
template <class T>
struct FlagValue;

template <>
struct FlagValue<bool> {
  static constexpr unsigned width = 1;
  static constexpr uint32_t code(bool v) { return v ? 1 : 0; }
  static constexpr std::optional<bool> from_code(uint32_t c) {
    // One bit cannot hold more than 1, but the parameter is a full 32-bit number, so a larger code
    // from elsewhere is turned down and not read as true.
    if (c > 1) return std::nullopt;
    return c == 1;
  }
  static std::string describe(bool v) { return v ? "on" : "off"; }
};

// The constraint holds only for a type with an `EnumInfo` specialisation. For any other type it
// fails quietly and `FlagValue` stays undefined, so a new enum without its table stops at compile
// time on first use.
template <class E>
  requires requires { EnumInfo<E>::width; }
struct FlagValue<E> {
  static constexpr unsigned width = EnumInfo<E>::width;
  static constexpr uint32_t code(E v) { return static_cast<uint32_t>(v); }
  static constexpr std::optional<E> from_code(uint32_t c) {
    // Checked before the cast, because casting an unlisted number would still give a valid
    // `uint8_t`-based enum object that names no variant. For `Biome`, 11 passes as `Random` and 12
    // gives none.
    if (c >= EnumInfo<E>::names.size()) return std::nullopt;
    return static_cast<E>(c);
  }
  static std::string describe(E v) {
    size_t c = static_cast<size_t>(v);
    // A value outside the list, possible through a cast, is shown as its number instead of reading
    // past the array: a `Tri` holding 3 gives "3".
    return c < EnumInfo<E>::texts.size() ? std::string(EnumInfo<E>::texts[c]) : std::to_string(c);
  }
};

// Code 0 Default, 1 Random, 2 + index for a colour (index 0..63).
template <>
struct FlagValue<NesColor> {
  // The highest code is 2 + 63 = 65, and six bits would stop at 63. Seven bits reach 127, so codes
  // 66..127 are spare.
  static constexpr unsigned width = 7;
  static constexpr uint32_t code(NesColor v) {
    switch (v.kind) {
      case NesColor::Kind::Default: return 0;
      case NesColor::Kind::Random: return 1;
      case NesColor::Kind::Color: break;
    }
    // The mask keeps the result within 2..65 whatever the index holds. Index 33 gives 35, and
    // `from_code(35)` gives 33 back; index 70 would give 2 + 6 = 8, the code of index 6.
    return 2 + (v.index & 63u);
  }
  static constexpr std::optional<NesColor> from_code(uint32_t c) {
    if (c == 0) return NesColor{};
    if (c == 1) return NesColor::random();
    // Undoes the offset of `code`. The bound keeps the index at 63 or below, so the narrowing cast
    // loses nothing.
    if (c <= 65) return NesColor::color(static_cast<uint8_t>(c - 2));
    return std::nullopt;
  }
  static std::string describe(NesColor v);
};

}  // namespace vl_rando::flags
