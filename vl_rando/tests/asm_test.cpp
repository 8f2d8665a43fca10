/*
 * Feeds short sources to the assembler and compares bytes, symbols and error texts with values
 * written out by hand. The opcode tests take their expectations from a datasheet matrix: each cell
 * is split into mnemonic and mode notation, and the notation supplies an operand to assemble and
 * the bytes it must give. Most other tests are tables of source and expected text, in which a
 * result is flattened to one string so that success and failure are compared alike. Branch limits,
 * long data, symbol lookup and the fixed-origin entry point have checks of their own.
 */
#include "vl_rando/asm.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vl_rando::asm_;

// Every byte takes two digits, with one space between bytes, so byte n starts at character 3 * n.
// The branch test cuts its two bytes out by that rule.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

// Puts success and failure into one string so that a table can expect either. A source that emits
// nothing gives an empty string, and chunks appear in the order the assembler returns them.
std::string describe(const std::expected<Assembled, AsmError>& r) {
  if (!r) return r.error().text();
  std::string out;
  for (const Chunk& c : r->chunks) out += fmt::format("[{:04X}: {}]", c.start, hex(c.bytes));
  return out;
}

// The documented NMOS 6502 opcode matrix as printed in the datasheets, row = high nibble.
// Cells: mnemonic and the datasheet's mode notation; empty cells are not documented opcodes.
constexpr std::array<std::array<const char*, 16>, 16> kDatasheet = {{
    {"BRK impl", "ORA X,ind", "", "", "", "ORA zpg", "ASL zpg", "", "PHP impl", "ORA #", "ASL A", "", "",
     "ORA abs", "ASL abs", ""},
    {"BPL rel", "ORA ind,Y", "", "", "", "ORA zpg,X", "ASL zpg,X", "", "CLC impl", "ORA abs,Y", "", "", "",
     "ORA abs,X", "ASL abs,X", ""},
    {"JSR abs", "AND X,ind", "", "", "BIT zpg", "AND zpg", "ROL zpg", "", "PLP impl", "AND #", "ROL A", "",
     "BIT abs", "AND abs", "ROL abs", ""},
    {"BMI rel", "AND ind,Y", "", "", "", "AND zpg,X", "ROL zpg,X", "", "SEC impl", "AND abs,Y", "", "", "",
     "AND abs,X", "ROL abs,X", ""},
    {"RTI impl", "EOR X,ind", "", "", "", "EOR zpg", "LSR zpg", "", "PHA impl", "EOR #", "LSR A", "",
     "JMP abs", "EOR abs", "LSR abs", ""},
    {"BVC rel", "EOR ind,Y", "", "", "", "EOR zpg,X", "LSR zpg,X", "", "CLI impl", "EOR abs,Y", "", "", "",
     "EOR abs,X", "LSR abs,X", ""},
    {"RTS impl", "ADC X,ind", "", "", "", "ADC zpg", "ROR zpg", "", "PLA impl", "ADC #", "ROR A", "",
     "JMP ind", "ADC abs", "ROR abs", ""},
    {"BVS rel", "ADC ind,Y", "", "", "", "ADC zpg,X", "ROR zpg,X", "", "SEI impl", "ADC abs,Y", "", "", "",
     "ADC abs,X", "ROR abs,X", ""},
    {"", "STA X,ind", "", "", "STY zpg", "STA zpg", "STX zpg", "", "DEY impl", "", "TXA impl", "",
     "STY abs", "STA abs", "STX abs", ""},
    {"BCC rel", "STA ind,Y", "", "", "STY zpg,X", "STA zpg,X", "STX zpg,Y", "", "TYA impl", "STA abs,Y",
     "TXS impl", "", "", "STA abs,X", "", ""},
    {"LDY #", "LDA X,ind", "LDX #", "", "LDY zpg", "LDA zpg", "LDX zpg", "", "TAY impl", "LDA #",
     "TAX impl", "", "LDY abs", "LDA abs", "LDX abs", ""},
    {"BCS rel", "LDA ind,Y", "", "", "LDY zpg,X", "LDA zpg,X", "LDX zpg,Y", "", "CLV impl", "LDA abs,Y",
     "TSX impl", "", "LDY abs,X", "LDA abs,X", "LDX abs,Y", ""},
    {"CPY #", "CMP X,ind", "", "", "CPY zpg", "CMP zpg", "DEC zpg", "", "INY impl", "CMP #", "DEX impl", "",
     "CPY abs", "CMP abs", "DEC abs", ""},
    {"BNE rel", "CMP ind,Y", "", "", "", "CMP zpg,X", "DEC zpg,X", "", "CLD impl", "CMP abs,Y", "", "", "",
     "CMP abs,X", "DEC abs,X", ""},
    {"CPX #", "SBC X,ind", "", "", "CPX zpg", "SBC zpg", "INC zpg", "", "INX impl", "SBC #", "NOP impl", "",
     "CPX abs", "SBC abs", "INC abs", ""},
    {"BEQ rel", "SBC ind,Y", "", "", "", "SBC zpg,X", "INC zpg,X", "", "SED impl", "SBC abs,Y", "", "", "",
     "SBC abs,X", "INC abs,X", ""},
}};

