// The overworld family of vl_core::sideview_traps.
#include <array>

#include "vl_core/bank7/bank7_mmc1.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_traps.hpp"

namespace vl_core::sideview_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using routine_common::adc;
using routine_common::call_through_table;
using routine_common::compare;
using routine_common::continue_at;
using routine_common::in_frame;
using routine_common::page_cross;
using routine_common::set_flag;
using routine_common::set_nz;

constexpr uint16_t kSwapToSavedPrg = 0xFFC9;
constexpr uint16_t kSwapToPrg0 = 0xFFC5;

constexpr uint8_t kMapColumns = 0x40;
constexpr uint8_t kFirstMapRow = 0x1E;
constexpr uint8_t kMapRowSpan = 0x4A;  // rows $1E-$68 less $1E

// --- the table and its binding ----------------------------------------------------

constexpr std::optional<uint8_t> kNoBank = std::nullopt;

constexpr std::array<OverworldRow, 29> kRomTable{{
    {"overworld1", 0, 0x8284},
    {"overworld2", 0, 0x84BF},
    {"overworld3", 0, 0x8558},
    {"overworld4", 0, 0x87F3},
    {"overworld6", 0, 0x8A1A},
    {"overworld7", 0, 0x8B2E},
    {"Check_if_Hero_stepped_on_a_Key_Area", 0, 0x857D},
    {"L841B", 0, 0x841B},
    {"L86AF", 0, 0x86AF},
    {"L85D5", 0, 0x85D5},
    {"L8601", 0, 0x8601},
    {"Blocked_by_Tile_or_Not_Routine", 0, 0x870F},
    {"L8A07", 0, 0x8A07},
    {"L8C30", 0, 0x8C30},
    {"L8C48", 0, 0x8C48},
    {"bank1_overworld_limit_check_jmp_from_bank7", kNoBank, 0x83CF},
    {"bank1_code8", kNoBank, 0x93AC},
    {"bank7_code18", 7, 0xCD40},
    {"bank7_go_outside", 7, 0xCCB3},
    {"bank7_Overworld_Boundaries__Mountain_or_Water_Bank_1", 7, 0xDFEF},
    {"bank7_Check_for_Hidden_Palace_spot_Bank_1", 7, 0xDFF8},
    {"bank7_Turn_Palaces_into_Stone_Bank_1", 7, 0xE01B},
    {"bank7_forest_chop_with_hammer", 7, 0xDF79},
    {"LDF01", 7, 0xDF01},
    {"LDF3F", 7, 0xDF3F},
    {"LDFD2", 7, 0xDFD2},
    {"LE001", 7, 0xE001},
    {"LE024", 7, 0xE024},
    {"LE16F", 7, 0xE16F},
}};

struct Binding {
  std::string_view name;
  traps::TrapHandler routine;
};

constexpr std::array<Binding, 11> kRoutines{{
    {"bank7_go_outside", ow_go_outside},
    {"bank7_Overworld_Boundaries__Mountain_or_Water_Bank_1", ow_boundaries},
    {"bank7_Check_for_Hidden_Palace_spot_Bank_1", ow_hidden},
    {"bank7_Turn_Palaces_into_Stone_Bank_1", ow_stone},
    {"bank7_forest_chop_with_hammer", ow_chop},
    {"LDF01", ow_ldf01},
    {"LDF3F", ow_ldf3f},
    {"LDFD2", ow_ldfd2},
    {"LE001", ow_le001},
    {"LE024", ow_le024},
    {"LE16F", ow_le16f},
}};

constexpr traps::TrapHandler bound_routine(std::string_view name) {
  for (const Binding& b : kRoutines) {
    if (b.name == name) return b.routine;
  }
  return nullptr;
}

// The table walked in order: a bank-7 row whose name has a native routine
// gets a trap (charge 0); every other row is skipped.
constexpr size_t count_bound() {
  size_t n = 0;
  for (const OverworldRow& r : kRomTable) {
    if (r.bank == routine_common::kFixedBank && bound_routine(r.name) != nullptr) ++n;
  }
  return n;
}

