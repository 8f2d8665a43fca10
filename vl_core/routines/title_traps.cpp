/*
 * Runs the game's outer loop natively: title mode, lives screen, respawn, death and the game-over
 * choice. kTraps binds each tt_ function to a ROM address, and the functions reproduce registers,
 * RAM writes and cycle counts. The steps pass progress on through shared bytes such as the boot
 * stage, dialog state, game mode and mode routine, and a screen timer set by one step is waited on
 * by a later one. Other routines are reached by call_through_table, which comes back, or by
 * continue_at, which is the last act of a path.
 */
#include "vl_core/routines/title_traps.hpp"

#include <array>

#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/bank7/bank7_dispatch.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::title_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagN;
using cpu::kFlagV;
using cpu::kFlagZ;
using routine_common::call_through_table;
using routine_common::compare;
using routine_common::continue_at;
using routine_common::inc_bus;
using routine_common::set_nz;

// Routines called by address, through the trap table.
constexpr uint16_t kSwapPrg = 0xFFCC;
constexpr uint16_t kSwapChr = 0xFFB1;
constexpr uint16_t kEraseBothNameTables = 0xD266;
constexpr uint16_t kRefill = 0xCB18;
constexpr uint16_t kLives3 = 0xC358;
constexpr uint16_t kJmpToRoutine073d = 0xD382;
constexpr uint16_t kStoreMacroSelector = 0xD158;

// The area whose continue starts with fresh lives: $0706 x 5 + $0707.
constexpr uint8_t kSpecialArea = 15;
constexpr uint8_t kCursorTile = 0xFA;

// Loads A and sets N and Z from it, as LDA does; callers rely on it for the flags they leave
// behind.
void load_a(cpu::Cpu& c, uint8_t v) {
  c.a = v;
  set_nz(c, v);
}

// The ROM's DEC abs: N and Z from the result.
uint8_t dec_bus(Game& g, uint16_t address) {
  const uint8_t v = static_cast<uint8_t>(bus_read(g, address) - 1);
  bus_write(g, address, v);
  set_nz(g.cpu, v);
  return v;
}

// LDA src,Y / STA dst,Y / DEY / BPL from Y = last down to 0; Y ends $FF.
void copy_down(Game& g, uint16_t src, uint16_t dst, uint8_t last) {
  cpu::Cpu& c = g.cpu;
  // y is a signed int so that the loop can end below 0. last is an index, so a value of 6 copies
  // seven bytes.
  for (int y = last; y >= 0; --y) {
    c.a = bus_read(g, static_cast<uint16_t>(src + y));
    bus_write(g, static_cast<uint16_t>(dst + y), c.a);
  }
  c.y = 0xFF;
  set_nz(c, c.y);
}

// Hero at the respawn point: y $50, screen x $78, action 3, facing 1; the
// form, fall and two other state bytes cleared. LDA #1 / LSR leaves A = 0,
// Z and C set.
void respawn_pose(Game& g) {
  cpu::Cpu& c = g.cpu;
  g.ram[ram_map::kHeroY] = 0x50;
  g.ram[ram_map::kHeroScreenX] = 0x78;
  g.ram[ram_map::kHeroAction] = 3;
  g.ram[ram_map::kFacing] = 1;
  c.a = 0;
  routine_common::set_nzc(c, false, true, true);
  g.ram[ram_map::kHeroFlags] = 0;
  g.ram[ram_map::kFairyFlight] = 0;
  g.ram[0x11] = 0;
  g.ram[0x90] = 0;
  c.cycles += kRespawnPoseCycles;
  continue_at(g, kRespawnContinue);
}

// The area number $0706 x 5 + $0707 (ASL, ASL, CLC, ADC, ADC), in its own
// JSR frame.
void area_number(Game& g) {
  cpu::Cpu& c = g.cpu;
  // Region 2 and world 3 give 8, then 10, then 13; region 3 with world 0 gives the special 15. The
  // last addition takes in the carry of the one before, which is clear for regions up to 51.
  const uint8_t region = g.ram[ram_map::kRegion];
  uint8_t a = routine_common::asl(c, routine_common::asl(c, region));
  a = routine_common::add(c, a, region);
  c.a = routine_common::adc(c, a, g.ram[ram_map::kWorld]);
}

