// The interpreter on a flat 64 KiB bus.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vl_core/cpu_exec.hpp"

namespace {

using vl_core::cpu::Cpu;
using vl_core::cpu::ExecError;
using vl_core::cpu::exec::FlatBus;
namespace exec = vl_core::cpu::exec;

// The 105 unofficial opcodes.
constexpr uint8_t kUnofficial[] = {
    0x02, 0x03, 0x04, 0x07, 0x0B, 0x0C, 0x0F, 0x12, 0x13, 0x14, 0x17, 0x1A, 0x1B, 0x1C, 0x1F,
    0x22, 0x23, 0x27, 0x2B, 0x2F, 0x32, 0x33, 0x34, 0x37, 0x3A, 0x3B, 0x3C, 0x3F, 0x42, 0x43,
    0x44, 0x47, 0x4B, 0x4F, 0x52, 0x53, 0x54, 0x57, 0x5A, 0x5B, 0x5C, 0x5F, 0x62, 0x63, 0x64,
    0x67, 0x6B, 0x6F, 0x72, 0x73, 0x74, 0x77, 0x7A, 0x7B, 0x7C, 0x7F, 0x80, 0x82, 0x83, 0x87,
    0x89, 0x8B, 0x8F, 0x92, 0x93, 0x97, 0x9B, 0x9C, 0x9E, 0x9F, 0xA3, 0xA7, 0xAB, 0xAF, 0xB2,
    0xB3, 0xB7, 0xBB, 0xBF, 0xC2, 0xC3, 0xC7, 0xCB, 0xCF, 0xD2, 0xD3, 0xD4, 0xD7, 0xDA, 0xDB,
    0xDC, 0xDF, 0xE2, 0xE3, 0xE7, 0xEB, 0xEF, 0xF2, 0xF3, 0xF4, 0xF7, 0xFA, 0xFB, 0xFC, 0xFF};

// Steps each of the 256 byte values once and expects a fault exactly where the table marks one.
// The opcode sits alone at $C000 and a new bus is built for each value, so no register or memory
// change carries over from one opcode to the next.
TEST(Cpu, EveryUnofficialOpcodeFaultsWithoutCycles) {
  // Together with the 151 counted at the end this accounts for all 256 values. A byte listed twice
  // would keep the size at 105 but leave another opcode unmarked, and that one then fails in the
  // loop.
  ASSERT_EQ(std::size(kUnofficial), 105u);
  std::vector<bool> unofficial(256, false);
  for (uint8_t op : kUnofficial) unofficial[op] = true;
  int official = 0;
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    auto bus = std::make_unique<FlatBus>();
    bus->mem[0xC000] = static_cast<uint8_t>(op);
    bus->regs.pc = 0xC000;
    // Starting from 100 rather than 0 shows both a fault that charges cycles and one that clears
    // the counter.
    bus->regs.cycles = 100;
    auto fault = exec::step(*bus);
    EXPECT_EQ(fault.has_value(), unofficial[op]);
    if (fault) {
      // The error carries the opcode's own address, $C000, not the PC that is left behind.
      EXPECT_EQ(*fault, ExecError::illegal(static_cast<uint8_t>(op), 0xC000));
      // The opcode byte has been fetched, so PC stands one past it even though nothing was
      // executed.
      EXPECT_EQ(bus->regs.pc, 0xC001);
      EXPECT_EQ(bus->regs.cycles, 100u);
    } else {
      ++official;
      EXPECT_GT(bus->regs.cycles, 100u);
    }
  }
  EXPECT_EQ(official, 151);
}

// Opcodes print as two and addresses as four uppercase hex digits with leading zeros, so $04 and
// $00BD keep their width. The budget message has an address but no opcode.
TEST(Cpu, FaultMessages) {
  EXPECT_EQ(ExecError::illegal(0xFF, 0xC000).message(), "illegal 6502 opcode $FF at $C000");
  EXPECT_EQ(ExecError::illegal(0x04, 0x00BD).message(), "illegal 6502 opcode $04 at $00BD");
  EXPECT_EQ(ExecError::budget(0x0102).message(), "instruction budget exhausted at $0102");
}