constexpr auto bind_rows() {
  std::array<FamilyTrap, count_bound()> out{};
  size_t n = 0;
  for (const OverworldRow& r : kRomTable) {
    const traps::TrapHandler routine = bound_routine(r.name);
    if (r.bank == routine_common::kFixedBank && routine != nullptr) out[n++] = {r.name, r.address, routine, 0};
  }
  return out;
}

constexpr auto kTraps = bind_rows();
static_assert(kTraps.size() == kRoutines.size(), "every native routine binds to one row");

// --- shared steps ------------------------------------------------------------------

// Off the map: A = $02 = $0C (C is set by the comparison that got here).
void off_map_terrain(Game& g, uint64_t cycles) {
  cpu::Cpu& c = g.cpu;
  c.a = kOffMapTerrain;
  set_nz(c, c.a);
  g.ram[ram_map::kRowOffset] = kOffMapTerrain;
  c.cycles += cycles;
}

// The JSR'd row lookup: A = Y = (y - $1E) x 2; $0E/$0F = the row's address.
void row_address(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = routine_common::asl(c, c.a);
  c.y = c.a;
  g.ram[ram_map::kColumnPointer] = bus_read(g, static_cast<uint16_t>(kOverworldRowTable + c.y));
  c.a = bus_read(g, static_cast<uint16_t>(kOverworldRowTable + 1 + c.y));
  g.ram[ram_map::kColumnPointer + 1] = c.a;
  c.y = 0;
  set_nz(c, 0);
  c.cycles += kL83cfRowFrameCycles;
}

// One run byte at ($0E/$0F) + Y, read twice as the ROM does (once for the
// terrain, once for the length): $02 = the terrain, A = $03 = the running
// count + the run's length (SEC / ADC $03). Returns the page crossings.
uint64_t decode_run(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint16_t row = routine_common::pointer(g, ram_map::kColumnPointer);
  const uint16_t at = static_cast<uint16_t>(row + c.y);
  g.ram[ram_map::kRowOffset] = bus_read(g, at) & 0x0F;
  const uint8_t length = static_cast<uint8_t>(bus_read(g, at) >> 4);
  set_flag(c, kFlagC, true);
  c.a = adc(c, length, g.ram[ram_map::kProbedTile]);
  g.ram[ram_map::kProbedTile] = c.a;
  return 2 * page_cross(row, c.y);
}

void swap_to_prg0_in_frame(Game& g) {
  bank7_mmc1::swap_to_prg0(g);
  g.cpu.cycles += bank7_mmc1::kSwapToPrg0Cycles;
}

void swap_to_saved_prg_in_frame(Game& g) {
  bank7_mmc1::swap_to_saved_prg(g);
  g.cpu.cycles += bank7_mmc1::kSwapToSavedPrgCycles;
}

// JSR $FFC9 and JSR target through the trap table, then JMP $FFC5.
void trampoline(Game& g, uint16_t address, uint16_t target) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, static_cast<uint16_t>(address + 2), kSwapToSavedPrg);
  c.cycles += 6;
  call_through_table(g, static_cast<uint16_t>(address + 5), target);
  c.cycles += 3;
  continue_at(g, kSwapToPrg0);
}

// The division of $DF3F: Y = A / 15, A = A mod 15; C set, N and V clear.
void divide_by_15(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t quotient = c.a / 15;
  c.y = quotient;
  c.a = c.a % 15;
  set_nz(c, c.a);
  set_flag(c, kFlagC, true);
  set_flag(c, cpu::kFlagV, false);
  c.cycles += kDivideBy15Cycles + kDivideBy15StepCycles * quotient;
}