// Start confirms the choice on the game-over screen: the counter, the sound
// bytes and $07C0-$07FF cleared; then save, or continue with experience 0.
void confirm_choice(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t confirmed = g.ram[ram_map::kGameOverCount];
  compare(c, confirmed, 0xFF);
  uint64_t cycles = 45;
  if (confirmed != 0xFF) {
    inc_bus(g, ram_map::kGameOverCount);
    cycles = 50;
  }
  load_a(c, 0);
  for (unsigned x = 0; x < 16; ++x) g.ram[0xE0 + x] = 0;
  // y starts at $C0, so the lives byte at kLives itself isn't cleared here.
  for (unsigned y = 0xC0; y < 0x100; ++y) bus_write(g, static_cast<uint16_t>(ram_map::kLives + y), 0);
  c.x = 0;
  c.y = 0;
  set_nz(c, 0);
  cycles += 15 * 9 + 8 + 10 + 63 * 10;
  // A nonzero choice means save: it sets the request and lets $CF05 advance the game mode, without
  // touching experience here. Zero means continue.
  if (g.ram[ram_map::kGameOverChoice] != 0) {
    load_a(c, 0x40);
    bus_write(g, ram_map::kSaveRequest, 0x40);
    c.cycles += cycles + 15 + 9;
    continue_at(g, kModeInc);
    return;
  }
  for (uint16_t at : {ram_map::kExperienceHigh, ram_map::kExperienceLow, ram_map::kExpAwardLow, ram_map::kExpAwardHigh})
    bus_write(g, at, 0);
  routine_common::in_frame<area_number>(g, 0xCAD2);
  compare(c, c.a, kSpecialArea);
  const bool special = c.a == kSpecialArea;
  c.cycles += cycles + 16 + 55;
  uint8_t stage = 0;
  uint8_t start = 1;
  if (special) {
    // The JSR's six cycles are charged before the call, so the called routine starts at the right
    // cycle count; the other calls through the table keep the same order.
    c.cycles += 6;  // the JSR at $CADE
    call_through_table(g, 0xCAE0, kLives3);
    load_a(c, 0);
    for (uint16_t at : {ram_map::kScene, ram_map::kEntryDirection, ram_map::kEntryCode}) bus_write(g, at, 0);
    c.cycles += 18;
    stage = 1;
    start = 2;
  }
  c.a = stage;
  c.y = start;
  set_nz(c, start);
  // Has to come after the $C358 call: tt_lives3 advances the boot stage itself, and this store
  // must win for the special area to start at stage 1.
  bus_write(g, ram_map::kBootStage, stage);
  bus_write(g, ram_map::kRespawnClass, start);
  c.cycles += 14;
}

// Select moves the cursor: the choice text into the queue buffer, $0488
// toggled, the cursor tile at $0305 + 2 x choice.
void move_choice(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 0x10);
  g.ram[ram_map::kSoundRequest4] = 0x10;
  // Seven bytes go to offsets 3 to 9 of the queue data, clear of the cursor tile written below at
  // offset 0 or 2.
  copy_down(g, 0x6974, ram_map::kPpuQueueData + 3, 6);
  const uint8_t choice = static_cast<uint8_t>(bus_read(g, ram_map::kGameOverChoice) ^ 1);
  bus_write(g, ram_map::kGameOverChoice, choice);
  c.y = routine_common::asl(c, choice);
  load_a(c, kCursorTile);
  bus_write(g, static_cast<uint16_t>(ram_map::kPpuQueueData + c.y), kCursorTile);
  // The copy loop's BPL crosses a page: 15 per byte, 13 for the last.
  c.cycles += 35 + 7 + 6 * 15 + 13 + 27;
}

