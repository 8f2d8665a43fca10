// Binds the picture unit into the console: turns the CPU cycle counter into
// a beam position, serves the CPU-side register port ($2000-$3FFF), keeps the
// CHR window in step with the MMC1 registers, counts register accesses and
// writes the picture part of the machine-state image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vl_ppu/state.hpp"

namespace vl_core::ppu_bind {

using vl_ppu::state::AccessKind;

struct LastWrite {
  uint16_t addr = 0;  // $2000-$2007
  uint8_t value = 0;
  friend bool operator==(const LastWrite&, const LastWrite&) = default;
};

// The MMC1 registers that decide the CHR window.
struct ChrKey {
  uint8_t chr0 = 0;
  uint8_t chr1 = 0;
  uint8_t control = 0;
  friend bool operator==(const ChrKey&, const ChrKey&) = default;
};

struct Beam {
  int16_t line = 241;
  uint16_t dot = 0;
  friend bool operator==(const Beam&, const Beam&) = default;
};

// The binding's own fields, a plain aggregate for machine-state copies.
struct BindState {
  uint64_t reads = 0;   // CPU reads of $2000-$3FFF
  uint64_t writes = 0;  // CPU writes to it
  std::optional<LastWrite> last_write;
  uint8_t oam_addr = 0;  // the port's copy, used by $2004 reads
  std::optional<ChrKey> chr_key;
  uint64_t frame_start_dot = 0;  // dot count where this frame's pre-render line begins
  uint16_t prerender_len = 341;  // 341, or 340 on an odd frame with rendering on
  bool sprite0_at_end = false;
};

static_assert(std::is_trivially_copyable_v<BindState>);

// Beam of a dot count (three dots per CPU cycle since power-on): before the
// frame start line 241 dot 0; within the pre-render line, line -1; then
// 341-dot lines from line 0, the line capped at 260.
Beam beam_at_dot(uint64_t dots, uint64_t frame_start_dot, uint16_t prerender_len);

// The state image of the binding followed by the unit's.
void write_state(const BindState& bind, const vl_ppu::state::PpuCore& ppu,
                 std::vector<uint8_t>& out);

// Whether a latched sprite-0 hit lies behind the beam (used at the frame end).
bool sprite0_passed(const vl_ppu::state::PpuCore& ppu, Beam beam);

struct PpuBind : BindState {
  vl_ppu::state::Ppu unit;  // the picture unit itself

  // Game::new's unit: OAM zeroed.
  PpuBind();

  // Accesses are placed at this CPU cycle at the latest: code run outside
  // emulated time (the second player's runs, whose cycles are put back)
  // must not carry the beam ahead of the real timeline. Not machine state:
  // it is lowered only inside a native routine.
  uint64_t catch_up_limit = UINT64_MAX;

  Beam beam_at_dot(uint64_t dots) const {
    return ppu_bind::beam_at_dot(dots, frame_start_dot, prerender_len);
  }

  // Brings the unit to the beam of a CPU access at this cycle count
  // (dot count 3 x cycle + 9).
  void catch_up(uint64_t cycle, AccessKind kind);

  // A CPU read of $2000-$3FFF at this cycle count: counts it, catches up
  // with the register's access kind, returns the register's value.
  uint8_t ppu_read(uint16_t addr, uint64_t cycle);

  // A CPU write of $2000-$3FFF at this cycle count: catches up with the
  // register's access kind, then ppu_write. The $2000 NMI edge stays with the bus.
  void ppu_write_at(uint16_t addr, uint8_t value, uint64_t cycle);

  // The register port (no catch-up): counts the write, remembers it and
  // dispatches to the unit. addr is $2000-$2007 (mirrors are folded).
  void ppu_write(uint16_t addr, uint8_t value);

  // OAM DMA at this cycle count (kind 3 catch-up, then the copy).
  void oam_dma(std::span<const uint8_t, 256> page, uint64_t cycle);

  // After every MMC1 register write, with cycle = CPU cycle counter + 3: when
  // the CHR key changed, catch up to the write (kind 1) and reload the window.
  void mapper_sync(std::span<const uint8_t> chr, ChrKey key, uint64_t cycle);

  // Reloads the CHR window when the key changed; banks outside chr are skipped.
  void sync_from_mapper(std::span<const uint8_t> chr, ChrKey key);

  // The frame end at the frame's target cycle: sync_from_mapper, beam to the
  // target (dot count 3 x cycle, kind 0), finish_frame_into, sprite0_at_end.
  void frame_end(std::span<const uint8_t> chr, ChrKey key, uint64_t target_cycle,
                 std::span<uint8_t, vl_ppu::state::kFrameBytes> out);

  void write_state(std::vector<uint8_t>& out) const {
    ppu_bind::write_state(*this, unit, out);
  }
};

}  // namespace vl_core::ppu_bind
