#pragma once
// The pass "towns": New Kasuto's magic-container requirement (threshold byte and dialog digit
// together) and shorter wizard visits (room exits of the town side views rewired).
#include <cstdint>
#include <vector>

#include "vl_rando/ctx.hpp"

namespace vl_rando::towns {

// Exit tables of bank 3, four exits a room. An exit byte is the target room times 4 plus the
// target's exit slot; 0 and $FC-$FF are no exits.
inline constexpr uint8_t kBank = 3;
inline constexpr uint16_t kTableA = 0x871B;
inline constexpr uint16_t kTableB = 0x8817;
inline constexpr uint16_t kKasutoThreshold = 0xE7D8;  // fixed bank; 7 in the unchanged game
inline constexpr uint8_t kKasutoMessage = 90;

// A table-A room (36-46) whose exit 0 gets wired to a table-B room's exit slot.
struct Shortcut {
  uint8_t room = 0;
  uint8_t target = 0;
  uint8_t slot = 0;
  bool operator==(const Shortcut&) const = default;
};

Result<void> apply(Ctx& ctx);
// Writes a count of 1 to 8 into the threshold byte and the first digit of message 90 and records
// it in the run state.
Result<void> set_kasuto_requirement(Ctx& ctx, uint8_t count);
Result<std::vector<Shortcut>> find_shortcuts(const rom::Rom& rom);
// Rewires the 11 shortcuts; with any other number found nothing is written.
Result<size_t> shorten_wizards(rom::Rom& rom);

}  // namespace vl_rando::towns
