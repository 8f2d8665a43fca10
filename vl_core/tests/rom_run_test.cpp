// The nested ROM run of native routines: a routine's own code from inside
// its trap, its calls' traps, interrupts, and the faults it hands back.
#include <gtest/gtest.h>

#include "vl_core/cpu.hpp"
#include "vl_core/rom_run.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace rom_run = vl_core::rom_run;

// $C200: INC $10 / JSR $C300 / INC $10 / RTS; $C300: INC $11 / RTS.
// NMI at $C100: INC $12 / RTI.
Cart routine_cart() {
  Cart c = machine_test::cart_with({0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0xE6, 0x12, 0x40});
  c.put_fixed(0xC200, {0xE6, 0x10, 0x20, 0x00, 0xC3, 0xE6, 0x10, 0x60});
  c.put_fixed(0xC300, {0xE6, 0x11, 0x60});
  c.put_fixed(0xC400, {0xEA, 0xFF});        // NOP, then an illegal opcode
  c.put_fixed(0xC500, {0x4C, 0x00, 0xC5});  // never returns
  // INC $13 / LDA $13 / CMP #2 / BEQ +3 / JMP $C600 / RTS: runs itself twice.
  c.put_fixed(0xC600, {0xE6, 0x13, 0xA5, 0x13, 0xC9, 0x02, 0xF0, 0x03, 0x4C, 0x00, 0xC6, 0x60});
  return c;
}

// As a trap's body: the JSR that entered the trap left its return address.
void enter_by_jsr(Game& g) {
  g.cpu.s = 0xF0;
  g.ram[0x1F0] = 0x12;
  g.ram[0x1EF] = 0x34;
  g.cpu.s = 0xEE;
  g.cpu.pc = 0x0456;
}

void count_call(Game& g) { ++g.ram[0x20]; }

TEST(RomRun, RunsTheBodyNotItsTrapAndFiresTheCallsTraps) {
  for (bool trap_inside : {false, true}) {
    SCOPED_TRACE(trap_inside ? "trap at the called routine" : "plain ROM");
    auto g = load(routine_cart());
    g->traps.register_with_cycles("body", 7, 0xC200, count_call, 100);
    if (trap_inside) g->traps.register_with_cycles("inner", 7, 0xC300, count_call, 9);
    enter_by_jsr(*g);
    const uint64_t start = g->cpu.cycles;
    EXPECT_EQ(rom_run::run_body(*g, 0xC200), std::nullopt);
    EXPECT_EQ(g->ram[0x10], 2);
    EXPECT_EQ(g->ram[0x11], trap_inside ? 0 : 1);
    EXPECT_EQ(g->ram[0x20], trap_inside ? 1 : 0) << "the trap at the start never fires";
    EXPECT_EQ(g->cpu.pc, 0x0456);
    EXPECT_EQ(g->cpu.s, 0xEE);
    // INC, JSR, INC, RTS with the callee (INC, RTS) or its trap's charge.
    EXPECT_EQ(g->cpu.cycles - start, 5 + 6 + 5 + 6 + (trap_inside ? 9 : 5 + 6));
  }
}

TEST(RomRun, TakesPendingInterrupts) {
  for (bool after_each : {false, true}) {
    SCOPED_TRACE(after_each ? "also after each instruction" : "before each instruction");
    auto g = load(routine_cart());
    enter_by_jsr(*g);
    g->cpu.nmi_pending = true;
    EXPECT_EQ(rom_run::run_body(*g, 0xC200, {.interrupts_after_each = after_each}), std::nullopt);
    EXPECT_EQ(g->ram[0x12], 1);
    EXPECT_EQ(g->ram[0x10], 2);
    EXPECT_FALSE(g->cpu.nmi_pending);
    EXPECT_EQ(g->cpu.s, 0xEE);
  }
}

TEST(RomRun, UntrappingTheStartMakesAJumpBackEnterTheRomCode) {
  for (bool untrap : {false, true}) {
    SCOPED_TRACE(untrap ? "start untrapped" : "start trapped");
    auto g = load(routine_cart());
    g->traps.register_with_cycles("body", 7, 0xC600, count_call, 100);
    enter_by_jsr(*g);
    EXPECT_EQ(rom_run::run_body(*g, 0xC600, {.untrap_start = untrap}), std::nullopt);
    // Trapped, the jump back fires the trap, whose return ends the run.
    EXPECT_EQ(g->ram[0x13], untrap ? 2 : 1);
    EXPECT_EQ(g->ram[0x20], untrap ? 0 : 1);
    EXPECT_EQ(g->cpu.pc, 0x0456);
    EXPECT_EQ(g->cpu.s, 0xEE);
    EXPECT_FALSE(g->traps.is_untrapped(0xC600)) << "the mark is put back";
  }
}

TEST(RomRun, HandsBackFaultsAndTheBudget) {
  auto g = load(routine_cart());
  enter_by_jsr(*g);
  EXPECT_EQ(rom_run::run_body(*g, 0xC400), vl_core::cpu::ExecError::illegal(0xFF, 0xC401));
  enter_by_jsr(*g);
  EXPECT_EQ(rom_run::run_body(*g, 0xC500), vl_core::cpu::ExecError::budget(0x0456));
}

}  // namespace