// The rows have to follow the order of the Mode enumerators, because ModeNamesAndSizes uses the
// mode as an index.
struct Notation {
  std::string_view name;  // datasheet notation
  Mode mode;
  std::string_view operand;  // source text of an operand in that mode
  // Each byte has a leading space, so the text can be put straight behind the opcode, and its
  // length divided by 3 is the number of operand bytes.
  std::string_view tail;     // expected operand bytes
};
// At $8000: the branch target $8012 is 16 bytes past the next instruction.
constexpr Notation kNotations[] = {
    {"impl", Mode::Implied, "", ""},           {"A", Mode::Accumulator, "A", ""},
    {"#", Mode::Immediate, "#$44", " 44"},     {"zpg", Mode::ZeroPage, "$44", " 44"},
    {"zpg,X", Mode::ZeroPageX, "$44,X", " 44"}, {"zpg,Y", Mode::ZeroPageY, "$44,Y", " 44"},
    {"abs", Mode::Absolute, "$4480", " 80 44"}, {"abs,X", Mode::AbsoluteX, "$4480,X", " 80 44"},
    {"abs,Y", Mode::AbsoluteY, "$4480,Y", " 80 44"}, {"ind", Mode::Indirect, "($4480)", " 80 44"},
    {"X,ind", Mode::IndirectX, "($44,X)", " 44"}, {"ind,Y", Mode::IndirectY, "($44),Y", " 44"},
    {"rel", Mode::Relative, "$8012", " 10"},
};

// An unknown notation is recorded as a failure but still returns a row, so the caller has a valid
// reference and goes on with the remaining opcodes.
const Notation& notation(std::string_view name) {
  for (const Notation& n : kNotations)
    if (n.name == name) return n;
  ADD_FAILURE() << "no notation " << name;
  return kNotations[0];
}

TEST(AsmOpcodes, EveryDocumentedOpcodeAssemblesToItsDatasheetByte) {
  int count = 0;
  std::set<std::string> mnemonics;
  for (int op = 0; op < 256; ++op) {
    // The high nibble picks the row and the low nibble the column: $B1 is row 11, column 1, "LDA
    // ind,Y".
    std::string_view cell = kDatasheet[size_t(op >> 4)][size_t(op & 15)];
    if (cell.empty()) continue;
    ++count;
    std::string mnemonic(cell.substr(0, 3));
    mnemonics.insert(mnemonic);
    // Cells have a three-letter mnemonic and one space, so the mode notation starts at the fifth
    // character.
    const Notation& n = notation(cell.substr(4));
    std::string line = fmt::format("{} {}", mnemonic, n.operand);
    auto bytes = assemble_at(0x8000, line);
    ASSERT_TRUE(bytes) << line << ": " << bytes.error().text();
    // For $B1 the source is "LDA ($44),Y" and the result must be "B1 44". BEQ to $8012 from $8000
    // gives "F0 10", as the distance counts from $8002.
    EXPECT_EQ(hex(*bytes), fmt::format("{:02X}{}", op, n.tail)) << line;
    EXPECT_EQ(int(bytes->size()), mode_size(n.mode)) << line;
  }
  // These totals guard the matrix itself: a cell left out by mistake would otherwise just be
  // skipped by the loop.
  EXPECT_EQ(count, 151);
  EXPECT_EQ(mnemonics.size(), 56u);
}