// One row of the single-instruction table. Either function may be null, in which case that step is
// skipped and only the cost and the absence of a fault are tested.
struct Case {
  std::string name;
  uint16_t at;                  // where the code goes; PC starts here
  std::vector<uint8_t> code;
  // Runs after the code is in memory and PC is set, so it can override either of them.
  std::function<void(FlatBus&)> setup;
  // Compared with the growth of the cycle counter, not with its absolute value.
  uint64_t cycles;              // cost of one instruction
  std::function<void(const FlatBus&)> check;
};

class OneInstruction : public testing::TestWithParam<Case> {};

// Loads the row's code, applies its setup, runs exactly one step, then compares the cost before
// handing the bus to the row's own check.
TEST_P(OneInstruction, CostAndEffect) {
  const Case& c = GetParam();
  auto bus = std::make_unique<FlatBus>();
  // The cast wraps the address at 16 bits, so code placed near $FFFF would continue at $0000
  // instead of indexing past memory.
  for (size_t i = 0; i < c.code.size(); ++i) bus->mem[static_cast<uint16_t>(c.at + i)] = c.code[i];
  bus->regs.pc = c.at;
  if (c.setup) c.setup(*bus);
  // Read after the setup, so a row that changes the counter still gets a correct difference.
  const uint64_t before = bus->regs.cycles;
  auto fault = exec::step(*bus);
  // The message is built only when the assertion fails, which is the one case where the optional
  // holds an error to read.
  ASSERT_FALSE(fault.has_value()) << fault->message();
  EXPECT_EQ(bus->regs.cycles - before, c.cycles);
  if (c.check) c.check(*bus);
}

void set_x(FlatBus& b, uint8_t x) { b.regs.x = x; }

