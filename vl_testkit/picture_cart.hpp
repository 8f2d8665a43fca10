// A synthetic cartridge that draws a picture through the whole machine:
// tiles in CHR-ROM; name tables, attributes and palette uploaded with
// rendering off; sprite 0 over an opaque tile row (line 120); a $2002
// hit-poll loop; then a $2005/$2000 scroll split for the rest of the frame.
#pragma once

#include <cstdint>
#include <vector>

namespace vl_testkit::picture_cart {

inline constexpr uint16_t kPollLo = 0x10;  // RAM: poll iterations of the last frame
inline constexpr uint16_t kPollHi = 0x11;
inline constexpr uint16_t kFrames = 0x12;  // RAM: frames that reached the poll loop

// The iNES image (mapper 1, 128 KiB PRG, 8 KiB CHR-ROM, vertical mirroring).
std::vector<uint8_t> split_scroll_rom();

// Battery RAM of the pad-logging variant: after each frame's split it reads both pads and stores
// them at [kPadLog1 + n] and [kPadLog2 + n], n the low byte of its 16-bit frame count at kLogCount,
// which it then counts up. So the battery RAM tells both players' pads of the last 256 frames.
inline constexpr uint16_t kPadLog1 = 0x0000;  // battery RAM offsets (CPU $6000 + offset)
inline constexpr uint16_t kPadLog2 = 0x0100;
inline constexpr uint16_t kLogCount = 0x0300;

// The same picture with the pad log.
std::vector<uint8_t> pad_log_rom();

}  // namespace vl_testkit::picture_cart