// Looks from the table's side, where the previous test looked from the source text's. Size, each
// entry's mnemonic and mode, and the answers of has_mode() must all agree with the matrix.
TEST(AsmOpcodes, TableHoldsExactlyTheDatasheetPairs) {
  std::set<std::pair<std::string, Mode>> sheet;
  std::set<std::string> mnemonics;
  for (int op = 0; op < 256; ++op) {
    std::string_view cell = kDatasheet[size_t(op >> 4)][size_t(op & 15)];
    if (cell.empty()) continue;
    sheet.emplace(std::string(cell.substr(0, 3)), notation(cell.substr(4)).mode);
    mnemonics.emplace(cell.substr(0, 3));
  }
  ASSERT_EQ(opcode_table().size(), 151u);
  for (const Opcode& o : opcode_table()) {
    std::string_view cell = kDatasheet[o.byte >> 4][o.byte & 15];
    EXPECT_EQ(fmt::format("{} {}", o.mnemonic, mode_name(o.mode)),
              fmt::format("{} {}", cell.substr(0, 3), mode_name(notation(cell.substr(4)).mode)))
        << fmt::format("opcode {:02X}", o.byte);
  }
  // Asks for each mnemonic in each mode, so an extra mode fails as well as a missing one.
  for (const std::string& m : mnemonics)
    for (int mode = 0; mode < kModeCount; ++mode)
      EXPECT_EQ(has_mode(m, Mode(mode)), sheet.count({m, Mode(mode)}) == 1) << m << " " << mode_name(Mode(mode));
  // LAX is an undocumented 6502 instruction; a mnemonic outside the table must answer false.
  EXPECT_FALSE(has_mode("LAX", Mode::ZeroPage));
}

TEST(AsmOpcodes, ModeNamesAndSizes) {
  const std::pair<Mode, std::string_view> names[] = {
      {Mode::Implied, "Implied"},     {Mode::Accumulator, "Accumulator"}, {Mode::Immediate, "Immediate"},
      {Mode::ZeroPage, "ZeroPage"},   {Mode::ZeroPageX, "ZeroPageX"},     {Mode::ZeroPageY, "ZeroPageY"},
      {Mode::Absolute, "Absolute"},   {Mode::AbsoluteX, "AbsoluteX"},     {Mode::AbsoluteY, "AbsoluteY"},
      {Mode::Indirect, "Indirect"},   {Mode::IndirectX, "IndirectX"},     {Mode::IndirectY, "IndirectY"},
      {Mode::Relative, "Relative"},
  };
  for (auto [mode, name] : names) {
    EXPECT_EQ(mode_name(mode), name);
    // Indexing by the mode's number also pins the enumerator order that this table depends on.
    const Notation& n = kNotations[size_t(mode)];
    EXPECT_EQ(n.mode, mode);
    // A tail of " 80 44" has 6 characters, so the size is 6 / 3 + 1 = 3, the one being the opcode.
    EXPECT_EQ(size_t(mode_size(mode)), n.tail.size() / 3 + 1) << name;
  }
}

struct Case {
  std::string_view source;
  std::string_view expect;  // chunks "[start: bytes]..." or "asm line N: message"
};

// One const assembler serves all cases, so labels from one source must not be left over for the
// next. Failures do not stop the loop, and each is printed with its source.
void run_cases(std::span<const Case> cases, const Assembler& as = Assembler()) {
  for (const Case& c : cases) EXPECT_EQ(describe(as.assemble(c.source)), c.expect) << c.source;
}