// Rows without a setup depend on the initial registers: Z clear makes BNE branch and BEQ fall
// through. Page costs follow the computed address: $1234 + $CC = $1300 is a crossing, $1234 + 1 is
// not. Branches count from the next instruction: $80FD + 2 + 2 = $8101 leaves page $80, and $8002
// - 4 = $7FFE does so backwards.
const Case kCases[] = {
    // Indexed reads pay for a page crossing; stores and read-modify-writes never do.
    {"lda_absx_cross", 0x0200, {0xBD, 0x34, 0x12}, [](FlatBus& b) { set_x(b, 0xCC); b.mem[0x1300] = 0x42; }, 5,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 0x42); }},
    {"lda_absx_same_page", 0x0200, {0xBD, 0x34, 0x12}, [](FlatBus& b) { set_x(b, 0x01); }, 4, nullptr},
    {"sta_absx_cross", 0x0200, {0x9D, 0x34, 0x12}, [](FlatBus& b) { set_x(b, 0xCC); b.regs.a = 7; }, 5,
     [](const FlatBus& b) { EXPECT_EQ(b.mem[0x1300], 7); }},
    {"sta_absx_same_page", 0x0200, {0x9D, 0x34, 0x12}, [](FlatBus& b) { set_x(b, 0x01); }, 5, nullptr},
    {"asl_absx_cross", 0x0200, {0x1E, 0xFF, 0x12}, [](FlatBus& b) { set_x(b, 1); b.mem[0x1300] = 0x81; }, 7,
     [](const FlatBus& b) { EXPECT_EQ(b.mem[0x1300], 0x02); EXPECT_TRUE(b.regs.p & 1); }},
    {"lda_absy_cross", 0x0200, {0xB9, 0xF0, 0x12}, [](FlatBus& b) { b.regs.y = 0x10; }, 5, nullptr},
    {"ldx_absy_cross", 0x0200, {0xBE, 0xF0, 0x12}, [](FlatBus& b) { b.regs.y = 0x10; }, 5, nullptr},
    {"ldy_absx_cross", 0x0200, {0xBC, 0xF0, 0x12}, [](FlatBus& b) { set_x(b, 0x10); }, 5, nullptr},
    {"lda_izy_cross", 0x0200, {0xB1, 0x10},
     [](FlatBus& b) { b.mem[0x10] = 0xF0; b.mem[0x11] = 0x12; b.regs.y = 0x20; b.mem[0x1310] = 9; }, 6,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 9); }},
    {"lda_izy_same_page", 0x0200, {0xB1, 0x10}, [](FlatBus& b) { b.mem[0x10] = 0x00; b.mem[0x11] = 0x12; }, 5,
     nullptr},
    {"sta_izy_always_6", 0x0200, {0x91, 0x10}, [](FlatBus& b) { b.mem[0x10] = 0x00; b.mem[0x11] = 0x12; }, 6,
     nullptr},
    // Zero-page pointers and indexed zero-page addresses wrap within page zero.
    {"lda_izy_pointer_wraps", 0x0200, {0xB1, 0xFF},
     [](FlatBus& b) { b.mem[0xFF] = 0x34; b.mem[0x00] = 0x12; b.mem[0x0100] = 0x55; b.mem[0x1234] = 0x77; }, 5,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 0x77); }},
    {"lda_izx_pointer_wraps", 0x0200, {0xA1, 0xFE},
     [](FlatBus& b) { set_x(b, 1); b.mem[0xFF] = 0x34; b.mem[0x00] = 0x12; b.mem[0x1234] = 0x66; }, 6,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 0x66); }},
    {"lda_zpx_wraps", 0x0200, {0xB5, 0xF0}, [](FlatBus& b) { set_x(b, 0x20); b.mem[0x10] = 0x5A; b.mem[0x110] = 1; },
     4, [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 0x5A); }},
    {"ldx_zpy_wraps", 0x0200, {0xB6, 0xFF}, [](FlatBus& b) { b.regs.y = 2; b.mem[0x01] = 0x3C; }, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.x, 0x3C); }},
    // Branches: 2 not taken, 3 taken, 4 taken into another page.
    {"bne_taken_into_next_page", 0x80FD, {0xD0, 0x02}, nullptr, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x8101); }},
    {"bne_taken_same_page", 0x8000, {0xD0, 0x10}, nullptr, 3, [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x8012); }},
    {"bne_taken_backwards_cross", 0x8000, {0xD0, 0xFC}, nullptr, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x7FFE); }},
    {"beq_not_taken", 0x8000, {0xF0, 0x10}, nullptr, 2, [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x8002); }},
    // JMP (ind) takes the high byte from the pointer's own page.
    {"jmp_ind_page_wrap", 0x0200, {0x6C, 0xFF, 0x10},
     [](FlatBus& b) { b.mem[0x10FF] = 0x34; b.mem[0x1000] = 0x12; b.mem[0x1100] = 0x56; }, 5,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x1234); }},
    {"jmp_abs", 0x0200, {0x4C, 0x34, 0x12}, nullptr, 3, [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x1234); }},
    // JSR pushes its own last byte, high byte first.
    {"jsr_pushes_last_byte", 0x0300, {0x20, 0x34, 0x12}, nullptr, 6,
     [](const FlatBus& b) {
       EXPECT_EQ(b.regs.pc, 0x1234);
       // Two pushes from the initial $FD leave S at $FB.
       EXPECT_EQ(b.regs.s, 0xFB);
       // The JSR occupies $0300 to $0302, so $03 goes to $01FD and then $02 to $01FC. RTS adds one
       // to what it pulls, which is why the next row returns to $0303.
       EXPECT_EQ(b.mem[0x01FD], 0x03);
       EXPECT_EQ(b.mem[0x01FC], 0x02);
     }},
    {"rts", 0x0200, {0x60}, [](FlatBus& b) { b.regs.s = 0xFB; b.mem[0x1FC] = 0x02; b.mem[0x1FD] = 0x03; }, 6,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x0303); EXPECT_EQ(b.regs.s, 0xFD); }},
    // RTI loads P with bit 4 cleared and bit 5 set.
    {"rti", 0x0200, {0x40},
     [](FlatBus& b) { b.regs.s = 0xFA; b.mem[0x1FB] = 0xFF; b.mem[0x1FC] = 0x34; b.mem[0x1FD] = 0x12; }, 6,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.pc, 0x1234); EXPECT_EQ(b.regs.p, 0xEF); }},
    // BRK pushes the opcode's address + 2, then P with bits 4 and 5 set, and sets I.
    {"brk", 0x0300, {0x00, 0xEA},
     [](FlatBus& b) { b.regs.p = 0x00; b.mem[0xFFFE] = 0x00; b.mem[0xFFFF] = 0x90; }, 7,
     [](const FlatBus& b) {
       // The vector comes from $FFFE and $FFFF, low byte first.
       EXPECT_EQ(b.regs.pc, 0x9000);
       EXPECT_EQ(b.mem[0x1FD], 0x03);
       EXPECT_EQ(b.mem[0x1FC], 0x02);
       // P was 0, so the $30 seen here is only the two bits added to the pushed copy.
       EXPECT_EQ(b.mem[0x1FB], 0x30);
       EXPECT_EQ(b.regs.p, 0x04);
       EXPECT_EQ(b.regs.s, 0xFA);
     }},
    {"pha", 0x0200, {0x48}, [](FlatBus& b) { b.regs.a = 0x99; }, 3,
     [](const FlatBus& b) { EXPECT_EQ(b.mem[0x1FD], 0x99); }},
    {"php_sets_bits_4_5", 0x0200, {0x08}, [](FlatBus& b) { b.regs.p = 0x01; }, 3,
     [](const FlatBus& b) { EXPECT_EQ(b.mem[0x1FD], 0x31); EXPECT_EQ(b.regs.p, 0x01); }},
    {"pla_sets_nz", 0x0200, {0x68}, [](FlatBus& b) { b.regs.s = 0xFC; b.mem[0x1FD] = 0x80; }, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.a, 0x80); EXPECT_EQ(b.regs.p & 0x82, 0x80); }},
    {"plp_of_ff", 0x0200, {0x28}, [](FlatBus& b) { b.regs.s = 0xFC; b.mem[0x1FD] = 0xFF; }, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.p, 0xEF); }},
    {"plp_of_00", 0x0200, {0x28}, [](FlatBus& b) { b.regs.s = 0xFC; b.mem[0x1FD] = 0x00; }, 4,
     [](const FlatBus& b) { EXPECT_EQ(b.regs.p, 0x20); }},
    // The stack pointer wraps within page one.
    {"pha_wraps_stack", 0x0200, {0x48}, [](FlatBus& b) { b.regs.s = 0x00; b.regs.a = 0x11; }, 3,
     [](const FlatBus& b) { EXPECT_EQ(b.mem[0x100], 0x11); EXPECT_EQ(b.regs.s, 0xFF); }},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cpu, OneInstruction, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Arithmetic and compare flags: binary only, D changes nothing.
