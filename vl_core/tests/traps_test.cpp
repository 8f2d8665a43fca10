// The trap table, trap chains at every entry kind, JSR frames and the frame
// budget's look-ahead.
#include <gtest/gtest.h>

#include <vector>

#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace {

using machine_test::Cart;
using machine_test::cart_with;
using machine_test::Game;
using machine_test::load;
using vl_core::traps::RomCode;
using vl_core::traps::TrapExit;
using vl_core::traps::TrapTable;

// Handlers count their runs in RAM $0300-$0303.
void h_return(Game& g) {
  ++g.ram[0x300];
  g.cpu.cycles += 5;  // a path-dependent part
}
void h_continue(Game& g) {
  ++g.ram[0x301];
  g.cpu.pending_exit = TrapExit::continue_at(0xC080);
}
void h_chain(Game& g) {
  ++g.ram[0x302];
  g.cpu.pending_exit = TrapExit::continue_at(0xC090);
}
void h_none(Game&) {}

TEST(TrapTable, RegisterLookupAndMarks) {
  TrapTable t;
  EXPECT_FALSE(t.is_trapped(0xC000));
  t.register_with_cycles("a", 7, 0xC000, h_return, 10);
  EXPECT_TRUE(t.is_trapped(0xC000));
  t.register_with_cycles("b", std::nullopt, 0xC000, h_none, 20);  // the last registration wins
  ASSERT_NE(t.get(0xC000), nullptr);
  EXPECT_EQ(t.get(0xC000)->name, "b");
  EXPECT_EQ(t.get(0xC000)->cycles, 20u);
  EXPECT_EQ(t.size(), 1u);

  t.set_untrapped(0xC000, true);
  EXPECT_FALSE(t.is_trapped(0xC000));
  EXPECT_NE(t.get(0xC000), nullptr);  // get ignores the mark
  t.register_with_cycles("c", 7, 0xC000, h_none, 1);
  EXPECT_FALSE(t.is_trapped(0xC000));  // registering leaves the mark alone
  t.set_untrapped(0xC000, false);
  EXPECT_TRUE(t.is_trapped(0xC000));

  t.set_untrapped(0xC000, true);
  EXPECT_TRUE(t.unregister(0xC000));  // also drops the mark
  EXPECT_FALSE(t.is_untrapped(0xC000));
  EXPECT_FALSE(t.unregister(0xC000));
  t.register_with_cycles("d", 7, 0xC000, h_none, 1);
  EXPECT_TRUE(t.is_trapped(0xC000));

  // A mark on an address without a trap does not trap it later by itself.
  t.set_untrapped(0xD000, true);
  t.set_untrapped(0xD000, false);
  EXPECT_FALSE(t.is_trapped(0xD000));

  t.enabled = false;
  EXPECT_FALSE(t.is_trapped(0xC000));
  EXPECT_NE(t.get(0xC000), nullptr);

  t.register_with_cycles("e", 7, 0x8000, h_none, 1);
  std::vector<uint16_t> order;
  for (const auto& [addr, info] : t.iter()) order.push_back(addr);
  EXPECT_EQ(order, (std::vector<uint16_t>{0x8000, 0xC000}));
}

TEST(TrapTable, FireWithoutTrapChangesNothing) {
  auto g = load(cart_with({0xEA}));
  const auto before = g->cpu;
  auto r = g->fire_trap(0x1234);
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, 0x1234);
  EXPECT_EQ(g->cpu, before);
}

struct EntryCase {
  const char* name;
  std::vector<uint8_t> code;  // at $0200
  bool untrap = false;
  bool disable = false;
  uint16_t pc;
  uint8_t s;
  uint64_t cycles;
  std::vector<uint8_t> runs;  // $0300-$0302
};

const EntryCase kEntries[] = {
    {"jsr_return", {0x20, 0x50, 0xC0}, false, false, 0x0203, 0xFD, 6 + 10 + 5, {1, 0, 0}},
    {"jsr_continue", {0x20, 0x60, 0xC0}, false, false, 0xC080, 0xFB, 6 + 4, {0, 1, 0}},
    // JMP into a routine that returns: back to the caller of the jumping code.
    {"jmp_return", {0x4C, 0x50, 0xC0}, false, false, 0x0311, 0xFD, 3 + 10 + 5, {1, 0, 0}},
    {"jmp_ind_return", {0x6C, 0xFF, 0x04}, false, false, 0x0311, 0xFD, 5 + 10 + 5, {1, 0, 0}},
    {"jmp_continue", {0x4C, 0x60, 0xC0}, false, false, 0xC080, 0xFB, 3 + 4, {0, 1, 0}},
    // ContinueAt a trapped address runs that trap next; both charges count.
    {"chain_both_charges", {0x20, 0x70, 0xC0}, false, false, 0x0203, 0xFD, 6 + 2 + 10 + 5, {1, 0, 1}},
    {"untrapped_enters_rom", {0x20, 0x50, 0xC0}, true, false, 0xC050, 0xFB, 6, {0, 0, 0}},
    {"disabled_enters_rom", {0x20, 0x50, 0xC0}, false, true, 0xC050, 0xFB, 6, {0, 0, 0}},
};

