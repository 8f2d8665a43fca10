/*
 * Turns 6502 assembly text into chunks of machine code in two passes. Source lines are parsed into
 * items that keep their operands as text; the first pass then gives each item a size and enters
 * labels and constants into the symbol table, and the second evaluates the expressions against the
 * full table and emits bytes. Both passes choose addressing modes through the same routine, but
 * the second must keep the sizes the first recorded, because the label addresses rest on them.
 * Mnemonics are looked up in rows built at compile time from one opcode table. Errors travel up as
 * strings in std::expected, and the assembler adds the source line and stops at the first one.
 */
#include "vl_rando/asm.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>

namespace vl_rando::asm_ {

namespace {

using M = Mode;

// The order matters: entries of one mnemonic must stand together, because build_rows starts a new
// row whenever the name changes, and the names must ascend, because find_mnemonic does a binary
// search over those rows. The order of modes within one mnemonic is free.
constexpr Opcode kTable[] = {
    {"ADC", M::Immediate, 0x69}, {"ADC", M::ZeroPage, 0x65},  {"ADC", M::ZeroPageX, 0x75},
    {"ADC", M::Absolute, 0x6D},  {"ADC", M::AbsoluteX, 0x7D}, {"ADC", M::AbsoluteY, 0x79},
    {"ADC", M::IndirectX, 0x61}, {"ADC", M::IndirectY, 0x71},
    {"AND", M::Immediate, 0x29}, {"AND", M::ZeroPage, 0x25},  {"AND", M::ZeroPageX, 0x35},
    {"AND", M::Absolute, 0x2D},  {"AND", M::AbsoluteX, 0x3D}, {"AND", M::AbsoluteY, 0x39},
    {"AND", M::IndirectX, 0x21}, {"AND", M::IndirectY, 0x31},
    {"ASL", M::Accumulator, 0x0A}, {"ASL", M::ZeroPage, 0x06}, {"ASL", M::ZeroPageX, 0x16},
    {"ASL", M::Absolute, 0x0E},    {"ASL", M::AbsoluteX, 0x1E},
    {"BCC", M::Relative, 0x90},
    {"BCS", M::Relative, 0xB0},
    {"BEQ", M::Relative, 0xF0},
    {"BIT", M::ZeroPage, 0x24}, {"BIT", M::Absolute, 0x2C},
    {"BMI", M::Relative, 0x30},
    {"BNE", M::Relative, 0xD0},
    {"BPL", M::Relative, 0x10},
    {"BRK", M::Implied, 0x00},
    {"BVC", M::Relative, 0x50},
    {"BVS", M::Relative, 0x70},
    {"CLC", M::Implied, 0x18},
    {"CLD", M::Implied, 0xD8},
    {"CLI", M::Implied, 0x58},
    {"CLV", M::Implied, 0xB8},
    {"CMP", M::Immediate, 0xC9}, {"CMP", M::ZeroPage, 0xC5},  {"CMP", M::ZeroPageX, 0xD5},
    {"CMP", M::Absolute, 0xCD},  {"CMP", M::AbsoluteX, 0xDD}, {"CMP", M::AbsoluteY, 0xD9},
    {"CMP", M::IndirectX, 0xC1}, {"CMP", M::IndirectY, 0xD1},
    {"CPX", M::Immediate, 0xE0}, {"CPX", M::ZeroPage, 0xE4}, {"CPX", M::Absolute, 0xEC},
    {"CPY", M::Immediate, 0xC0}, {"CPY", M::ZeroPage, 0xC4}, {"CPY", M::Absolute, 0xCC},
    {"DEC", M::ZeroPage, 0xC6}, {"DEC", M::ZeroPageX, 0xD6}, {"DEC", M::Absolute, 0xCE},
    {"DEC", M::AbsoluteX, 0xDE},
    {"DEX", M::Implied, 0xCA},
    {"DEY", M::Implied, 0x88},
    {"EOR", M::Immediate, 0x49}, {"EOR", M::ZeroPage, 0x45},  {"EOR", M::ZeroPageX, 0x55},
    {"EOR", M::Absolute, 0x4D},  {"EOR", M::AbsoluteX, 0x5D}, {"EOR", M::AbsoluteY, 0x59},
    {"EOR", M::IndirectX, 0x41}, {"EOR", M::IndirectY, 0x51},
    {"INC", M::ZeroPage, 0xE6}, {"INC", M::ZeroPageX, 0xF6}, {"INC", M::Absolute, 0xEE},
    {"INC", M::AbsoluteX, 0xFE},
    {"INX", M::Implied, 0xE8},
    {"INY", M::Implied, 0xC8},
    {"JMP", M::Absolute, 0x4C}, {"JMP", M::Indirect, 0x6C},
    {"JSR", M::Absolute, 0x20},
    {"LDA", M::Immediate, 0xA9}, {"LDA", M::ZeroPage, 0xA5},  {"LDA", M::ZeroPageX, 0xB5},
    {"LDA", M::Absolute, 0xAD},  {"LDA", M::AbsoluteX, 0xBD}, {"LDA", M::AbsoluteY, 0xB9},
    {"LDA", M::IndirectX, 0xA1}, {"LDA", M::IndirectY, 0xB1},
    {"LDX", M::Immediate, 0xA2}, {"LDX", M::ZeroPage, 0xA6}, {"LDX", M::ZeroPageY, 0xB6},
    {"LDX", M::Absolute, 0xAE},  {"LDX", M::AbsoluteY, 0xBE},
    {"LDY", M::Immediate, 0xA0}, {"LDY", M::ZeroPage, 0xA4}, {"LDY", M::ZeroPageX, 0xB4},
    {"LDY", M::Absolute, 0xAC},  {"LDY", M::AbsoluteX, 0xBC},
    {"LSR", M::Accumulator, 0x4A}, {"LSR", M::ZeroPage, 0x46}, {"LSR", M::ZeroPageX, 0x56},
    {"LSR", M::Absolute, 0x4E},    {"LSR", M::AbsoluteX, 0x5E},
    {"NOP", M::Implied, 0xEA},
    {"ORA", M::Immediate, 0x09}, {"ORA", M::ZeroPage, 0x05},  {"ORA", M::ZeroPageX, 0x15},
    {"ORA", M::Absolute, 0x0D},  {"ORA", M::AbsoluteX, 0x1D}, {"ORA", M::AbsoluteY, 0x19},
    {"ORA", M::IndirectX, 0x01}, {"ORA", M::IndirectY, 0x11},
    {"PHA", M::Implied, 0x48},
    {"PHP", M::Implied, 0x08},
    {"PLA", M::Implied, 0x68},
    {"PLP", M::Implied, 0x28},
    {"ROL", M::Accumulator, 0x2A}, {"ROL", M::ZeroPage, 0x26}, {"ROL", M::ZeroPageX, 0x36},
    {"ROL", M::Absolute, 0x2E},    {"ROL", M::AbsoluteX, 0x3E},
    {"ROR", M::Accumulator, 0x6A}, {"ROR", M::ZeroPage, 0x66}, {"ROR", M::ZeroPageX, 0x76},
    {"ROR", M::Absolute, 0x6E},    {"ROR", M::AbsoluteX, 0x7E},
    {"RTI", M::Implied, 0x40},
    {"RTS", M::Implied, 0x60},
    {"SBC", M::Immediate, 0xE9}, {"SBC", M::ZeroPage, 0xE5},  {"SBC", M::ZeroPageX, 0xF5},
    {"SBC", M::Absolute, 0xED},  {"SBC", M::AbsoluteX, 0xFD}, {"SBC", M::AbsoluteY, 0xF9},
    {"SBC", M::IndirectX, 0xE1}, {"SBC", M::IndirectY, 0xF1},
    {"SEC", M::Implied, 0x38},
    {"SED", M::Implied, 0xF8},
    {"SEI", M::Implied, 0x78},
    {"STA", M::ZeroPage, 0x85},  {"STA", M::ZeroPageX, 0x95}, {"STA", M::Absolute, 0x8D},
    {"STA", M::AbsoluteX, 0x9D}, {"STA", M::AbsoluteY, 0x99}, {"STA", M::IndirectX, 0x81},
    {"STA", M::IndirectY, 0x91},
    {"STX", M::ZeroPage, 0x86}, {"STX", M::ZeroPageY, 0x96}, {"STX", M::Absolute, 0x8E},
    {"STY", M::ZeroPage, 0x84}, {"STY", M::ZeroPageX, 0x94}, {"STY", M::Absolute, 0x8C},
    {"TAX", M::Implied, 0xAA},
    {"TAY", M::Implied, 0xA8},
    {"TSX", M::Implied, 0xBA},
    {"TXA", M::Implied, 0x8A},
    {"TXS", M::Implied, 0x9A},
    {"TYA", M::Implied, 0x98},
};
// Catches an entry dropped or added by accident; a wrong opcode byte or mode would still pass.
static_assert(std::size(kTable) == 151);

// One row per mnemonic: the opcode of each mode, or -1.
struct Row {
  std::string_view mnemonic;
  // Sixteen bits wide so that -1 stays distinct from all byte values; 0x00 is a real opcode here
  // (BRK).
  std::array<int16_t, kModeCount> op;
};

// Must equal the number of distinct mnemonics in kTable. Too small a value makes build_rows index
// past the array, which fails at compile time; too large a value leaves rows with empty names at
// the end, which breaks the ascending order the search needs.
constexpr size_t kMnemonicCount = 56;

// Folds the flat table into one row per mnemonic by comparing each entry with the row opened last.
// The three CPX entries, for example, open one row and fill its Immediate, ZeroPage and Absolute
// slots, while the other slots keep -1.
constexpr std::array<Row, kMnemonicCount> build_rows() {
  std::array<Row, kMnemonicCount> rows{};
  size_t n = 0;
  for (const Opcode& o : kTable) {
    if (n == 0 || rows[n - 1].mnemonic != o.mnemonic) {
      rows[n].mnemonic = o.mnemonic;
      rows[n].op.fill(-1);
      ++n;
    }
    rows[n - 1].op[size_t(o.mode)] = o.byte;
  }
  return rows;
}
constexpr std::array<Row, kMnemonicCount> kRows = build_rows();

// Index into kRows of an upper-case mnemonic, or -1.
int find_mnemonic(std::string_view upper) {
  size_t lo = 0, hi = kRows.size();
  // Lower-bound search: rows before lo sort below the name, and rows from hi on do not. A name
  // beyond the last row, such as "ZZZ", ends with lo equal to the row count, so the bound must be
  // tested before the row is read.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kRows[mid].mnemonic < upper)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kRows.size() && kRows[lo].mnemonic == upper ? int(lo) : -1;
}

// The row must come from a successful find_mnemonic; a -1 would turn into a huge index.
bool row_has(int row, Mode mode) { return kRows[size_t(row)].op[size_t(mode)] >= 0; }

// Indexed by the numeric value of Mode, as is the size table below, so both must follow the order
// of the enumerators.
constexpr std::string_view kModeNames[kModeCount] = {
    "Implied",  "Accumulator", "Immediate", "ZeroPage",  "ZeroPageX", "ZeroPageY", "Absolute",
    "AbsoluteX", "AbsoluteY",  "Indirect",  "IndirectX", "IndirectY", "Relative"};
// Instruction lengths in bytes, opcode included. Indirect takes a full 16-bit address and so needs
// 3, while IndirectX and IndirectY take a zero page byte and need 2.
constexpr int kModeSizes[kModeCount] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// --- text helpers (Unicode White_Space; safe on bytes that are not valid UTF-8) ---

// Byte length of the white-space character starting at s[i], or 0.
size_t space_at(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches no continuation byte, so a multi-byte sequence cut
  // off by the end of the text is simply not white space.
  auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0; };
  uint8_t c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c < 0x80) return 0;
  // U+0085 and U+00A0, the two-byte cases.
  if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      uint8_t d = b(2);
      // U+2000 to U+200A, then U+2028, U+2029 and U+202F.
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  return 0;
}