// Only tt_mode_inc has a registered charge, as its body adds no cycles; giving a charge to another
// row would count its cost twice.
constexpr std::array<FamilyTrap, 16> kTraps{{
    {"bank7_code7", 0xC33C, tt_title_mode, 0},
    {"bank7_Reset_Number_of_Lives__to_3_", 0xC358, tt_lives3, 0},
    {"LC360", 0xC360, tt_state_inc, 0},
    {"bank7_code10", 0xC3A5, tt_ready_setup, 0},
    {"bank7_Load_Lives_Remaining_Screen", 0xC3B5, tt_lives_screen, 0},
    {"LC3E6", 0xC3E6, tt_ready_hold, 0},
    {"LC3ED", 0xC3ED, tt_ready_go, 0},
    {"bank7_code11", 0xC41E, tt_respawn, 0},
    {"LCA1B", 0xCA1B, tt_death_dispatch, 0},
    {"bank7_code16", 0xCA24, tt_die, 0},
    {"LCA6C", 0xCA6C, tt_new_life, 0},
    {"LCA72", 0xCA72, tt_gameover_wait, 0},
    {"LCA85", 0xCA85, tt_gameover_choice, 0},
    {"LCB18_fill_hp_or_mp_to_full__provide_x_register__maybe", 0xCB18, tt_refill, 0},
    {"LCF05", 0xCF05, tt_mode_inc, kModeIncCharge},
    {"LCF21_SaveGameWhenChooseSAVEwhenDead__maybe", 0xCF21, tt_save_on_save, 0},
}};

}  // namespace

std::span<const FamilyTrap> title_trap_list() { return kTraps; }

void register_title_traps(Game& g) { routine_common::register_family(g, kTraps); }

void tt_title_mode(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 5);
  c.cycles += 8;
  call_through_table(g, 0xC340, kSwapPrg);
  c.cycles += 6;
  // A isn't reloaded between the two calls, so $FFB1 runs with whatever $FFCC left in it.
  call_through_table(g, 0xC343, kSwapChr);
  g.ram[0x0100] = 0x80;
  load_a(c, 0);
  bus_write(g, ram_map::kBootStage, 0);
  c.cycles += 18;
}

void tt_lives3(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, g.prg_byte(kLivesImmediate));
  bus_write(g, ram_map::kLives, c.a);
  inc_bus(g, ram_map::kLivesCounter);
  inc_bus(g, ram_map::kBootStage);
  c.cycles += 24;
}

void tt_state_inc(Game& g) {
  inc_bus(g, ram_map::kBootStage);
  g.cpu.cycles += 12;
}

// This routine, tt_lives_screen and tt_ready_hold each advance the dialog state by one;
// tt_ready_go leaves it alone and waits for the screen timer.
void tt_ready_setup(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 0x0C);
  bus_write(g, ram_map::kPpuMacro, 0x0C);
  load_a(c, 0);
  bus_write(g, ram_map::kLivesCounter, 0);
  inc_bus(g, ram_map::kSceneCount);
  inc_bus(g, ram_map::kDialogState);
  c.cycles += 33;
}

void tt_lives_screen(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, g.ram[ram_map::kLivesScreenFlag]);
  c.cycles += 10;
  call_through_table(g, 0xC3BA, kSwapChr);
  c.cycles += 6;
  call_through_table(g, 0xC3BD, kEraseBothNameTables);
  copy_down(g, 0x6958, ram_map::kPpuQueue, 0x13);
  copy_down(g, ram_map::kLivesText, ram_map::kPpuQueueData, 7);
  // The subtraction wraps in 8 bits: 3 lives give 3 - $30 = $D3.
  c.a = routine_common::sub(c, g.ram[ram_map::kLives], 0x30);  // the lives digit's tile
  bus_write(g, ram_map::kLivesDigit, c.a);
  load_a(c, 0x70);
  // tt_ready_go holds the game mode until this timer reads zero.
  bus_write(g, ram_map::kScreenTimer, 0x70);
  inc_bus(g, ram_map::kDialogState);
  // Each copy costs 14 cycles a byte, less 1 for the last BPL, which isn't taken, plus 2 for
  // loading Y; the copies move 20 and 8 bytes.
  c.cycles += 2 + 20 * 14 - 1 + 2 + 8 * 14 - 1 + 30;
}

