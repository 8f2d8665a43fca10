#pragma once
// Injected-input cells: process-wide atomics through which input can come from outside the shell's
// own code. Nothing in the program writes them; the tick takes the three requests once each, the
// input code ORs the masks into every live frame's pads, and suspension zeroes the masks.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace vl_native::external_pad {

// 1 = pause, 2 = resume, anything else = no request.
inline std::atomic<std::uint8_t> PAUSE_REQUEST{0};
// Slot + 1 (1..256 = slot 0..255), 0 = none.
inline std::atomic<std::uint16_t> SAVE_REQUEST{0};
inline std::atomic<std::uint16_t> LOAD_REQUEST{0};
// Pad bits ORed into player 1's and player 2's bytes (player 2 only in local co-op).
inline std::array<std::atomic<std::uint8_t>, 2> HW_MASK{};
// Pad bits ORed into player 1's byte.
inline std::atomic<std::uint8_t> TOUCH_MASK{0};

// Takes PAUSE_REQUEST (swap with 0): true = pause, false = resume, none for any other value.
std::optional<bool> take_pause_request();
// Take SAVE_REQUEST / LOAD_REQUEST (swap with 0): the slot for 1..256, none otherwise.
std::optional<std::uint8_t> take_save_request();
std::optional<std::uint8_t> take_load_request();
// Zeroes HW_MASK and TOUCH_MASK (on suspension).
void clear_masks();

}  // namespace vl_native::external_pad