// Byte length of a white-space character that ends s, or 0.
size_t space_before_end(std::string_view s) {
  // Tries the last one, two and three bytes, and accepts a candidate only when the character found
  // there reaches exactly to the end. For a trailing E3 80 80 the first two tries see a bare
  // continuation byte and fail, and the third returns 3.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (space_at(s, s.size() - len) == len) return len;
  return 0;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s, 0)) s.remove_prefix(n);
  while (size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

// Returns npos when there is no white space, which parse_line passes straight to substr to mean
// the whole rest.
size_t find_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (space_at(s, i)) return i;
  return std::string_view::npos;
}

std::string remove_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = space_at(s, i)) {
      i += n;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Changes only a to z, independent of the locale, so bytes of multi-byte characters pass through
// untouched.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A digit may not come first, which keeps symbols apart from decimal numbers when eval classifies
// a term. A leading dot is allowed here, so callers that must exclude directives test for it
// themselves.
bool is_symbol(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = is_letter(c) || c == '_' || c == '.' || c == '@' || (i > 0 && is_digit(c));
    if (!ok) return false;
  }
  return true;
}

// Case-insensitive ASCII suffix test against an upper-case suffix.
bool ends_with_upper(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return ascii_upper(s.substr(s.size() - suffix.size())) == suffix;
}