TEST(TrapEntry, JsrAndJmp) {
  for (const auto& c : kEntries) {
    SCOPED_TRACE(c.name);
    auto g = load(cart_with({0xEA}));
    g->traps.register_with_cycles("ret", 7, 0xC050, h_return, 10);
    g->traps.register_with_cycles("cont", 7, 0xC060, h_continue, 4);
    g->traps.register_with_cycles("chain", 7, 0xC070, h_chain, 2);
    g->traps.register_with_cycles("ret2", 7, 0xC090, h_return, 10);
    if (c.untrap) g->set_untrapped(0xC050, true);
    if (c.disable) g->traps.enabled = false;
    for (size_t i = 0; i < c.code.size(); ++i) g->ram[0x200 + i] = c.code[i];
    // JMP (ind) pointer $04FF wraps to $0400 for its high byte.
    g->ram[0x4FF] = 0x50;
    g->ram[0x400] = 0xC0;
    // The jumping code's caller left $0310 as its return address.
    g->cpu.s = 0xFB;
    g->ram[0x1FD] = 0x03;
    g->ram[0x1FC] = 0x10;
    if (c.code[0] == 0x20) g->cpu.s = 0xFD;
    g->cpu.pc = 0x0200;
    ASSERT_FALSE(vl_core::cpu::step_instruction(*g));
    EXPECT_EQ(g->cpu.pc, c.pc);
    EXPECT_EQ(g->cpu.s, c.s);
    EXPECT_EQ(g->cpu.cycles, c.cycles);
    EXPECT_EQ(std::vector<uint8_t>(g->ram.begin() + 0x300, g->ram.begin() + 0x303), c.runs);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::ret());
  }
}

// NMI at $C100 and BRK/IRQ at $C180 trapped; reset at $C000.
struct VectorCase {
  const char* name;
  bool nmi;  // else BRK
  bool cont;
  bool disable;
  uint16_t pc;
  uint8_t s;
  uint8_t p;
  uint64_t cycles;
};

void h_vec_continue(Game& g) { g.cpu.pending_exit = TrapExit::continue_at(0xC200); }

const VectorCase kVectors[] = {
    {"nmi_return_is_rti", true, false, false, 0x0200, 0xFD, 0xE3, 7 + 3},
    {"nmi_continue", true, true, false, 0xC200, 0xFA, 0xC7, 7 + 3},
    {"nmi_disabled_table", true, false, true, 0xC100, 0xFA, 0xC7, 7},
    {"brk_return_is_rti", false, false, false, 0x0202, 0xFD, 0xE3, 7 + 3},
    {"brk_continue", false, true, false, 0xC200, 0xFA, 0xC7, 7 + 3},
    {"brk_disabled_table", false, false, true, 0xC180, 0xFA, 0xC7, 7},
};

TEST(TrapEntry, InterruptVectors) {
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.name);
    auto g = load(cart_with({0xEA}));
    const uint16_t at = c.nmi ? 0xC100 : 0xC180;
    g->traps.register_with_cycles("vec", 7, at, c.cont ? h_vec_continue : h_none, 3);
    if (c.disable) g->traps.enabled = false;
    g->cpu.pc = 0x0200;
    g->ram[0x200] = 0x00;  // BRK
    g->cpu.p = 0xC3;
    if (c.nmi) {
      g->cpu.nmi_pending = true;
      vl_core::cpu::Cpu::service_pending(*g);
    } else {
      ASSERT_FALSE(vl_core::cpu::step_instruction(*g));
    }
    EXPECT_EQ(g->cpu.pc, c.pc);
    EXPECT_EQ(g->cpu.s, c.s);
    EXPECT_EQ(g->cpu.p, c.p);
    EXPECT_EQ(g->cpu.cycles, c.cycles);
    // BRK pushes P with bit 4 set, the NMI with it clear.
    EXPECT_EQ(g->ram[0x1FB], c.nmi ? 0xE3 : 0xF3);
  }
}

