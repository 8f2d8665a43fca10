/*
 * Maps flag enumerations to the texts shown for them, and back to lists of their values, all at
 * compile time. Each enumeration has an array and a labels() overload that is picked by the
 * argument's type alone; label_of() goes through that overload and indexes the array with the
 * value's code. kAll supplies the values themselves, counted from EnumInfo and not from the label
 * arrays, so an array must have one entry per variant, in code order.
 */
#pragma once
// The editor's display label of every variant of the flag enumerations: the text a combo box
// shows for the value, closed and in its list, indexed by the variant's code. These are the
// launcher's own and differ from the change-description texts of `EnumInfo<E>::texts` in a few
// places ("Only Bots", "Entrance or boss exit", "Off" for no flute warp).
#include <array>
#include <cstddef>
#include <span>

#include "vl_rando/flags_types.hpp"

namespace vl_launcher::rando_ui {

namespace fl = vl_rando::flags;

inline constexpr const char* kTriLabels[] = {"Off", "On", "Random"};
// The parameter has no name because its value is ignored: it only selects the overload. The span
// takes its length, here 3, from the array.
constexpr std::span<const char* const> labels(fl::Tri) { return kTriLabels; }

// The code is not the number shown: code 3 reads "4".
inline constexpr const char* kStartLimitLabels[] = {"No limit", "1", "2", "4"};
constexpr std::span<const char* const> labels(fl::StartLimit) { return kStartLimitLabels; }

// Codes 0 to 7 show one more than themselves, codes 8 to 11 are relative to the starting hearts,
// and 12 is Random.
inline constexpr const char* kMaxHeartsLabels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "Start +1", "Start +2", "Start +3", "Start +4", "Random"};
constexpr std::span<const char* const> labels(fl::MaxHearts) { return kMaxHeartsLabels; }

inline constexpr const char* kStartingTechsLabels[] = {"None", "Downstab", "Upstab", "Both", "Random"};
constexpr std::span<const char* const> labels(fl::StartingTechs) { return kStartingTechsLabels; }

// The numbers stop being consecutive after "5": code 4 reads "5", code 5 reads "8" and code 6
// reads "16".
inline constexpr const char* kStartingLivesLabels[] = {"1", "2", "3", "4", "5", "8", "16", "Random (2-5)"};
constexpr std::span<const char* const> labels(fl::StartingLives) { return kStartingLivesLabels; }

inline constexpr const char* kRandomFlagRateLabels[] = {"25%", "50%", "75%", "90%"};
constexpr std::span<const char* const> labels(fl::RandomFlagRate) { return kRandomFlagRateLabels; }

// Sizes run downwards, so a higher code means a smaller continent.
inline constexpr const char* kContinentSizeLabels[] = {"Large", "Medium", "Small"};
constexpr std::span<const char* const> labels(fl::ContinentSize) { return kContinentSizeLabels; }

inline constexpr const char* kDmSizeLabels[] = {"Large", "Medium", "Small", "Tiny"};
constexpr std::span<const char* const> labels(fl::DmSize) { return kDmSizeLabels; }

// Same texts as for ContinentSize, but a table of its own, so that either can change without the
// other.
inline constexpr const char* kMazeSizeLabels[] = {"Large", "Medium", "Small"};
constexpr std::span<const char* const> labels(fl::MazeSize) { return kMazeSizeLabels; }

// The three random choices come last, at codes 9 to 11, and each allows more than the one before
// it.
inline constexpr const char* kBiomeLabels[] = {"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Islands", "Canyon", "Dry canyon", "Mountainous", "Volcano", "Caldera", "Random (no vanilla or shuffle)", "Random (no vanilla)", "Random"};
constexpr std::span<const char* const> labels(fl::Biome) { return kBiomeLabels; }

inline constexpr const char* kClimateLabels[] = {"Classic", "Vanilla-weighted", "Chaos", "Wetlands", "Great lakes", "Scrubland", "Random"};
constexpr std::span<const char* const> labels(fl::Climate) { return kClimateLabels; }