// Cuts at commas outside double quotes; a trailing empty piece is dropped.
std::vector<std::string> split_args(std::string_view text) {
  // Only an empty last piece is dropped: `1, "a,b",` gives two arguments, while `1,,2` keeps an
  // empty one in the middle, which eval later rejects as an empty expression.
  std::vector<std::string> out;
  bool dq = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      dq = !dq;
    } else if (text[i] == ',' && !dq) {
      out.emplace_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(text.substr(start));
  if (!last.empty()) out.emplace_back(last);
  return out;
}

// --- parsed items ---

enum class OperandKind : uint8_t { None, Accumulator, Immediate, Address, Indirect, IndirectX, IndirectY };

// The expression stays as text because it is evaluated again in the second pass, when symbols
// defined further down are known.
struct Operand {
  OperandKind kind = OperandKind::None;
  std::string expr;
  char index = 0;  // 0, 'X' or 'Y'
  // Set by an `a:` prefix; keeps resolve_mode from picking the zero page form even when the value
  // is below $100.
  bool force_absolute = false;
};

enum class ItemKind : uint8_t { Origin, Label, Constant, Instruction, Bytes, Words, Reserve };

// One record serves all kinds; which fields are filled depends on kind, and the rest keep their
// defaults.
struct Item {
  ItemKind kind = ItemKind::Origin;
  uint32_t line = 0;
  std::string name{};  // label or constant name
  std::string expr{};  // origin or constant expression
  // Index into kRows, valid only for an Instruction.
  int row = -1;        // instruction mnemonic
  Operand operand{};
  std::vector<std::string> args{};  // byte/word arguments; reserve count and fill
};

using Fail = std::unexpected<std::string>;