TEST(TrapEntry, ResetVector) {
  struct {
    const char* name;
    bool cont, disable;
    uint16_t pc;
    uint8_t runs;
  } cases[] = {
      {"return_stays_at_target", false, false, 0xC000, 1},
      {"continue_sets_pc", true, false, 0xC200, 1},
      {"disabled_table", true, true, 0xC000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(cart_with({0xEA}));
    g->traps.register_with_cycles("reset", 7, 0xC000, c.cont ? h_vec_continue : h_return, 1);
    if (c.disable) g->traps.enabled = false;
    g->reset();
    EXPECT_EQ(g->cpu.pc, c.pc);
    EXPECT_EQ(g->ram[0x300], c.cont ? 0 : c.runs);
    EXPECT_EQ(g->cpu.cycles, c.runs ? (c.cont ? 8u : 13u) : 7u);
  }
}

// --- JSR frames -------------------------------------------------------------

// $C0A0: INC $0305 / RTS. $C0B0: PLA / PLA / JMP $C0A0 (drops the frame).
Cart frame_cart() {
  Cart c = cart_with({0xEA});
  c.put_fixed(0xC0A0, {0xEE, 0x05, 0x03, 0x60});
  c.put_fixed(0xC0B0, {0x68, 0x68, 0x4C, 0xA0, 0xC0});
  return c;
}

void r_continue_rom(Game& g, uint16_t jsr_address) {
  EXPECT_EQ(jsr_address, 0x8123);
  EXPECT_EQ(g.ram[0x1FD], 0x81);  // jsr_address + 2, high byte first
  EXPECT_EQ(g.ram[0x1FC], 0x25);
  g.cpu.pending_exit = TrapExit::continue_at(0xC0A0);
}
void r_return(Game& g, uint16_t) { ++g.ram[0x306]; }

TEST(JsrFrame, InnerFrameRunsRomToItsRts) {
  auto g = load(frame_cart());
  g->cpu.pc = 0x4321;
  vl_core::bank7_common::inner_jsr_frame(*g, 0x8123, r_continue_rom);
  EXPECT_EQ(g->ram[0x305], 1);
  EXPECT_EQ(g->cpu.s, 0xFD);
  EXPECT_EQ(g->cpu.pc, 0x4321);
  EXPECT_EQ(g->cpu.cycles, 6u + 6u);  // INC abs, RTS
  EXPECT_EQ(g->cpu.pending_exit, TrapExit::ret());

  vl_core::bank7_common::inner_jsr_frame(*g, 0x8123, r_return);
  EXPECT_EQ(g->ram[0x306], 1);
  EXPECT_EQ(g->cpu.s, 0xFD);
}

TEST(JsrFrame, ContinueWhenTheFrameIsAlreadyLeft) {
  auto g = load(frame_cart());
  g->cpu.s = 0xF0;
  vl_core::bank7_common::continue_in_frame(*g, 0xC0A0, 0xF0);
  EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(0xC0A0));
  EXPECT_EQ(g->ram[0x305], 0);  // nothing interpreted
  EXPECT_EQ(g->cpu.cycles, 0u);
}

TEST(JsrFrame, ContinueThroughATrap) {
  auto g = load(frame_cart());
  g->traps.register_with_cycles("ret", 7, 0xC0A0, h_return, 10);
  // A frame at level $FD: return address pushed, S = $FB.
  g->cpu.s = 0xFB;
  vl_core::bank7_common::continue_in_frame(*g, 0xC0A0, 0xFD);
  EXPECT_EQ(g->ram[0x300], 1);
  EXPECT_EQ(g->cpu.s, 0xFD);
  EXPECT_EQ(g->cpu.cycles, 15u);
}

TEST(JsrFrame, ContinueIntoCodeThatDropsTheFrame) {
  // PLA PLA leave S at the level; the frame ends there, the JMP is not taken.
  auto g = load(frame_cart());
  g->cpu.s = 0xFB;
  g->cpu.pc = 0x1111;
  vl_core::bank7_common::continue_in_frame(*g, 0xC0B0, 0xFD);
  EXPECT_EQ(g->cpu.s, 0xFD);
  EXPECT_EQ(g->cpu.pc, 0x1111);
  EXPECT_EQ(g->ram[0x305], 0);
  EXPECT_EQ(g->cpu.cycles, 8u);
}