inline constexpr const char* kContinentConnectionsLabels[] = {"Normal", "Transportation shuffle", "Anything goes"};
constexpr std::span<const char* const> labels(fl::ContinentConnections) { return kContinentConnectionsLabels; }

inline constexpr const char* kLessImportantLocationsLabels[] = {"Blend in", "Isolate", "Remove", "Random"};
constexpr std::span<const char* const> labels(fl::LessImportantLocations) { return kLessImportantLocationsLabels; }

inline constexpr const char* kRiverDevilBlockerLabels[] = {"Path", "Cave", "Blocks a town", "Random"};
constexpr std::span<const char* const> labels(fl::RiverDevilBlocker) { return kRiverDevilBlockerLabels; }

inline constexpr const char* kEncounterRateLabels[] = {"None", "Half", "Normal", "Random"};
constexpr std::span<const char* const> labels(fl::EncounterRate) { return kEncounterRateLabels; }

// Codes 10 to 12 are three different kinds of Random, so a test for random styles has to cover
// them all.
inline constexpr const char* kPalaceStyleLabels[] = {"Vanilla", "Vanilla shuffle", "Sequential", "Random walk", "Vanilla-weighted", "Tower", "Mirror", "Reconstructed", "Loopy", "Chaos", "Random", "Random (same for all)", "Random (per palace)"};
constexpr std::span<const char* const> labels(fl::PalaceStyle) { return kPalaceStyleLabels; }

inline constexpr const char* kPalaceLengthLabels[] = {"Short", "Medium", "Full", "Random"};
constexpr std::span<const char* const> labels(fl::PalaceLength) { return kPalaceLengthLabels; }

inline constexpr const char* kBossRoomsExitLabels[] = {"Overworld", "More palace", "Random (same for all)", "Random (per palace)"};
constexpr std::span<const char* const> labels(fl::BossRoomsExit) { return kBossRoomsExitLabels; }

// The room counts are plain text here and must be kept in step by hand with the distances the
// generator uses.
inline constexpr const char* kDarkHeroDistanceLabels[] = {"None", "Short (8 rooms)", "Medium (12 rooms)", "Max"};
constexpr std::span<const char* const> labels(fl::DarkHeroDistance) { return kDarkHeroDistanceLabels; }

// Codes 0 to 2 equal the count shown; of the random ones, the choice that can give no item room
// comes last.
inline constexpr const char* kItemRoomCountLabels[] = {"0", "1", "2", "Random (1+)", "Random (0+)"};
constexpr std::span<const char* const> labels(fl::ItemRoomCount) { return kItemRoomCountLabels; }

inline constexpr const char* kPalaceDropStyleLabels[] = {"Entrance", "Entrance or boss exit", "Balanced", "Anything"};
constexpr std::span<const char* const> labels(fl::PalaceDropStyle) { return kPalaceDropStyleLabels; }

// Not sorted by range: Wide, at code 3, stands between Medium and Medium high. The Boss HP list
// leaves Wide out, which does no harm to the labels because they are looked up by code and not by
// list position.
inline constexpr const char* kEnemyLifeLabels[] = {"Vanilla", "Narrow (x0.75-1.25)", "Medium (x0.5-1.5)", "Wide (x0.25-3.0)", "Medium high (x0.5-2.0)", "High (x1.0-2.0)"};
constexpr std::span<const char* const> labels(fl::EnemyLife) { return kEnemyLifeLabels; }

inline constexpr const char* kDripperEnemyLabels[] = {"Only Bots", "Any ground enemy", "Easier ground enemies", "Easier ground enemies (full HP)"};
constexpr std::span<const char* const> labels(fl::DripperEnemy) { return kDripperEnemyLabels; }

inline constexpr const char* kSwordImmunityLabels[] = {"Vanilla", "Shuffle", "Shuffle (none if Fire is unusable)", "None"};
constexpr std::span<const char* const> labels(fl::SwordImmunity) { return kSwordImmunityLabels; }