// Expects trimmed text and classifies it by its spelling alone; whether the mnemonic supports the
// form is decided later in resolve_mode. A lone A means the accumulator, so a symbol of that name
// cannot serve as an operand.
std::expected<Operand, std::string> parse_operand(std::string_view text) {
  Operand op;
  if (text.empty()) return op;
  if (text == "A" || text == "a") {
    op.kind = OperandKind::Accumulator;
    return op;
  }
  if (text[0] == '#') {
    op.kind = OperandKind::Immediate;
    op.expr = trim(text.substr(1));
    return op;
  }
  // With the blanks gone, `( $20 ) , Y` becomes `($20),Y`, and the fixed suffix tests below can
  // recognise it.
  std::string s = remove_spaces(text);
  std::string_view v = s;
  if (!v.empty() && v[0] == '(') {
    // The longer endings are tested first because `($20,X)` also ends in a closing parenthesis and
    // would otherwise pass for plain Indirect. Both indexed forms carry four characters around the
    // expression: `($20,X)` has 7, so 3 are taken from position 1, giving `$20`.
    if (ends_with_upper(v, ",X)")) {
      op.kind = OperandKind::IndirectX;
      op.expr = v.substr(1, v.size() - 4);
    } else if (ends_with_upper(v, "),Y")) {
      op.kind = OperandKind::IndirectY;
      op.expr = v.substr(1, v.size() - 4);
    } else if (v.back() == ')') {
      op.kind = OperandKind::Indirect;
      op.expr = v.substr(1, v.size() - 2);
    } else {
      return Fail(fmt::format("bad indirect operand {}", text));
    }
    return op;
  }
  op.kind = OperandKind::Address;
  // The index is cut from the end before the prefix is cut from the front, so `a:$10,X` yields
  // index X, the absolute flag and the expression `$10`.
  if (ends_with_upper(v, ",X")) {
    op.index = 'X';
    v.remove_suffix(2);
  } else if (ends_with_upper(v, ",Y")) {
    op.index = 'Y';
    v.remove_suffix(2);
  }
  // At least one character must follow the prefix; a bare `a:` keeps its colon and is later
  // refused as an expression term.
  if (v.size() >= 3 && (v[0] == 'a' || v[0] == 'A') && v[1] == ':') {
    op.force_absolute = true;
    v.remove_prefix(2);
  }
  op.expr = v;
  return op;
}

// Parses one source line (comment not yet removed) and appends its items.
std::expected<void, std::string> parse_line(std::string_view line, uint32_t number, std::vector<Item>& items) {
  // Finds where the comment starts. Each kind of quote is ignored inside the other, so a semicolon
  // in `"a;b"` or `';'` stays part of the code.
  bool dq = false, sq = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"' && !sq) {
      dq = !dq;
    } else if (c == '\'' && !dq) {
      sq = !sq;
    } else if (c == ';' && !dq && !sq) {
      line = line.substr(0, i);
      break;
    }
  }
  std::string_view rest = trim(line);
  if (rest.empty()) return {};

  // Takes several labels from one line, as in `start: loop: NOP`, and stops at the first colon
  // whose left side is not a symbol. In `LDA a:$10` the left side is `LDA a`, which holds a blank,
  // so the operand prefix survives. A bare `a` is refused as a label because it spells that
  // prefix.
  for (size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    std::string_view name = rest.substr(0, colon);
    if (!is_symbol(name) || name == "a" || name == "A") break;
    items.push_back(Item{.kind = ItemKind::Label, .line = number, .name = std::string(name)});
    rest = trim(rest.substr(colon + 1));
  }
  if (rest.empty()) return {};

  // An equals sign makes a constant only when a plain symbol stands to its left. Otherwise the
  // line falls through, so `LDA #'='` is still read as an instruction.
  if (size_t eq = rest.find('='); eq != std::string_view::npos) {
    std::string_view name = trim(rest.substr(0, eq));
    if (is_symbol(name) && name[0] != '.') {
      items.push_back(Item{.kind = ItemKind::Constant,
                           .line = number,
                           .name = std::string(name),
                           .expr = std::string(trim(rest.substr(eq + 1)))});
      return {};
    }
  }

  size_t split = find_space(rest);
  std::string_view head = rest.substr(0, split);
  std::string_view arg = split == std::string_view::npos ? std::string_view() : trim(rest.substr(split));
  std::string upper = ascii_upper(head);
  // Starts out as an Origin, which is why the .org branch sets only the expression.
  Item item{.kind = ItemKind::Origin, .line = number};
  if (upper == ".ORG") {
    item.expr = arg;
  } else if (upper == ".BYTE" || upper == ".BYT" || upper == ".DB") {
    item.kind = ItemKind::Bytes;
    item.args = split_args(arg);
  } else if (upper == ".WORD" || upper == ".ADDR" || upper == ".DW") {
    item.kind = ItemKind::Words;
    item.args = split_args(arg);
  } else if (upper == ".RES" || upper == ".DS") {
    item.kind = ItemKind::Reserve;
    item.args = split_args(arg);
    // Both passes read the count from args[0] without a check, so its presence has to be settled
    // here.
    if (item.args.empty() || item.args.size() > 2) return Fail(std::string(".res takes COUNT[, FILL]"));
  } else if (!head.empty() && head[0] == '.') {
    return Fail(fmt::format("unknown directive {}", head));
  } else if (int row = find_mnemonic(upper); row >= 0) {
    item.kind = ItemKind::Instruction;
    item.row = row;
    auto op = parse_operand(arg);
    if (!op) return Fail(std::move(op.error()));
    item.operand = std::move(*op);
  } else {
    return Fail(fmt::format("unknown mnemonic {}", head));
  }
  items.push_back(std::move(item));
  return {};
}

