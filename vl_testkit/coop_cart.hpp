// A synthetic side-view cartridge for the second player: a game loop that
// reads both controllers and, while the game mode ($0736) is 11, runs Hero's
// frame as the game does: bank 0 mapped, the Hero update at $903A, the saved
// bank back, the update routine at $D5A7, the contact test ($E4D9), Hero's
// collision ($D6C1) and the sword test ($E677) for enemy slots 5 to 0, and
// the Hero display ($EBF0). The routines at $D5A7, $903A, $E4D9 and $EBF0
// are small ROM code of its own (below) that reads and writes the bytes the
// second player swaps; $D6C1, $E677, $E2EF and the fixed-bank routines are
// the native families. One enemy stands in slot 0.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vl_core/game.hpp"

namespace vl_testkit::coop_cart {

// RAM of the cartridge's own program.
inline constexpr uint16_t kNmiFlag = 0x0600;
inline constexpr uint16_t kBodyY = 0x0610;     // $D5A7 copies Hero's y here
inline constexpr uint16_t kSlotKeep = 0x0620;  // the enemy loop's slot
inline constexpr uint16_t kDoorCount = 0x0630;  // the Hero update counts frames with Up held here

// The start: Hero at x $0040, y $A0, life $7F of 4 containers, facing
// right, no sword out; the enemy (type 3) at x $C0, the same y; a hit takes
// $40 of life; the saved PRG bank is 2; player 2's hit lock runs every frame
// ($0500 = 20).
inline constexpr uint8_t kHeroX = 0x40;
inline constexpr uint8_t kEnemyX = 0xC0;
inline constexpr uint8_t kGroundY = 0xA0;
inline constexpr uint8_t kDamage = 0x40;
inline constexpr uint8_t kFullLife = 0x7F;

// The four ROM routines, each assembly text starting with its .org line;
// a test may replace one.
struct Sources {
  std::string update_body;   // $D5A7: lowers $0501-$0503, copies $29 to kBodyY
  std::string hero_update;   // $903A in bank 0: Right/Left move $3B/$4D, Up counts,
                             // in the air $29 += 4, $CC = x - $072C
  std::string contact_test;  // $E4D9: $A8+X bit 4 = Hero within 16 pixels of a live enemy
  std::string display;       // $EBF0: Hero's eight sprites into entries 2-9 from $29 and $CC
};
Sources default_sources();

// The iNES image, or the assembler's error.
std::expected<std::vector<uint8_t>, std::string> build(const Sources& sources = default_sources());

// A console from the image with every native family registered, co-op
// switched on when asked (after the families, as the game program does),
// then reset. Null when the image does not load.
std::unique_ptr<vl_core::game::Game> console(std::span<const uint8_t> ines, bool coop);

}  // namespace vl_testkit::coop_cart