// Size is settled in the first pass and kept. In "LDA fwd,X" the label is still unknown, so the
// instruction takes three bytes and puts fwd at 3, and the operand stays 03 00 although 3 would
// fit the zero page. A byte selector covers the whole sum after it: <$7FFFFFFFFFFFFFFF+1 is the
// low byte of $8000000000000000, which is 00, and not $FF + 1, which would be too large for .byte.
TEST(AsmAssemble, Encodings) {
  const Case cases[] = {
      // Accumulator shifts with and without the operand.
      {"ASL", "[0000: 0A]"},
      {"ASL A", "[0000: 0A]"},
      {"lsr a", "[0000: 4A]"},
      {"ROR\nROL", "[0000: 6A 2A]"},
      // The value picks zero page, not the number of digits; a: forces absolute.
      {"LDA $10", "[0000: A5 10]"},
      {"LDA $0010", "[0000: A5 10]"},
      {"LDA a:$10", "[0000: AD 10 00]"},
      {"LDA A:$10,X", "[0000: BD 10 00]"},
      {"FLASH = $10\nLDA a:FLASH", "[0000: AD 10 00]"},
      {"LDA $FF", "[0000: A5 FF]"},
      {"LDA $100", "[0000: AD 00 01]"},
      {"LDA $10,Y", "[0000: B9 10 00]"},
      {"JMP $10", "[0000: 4C 10 00]"},
      {"JSR 16", "[0000: 20 10 00]"},
      {"STX $10,Y", "[0000: 96 10]"},
      {"LDX $1234,y", "[0000: BE 34 12]"},
      {"STA $10 , x", "[0000: 95 10]"},
      // A forward reference keeps the wide size of the first pass.
      {"LDA fwd\n.org $20\nfwd: NOP", "[0000: AD 20 00][0020: EA]"},
      {".org $20\nback: NOP\nLDA back", "[0020: EA A5 20]"},
      {"LDA fwd,X\nfwd:", "[0000: BD 03 00]"},
      {"LDX fwd,Y\nfwd:", "[0000: BE 03 00]"},
      {"LDA value\nvalue = $20", "[0000: AD 20 00]"},
      // Indirect forms, white space anywhere inside.
      {"LDA ($12),y", "[0000: B1 12]"},
      {"LDA ( $12 ) , Y", "[0000: B1 12]"},
      {"sta ($12,x)", "[0000: 81 12]"},
      {"JMP ($FFFC)", "[0000: 6C FC FF]"},
      // Branches.
      {"BNE *", "[0000: D0 FE]"},
      {"@loop: DEX\n BNE @loop", "[0000: CA D0 FD]"},
      {".org $8000\nBEQ done\nNOP\ndone: RTS", "[8000: F0 01 EA 60]"},
      // Data directives.
      {".byte \"AB\", 1", "[0000: 41 42 01]"},
      {".byt \"a,b\"", "[0000: 61 2C 62]"},
      {".db \"a;b\" ; comment", "[0000: 61 3B 62]"},
      {".byte ';', '+', 'A'+1", "[0000: 3B 2B 42]"},
      {".byte \"\"", ""},
      {".byte", ""},
      {".byte 1,", "[0000: 01]"},
      {".word $1234", "[0000: 34 12]"},
      {".addr $1234, 5\n.dw 0", "[0000: 34 12 05 00 00 00]"},
      {".res 3, $EA", "[0000: EA EA EA]"},
      {".res 2", "[0000: 00 00]"},
      {".ds 2,", "[0000: 00 00]"},
      {".res 0", ""},
      // Expressions: one leading sign, 64-bit sums, unchecked byte selectors.
      {".byte <$1234, >$1234, <-1, > $1234", "[0000: 34 12 FF 12]"},
      {"LDA #<$1234\nLDA #>$1234", "[0000: A9 34 A9 12]"},
      {".byte %101, $1f, $1F, 10, '0'", "[0000: 05 1F 1F 0A 30]"},
      {".word -1+2, +5, $FFFF+$FFFF-$FFFF", "[0000: 01 00 05 00 FF FF]"},
      {".byte <$7FFFFFFFFFFFFFFF+1", "[0000: 00]"},
      {".word 0-$7FFFFFFFFFFFFFFF+$7FFFFFFFFFFFFFFF+2", "[0000: 02 00]"},
      {".org $8000\n.word *, *+2\nJMP *", "[8000: 00 80 02 80 4C 04 80]"},
      {"X = 3\nY = X + 1 - 2\n.byte Y", "[0000: 02]"},
      // Names: dots and at signs, several labels on a line, case-sensitive symbols.
      {"a.b = 5\nLDA #a.b", "[0000: A9 05]"},
      {"x = 1\nX = 2\n.byte x, X", "[0000: 01 02]"},
      {"one: two:three: .byte one, two, three", "[0000: 00 00 00]"},
      // Case, line ends and Unicode white space.
      {"nop\n.BYTE 1\n.Byte 2", "[0000: EA 01 02]"},
      {"\tNOP\r\n  RTS  \r\n", "[0000: EA 60]"},
      {"\u00A0NOP\u3000\nLDA\u2003#1", "[0000: EA A9 01]"},
      {"NOP ; comment: x = 1", "[0000: EA]"},
      {".byte \"it's\" ; c", "[0000: 69 74 27 73]"},
      {"LDA #'\"' ; c", "[0000: A9 22]"},
      {"STA $10,\u00A0X", "[0000: 95 10]"},
      {"lbl: K = 5\n.byte K, lbl", "[0000: 05 00]"},
      {"; only a comment\n\n", ""},
  };
  run_cases(cases);
}

