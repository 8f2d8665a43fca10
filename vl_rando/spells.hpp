#pragma once
// The pass "spells": which town's wise man teaches which spell, Fire tied to a second spell or
// replaced by Dash, and the small spell options (Life's refill, the Spell spell's enemy, wizards
// without magic containers, swapped sword teachers, jump height, the sword beam). Every change of
// game code is guarded by `site`; the logic model and the hint spots follow what was written.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_rando/ctx.hpp"

namespace vl_rando::spells {

// Spell numbers are the menu order and the order of the towns' wizards: Shield 0 ... Thunder 7.
inline constexpr uint8_t kFire = 4;
// The wizards' towns by number, as spoiler lines name them.
inline constexpr std::array<std::string_view, 8> kTownNames = {"Rauru",   "Ruto",    "Saria",      "Mido",
                                                               "Nabooru", "Darunia", "New Kasuto", "Old Kasuto"};

// The tables moved into menu order (bank 0 unless noted).
inline constexpr uint16_t kCostTable = 0x8D7B;  // 8 rows of 8 bytes
inline constexpr uint16_t kSlotBytes = 0x8DBB;  // one byte per slot
inline constexpr uint16_t kWords = 0x8E48;      // one little-endian word per slot
inline constexpr uint16_t kNameRows = 0x9C2A;   // 8 rows of 14 bytes; the first 11 are the name
inline constexpr uint8_t kKnownBank = 5;
inline constexpr uint16_t kKnown = 0xBAE7;  // the save template's spells known, one per slot
inline constexpr size_t kNameRow = 14, kNameLen = 11;

// The pass body. Never asks for a retry.
Result<void> apply(Ctx& ctx);

// The guard of a fixed-address patch: true when the working ROM holds `expected` at (bank,
// address); the "already patched" ROM error when only the vanilla copy still does (an earlier
// pass changed the code); false when neither does (another build of the game: skip quietly).
Result<bool> site(Ctx& ctx, uint8_t bank, uint16_t address, std::span<const uint8_t> expected,
                  std::string_view label);

// Off and On as they stand; Random one `chance` at the start group's odds.
bool resolve_tri(flags::Tri tri, flags::RandomFlagRate rate, rng::Rng& rng);

// A menu name row: the name in the dialog font, padded with full stops to 11 bytes.
Result<std::array<uint8_t, kNameLen>> name_row(std::string_view name);

struct FireChoice {
  flags::FireOption fire = flags::FireOption::Normal;  // never Random
  uint8_t partner = kFire;                             // PairWithRandom only
};
// Random picks one of the three by one `index`; PairWithRandom then draws the partner among the
// seven other spells.
FireChoice resolve_fire(flags::FireOption option, rng::Rng& rng);

// Writes the five tables in the layout's menu order (the Fire slot named DASH for
// ReplaceWithDash), then the flash patch when the menu moved and the Fire link for
// PairWithRandom.
Result<void> write_menu(Ctx& ctx, const SpellLayout& layout);

}  // namespace vl_rando::spells