// --- expressions ---

// Parses digits of the given base into a non-negative signed 64-bit value.
std::optional<int64_t> parse_digits(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Letters are mapped to 10 to 15 whatever the base, so this test is what rejects `2` in a
    // binary number or `a` in a decimal one. The prefixes `%` and `$` are removed by the caller.
    if (d >= base) return std::nullopt;
    v = v * uint64_t(base) + uint64_t(d);
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
  }
  return int64_t(v);
}

// Exists for the range error in eval, whose sum can exceed what the 64-bit formatting path takes.
// Wider values are divided down digit by digit, and the negation is done on the unsigned type so
// that the most negative value does not overflow.
std::string int128_text(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) return fmt::format("{}", int64_t(v));
  bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u) {
    digits.insert(digits.begin(), char('0' + int(u % 10)));
    u /= 10;
  }
  return neg ? "-" + digits : digits;
}

// Refers to the live symbol table, so in the first pass an expression sees just the predefined
// names and what earlier items have entered.
struct Env {
  const Symbols& symbols;
  int64_t pc;   // address at which the current item starts
  bool strict;  // an unknown symbol is an error rather than unresolved
};

// Value of the expression, nullopt when it names a symbol not yet defined (not strict only).
std::expected<std::optional<uint16_t>, std::string> eval(std::string_view text, const Env& env) {
  text = trim(text);
  if (text.empty()) return Fail(std::string("empty expression"));
  // The selector applies to the whole sum and not to the first term: `<label+1` is the low byte of
  // label+1.
  char selector = 0;
  if (text[0] == '<' || text[0] == '>') {
    selector = text[0];
    text = trim(text.substr(1));
    if (text.empty()) return Fail(std::string("empty expression"));
  }

  // Terms at + and - outside single quotes; a sign at the first character belongs to the first term.
  // The sum is kept in 128 bits so that a 64-bit overflow cannot bring it back into range.
  __int128 sum = 0;
  // Parsing goes on after an unknown symbol, so a malformed later term is still reported in the
  // first pass.
  bool unresolved = false;
  bool sq = false;
  bool negative = false;
  size_t start = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  // Runs one step past the last character so that the final term goes through the same code as the
  // others. A sign with nothing before it, as in `1++2`, or nothing after it, as in `1+`, yields
  // an empty term and fails as unparsable.
  for (size_t i = start;; ++i) {
    bool end = i == text.size();
    if (!end) {
      char c = text[i];
      if (c == '\'') sq = !sq;
      // Quoted characters never split, so `'+'` reaches the term checks as one three-character
      // literal.
      if (sq || (c != '+' && c != '-')) continue;
    }
    std::string_view term = trim(text.substr(start, i - start));
    int64_t value = 0;
    if (term == "*") {
      // A star stands for the address where the current item starts, not for the byte being
      // emitted, so each argument of one .word sees the same value.
      value = env.pc;
    } else if (!term.empty() && term[0] == '%') {
      auto v = parse_digits(term.substr(1), 2);
      if (!v) return Fail(fmt::format("bad binary {}", term));
      value = *v;
    } else if (!term.empty() && term[0] == '$') {
      auto v = parse_digits(term.substr(1), 16);
      if (!v) return Fail(fmt::format("bad hex number {}", term));
      value = *v;
    } else if (term.size() == 3 && term[0] == '\'' && term[2] == '\'') {
      value = uint8_t(term[1]);
    } else if (!term.empty() && is_digit(term[0])) {
      auto v = parse_digits(term, 10);
      if (!v) return Fail(fmt::format("bad number {}", term));
      value = *v;
    } else if (is_symbol(term)) {
      auto it = env.symbols.find(term);
      if (it != env.symbols.end()) {
        value = it->second;
      } else if (env.strict) {
        return Fail(fmt::format("undefined symbol {}", term));
      } else {
        unresolved = true;
      }
    } else {
      return Fail(fmt::format("cannot parse expression term '{}'", term));
    }
    sum += negative ? -__int128(value) : __int128(value);
    if (end) break;
    negative = text[i] == '-';
    start = i + 1;
  }

  // Must come before the selectors and the range check: the sum counted the unknown symbol as 0
  // and means nothing yet.
  if (unresolved) return std::optional<uint16_t>();
  // The selectors work on the two's complement bits and skip the range check below, so `<-1` gives
  // $FF whereas a plain `-1` is an error. For $1234, `<` gives $34 and `>` gives $12.
  if (selector == '<') return std::optional<uint16_t>(uint16_t(uint64_t(sum) & 0xFF));
  if (selector == '>') return std::optional<uint16_t>(uint16_t((uint64_t(sum) >> 8) & 0xFF));
  if (sum < 0 || sum > 0xFFFF) return Fail(fmt::format("value {} out of 16-bit range", int128_text(sum)));
  return std::optional<uint16_t>(uint16_t(sum));
}

std::expected<uint16_t, std::string> eval_strict(std::string_view text, const Symbols& symbols, int64_t pc) {
  auto v = eval(text, Env{symbols, pc, true});
  if (!v) return Fail(std::move(v.error()));
  // The double dereference holds because a strict evaluation either fails or has a value; the
  // unresolved result arises only when strict is off.
  return **v;
}