TEST(JsrFrameDeath, FaultInsideAFrameEndsTheProgram) {
  Cart c = cart_with({0xEA});
  c.put_fixed(0xC0C0, {0xEA, 0xFF});
  auto g = load(c);
  g->cpu.s = 0xFB;
  EXPECT_EXIT(vl_core::bank7_common::continue_in_frame(*g, 0xC0C0, 0xFD), testing::ExitedWithCode(101),
              "jsr frame continuation at \\$C0C0: illegal 6502 opcode \\$FF at \\$C0C1");
}

TEST(JsrFrameDeath, EndlessFrameExhaustsTheBudget) {
  Cart c = cart_with({0xEA});
  c.put_fixed(0xC0D0, {0x4C, 0xD0, 0xC0});
  auto g = load(c);
  g->cpu.s = 0xFB;
  g->cpu.pc = 0x0456;
  EXPECT_EXIT(vl_core::bank7_common::continue_in_frame(*g, 0xC0D0, 0xFD), testing::ExitedWithCode(101),
              "jsr frame continuation at \\$C0D0: instruction budget exhausted at \\$0456");
}

TEST(SbcVal, FlagsAsTheCpuSetsThem) {
  struct {
    uint8_t p, a, m, result, p_out;
  } cases[] = {
      {0x01, 0x00, 0x01, 0xFF, 0x80},  // N, no carry
      {0x01, 0x80, 0x01, 0x7F, 0x41},  // V and C
      {0x00, 0x05, 0x03, 0x01, 0x01},  // borrow in
      {0x01, 0x03, 0x03, 0x00, 0x03},  // Z and C
      {0x3D, 0x10, 0x01, 0x0F, 0x3D},  // bits 2-5 kept, D ignored
      {0xC2, 0x10, 0x01, 0x0E, 0x01},  // old N, V, Z dropped
  };
  for (auto c : cases) {
    uint8_t p = c.p;
    EXPECT_EQ(vl_core::bank7_common::sbc_val(p, c.a, c.m), c.result);
    EXPECT_EQ(p, c.p_out) << int(c.p) << " " << int(c.a) << " " << int(c.m);
  }
}

// --- the frame budget's look-ahead ---------------------------------------------