// A chunk exists only where bytes were emitted, so an origin followed by nothing or by another
// origin leaves none. Chunks keep the order of the source, even when a later one has a lower
// address.
TEST(AsmAssemble, Chunks) {
  const Case cases[] = {
      {"NOP", "[0000: EA]"},
      {".org $9000\nNOP\n.org $8000\nRTS", "[9000: EA][8000: 60]"},
      {".org $8000", ""},
      {".org $8000\n.org $9000\nNOP", "[9000: EA]"},
      {"NOP\n.org $8000\nRTS", "[0000: EA][8000: 60]"},
      // Overlapping chunks are not checked.
      {".org $8000\n.byte 1,2\n.org $8001\n.byte 3", "[8000: 01 02][8001: 03]"},
      // The program counter may end exactly at $10000.
      {".org $FFFF\nNOP", "[FFFF: EA]"},
      {".org $FFFE\n.word $1234", "[FFFE: 34 12]"},
      {".org $FFFF\nRTS\n.res 0\n.byte", "[FFFF: 60]"},
  };
  run_cases(cases);
}

// Each message is compared in full, so wording and line number are both part of the contract. The
// number is that of the offending line, also for errors found after parsing. The last row is a
// success on purpose: it sets white space that is accepted against the similar characters rejected
// above it.
TEST(AsmAssemble, Errors) {
  // Some rows fix which rule wins. "STX fwd,Y" fails although fwd is a small address: a forward
  // reference wants the wide form, and STX has none with Y, whereas LDX does and assembles. The
  // long sum must be reported as 18446744073709551616, which is 2 to the power 64; wrapped to 64
  // bits it would be 0 and pass as a valid word.
  const Case cases[] = {
      // Parsing.
      {".foo 1", "asm line 1: unknown directive .foo"},
      {"Foo", "asm line 1: unknown mnemonic Foo"},
      {"NOP\n  LDAX #1", "asm line 2: unknown mnemonic LDAX"},
      {"a: NOP", "asm line 1: unknown mnemonic a:"},
      {"name : NOP", "asm line 1: unknown mnemonic name"},
      {"1abc: NOP", "asm line 1: unknown mnemonic 1abc:"},
      {".res", "asm line 1: .res takes COUNT[, FILL]"},
      {".res 1,2,3", "asm line 1: .res takes COUNT[, FILL]"},
      {".ds 1,,2", "asm line 1: .res takes COUNT[, FILL]"},
      {"LDA ( 12", "asm line 1: bad indirect operand ( 12"},
      {"JMP ($10),X", "asm line 1: bad indirect operand ($10),X"},
      // Every line is parsed before the first pass.
      {"LDA\nFOO", "asm line 2: unknown mnemonic FOO"},
      // Expressions.
      {"LDA #", "asm line 1: empty expression"},
      {".byte <", "asm line 1: empty expression"},
      {".org", "asm line 1: empty expression"},
      {".byte 1,,2", "asm line 1: empty expression"},
      {".res 2,,", "asm line 1: empty expression"},
      {"LDA %102", "asm line 1: bad binary %102"},
      {"LDA #%", "asm line 1: bad binary %"},
      {"LDA $G", "asm line 1: bad hex number $G"},
      {".word $", "asm line 1: bad hex number $"},
      {".word $FFFFFFFFFFFFFFFF", "asm line 1: bad hex number $FFFFFFFFFFFFFFFF"},
      {"LDA 12a", "asm line 1: bad number 12a"},
      {"LDA #1 2", "asm line 1: bad number 1 2"},
      {"NOP\nLDA missing", "asm line 2: undefined symbol missing"},
      {"BEQ nowhere", "asm line 1: undefined symbol nowhere"},
      {"LDA #!", "asm line 1: cannot parse expression term '!'"},
      {".word 1+-2", "asm line 1: cannot parse expression term ''"},
      {".word --2", "asm line 1: cannot parse expression term ''"},
      {".word 1+", "asm line 1: cannot parse expression term ''"},
      {".byte ','", "asm line 1: cannot parse expression term '''"},
      {".byte 'AB'", "asm line 1: cannot parse expression term ''AB''"},
      {"X = later + !", "asm line 1: cannot parse expression term '!'"},
      {".word $10000", "asm line 1: value 65536 out of 16-bit range"},
      {".word 0-1", "asm line 1: value -1 out of 16-bit range"},
      {"LDA #-1", "asm line 1: value -1 out of 16-bit range"},
      {".word $7FFFFFFFFFFFFFFF+$7FFFFFFFFFFFFFFF+2",
       "asm line 1: value 18446744073709551616 out of 16-bit range"},
      // Modes.
      {"LDA", "asm line 1: LDA needs an operand"},
      {"jsr", "asm line 1: JSR needs an operand"},
      {"LDA A", "asm line 1: LDA has no Accumulator mode"},
      {"INX a", "asm line 1: INX has no Accumulator mode"},
      {"STA #1", "asm line 1: STA has no Immediate mode"},
      {"LDX ($10),Y", "asm line 1: LDX has no IndirectY mode"},
      {"JMP ($10,X)", "asm line 1: JMP has no IndirectX mode"},
      {"LDA ($10)", "asm line 1: LDA has no Indirect mode"},
      {"BIT $10,X", "asm line 1: BIT has no AbsoluteX mode"},
      {"JSR $10,X", "asm line 1: JSR has no AbsoluteX mode"},
      {"bne $10,x", "asm line 1: BNE takes a plain branch target"},
      {"STX $1234,Y", "asm line 1: STX ZeroPageY operand must be < $100"},
      {"STX a:$10,Y", "asm line 1: STX ZeroPageY operand must be < $100"},
      {"STX fwd,Y\nfwd:", "asm line 1: STX ZeroPageY operand must be < $100"},
      {"sty fwd,x\nfwd:", "asm line 1: STY ZeroPageX operand must be < $100"},
      // Operand bytes.
      {"LDA ($1234),Y", "asm line 1: LDA operand $1234 does not fit a byte"},
      {"lda #$100", "asm line 1: LDA operand $100 does not fit a byte"},
      {".byte 256", "asm line 1: .byte value $100 > $FF"},
      {".res 2,$100", "asm line 1: .res fill must be a byte"},
      // Symbols.
      {"dup: dup: NOP", "asm line 1: duplicate symbol dup"},
      {"x = 1\nx = 2", "asm line 2: duplicate symbol x"},
      {"x:\nx = 1", "asm line 2: duplicate symbol x"},
      {"X = Y + 1\nY = 2", "asm line 1: constant X uses a symbol defined later"},
      {"X = fwd\nfwd:", "asm line 1: constant X uses a symbol defined later"},
      // The count of a reserve may use only symbols defined above it.
      {".res n\nn = 2", "asm line 1: undefined symbol n"},
      {".res fwd\nfwd:", "asm line 1: undefined symbol fwd"},
      // Program counter past the end of the address space.
      {".org $FFFF\nNOP\nNOP", "asm line 3: program counter passed $FFFF"},
      {".org $FFFF\n.word 1", "asm line 2: program counter passed $FFFF"},
      {".org $FFFF\nNOP\nend:", "asm line 3: value 65536 out of 16-bit range"},
      {".org fwd\n.byte 1,2\n.org $FFFF\nfwd:", "asm line 2: program counter passed $FFFF"},
      // An origin naming a later label moves "*" between the passes; the size stays the first pass's.
      {".org fwd\nLDA *\n.org $8000\nfwd:", "asm line 2: LDA operand $8000 does not fit a byte"},
      // Bytes that are not UTF-8 are kept as they are.
      {"\xC2", "asm line 1: unknown mnemonic \xC2"},
      {".byte 1 \xE2\x80", "asm line 1: bad number 1 \xE2\x80"},
      // Other characters of the E2 80 xx range are no white space: dashes, quotes, the zero-width space.
      {"NOP\u2014", "asm line 1: unknown mnemonic NOP\u2014"},
      {".byte 1 \u201C", "asm line 1: bad number 1 \u201C"},
      {"NOP\u200B", "asm line 1: unknown mnemonic NOP\u200B"},
      {"\u200ANOP\u202F", "[0000: EA]"},  // hair space and narrow no-break space are
  };
  run_cases(cases);
}

