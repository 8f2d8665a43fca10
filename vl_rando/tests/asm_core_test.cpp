// The assembler's opcode table against the machine core's interpreter.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "vl_core/cpu_exec.hpp"
#include "vl_rando/asm.hpp"

namespace {

using namespace vl_rando::asm_;
namespace exec = vl_core::cpu::exec;

// Keeps the code clear of the zero page, the stack page and the pointer at $4480.
constexpr uint16_t kStart = 0x0400;

// An operand per mode whose instruction, run once, leaves PC just past itself:
// branches jump by 0, JMP and JSR go to the next instruction.
std::string operand(const Opcode& o) {
  std::string_view m = o.mnemonic;
  switch (o.mode) {
    case Mode::Implied: return "";
    case Mode::Accumulator: return "A";
    case Mode::Immediate: return "#$44";
    case Mode::ZeroPage: return "$44";
    case Mode::ZeroPageX: return "$44,X";
    case Mode::ZeroPageY: return "$44,Y";
    case Mode::Absolute: return m == "JMP" || m == "JSR" ? "*+3" : "$4480";
    case Mode::AbsoluteX: return "$4480,X";
    case Mode::AbsoluteY: return "$4480,Y";
    case Mode::Indirect: return "($4480)";
    case Mode::IndirectX: return "($44,X)";
    case Mode::IndirectY: return "($44),Y";
    case Mode::Relative: return "*+2";
  }
  return "";
}

// Compares in both directions: an unofficial byte in the table fails just as a missing official
// one does. Duplicate rows would merge in the set and go unseen here.
TEST(AsmAgainstInterpreter, SameOfficialOpcodes) {
  std::set<int> ours;
  for (const Opcode& o : opcode_table()) ours.insert(o.byte);
  for (int op = 0; op < 256; ++op)
    EXPECT_EQ(ours.count(op) == 1, exec::is_official(uint8_t(op))) << fmt::format("opcode {:02X}", op);
}

TEST(AsmAgainstInterpreter, EveryInstructionIsAsLongAsTheInterpreterSteps) {
  for (const Opcode& o : opcode_table()) {
    std::string line = fmt::format("{} {}", o.mnemonic, operand(o));
    auto code = assemble_at(kStart, line);
    ASSERT_TRUE(code) << line << ": " << code.error().text();
    // Also proves that the assembler chose the row's own mode, for instance zero page and not
    // absolute for "$44". BRK gets this check too, before it is skipped.
    ASSERT_EQ((*code)[0], o.byte) << line;
    if (o.mnemonic == "BRK") continue;  // leaves through its vector

    auto bus = std::make_unique<exec::FlatBus>();
    for (size_t i = 0; i < code->size(); ++i) bus->mem[kStart + i] = (*code)[i];
    const uint16_t next = uint16_t(kStart + code->size());
    // Low byte first, as the 6502 reads its pointers. For the other instructions these two bytes
    // are merely data.
    bus->mem[0x4480] = uint8_t(next & 0xFF);  // JMP ($4480)
    bus->mem[0x4481] = uint8_t(next >> 8);
    // A pull raises S before it reads, so the first pulled byte comes from $01F1.
    bus->regs.s = 0xF0;
    if (o.mnemonic == "RTS") {  // returns to the pulled address + 1
      // For a next address of $0401 the stack holds $0400, and RTS adds the one.
      bus->mem[0x01F1] = uint8_t((next - 1) & 0xFF);
      bus->mem[0x01F2] = uint8_t((next - 1) >> 8);
    } else if (o.mnemonic == "RTI") {  // pulls P, then PC
      bus->mem[0x01F1] = 0x24;
      bus->mem[0x01F2] = uint8_t(next & 0xFF);
      bus->mem[0x01F3] = uint8_t(next >> 8);
    }
    bus->regs.pc = kStart;
    // A single step must land exactly behind the bytes, so a wrong length on either side shows up
    // as a different PC.
    auto fault = exec::step(*bus);
    EXPECT_FALSE(fault) << line;
    EXPECT_EQ(bus->regs.pc, next) << line << fmt::format(" ({:02X})", o.byte);
  }
}

}  // namespace