// --- mode choice ---

struct Choice {
  Mode mode;
  std::optional<uint16_t> value;  // evaluated address operand, when known
};

// Inverse of narrow_of. Modes without a counterpart come back unchanged, so callers can apply
// either function to any mode.
Mode wide_of(Mode m) {
  switch (m) {
    case Mode::ZeroPage: return Mode::Absolute;
    case Mode::ZeroPageX: return Mode::AbsoluteX;
    case Mode::ZeroPageY: return Mode::AbsoluteY;
    default: return m;
  }
}

Mode narrow_of(Mode m) {
  switch (m) {
    case Mode::Absolute: return Mode::ZeroPage;
    case Mode::AbsoluteX: return Mode::ZeroPageX;
    case Mode::AbsoluteY: return Mode::ZeroPageY;
    default: return m;
  }
}

std::string no_mode(int row, Mode mode) {
  return fmt::format("{} has no {} mode", kRows[size_t(row)].mnemonic, mode_name(mode));
}

// Picks the addressing mode from the operand's form and, for plain addresses, its value. It runs
// in both passes and may answer differently in the second, once later symbols are known;
// second_pass_item reconciles the two.
std::expected<Choice, std::string> resolve_mode(int row, const Operand& op, const Env& env) {
  std::string_view mnemonic = kRows[size_t(row)].mnemonic;
  auto plain = [&](Mode m) -> std::expected<Choice, std::string> {
    if (!row_has(row, m)) return Fail(no_mode(row, m));
    return Choice{m, std::nullopt};
  };
  switch (op.kind) {
    case OperandKind::None:
      // Lets `ASL` without an operand mean the same as `ASL A`.
      if (row_has(row, Mode::Implied)) return Choice{Mode::Implied, std::nullopt};
      if (row_has(row, Mode::Accumulator)) return Choice{Mode::Accumulator, std::nullopt};
      return Fail(fmt::format("{} needs an operand", mnemonic));
    case OperandKind::Accumulator: return plain(Mode::Accumulator);
    case OperandKind::Immediate: return plain(Mode::Immediate);
    case OperandKind::Indirect: return plain(Mode::Indirect);
    case OperandKind::IndirectX: return plain(Mode::IndirectX);
    case OperandKind::IndirectY: return plain(Mode::IndirectY);
    case OperandKind::Address: break;
  }
  // Branches are 2 bytes long whatever their target, so the target is left unevaluated here and
  // the second pass turns it into an offset.
  if (row_has(row, Mode::Relative)) {
    if (op.index) return Fail(fmt::format("{} takes a plain branch target", mnemonic));
    return Choice{Mode::Relative, std::nullopt};
  }
  auto value = eval(op.expr, env);
  if (!value) return Fail(std::move(value.error()));
  Mode wide = op.index == 'X' ? Mode::AbsoluteX : op.index == 'Y' ? Mode::AbsoluteY : Mode::Absolute;
  Mode narrow = narrow_of(wide);
  // The short form needs a known value below $100, no `a:` prefix and a mnemonic that has it. `LDA
  // $10` becomes ZeroPage, but `LDA $10,Y` becomes AbsoluteY, since LDA has no ZeroPageY. A symbol
  // not yet defined has no value and so takes the wide form on the next line.
  if (*value && **value < 0x100 && !op.force_absolute && row_has(row, narrow)) return Choice{narrow, *value};
  if (row_has(row, wide)) return Choice{wide, *value};
  // Reached by mnemonics that have the indexed zero page form but no wide one, for example `STX
  // $1234,Y`.
  if (row_has(row, narrow))
    return Fail(fmt::format("{} {} operand must be < $100", mnemonic, mode_name(narrow)));
  return Fail(no_mode(row, wide));
}

// --- the two passes ---

constexpr int64_t kPcEnd = 0x10000;