TEST(LookAhead, SplitTest) {
  struct {
    const char* name;
    std::vector<uint8_t> code;
    uint64_t cycles, target;
    RomCode rom;
    bool cross;
    uint16_t dest;
  } cases[] = {
      {"jsr_crosses", {0x20, 0x50, 0xC0}, 1000, 1015, RomCode::Reproduced, true, 0xC050},
      {"jsr_fits", {0x20, 0x50, 0xC0}, 1000, 1016, RomCode::Reproduced, false, 0xC050},
      {"jmp_crosses", {0x4C, 0x50, 0xC0}, 1000, 1012, RomCode::Reproduced, true, 0xC050},
      {"jmp_fits", {0x4C, 0x50, 0xC0}, 1000, 1013, RomCode::Reproduced, false, 0xC050},
      {"jmp_ind_wraps", {0x6C, 0xFF, 0x04}, 1000, 1014, RomCode::Reproduced, true, 0xC050},
      {"hook_never_crosses", {0x20, 0x50, 0xC0}, 1000, 1001, RomCode::Absent, false, 0xC050},
      {"untrapped_target", {0x20, 0x00, 0xC1}, 1000, 1001, RomCode::Reproduced, false, 0xC100},
      {"other_opcode", {0xEA}, 1000, 1001, RomCode::Reproduced, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(cart_with({0xEA}));
    g->traps.register_with_cycles("t", 7, 0xC050, h_return, 10, c.rom);
    for (size_t i = 0; i < c.code.size(); ++i) g->ram[0x200 + i] = c.code[i];
    g->ram[0x4FF] = 0x50;
    g->ram[0x400] = 0xC0;
    g->ram[0x500] = 0xEE;  // not the high byte
    g->cpu.pc = 0x200;
    g->cpu.cycles = c.cycles;
    auto [cross, dest] = vl_core::cpu::split_trap_target(*g, c.target);
    EXPECT_EQ(cross, c.cross);
    EXPECT_EQ(dest, c.dest);
  }
}

// $0200: JSR $C050. ROM $C050: INC $0304 / RTS, or $FF for a hook over no code.
std::unique_ptr<Game> jsr_near_target(RomCode rom, uint8_t rom_byte) {
  Cart c = cart_with({0x4C, 0x00, 0xC0});
  if (rom_byte == 0xFF) {
    c.put_fixed(0xC050, {0xFF});
  } else {
    c.put_fixed(0xC050, {0xEE, 0x04, 0x03, 0x60});
  }
  auto g = load(c);
  g->traps.register_with_cycles(rom == RomCode::Absent ? "enh_hook" : "routine", 7, 0xC050, h_return, 40, rom);
  g->ram[0x200] = 0x20;
  g->ram[0x201] = 0x50;
  g->ram[0x202] = 0xC0;
  g->ram[0x203] = 0x4C;  // JMP $0203
  g->ram[0x204] = 0x03;
  g->ram[0x205] = 0x02;
  g->cpu.pc = 0x200;
  return g;
}

TEST(LookAhead, ReproducingTrapIsInterpretedAcrossTheTarget) {
  auto g = jsr_near_target(RomCode::Reproduced, 0xEE);
  g->cpu.cycles = 999;
  ASSERT_TRUE(g->run_budget(1000));
  EXPECT_EQ(g->ram[0x300], 0);  // the handler did not run
  EXPECT_EQ(g->cpu.pc, 0xC050);
  EXPECT_EQ(g->cpu.cycles, 1005u);
  EXPECT_TRUE(g->traps.is_trapped(0xC050));  // the mark is gone again
  ASSERT_TRUE(g->run_budget(1020));
  EXPECT_EQ(g->ram[0x304], 1);
  EXPECT_EQ(g->cpu.pc, 0x0203);

  // Far from the target the same JSR fires the trap.
  g->cpu.pc = 0x200;
  ASSERT_TRUE(g->run_budget(g->cpu.cycles + 100));
  EXPECT_EQ(g->ram[0x300], 1);
  EXPECT_EQ(g->ram[0x304], 1);
}

// The budgeted run looks ahead on every way onto a trap: JSR, JMP abs and JMP (ind).
TEST(LookAhead, EachJumpOntoAReproducingTrapIsInterpretedAcrossTheTarget) {
  struct {
    const char* name;
    std::vector<uint8_t> code;
    uint64_t cost;
  } cases[] = {{"jsr", {0x20, 0x50, 0xC0}, 6}, {"jmp", {0x4C, 0x50, 0xC0}, 3}, {"jmp_ind", {0x6C, 0x10, 0x04}, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart = cart_with({0x4C, 0x00, 0xC0});
    cart.put_fixed(0xC050, {0xEE, 0x04, 0x03, 0x4C, 0x03, 0x02});  // INC $0304 / JMP $0203
    auto g = load(cart);
    g->traps.register_with_cycles("routine", 7, 0xC050, h_return, 40, RomCode::Reproduced);
    for (size_t i = 0; i < c.code.size(); ++i) g->ram[0x200 + i] = c.code[i];
    g->ram[0x203] = 0x4C;  // JMP $0203
    g->ram[0x204] = 0x03;
    g->ram[0x205] = 0x02;
    g->ram[0x410] = 0x50;
    g->ram[0x411] = 0xC0;
    g->cpu.pc = 0x200;
    g->cpu.cycles = 999;
    ASSERT_TRUE(g->run_budget(1000));
    EXPECT_EQ(g->ram[0x300], 0);  // the handler did not run
    EXPECT_EQ(g->cpu.pc, 0xC050);
    EXPECT_EQ(g->cpu.cycles, 999 + c.cost);
    ASSERT_TRUE(g->run_budget(1030));
    EXPECT_EQ(g->ram[0x304], 1);
    EXPECT_EQ(g->ram[0x300], 0);
  }
}

TEST(LookAhead, HookOverNoCodeFiresAtTheFrameEnd) {
  // Reached one cycle before the first frame's target: the hook fires and
  // the frame ends without a fault.
  auto g = jsr_near_target(RomCode::Absent, 0xFF);
  g->cpu.cycles = vl_core::game::kFirstFrameCycles - 1;
  g->step(0);
  EXPECT_EQ(g->fault_count, 0u);
  EXPECT_EQ(g->ram[0x300], 1);
  EXPECT_EQ(g->cpu.pc, 0x0203);
  EXPECT_EQ(g->frame_counter, 1u);

  // A reproducing trap at the same spot is interpreted (and here faults on
  // the $FF, which is what the flag guards against).
  auto r = jsr_near_target(RomCode::Reproduced, 0xFF);
  r->cpu.cycles = vl_core::game::kFirstFrameCycles - 1;
  r->step(0);
  EXPECT_EQ(r->ram[0x300], 0);
  EXPECT_EQ(r->cpu.pc, 0xC050);
  r->step(0);
  EXPECT_EQ(r->fault_count, 1u);
  EXPECT_EQ(r->last_fault->message(), "illegal 6502 opcode $FF at $C050");
}

}  // namespace