struct AluCase {
  const char* name;
  uint8_t opcode;  // immediate form
  // Bit 0 of p_in is the incoming carry. For SBC a set carry means no borrow, so 5 - 3 gives 2
  // with it and 1 without.
  uint8_t a, m, p_in;
  uint8_t a_out;   // A after (compares keep it)
  // The whole register is compared, so flags the operation must leave alone are tested too.
  uint8_t p_out;
};

// Example for adc_signed_overflow: $7F + $01 = $80 turns two positives into a negative, so N and V
// join bit 5 and P is $E0. In adc_decimal_is_binary D is set, yet $09 + $01 gives $0A and not $10.
constexpr AluCase kAlu[] = {
    {"adc_decimal_is_binary", 0x69, 0x09, 0x01, 0x28, 0x0A, 0x28},
    {"adc_carry_in", 0x69, 0x09, 0x01, 0x21, 0x0B, 0x20},
    {"adc_carry_out_zero", 0x69, 0xFF, 0x01, 0x20, 0x00, 0x23},
    {"adc_signed_overflow", 0x69, 0x7F, 0x01, 0x20, 0x80, 0xE0},
    {"adc_negative_overflow", 0x69, 0x80, 0x80, 0x20, 0x00, 0x63},
    {"sbc_borrow", 0xE9, 0x00, 0x01, 0x21, 0xFF, 0xA0},
    {"sbc_overflow", 0xE9, 0x80, 0x01, 0x21, 0x7F, 0x61},
    {"sbc_no_carry_in", 0xE9, 0x05, 0x03, 0x20, 0x01, 0x21},
    {"sbc_decimal_is_binary", 0xE9, 0x10, 0x01, 0x29, 0x0F, 0x29},
    {"cmp_equal", 0xC9, 0x40, 0x40, 0x20, 0x40, 0x23},
    {"cmp_less", 0xC9, 0x40, 0x41, 0x20, 0x40, 0xA0},
    {"cmp_greater", 0xC9, 0x41, 0x40, 0x20, 0x41, 0x21},
    {"and", 0x29, 0xF0, 0x0F, 0x20, 0x00, 0x22},
    {"ora", 0x09, 0x80, 0x01, 0x20, 0x81, 0xA0},
    {"eor", 0x49, 0xFF, 0xFF, 0x20, 0x00, 0x22},
};