TEST(AsmAssemble, PredefinedSymbols) {
  Assembler as;
  // Defining a name again through define() replaces its value, so ZP ends as $44. Inside a source
  // the same repetition is a duplicate symbol error, also against predefined names. Case matters,
  // so "hook" does not clash with "HOOK".
  as.define("HOOK", 0x1234).define("ZP", 1).define("ZP", 0x44);
  const Case cases[] = {
      {"JSR HOOK\nLDA ZP", "[0000: 20 34 12 A5 44]"},
      {"HOOK: NOP", "asm line 1: duplicate symbol HOOK"},
      {"HOOK = 1", "asm line 1: duplicate symbol HOOK"},
      {"hook: .word hook", "[0000: 00 00]"},
  };
  run_cases(cases, as);
  // Only HOOK and ZP may remain; the label "hook" from the last case belongs to that result and
  // not to the assembler.
  EXPECT_EQ(as.symbols().size(), 2u);  // assembling leaves the assembler as it was
}

// The distance counts from the byte after the two-byte branch. With a gap of 126 the branch ends
// at 128 and reaches back -128, stored as $80; one more byte gives -129 and fails. Forwards, 127
// is the last that fits. From $8000, $FFFF lies $FFFF - $8002 = 32765 away.
TEST(AsmAssemble, BranchRange) {
  struct Range {
    const char* source;  // {} is the gap
    int gap;
    size_t at;  // offset of the branch in the bytes, with the gap filled in
    std::string_view expect;  // the branch's two bytes, or the error
  };
  const Range cases[] = {
      {"back:\n.res {}\nBNE back", 126, 126, "D0 80"},
      {"back:\n.res {}\nBNE back", 127, 0, "asm line 3: BNE target out of range (-129)"},
      {"BCC fwd\n.res {}\nfwd:", 127, 0, "90 7F"},
      {"BCC fwd\n.res {}\nfwd:", 128, 0, "asm line 1: BCC target out of range (128)"},
      {".org $8000\nBVS $FFFF\n.res {}", 1, 0, "asm line 2: BVS target out of range (32765)"},
  };
  for (const Range& c : cases) {
    // The source is a run-time format string, so fmt needs runtime() to accept it. The gap
    // replaces the only pair of braces; a case must not contain others.
    std::string source = fmt::format(fmt::runtime(c.source), c.gap);
    auto r = assemble(source);
    std::string got = r ? hex(r->bytes()) : r.error().text();
    // Cuts out two bytes as "XX XX", five characters. An error text is left whole and compared as
    // it is.
    if (r) got = got.substr(c.at * 3, 5);
    EXPECT_EQ(got, c.expect) << source;
  }
}

