// The whole mutable state of a console as one fixed-size record, and its
// byte image ("VLGS", version 3), which is only hashed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "vl_core/coop_state.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/enh/enh_state.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ppu_bind.hpp"
#include "vl_core/wide_state.hpp"
#include "vl_ppu/state.hpp"

namespace vl_core::state {

inline constexpr uint16_t kImageVersion = 3;

// Offsets of the byte image up to the picture unit's part.
inline constexpr size_t kRamAt = 6;
inline constexpr size_t kBatteryAt = 2054;
inline constexpr size_t kSpritesAt = 10246;
inline constexpr size_t kPaletteAt = 10502;
inline constexpr size_t kFrameAt = 10534;
inline constexpr size_t kCpuAt = 71974;
inline constexpr size_t kTrapExitAt = 71991;
inline constexpr size_t kMmc1At = 72000 - 6;
inline constexpr size_t kPictureAt = 72000;

// Sizes of the blocks after it.
inline constexpr size_t kBindBytes = 37;
inline constexpr size_t kPpuBytes = 72892;
inline constexpr size_t kCoopBytes = 119;
inline constexpr size_t kWideBytes = 215;
inline constexpr size_t kTailBytes = 2 + enh::EnhState::kImageBytes + 5 + 3 * 8 + 4;
inline constexpr size_t kImageBytes =
    kPictureAt + kBindBytes + kPpuBytes + kCoopBytes + kWideBytes + kTailBytes;

// About 215 KB: keep it on the heap (a ring of them is allocated once).
struct GameState {
  std::array<uint8_t, vl_core::ram::kRamBytes> ram{};
  std::array<uint8_t, ram::kBatteryRamBytes> battery_ram{};
  std::array<uint8_t, 256> sprite_snapshot{};
  std::array<uint8_t, 32> palette_snapshot{};
  std::array<uint8_t, vl_ppu::state::kFrameBytes> frame{};
  cpu::Cpu cpu;
  cpu::Mmc1 mmc1;
  vl_ppu::state::PpuCore ppu;
  ppu_bind::BindState bind;
  coop::CoopState coop;
  wide_gameplay::WideGameplayState wide;
  enh::EnhState enh;
  game::Ports ports;
  uint64_t reference_dot = 0;
  uint64_t frame_counter = 0;
  uint64_t fault_count = 0;
  std::optional<cpu::ExecError> last_fault;

  // The mutable part of a fresh console: as Game() leaves it (OAM zero).
  GameState() { ppu.oam.fill(0); }

  // The byte image, kImageBytes long.
  std::vector<uint8_t> to_bytes() const;
  // The same into a reused list (its old contents are dropped).
  void write_bytes(std::vector<uint8_t>& out) const;
};

static_assert(std::is_trivially_copyable_v<GameState>);

}  // namespace vl_core::state