TEST(Cpu, ArithmeticFlags) {
  for (const AluCase& c : kAlu) {
    SCOPED_TRACE(c.name);
    auto bus = std::make_unique<FlatBus>();
    bus->mem[0x200] = c.opcode;
    bus->mem[0x201] = c.m;
    bus->regs.pc = 0x200;
    bus->regs.a = c.a;
    bus->regs.p = c.p_in;
    // An empty optional means no fault. The assertion ends the whole test, so later rows do not
    // run after one faults.
    ASSERT_FALSE(exec::step(*bus));
    EXPECT_EQ(bus->regs.a, c.a_out);
    EXPECT_EQ(bus->regs.p, c.p_out);
  }
}

// N and V copy bits 7 and 6 of the memory byte, while Z comes from A AND memory. With A = $01 and
// memory $C0 the AND is 0, so P is $C0 + $02 + $20 = $E2; with A = $C0 the AND is not 0 and P is
// $E0.
TEST(Cpu, BitTakesNAndVFromMemory) {
  struct {
    uint8_t a, m, p_out;
  } cases[] = {{0x01, 0xC0, 0xE2}, {0xC0, 0xC0, 0xE0}, {0x01, 0x01, 0x20}, {0x00, 0x40, 0x62}};
  for (auto c : cases) {
    auto bus = std::make_unique<FlatBus>();
    bus->mem[0x200] = 0x24;
    // The operand is a zero-page address, so the tested byte lies at $10 and not in the code.
    bus->mem[0x201] = 0x10;
    bus->mem[0x10] = c.m;
    bus->regs.pc = 0x200;
    bus->regs.a = c.a;
    bus->regs.p = 0x20;
    ASSERT_FALSE(exec::step(*bus));
    EXPECT_EQ(bus->regs.p, c.p_out) << int(c.a) << " " << int(c.m);
  }
}

// Counts bus accesses per address.
struct CountingBus : FlatBus {
  // Keeps accesses in the order they happen, 'r' or 'w' with the address; values are not recorded.
  std::vector<std::pair<char, uint16_t>> log;
  uint8_t read(uint16_t a) {
    log.emplace_back('r', a);
    return mem[a];
  }
  void write(uint16_t a, uint8_t v) {
    log.emplace_back('w', a);
    mem[a] = v;
  }
};

// Runs the absolute forms of ASL, LSR, ROL, ROR, INC and DEC on $3000. Real NMOS chips write the
// old value back before the new one; this interpreter is held to a single write, which matters for
// addresses where a write has side effects.
TEST(Cpu, ReadModifyWriteReadsOnceWritesOnce) {
  const uint8_t opcodes[] = {0x0E, 0x4E, 0x2E, 0x6E, 0xEE, 0xCE};
  for (uint8_t op : opcodes) {
    auto bus = std::make_unique<CountingBus>();
    bus->mem[0x200] = op;
    bus->mem[0x201] = 0x00;
    bus->mem[0x202] = 0x30;
    bus->regs.pc = 0x200;
    ASSERT_FALSE(exec::step(*bus));
    // The comparison depends on order: opcode, operand low, operand high, then the target read and
    // its write.
    std::vector<std::pair<char, uint16_t>> want = {{'r', 0x200}, {'r', 0x201}, {'r', 0x202}, {'r', 0x3000},
                                                   {'w', 0x3000}};
    EXPECT_EQ(bus->log, want) << int(op);
  }
}