// Checks that both passes count long data alike, since any drift would move the later labels. 300
// reserved bytes put "here" at $8000 + $12C = $812C. Two words, a branch and a jump then take 4 +
// 2 + 3 bytes and end at $8135, where the 300 data bytes start.
TEST(AsmAssemble, AddressesAgreeAfterLongData) {
  std::string bytes_arg = "\"" + std::string(150, 'x') + "\"";
  // Together with the 150 characters of the string this makes 300 data bytes, from a mix of text
  // and numbers in one directive.
  for (int i = 0; i < 150; ++i) bytes_arg += ",7";
  std::string source = ".org $8000\nstart: .res 300\nhere: .word *, here\nBNE here\nJMP *\n.byte " +
                       bytes_arg + "\nthere: BEQ there\n.word there";
  auto r = assemble(source);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->chunks.size(), 1u);
  const std::vector<uint8_t>& b = r->chunks[0].bytes;
  EXPECT_EQ(r->symbol("here"), 0x812C);
  EXPECT_EQ(r->symbol("there"), 0x8135 + 300);
  // Behind the reserved block come both words as $812C, then BNE from $8130: $812C - $8132 is -6,
  // or $FA. The JMP at $8132 names its own address.
  EXPECT_EQ(hex({b.begin() + 300, b.begin() + 309}), "2C 81 2C 81 D0 FA 4C 32 81");
  // "there" is $8135 + 300 = $8261. The branch to itself is -2, or $FE, and the word is stored as
  // 61 82.
  EXPECT_EQ(hex({b.end() - 4, b.end()}), "F0 FE 61 82");
  EXPECT_EQ(b.size(), 0x8135 + 300 + 4 - 0x8000u);
}