void tt_ready_hold(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 0);
  bus_write(g, ram_map::kSceneCount, 0);
  inc_bus(g, ram_map::kDialogState);
  c.cycles += 21;
}

void tt_ready_go(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, g.ram[ram_map::kScreenTimer]);
  if (c.a != 0) {
    c.cycles += 7;
  } else {
    inc_bus(g, ram_map::kGameMode);
    c.cycles += 12;
  }
  // The pose is set on every call, waiting or not; only the mode change depends on the timer.
  respawn_pose(g);
}

void tt_respawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, g.ram[ram_map::kScreenTimer]);
  if (c.a != 0) {
    c.cycles += 10;
    respawn_pose(g);
    return;
  }
  load_a(c, 2);
  c.y = g.ram[ram_map::kWorld];
  // Respawn class: 4 at the start area, 4 or 2 in towns ($056B = 7: 4), else 2.
  uint8_t respawn_class = 2;
  if (c.y == 0) {
    respawn_class = 4;
    // The compare's flags needn't be set on this path, because respawn_pose sets N, Z and C before
    // control leaves.
    c.cycles += 17;
  } else if (c.y <= 2) {
    // LDY $056B; CPY #7: Y keeps the scene byte.
    c.y = g.ram[ram_map::kRespawnScene];
    compare(c, c.y, 7);
    const bool scene7 = c.y == 7;
    respawn_class = scene7 ? 4 : 2;
    c.cycles += scene7 ? 28 : 27;
  } else {
    c.cycles += 19;
  }
  bus_write(g, ram_map::kRespawnClass, respawn_class);
  load_a(c, 1);
  bus_write(g, ram_map::kBootStage, 1);
  bus_write(g, ram_map::kLastBootStage, 1);
  load_a(c, ram_map::mode::kRespawnSetUp);
  bus_write(g, ram_map::kGameMode, ram_map::mode::kRespawnSetUp);
  c.cycles += 23;
  respawn_pose(g);
}

void tt_death_dispatch(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  // The JSR pushes $CA1D, one below the inline table at $CA1E, which is how the dispatcher finds
  // the table.
  const uint8_t level = routine_common::push_return(g, 0xCA1D);
  if (g.traps.is_trapped(kJmpToRoutine073d)) {
    // The table dispatcher pulls the frame; its ContinueAt is left pending.
    bank7_common::continue_in_frame(g, kJmpToRoutine073d, level);
    return;
  }
  load_a(c, g.ram[ram_map::kModeRoutine]);
  bank7_dispatch::jump_indexed_table(g);
  c.cycles += bank7_dispatch::kJumpRoutine073dCycles;
}

void tt_die(Game& g) {
  cpu::Cpu& c = g.cpu;
  // LDX #1; then JSR $CB18 / DEX / BPL: life (X = 1), then magic (X = 0).
  c.x = 1;
  set_nz(c, 1);
  c.cycles += 2;
  do {
    c.cycles += 6;
    // X counts the loop across this call, so $CB18 has to return it unchanged, as tt_refill does.
    call_through_table(g, 0xCA28, kRefill);
    c.x = static_cast<uint8_t>(c.x - 1);
    set_nz(c, c.x);
    c.cycles += (c.x & 0x80) ? 4 : 5;
  } while ((c.x & 0x80) == 0);
  load_a(c, 0);
  for (uint16_t at : {ram_map::kLevelUpRequest, ram_map::kPauseState, ram_map::kPauseState2}) bus_write(g, at, 0);
  g.ram[ram_map::kCrystalFlag] = 0;
  bus_write(g, ram_map::kDeathClear, 0);
  for (int y = 5; y >= 0; --y) bus_write(g, static_cast<uint16_t>(ram_map::kDeathClears + y), 0);
  c.y = 0xFF;
  c.cycles += 23 + 6 * 10 - 1;
  const uint8_t lives = dec_bus(g, ram_map::kLives);
  c.cycles += 8;
  // A count of 1 drops to 0 and goes on to the game-over screen; with lives left the boot stage
  // becomes 6 and experience is kept.
  if (lives != 0) {
    load_a(c, 6);
    bus_write(g, ram_map::kBootStage, 6);
    c.cycles += 13;
    return;
  }
  // The last life: the game-over screen.
  g.ram[ram_map::kSoundRequest5] = 2;
  load_a(c, 0xF0);
  bus_write(g, ram_map::kScreenTimer, 0xF0);
  inc_bus(g, ram_map::kSceneCount);
  // Makes tt_death_dispatch pick the next routine of its table on its next run.
  inc_bus(g, ram_map::kModeRoutine);
  load_a(c, 9);
  c.cycles += 31;
  call_through_table(g, 0xCA5C, kStoreMacroSelector);
  load_a(c, 0);
  for (uint16_t at : {ram_map::kExperienceHigh, ram_map::kExperienceLow, ram_map::kExpAwardLow, ram_map::kExpAwardHigh})
    bus_write(g, at, 0);
  c.cycles += 24;
}