// PHP pushes $C3 with bits 4 and 5 added, and PLA takes the byte unmasked, so A shows $C3 + $30 =
// $F3.
TEST(Cpu, PhpThenPlaGivesFlagsWithBits4And5) {
  auto bus = std::make_unique<FlatBus>();
  bus->mem[0x200] = 0x08;
  bus->mem[0x201] = 0x68;
  bus->regs.pc = 0x200;
  bus->regs.p = 0xC3;
  ASSERT_FALSE(exec::step(*bus));
  ASSERT_FALSE(exec::step(*bus));
  EXPECT_EQ(bus->regs.a, 0xF3);
}

struct InterruptCase {
  const char* name;
  bool nmi, irq;
  uint8_t p_in;
  // Decides which expectations apply; for a row that is not taken, pushed_p is not looked at.
  bool taken;
  uint16_t pc_out;
  uint8_t pushed_p;
};

constexpr InterruptCase kInterrupts[] = {
    {"nmi_with_i_set", true, false, 0x24, true, 0x9000, 0x24},
    {"nmi_clears_b_in_push", true, false, 0x34, true, 0x9000, 0x24},
    {"irq_masked", false, true, 0x24, false, 0x0200, 0},
    {"irq_taken", false, true, 0x20, true, 0xA000, 0x20},
    {"nmi_before_irq", true, true, 0x20, true, 0x9000, 0x20},
};

TEST(Cpu, InterruptEntry) {
  for (const auto& c : kInterrupts) {
    SCOPED_TRACE(c.name);
    auto bus = std::make_unique<FlatBus>();
    // NMI leads to $9000 and IRQ to $A000, so the final PC tells which of the two was served.
    bus->mem[0xFFFA] = 0x00;
    bus->mem[0xFFFB] = 0x90;
    bus->mem[0xFFFE] = 0x00;
    bus->mem[0xFFFF] = 0xA0;
    bus->regs.pc = 0x0200;
    bus->regs.p = c.p_in;
    bus->regs.nmi_pending = c.nmi;
    bus->regs.irq_pending = c.irq;
    // Called without a step, so the 7 cycles and the pushed bytes come from the interrupt entry
    // alone.
    exec::service_pending(*bus);
    EXPECT_EQ(bus->regs.pc, c.pc_out);
    EXPECT_EQ(bus->regs.cycles, c.taken ? 7u : 0u);
    if (c.taken) {
      // Three pushes from $FD: PC high, PC low, then P.
      EXPECT_EQ(bus->regs.s, 0xFA);
      EXPECT_EQ(bus->mem[0x1FD], 0x02);
      EXPECT_EQ(bus->mem[0x1FC], 0x00);
      EXPECT_EQ(bus->mem[0x1FB], c.pushed_p);
      EXPECT_TRUE(bus->regs.p & 0x04);
    }
    // Only one interrupt per call: an IRQ behind an NMI waits.
    EXPECT_EQ(bus->regs.irq_pending, c.irq && (c.nmi || !c.taken));
  }
}

// Each register starts at a value that differs from what reset might store, so kept and replaced
// ones can be told apart: S goes from $10 to $FD, P only gains I, and 50 cycles become 57.
TEST(Cpu, ResetKeepsRegistersAndCharges7) {
  auto bus = std::make_unique<FlatBus>();
  bus->mem[0xFFFC] = 0x34;
  bus->mem[0xFFFD] = 0x82;
  bus->regs.a = 1;
  bus->regs.x = 2;
  bus->regs.y = 3;
  bus->regs.s = 0x10;
  bus->regs.p = 0x20;
  bus->regs.cycles = 50;
  exec::reset(*bus);
  EXPECT_EQ(bus->regs.pc, 0x8234);
  EXPECT_EQ(bus->regs.s, 0xFD);
  EXPECT_EQ(bus->regs.p, 0x24);
  EXPECT_EQ(bus->regs.a, 1);
  EXPECT_EQ(bus->regs.x, 2);
  EXPECT_EQ(bus->regs.y, 3);
  EXPECT_EQ(bus->regs.cycles, 57u);
}

}  // namespace