// Labels before the first origin count from 0. A constant takes no space, so the final label
// stands at $8001, right after the one-byte NOP, although K is already $8002. Lookup is
// case-sensitive, and an unknown name gives no value and no error.
TEST(AsmAssemble, SymbolsOfTheResult) {
  auto r = Assembler().define("BASE", 0x6000).assemble(
      "one: two:\n.org $8000\nthree: NOP\nK = three + 2\nlast.@x_1:");
  ASSERT_TRUE(r) << r.error().text();
  const std::pair<const char*, std::optional<uint16_t>> expect[] = {
      {"BASE", 0x6000}, {"one", 0},       {"two", 0},           {"three", 0x8000},
      {"K", 0x8002},    {"last.@x_1", 0x8001}, {"THREE", std::nullopt}, {"four", std::nullopt},
  };
  for (auto [name, value] : expect) EXPECT_EQ(r->symbol(name), value) << name;
  // The predefined BASE is counted along with the five names from the source.
  EXPECT_EQ(r->symbols.size(), 6u);
}

// One line placed ahead of the caller's text explains three results: errors are numbered one
// higher than in the source, __org can be read as the origin, and defining __org again is a
// duplicate. A caller may still switch the origin; the bytes of the chunks are then returned one
// after the other, as in "AD 00 C0 60".
TEST(AsmAssembleAt, NumbersTheCallersFirstLineTwo) {
  const struct {
    uint16_t org;
    std::string_view source;
    std::string_view expect;
  } cases[] = {
      {0x8000, "NOP", "EA"},
      {0x8000, "here: JMP here", "4C 00 80"},
      {0xC000, "LDA __org\n.org $10\nRTS", "AD 00 C0 60"},
      {0x8000, "FOO", "asm line 2: unknown mnemonic FOO"},
      {0x8000, "NOP\nNOP\nLDA", "asm line 4: LDA needs an operand"},
      {0x8000, "__org: NOP", "asm line 2: duplicate symbol __org"},
  };
  for (const auto& c : cases) {
    auto r = assemble_at(c.org, c.source);
    EXPECT_EQ(r ? hex(*r) : r.error().text(), c.expect) << c.source;
  }
}

TEST(AsmError, TextForm) {
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ((AsmError{12, "empty expression"}.text()), "asm line 12: empty expression");
}

}  // namespace
