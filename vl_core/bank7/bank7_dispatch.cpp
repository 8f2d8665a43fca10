/*
 * Reproduces a table jump and three change detectors, including the registers, flags and RAM
 * writes they leave. The jump turns the return address on the stack into a table base and leaves
 * its target as the pending exit. Each detector compares a state byte with its saved copy, updates
 * the copy and, on a change, adds cycles and clears the state that depends on it.
 */
#include "vl_core/bank7/bank7_dispatch.hpp"

#include <initializer_list>

#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/bank7/bank7_mem.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::bank7_dispatch {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;

void set_nz(cpu::Cpu& c, uint8_t v) {
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}

// LDA value / CMP copy / STA copy; true on a change.
bool compare_and_copy(game::Game& g, uint16_t value, uint16_t copy) {
  cpu::Cpu& c = g.cpu;
  const uint8_t v = g.ram[value];
  const uint8_t old = g.ram[copy];
  c.a = v;
  set_nz(c, static_cast<uint8_t>(v - old));
  c.p = static_cast<uint8_t>((c.p & ~kFlagC) | (v >= old ? kFlagC : 0));
  // The copy is written on both outcomes; N, Z and C still hold the comparison afterwards.
  bus_write(g, copy, v);
  return v != old;
}

void clear_with_y(game::Game& g, std::initializer_list<uint16_t> addresses) {
  g.cpu.y = 0;
  set_nz(g.cpu, 0);
  for (uint16_t a : addresses) bus_write(g, a, 0);
}

void remove_sprites_in_frame(game::Game& g, uint16_t) { bank7_mem::remove_all_sprites(g); }

}  // namespace

void jump_indexed_table(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t index = c.a;
  // Doubling the index shifts its bit 7 into the carry.
  c.p = static_cast<uint8_t>((c.p & ~kFlagC) | (index >> 7));
  const uint8_t lo = g.ram[0x100 | static_cast<uint8_t>(c.s + 1)];
  const uint8_t hi = g.ram[0x100 | static_cast<uint8_t>(c.s + 2)];
  // With this address pulled, the target's own RTS returns to the caller's caller.
  c.s = static_cast<uint8_t>(c.s + 2);
  bus_write(g, 0x0C, lo);
  bus_write(g, 0x0D, hi);
  const uint16_t table = static_cast<uint16_t>(lo | (hi << 8));
  // The pulled address is the JSR's last byte, so the table starts one further: index 2 gives Y =
  // 5 and reads the target from offsets 5 and 6.
  c.y = static_cast<uint8_t>(index * 2 + 1);
  const uint8_t target_lo = bus_read(g, static_cast<uint16_t>(table + c.y));
  bus_write(g, ram_map::kColumnPointer, target_lo);
  c.y = static_cast<uint8_t>(c.y + 1);
  const uint8_t target_hi = bus_read(g, static_cast<uint16_t>(table + c.y));
  bus_write(g, ram_map::kColumnPointer + 1, target_hi);
  c.a = target_hi;
  set_nz(c, target_hi);
  c.pending_exit = traps::TrapExit::continue_at(static_cast<uint16_t>(target_lo | (target_hi << 8)));
}

void jump_routine_073d(game::Game& g) {
  g.cpu.a = g.ram[ram_map::kModeRoutine];
  jump_indexed_table(g);
}

void detect_game_mode_change(game::Game& g) {
  if (!compare_and_copy(g, ram_map::kGameMode, ram_map::kLastGameMode)) return;
  g.cpu.cycles += kGameModeChangeExtraCycles;
  clear_with_y(g, {ram_map::kModeClear1, ram_map::kDialogState, ram_map::kModeRoutine});
}

void detect_boot_stage_change(game::Game& g) {
  if (!compare_and_copy(g, ram_map::kBootStage, ram_map::kLastBootStage)) return;
  g.cpu.cycles += kBootStageChangeExtraCycles;
  bank7_common::inner_jsr_frame(g, 0xD17F, remove_sprites_in_frame);
  // Removing the sprites left $F8 in A.
  g.cpu.a = g.ram[ram_map::kBootStage];
  clear_with_y(g, {ram_map::kModeClear2, ram_map::kGameMode, ram_map::kModeClear1, ram_map::kDialogState,
                   ram_map::kModeRoutine});
}

void detect_dialog_change(game::Game& g) {
  if (!compare_and_copy(g, ram_map::kDialogState, ram_map::kLastDialogState)) return;
  g.cpu.cycles += kDialogChangeExtraCycles;
  clear_with_y(g, {ram_map::kModeRoutine});
}

}  // namespace vl_core::bank7_dispatch