// The hammer after its match at entry i (X = i): the replacement run byte,
// and for entries 2 and up a location-table byte.
void chop_entry(Game& g, uint16_t cell) {
  cpu::Cpu& c = g.cpu;
  const uint8_t i = c.x;
  c.a = bus_read(g, static_cast<uint16_t>(kChopReplacements + i));
  set_nz(c, c.a);
  bus_write(g, cell, c.a);
  compare(c, i, 2);
  if (i < 2) {
    c.cycles += 21;
    return;
  }
  c.x = static_cast<uint8_t>(i - 2);
  c.y = bus_read(g, static_cast<uint16_t>(kChopLocationIndex + c.x));
  c.a = bus_read(g, static_cast<uint16_t>(kChopLocationValue + c.x));
  set_nz(c, c.a);
  bus_write(g, static_cast<uint16_t>(kLocationTable + c.y), c.a);
  c.cycles += 37 + page_cross(kChopReplacements, i) + page_cross(kChopLocationIndex, c.x) +
              page_cross(kChopLocationValue, c.x);
}

}  // namespace

std::span<const OverworldRow> overworld_rom_table() { return kRomTable; }

std::span<const FamilyTrap> overworld_trap_list() { return kTraps; }

void register_overworld_traps(Game& g) { routine_common::register_family(g, kTraps); }

void ow_l83cf_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = g.ram[ram_map::kScratch0];
  compare(c, x, kMapColumns);
  if (x >= kMapColumns) {
    off_map_terrain(g, kL83cfBeyondColumnsCycles);
    return;
  }
  c.a = routine_common::sub(c, g.ram[0x01], kFirstMapRow);
  g.ram[0x04] = c.a;
  compare(c, c.a, kMapRowSpan + 1);
  if (c.a > kMapRowSpan) {
    off_map_terrain(g, kL83cfOutsideRowsCycles);
    return;
  }
  in_frame<row_address>(g, 0x83E2);
  const uint8_t past = static_cast<uint8_t>(x + 1);
  g.ram[ram_map::kScratch0] = past;
  g.ram[ram_map::kProbedTile] = 0;
  c.x = 3;
  // Runs of (high nibble + 1) cells from column 0 until one reaches x + 1;
  // each raises the count by 1 to 16, so at most x + 1 bytes are read.
  uint64_t cycles = 39 + 9;
  for (;;) {
    cycles += 34 + decode_run(g);
    compare(c, c.a, past);
    if (c.a >= past) break;
    c.y = static_cast<uint8_t>(c.y + 1);
    cycles += 7;
  }
  c.cycles += cycles;
}

void ow_go_outside(Game& g) { sv_go_outside(g); }

void ow_le16f(Game& g) { sv_scroll_gate(g); }

void ow_boundaries(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  in_frame<swap_to_saved_prg_in_frame>(g, 0xDFF1);
  c.cycles += 6;
  in_frame<ow_l83cf_body>(g, 0xDFF4);
  // JMP $FFC5 run inline: bank 0 mapped again, A = 0, Z set, N and C clear.
  bank7_mmc1::swap_to_prg0(g);
  c.cycles += kBoundariesCycles - 6 - bank7_mmc1::kSwapToSavedPrgCycles - 6;
}

void ow_hidden(Game& g) { trampoline(g, 0xDFF8, 0x8368); }

void ow_stone(Game& g) { trampoline(g, 0xE01B, 0x879B); }

void ow_ldfd2(Game& g) { trampoline(g, 0xDFD2, 0xDF79); }

void ow_le024(Game& g) { trampoline(g, 0xE024, 0x83A1); }

