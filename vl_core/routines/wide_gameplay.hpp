// Widescreen gameplay on the overworld: the wandering encounters spawn in the
// margins, keep 16-bit screen positions there, are hidden from the 256-pixel
// picture while in a margin and handed to the picture side as margin sprites
// instead; the PRG's horizontal range pair grows by the margin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vl_core/game.hpp"

namespace vl_core::wide_gameplay {

using game::Game;

inline constexpr uint16_t kSpawnAddress = 0x8284;  // "wide_overworld1"
inline constexpr uint16_t kBlobsAddress = 0x841B;  // "wide_L841B"
inline constexpr uint16_t kContactRoutine = 0x870F;
inline constexpr uint16_t kContactReturn = 0x83C6;  // pushed by the ROM's JSR at $83C4
inline constexpr uint16_t kEncounterStart = 0x85D5;
inline constexpr uint8_t kMaxTiles = 20;

// The range pair at PRG offset 0xD6DC (bank 3, $96DC): bounds -32 - m and
// 264 + m, low bytes first; E0 08 FF 01 in the game's ROM.
inline constexpr size_t kRangeOffset = 0xD6DC;
std::array<uint8_t, 4> range_bytes(unsigned margin_px);

// Switches the feature; tiles above 20 count as 20.
void set(Game& g, bool on, uint8_t tiles);
// After a state load: traps and range bytes in line with the restored block.
void after_load(Game& g);

// Whether PRG bank 0 is the bank the CPU sees at $8284.
bool bank0_mapped(const Game& g);
// The ROM byte at base + index (index in 8 bits, as the ROM's Y) in the bank
// mapped at $8000, the address reduced to $8000-$83FF.
uint8_t rom_table(const Game& g, uint16_t base, uint8_t index);

// The traps (bank 0, charge 0).
void wide_spawn(Game& g);
void wide_blobs(Game& g);

// Frame end: without a draw this frame off the overworld, the queue and the
// tracking are dropped; the draw mark is cleared.
void frame_end(Game& g);
// OAM DMA: the queued margin sprites become the frame's.
void latch_at_oam_dma(Game& g);

}  // namespace vl_core::wide_gameplay
