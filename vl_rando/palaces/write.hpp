#pragma once
// The palace writer: gives every placed room a room slot of its group and writes the group's
// tables (scene pointer, enemy-list pointer, four exit bytes and map nibble per slot), moving the
// scenes that change into the palace data's free padding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::palaces::write {

using layout::Layout;
using rooms::Group;

// A CPU range [start, end) of a bank.
struct Block {
  uint8_t bank = 0;
  uint16_t start = 0;
  uint16_t end = 0;
  bool operator==(const Block&) const = default;
};

// The rows the free-range table reserves for "palaces", with 16-bit ends (an end past $FFFF stops
// at $FFFF).
std::vector<Block> free_ranges(std::span<const rom::ClaimedRange> rows);

// Free space for moved scenes, and the log of what was handed out.
struct Space {
  std::vector<Block> ranges;  // in table order
  std::vector<Block> log;     // one (bank, start, end) per allocation, in order

  // The "palaces" rows whose every byte reads $FF; a row with any other byte, or one that cannot
  // be read, is not used at all.
  static Space from_rom(const rom::Rom& rom);
  // Cut from the start of the first range of the bank that holds n bytes; none when no range does.
  std::optional<uint16_t> alloc(uint8_t bank, size_t n);
};

// Room slots fixed for a palace's entrance and boss (palace 1-6; the Great Palace and any other
// number share the last column).
uint8_t entrance_slot(uint8_t palace);
uint8_t boss_slot(uint8_t palace);

// Gives Entrance and Boss rooms without a map number their palace's fixed slot, checks the preset
// ones, and gives every other room the lowest free slot. Retry errors "{} map {} used twice" (also
// for a number above 62) and "{}: more than 63 rooms". In group Gp slots 61 and 62 are never used.
Result<void> assign_maps(Group g, std::span<Layout> layouts);

// The four exit bytes of room i: its vanilla bytes with each link written where the game reads
// that exit (left byte 0; right byte pages - 1, and $FF in byte 3 when pages is not 4; down 1;
// up 2; a drop in every byte of its `unpaired` mask). Target slot << 2 | the arrival page.
rooms::ExitBytes connection_bytes(const Layout& l, size_t i);

// A byte two links of one room both need, with different targets or arrival pages.
struct ExitClash {
  size_t room = 0;
  uint8_t byte = 0;
  bool operator==(const ExitClash&) const = default;
};
// The first clash by room and then by link order; the game would follow only the later link.
std::optional<ExitClash> exit_byte_clash(const Layout& l);

// PRG offset of the extra byte of the scene's first command that has one; none without one.
Result<std::optional<uint64_t>> first_item_offset(const rom::Rom& rom, uint8_t bank, uint16_t addr);

struct WrittenRoom {
  size_t index = 0;  // in its layout
  uint8_t palace = 0;
  uint8_t map = 0;
  uint16_t scene = 0;  // CPU address the slot now points to
  std::optional<uint64_t> item_offset;
  bool operator==(const WrittenRoom&) const = default;
};

// Writes the group's layouts (maps assigned) into the ROM through `write_cpu`. Item rooms get
// scene copies of their own; equal replacement scenes of other rooms share one copy. Retry errors
// for a layout with an exit byte clash ("palace {}: room {} needs exit byte {} twice", checked
// before anything is written) and for exhausted space ("no room for {} more bytes of palace
// layout in bank {}"); "map not assigned" is a plain error. Nothing written is rolled back.
Result<std::vector<WrittenRoom>> write_group(rom::Rom& rom, Group g, std::span<const Layout> layouts, Space& space);

}  // namespace vl_rando::palaces::write