// The length test keeps a single quote mark from counting as both the opening and the closing one.
bool quoted(std::string_view arg) { return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"'; }

// Working state of one assemble call. The sizes run parallel to the items; the first pass fills
// them together with the symbols, and the second only reads them.
struct Assembly {
  const std::vector<Item>& items;
  std::vector<int64_t> sizes;  // first-pass size of each item
  Assembled out;

  std::expected<void, std::string> first_pass_item(const Item& item, int64_t& pc, int64_t& size);
  std::expected<void, std::string> second_pass_item(const Item& item, int64_t pc, int64_t size,
                                                    std::vector<uint8_t>& bytes);
};

// Reports the item's size and leaves it to the caller to advance pc; only an Origin sets pc
// itself.
std::expected<void, std::string> Assembly::first_pass_item(const Item& item, int64_t& pc, int64_t& size) {
  Env env{out.symbols, pc, false};
  auto enter = [&](const std::string& name, int64_t value) -> std::expected<void, std::string> {
    // A label placed right after a byte at $FFFF has address $10000, which the caller's limit
    // still allows but a 16-bit symbol cannot hold.
    if (value >= kPcEnd) return Fail(fmt::format("value {} out of 16-bit range", value));
    // Predefined names are already in the table, so source text that defines one again is also
    // reported as a duplicate.
    if (!out.symbols.emplace(name, uint16_t(value)).second)
      return Fail(fmt::format("duplicate symbol {}", name));
    return {};
  };
  size = 0;
  switch (item.kind) {
    case ItemKind::Label: return enter(item.name, pc);
    case ItemKind::Constant: {
      auto v = eval(item.expr, env);
      if (!v) return Fail(std::move(v.error()));
      // Constants must be known on the spot because sizes may depend on them: a value below $100
      // selects the short instruction form.
      if (!*v) return Fail(fmt::format("constant {} uses a symbol defined later", item.name));
      return enter(item.name, **v);
    }
    case ItemKind::Origin: {
      auto v = eval(item.expr, env);
      if (!v) return Fail(std::move(v.error()));
      pc = v->value_or(0);
      return {};
    }
    case ItemKind::Instruction: {
      auto c = resolve_mode(item.row, item.operand, env);
      if (!c) return Fail(std::move(c.error()));
      size = mode_size(c->mode);
      return {};
    }
    case ItemKind::Bytes:
      // A quoted argument counts its characters without the two quotes, any other argument counts
      // one byte: `"AB", 3` takes 3 bytes.
      for (const std::string& a : item.args) size += quoted(a) ? int64_t(a.size()) - 2 : 1;
      return {};
    case ItemKind::Words: size = 2 * int64_t(item.args.size()); return {};
    case ItemKind::Reserve: {
      // Strict already in this pass, since the addresses of everything that follows depend on the
      // count.
      auto n = eval_strict(item.args[0], out.symbols, pc);
      if (!n) return Fail(std::move(n.error()));
      size = *n;
      return {};
    }
  }
  return {};
}

std::expected<void, std::string> Assembly::second_pass_item(const Item& item, int64_t pc, int64_t size,
                                                            std::vector<uint8_t>& bytes) {
  const Symbols& syms = out.symbols;
  switch (item.kind) {
    case ItemKind::Instruction: {
      std::string_view mnemonic = kRows[size_t(item.row)].mnemonic;
      // With all symbols known the choice can shrink. If `LDA later` was sized at 3 bytes and
      // later turns out to be $20, this yields ZeroPage; the mode is widened back to Absolute and
      // AD 20 00 is emitted.
      auto c = resolve_mode(item.row, item.operand, Env{syms, pc, true});
      if (!c) return Fail(std::move(c.error()));
      Mode mode = c->mode;
      // Keep the first pass's size so that the labels stay right.
      if (mode_size(mode) != size) mode = size == 3 ? wide_of(mode) : narrow_of(mode);
      int16_t op = kRows[size_t(item.row)].op[size_t(mode)];
      // The adjusted mode did not go through resolve_mode's table check, so it is checked here
      // before the -1 could be emitted as a byte.
      if (op < 0) return Fail(no_mode(item.row, mode));
      bytes.push_back(uint8_t(op));
      switch (mode) {
        case Mode::Implied:
        case Mode::Accumulator: return {};
        case Mode::Relative: {
          auto target = eval_strict(item.operand.expr, syms, pc);
          if (!target) return Fail(std::move(target.error()));
          // Counted from the address after the two-byte branch. A branch to itself gives pc - (pc
          // + 2) = -2, stored as $FE.
          int64_t offset = int64_t(*target) - (pc + 2);
          if (offset < -128 || offset > 127)
            return Fail(fmt::format("{} target out of range ({})", mnemonic, offset));
          bytes.push_back(uint8_t(offset & 0xFF));
          return {};
        }
        default: break;
      }
      uint16_t value;
      // Only plain addresses arrive with a value; immediate and indirect operands are evaluated
      // here for the first time, so an undefined symbol in them surfaces in this pass.
      if (c->value) {
        value = *c->value;
      } else {
        auto v = eval_strict(item.operand.expr, syms, pc);
        if (!v) return Fail(std::move(v.error()));
        value = *v;
      }
      // Low byte first, as the 6502 expects: $1234 is emitted as 34 12.
      if (mode_size(mode) == 3) {
        bytes.push_back(uint8_t(value & 0xFF));
        bytes.push_back(uint8_t(value >> 8));
      } else {
        // Values are checked and not truncated, so `LDA #$100` fails; the source has to choose a
        // half with `<` or `>`.
        if (value > 0xFF) return Fail(fmt::format("{} operand ${:X} does not fit a byte", mnemonic, value));
        bytes.push_back(uint8_t(value));
      }
      return {};
    }
    case ItemKind::Bytes:
      for (const std::string& a : item.args) {
        if (quoted(a)) {
          // Characters are copied as they stand, without escapes or a character mapping.
          bytes.insert(bytes.end(), a.begin() + 1, a.end() - 1);
          continue;
        }
        auto v = eval_strict(a, syms, pc);
        if (!v) return Fail(std::move(v.error()));
        // The first pass reserved exactly one byte for this argument.
        if (*v > 0xFF) return Fail(fmt::format(".byte value ${:X} > $FF", *v));
        bytes.push_back(uint8_t(*v));
      }
      return {};
    case ItemKind::Words:
      for (const std::string& a : item.args) {
        auto v = eval_strict(a, syms, pc);
        if (!v) return Fail(std::move(v.error()));
        bytes.push_back(uint8_t(*v & 0xFF));
        bytes.push_back(uint8_t(*v >> 8));
      }
      return {};
    case ItemKind::Reserve: {
      auto n = eval_strict(item.args[0], syms, pc);
      if (!n) return Fail(std::move(n.error()));
      uint8_t fill = 0;
      if (item.args.size() > 1) {
        auto f = eval_strict(item.args[1], syms, pc);
        if (!f) return Fail(std::move(f.error()));
        if (*f > 0xFF) return Fail(std::string(".res fill must be a byte"));
        fill = uint8_t(*f);
      }
      // The count gave the first pass's size; that size is what the addresses rest on.
      bytes.insert(bytes.end(), size_t(size), fill);
      return {};
    }
    default: return {};
  }
}

}  // namespace