void ow_chop(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  in_frame<ow_l83cf_body>(g, 0xDF7B);
  const uint16_t row = routine_common::pointer(g, ram_map::kColumnPointer);
  const uint16_t cell = static_cast<uint16_t>(row + c.y);
  const uint64_t cell_cross = page_cross(row, c.y);
  // LDA ($0E),Y / CMP $DF5E,X / BEQ, then DEX / BPL: entries X down to 0
  // (an X of $81 and more tries only itself, as BPL leaves the loop).
  uint64_t cycles = 0;
  for (;;) {
    c.a = bus_read(g, cell);
    const uint8_t run = bus_read(g, static_cast<uint16_t>(kChopRunBytes + c.x));
    compare(c, c.a, run);
    cycles += 11 + cell_cross + page_cross(kChopRunBytes, c.x);
    if (c.a == run) break;
    const uint8_t next = static_cast<uint8_t>(c.x - 1);
    if (next & 0x80) {
      // No match: DEX / BPL / INX / STX $0725 / RTS.
      set_nz(c, c.x);
      bus_write(g, ram_map::kPpuMacro, c.x);
      c.cycles += cycles + 16;
      return;
    }
    c.x = next;
    cycles += 5;
  }
  // TXA / BEQ: entry 0 needs nothing more.
  const uint8_t i = c.x;
  set_nz(c, i);
  if (i == 0) {
    c.a = 0;
    c.cycles += cycles + 6;
    chop_entry(g, cell);
    return;
  }
  c.a = g.ram[ram_map::kRegion];
  compare(c, c.a, 2);
  if (c.a != 2) {
    c.cycles += cycles + 20;
    return;
  }
  compare(c, i, 3);
  if (i != 3) {
    cycles += 18;
  } else {
    c.a = g.ram[0x04];
    compare(c, c.a, g.prg_byte(kChopSpecialRow));
    if (!(c.p & cpu::kFlagZ)) {
      c.cycles += cycles + 31;
      return;
    }
    c.a = g.ram[ram_map::kScratch0];
    compare(c, c.a, g.prg_byte(kChopSpecialColumn));
    if (!(c.p & cpu::kFlagZ)) {
      c.cycles += cycles + 38;
      return;
    }
    for (int k = 0; k < 4; ++k) {
      c.a = g.prg_byte(kChopSpecialTiles[k]);
      bus_write(g, kChopSpecialQueue[k], c.a);
    }
    cycles += 55;
  }
  c.a = 0x10;
  set_nz(c, c.a);
  g.ram[ram_map::kSoundRequest3] = 0x10;
  c.cycles += cycles + 5;
  chop_entry(g, cell);
}

void ow_ldf01(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kMapScrollRow];
  in_frame<divide_by_15>(g, 0xDF05);
  const uint8_t rest = c.a;
  // h = quotient x 16 + remainder: the row split by 15, one nibble each.
  const uint8_t h = static_cast<uint8_t>((c.y << 4) + rest);
  g.ram[0x0A] = h;
  g.ram[ram_map::kProjectileSpeed] = h;
  g.ram[ram_map::kOverworldMoving] = 0x10;
  g.ram[0x7E] = 0;
  g.ram[ram_map::kScratch0] = static_cast<uint8_t>(((rest >> 2) & 3) | 0x20);
  g.ram[0x01] = static_cast<uint8_t>(rest << 6);
  g.ram[ram_map::kMapNameTableLow] =
      static_cast<uint8_t>(((g.ram[ram_map::kMapScrollColumn] << 1) & 0x1E) | g.ram[0x01]);
  g.ram[ram_map::kMapNameTableHigh] = static_cast<uint8_t>(((h >> 1) & 8) | g.ram[ram_map::kScratch0]);
  // A = 0; C and V as the addition of h leaves them: a remainder below 15
  // added to a multiple of 16 neither carries nor overflows.
  c.a = 0;
  routine_common::set_nzc(c, false, true, false);
  set_flag(c, cpu::kFlagV, false);
  c.cycles += kLdf01Cycles;
}

void ow_ldf3f(Game& g) { divide_by_15(g); }

void ow_le001(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  in_frame<swap_to_saved_prg_in_frame>(g, 0xE003);
  const uint64_t crossings = decode_run(g);
  routine_common::push(g, c.a);
  c.cycles += 34 + crossings + 6;
  in_frame<swap_to_prg0_in_frame>(g, 0xE018);
  c.a = routine_common::pull(g);
  set_nz(c, c.a);
  c.cycles += 4 + 6;
}

}  // namespace vl_core::sideview_traps
