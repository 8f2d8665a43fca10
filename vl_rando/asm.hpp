#pragma once
// A small two-pass assembler for the documented NMOS 6502 instruction set.
//
// `asm` is a C++ keyword, so the module's namespace is `vl_rando::asm_`.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_rando::asm_ {

// Addressing modes, in table order.
enum class Mode : uint8_t {
  Implied,
  Accumulator,
  Immediate,
  ZeroPage,
  ZeroPageX,
  ZeroPageY,
  Absolute,
  AbsoluteX,
  AbsoluteY,
  Indirect,
  IndirectX,
  IndirectY,
  Relative,
};
inline constexpr int kModeCount = 13;

// "ZeroPageY", "Relative", ...
std::string_view mode_name(Mode mode);
// Opcode plus operand bytes: 1, 2 or 3.
int mode_size(Mode mode);

struct Opcode {
  std::string_view mnemonic;  // upper case
  Mode mode;
  uint8_t byte;
};
// The 151 documented opcodes, grouped by mnemonic in alphabetical order.
std::span<const Opcode> opcode_table();
// Whether the table holds (mnemonic, mode); the mnemonic is matched in upper case only.
bool has_mode(std::string_view mnemonic, Mode mode);

struct AsmError {
  uint32_t line = 0;  // 1-based source line at fault
  std::string message;

  // "asm line {line}: {message}"
  std::string text() const;
};

using Symbols = std::map<std::string, uint16_t, std::less<>>;

struct Chunk {
  uint16_t start = 0;
  std::vector<uint8_t> bytes;
};

struct Assembled {
  std::vector<Chunk> chunks;  // in the order the source created them; they may overlap
  Symbols symbols;            // predefined symbols, labels and constants

  std::optional<uint16_t> symbol(std::string_view name) const;
  // All chunks' bytes joined in chunk order, addresses ignored.
  std::vector<uint8_t> bytes() const;
};

class Assembler {
 public:
  // Inserts or replaces a predefined symbol.
  Assembler& define(std::string name, uint16_t value);
  std::expected<Assembled, AsmError> assemble(std::string_view source) const;

  const Symbols& symbols() const { return predefined_; }

 private:
  Symbols predefined_;
};

// Assembles with no predefined symbols.
std::expected<Assembled, AsmError> assemble(std::string_view source);

// Assembles ".org __org" followed by `source`, with `__org` predefined as `org`, and returns the
// joined bytes. The inserted line makes the caller's first line line 2 in errors.
std::expected<std::vector<uint8_t>, AsmError> assemble_at(uint16_t org, std::string_view source);

}  // namespace vl_rando::asm_