std::string_view mode_name(Mode mode) { return kModeNames[size_t(mode)]; }
int mode_size(Mode mode) { return kModeSizes[size_t(mode)]; }

// The span refers to the static table and stays valid for the whole run of the program.
std::span<const Opcode> opcode_table() { return kTable; }

// The mnemonic must be in upper case; an unknown or lower-case name simply gives false.
bool has_mode(std::string_view mnemonic, Mode mode) {
  int row = find_mnemonic(mnemonic);
  return row >= 0 && row_has(row, mode);
}

std::string AsmError::text() const { return fmt::format("asm line {}: {}", line, message); }

std::optional<uint16_t> Assembled::symbol(std::string_view name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

// Joins the chunks back to back in emission order, without padding for gaps between their
// addresses. Two bytes at $8000 and one at $9000 give three bytes.
std::vector<uint8_t> Assembled::bytes() const {
  std::vector<uint8_t> out;
  for (const Chunk& c : chunks) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

// A later definition of the same name replaces the earlier one, and returning the assembler lets
// calls be chained.
Assembler& Assembler::define(std::string name, uint16_t value) {
  predefined_.insert_or_assign(std::move(name), value);
  return *this;
}

std::expected<Assembled, AsmError> Assembler::assemble(std::string_view source) const {
  std::vector<Item> items;
  uint32_t number = 1;
  // The bound includes the end position, so an empty source, or one that ends in a newline, still
  // yields a final empty line; the break on last ends the loop.
  for (size_t pos = 0; pos <= source.size(); ++number) {
    size_t lf = source.find('\n', pos);
    bool last = lf == std::string_view::npos;
    std::string_view line = source.substr(pos, last ? std::string_view::npos : lf - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = parse_line(line, number, items); !r) return std::unexpected(AsmError{number, r.error()});
    if (last) break;
    pos = lf + 1;
  }

  // The predefined symbols are copied, so one assembler can be used for several sources without
  // their labels mixing.
  Assembly a{items, std::vector<int64_t>(items.size()), Assembled{{}, predefined_}};
  auto fail = [](const Item& item, std::string message) {
    return std::unexpected(AsmError{item.line, std::move(message)});
  };
  const char* passed = "program counter passed $FFFF";

  int64_t pc = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto r = a.first_pass_item(items[i], pc, a.sizes[i]); !r) return fail(items[i], r.error());
    pc += a.sizes[i];
    // Reaching $10000 exactly is allowed, since that is where pc stands after a byte at $FFFF.
    if (pc > kPcEnd) return fail(items[i], passed);
  }

  // Walks the items again from address 0 with the recorded sizes, now that the symbol table is
  // complete.
  pc = 0;
  bool open = false;  // a current chunk exists
  int64_t chunk_start = 0;
  std::vector<uint8_t> bytes;
  auto close = [&] {
    // An origin followed by no bytes leaves no chunk behind. The clear after the move puts the
    // buffer back into a known empty state for the next chunk.
    if (open && !bytes.empty()) a.out.chunks.push_back(Chunk{uint16_t(chunk_start), std::move(bytes)});
    bytes.clear();
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.kind == ItemKind::Label || item.kind == ItemKind::Constant) continue;
    if (item.kind == ItemKind::Origin) {
      close();
      // Must follow close, which still needs the old chunk_start for the bytes gathered so far.
      auto v = eval_strict(item.expr, a.out.symbols, pc);
      if (!v) return fail(item, v.error());
      pc = *v;
      open = true;
      chunk_start = pc;
      continue;
    }
    // Code that comes before any .org forms a chunk of its own, starting at address 0.
    if (!open) {
      open = true;
      chunk_start = pc;
    }
    if (auto r = a.second_pass_item(item, pc, a.sizes[i], bytes); !r) return fail(item, r.error());
    pc += a.sizes[i];
    // An origin that named a later label sat at 0 in the first pass; check the real addresses too.
    if (pc > kPcEnd) return fail(item, passed);
  }
  close();
  return std::move(a.out);
}

std::expected<Assembled, AsmError> assemble(std::string_view source) { return Assembler().assemble(source); }

// Passes the address through the predefined symbol __org, so the source cannot define that name
// itself. The result carries no addresses: should the source hold further .org lines, their chunks
// are simply joined.
std::expected<std::vector<uint8_t>, AsmError> assemble_at(uint16_t org, std::string_view source) {
  std::string text = ".org __org\n";
  text.append(source);
  auto r = Assembler().define("__org", org).assemble(text);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->bytes();
}

}  // namespace vl_rando::asm_