// "None" is the last code, 7, and not 0; code 0 is the vanilla behaviour.
inline constexpr const char* kXpEffectivenessLabels[] = {"Vanilla", "Random (low)", "Random", "Low variance", "Slightly high", "Random (high)", "Wide", "None (no experience)"};
constexpr std::span<const char* const> labels(fl::XpEffectiveness) { return kXpEffectivenessLabels; }

// In this table and the two after it, codes 1 to 6 run from worst to best for Hero: here from
// "Low" to "One hit kills", for magic from "High cost" to "Free", for life from "One hit kills
// Hero" to "Invincible".
inline constexpr const char* kAttackEffectivenessLabels[] = {"Vanilla", "Low", "Average (low)", "Average", "Average (high)", "High", "One hit kills"};
constexpr std::span<const char* const> labels(fl::AttackEffectiveness) { return kAttackEffectivenessLabels; }

inline constexpr const char* kMagicEffectivenessLabels[] = {"Vanilla", "High cost", "Average (high cost)", "Average", "Average (low cost)", "Low cost", "Free"};
constexpr std::span<const char* const> labels(fl::MagicEffectiveness) { return kMagicEffectivenessLabels; }

inline constexpr const char* kLifeEffectivenessLabels[] = {"Vanilla", "One hit kills Hero", "Average (more damage)", "Average", "Average (less damage)", "High", "Invincible"};
constexpr std::span<const char* const> labels(fl::LifeEffectiveness) { return kLifeEffectivenessLabels; }

inline constexpr const char* kFireOptionLabels[] = {"Normal", "Linked with another spell", "Replaced by Dash", "Random"};
constexpr std::span<const char* const> labels(fl::FireOption) { return kFireOptionLabels; }

inline constexpr const char* kFluteWarpLabels[] = {"Off", "Cleared palaces", "Visited palaces", "Visited towns"};
constexpr std::span<const char* const> labels(fl::FluteWarp) { return kFluteWarpLabels; }

inline constexpr const char* kHelpfulHintsLabels[] = {"None", "By continent", "Towns separate"};
constexpr std::span<const char* const> labels(fl::HelpfulHints) { return kHelpfulHintsLabels; }

// Not in order of size: "Two bars", the last code, follows "Quarter bar".
inline constexpr const char* kBeepThresholdLabels[] = {"Normal", "Half a bar", "Quarter bar", "Two bars"};
constexpr std::span<const char* const> labels(fl::BeepThreshold) { return kBeepThresholdLabels; }

inline constexpr const char* kBeepFrequencyLabels[] = {"Normal", "Half speed", "Quarter speed", "Off"};
constexpr std::span<const char* const> labels(fl::BeepFrequency) { return kBeepFrequencyLabels; }

inline constexpr const char* kBeamSpriteLabels[] = {"Default", "Fire", "Bubble", "Rock", "Energy ball", "Wizard beam", "Axe", "Mace", "Geru mace", "Guma mace", "Boomerang", "Spicy chicken", "Random"};
constexpr std::span<const char* const> labels(fl::BeamSprite) { return kBeamSpriteLabels; }

// The label of one value; a code past the table (never made by the readers) shows as "?".
template <class E>
constexpr const char* label_of(E value) {
  // E{} only selects the overload. Ordinary lookup finds just the overloads declared above this
  // template, and argument-dependent lookup searches the namespace of the enumeration, not this
  // one, so a new labels() has to go above this point.
  auto t = labels(E{});
  // A negative code would turn into a huge index here and so also fail the range test.
  size_t i = static_cast<size_t>(value);
  // For StartLimit, with four labels, code 3 gives "4" and code 4 gives "?".
  return i < t.size() ? t[i] : "?";
}

// Every variant of E in declaration order: the list of a row that offers them all.
template <class E>
inline constexpr auto kAll = [] {
  // The length comes from the variant names in EnumInfo, so E needs an EnumInfo entry.
  std::array<E, fl::EnumInfo<E>::names.size()> all{};
  // Index and code are taken to be the same, which holds only while the variants are numbered from
  // 0 without gaps.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<E>(i);
  return all;
}();

}  // namespace vl_launcher::rando_ui