void tt_new_life(Game& g) {
  load_a(g.cpu, 6);
  bus_write(g, ram_map::kBootStage, 6);
  g.cpu.cycles += 12;
}

void tt_gameover_wait(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 0);
  bus_write(g, ram_map::kSceneCount, 0);
  load_a(c, g.ram[ram_map::kHeldButtons] & 0x10);  // Start held
  if (c.a != 0) {
    c.cycles += 17;
    continue_at(g, kModeInc);
    return;
  }
  load_a(c, g.ram[ram_map::kScreenTimer]);
  if (c.a != 0) {
    c.cycles += 26;
    return;
  }
  c.cycles += 22;
  continue_at(g, kModeInc);
}

void tt_gameover_choice(Game& g) {
  cpu::Cpu& c = g.cpu;
  // Start and Select of the held and of the last buttons, moved to bits 6
  // and 7 (AND #$30, ASL, ASL).
  const uint8_t pressed = static_cast<uint8_t>((g.ram[ram_map::kHeldButtons] & 0x30) << 2);
  g.ram[ram_map::kScratch0] = pressed;
  c.a = static_cast<uint8_t>((g.ram[ram_map::kChoiceButtons] & 0x30) << 2);
  compare(c, c.a, pressed);
  // Unchanged buttons do nothing, which keeps a held button from acting again once kChoiceButtons
  // has caught up.
  if (c.a == pressed) {
    c.cycles += 34;
    return;
  }
  // BIT $00: V = Start, N = Select.
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagV | kFlagZ)) | (pressed & (kFlagN | kFlagV)) |
                             ((c.a & pressed) == 0 ? kFlagZ : 0));
  // Start ($10) is now $40 and Select ($20) is $80. With both held Start wins; with neither, a
  // button was released and only the cycles are charged.
  if (pressed & 0x40) {
    confirm_choice(g);
  } else if (pressed & 0x80) {
    move_choice(g);
  } else {
    c.cycles += 42;
  }
}

void tt_refill(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  const uint8_t containers = bus_read(g, static_cast<uint16_t>(ram_map::kMagicContainers + x));
  // 3 containers give $60, then $5F. X picks the same entry in both tables, and the shift drops
  // all but the low three bits of the count.
  const uint8_t shifted = static_cast<uint8_t>(containers << 5);
  c.a = routine_common::sub(c, shifted, 1);
  bus_write(g, static_cast<uint16_t>(ram_map::kMagic + x), c.a);
  c.cycles += kRefillCycles + routine_common::page_cross(ram_map::kMagicContainers, x);
}

void tt_mode_inc(Game& g) { inc_bus(g, ram_map::kGameMode); }

void tt_save_on_save(Game& g) {
  cpu::Cpu& c = g.cpu;
  load_a(c, 5);
  c.cycles += 8;
  call_through_table(g, 0xCF25, kSwapPrg);
  // The code at $CF26 runs with bank 5 mapped, so the swap has to come first.
  continue_at(g, kSaveContinue);
}

}  // namespace vl_core::title_traps
