#pragma once
// Which native routines to switch off on a randomized body: those whose fixed-bank code, or code
// and data they depend on, differ from the input body's. The map of the fixed bank (where
// routines start, how long they are, what they call) is derived from the input's own bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vl_rando::trap_policy {

inline constexpr size_t kFixedBankSize = 0x4000;

// The two shared padding areas of the fixed bank, [start, end): no routine starts there and no
// coverage reaches into them, so changes there never switch a trap off.
inline constexpr uint16_t kPadding1Start = 0xD39A, kPadding1End = 0xD3CA;
inline constexpr uint16_t kPadding2Start = 0xFEAA, kPadding2End = 0xFED0;

// Fixed-bank addresses whose changes never switch a trap off (ascending).
std::span<const uint16_t> ignored_addrs();

// One row of the map of a fixed bank.
struct Routine {
  uint16_t start = 0;
  uint16_t len = 0;           // bytes of code (1 for a data row); the last row reaches $10000
  uint8_t falls_through = 0;  // 1: code whose last instruction may run on into the next row
  std::vector<uint16_t> callees;  // starts of the rows it depends on, ascending
  bool operator==(const Routine&) const = default;
};

// CPU addresses [start, end).
struct Range {
  uint16_t start = 0;
  uint32_t end = 0;
  bool operator==(const Range&) const = default;
};

// The last 16 KiB PRG bank of a 0x40000- or 0x60000-byte body; none for other lengths.
std::optional<std::span<const uint8_t>> fixed_bank(std::span<const uint8_t> body);

// $C000 + i for every byte i where two 16 KiB fixed banks differ, ascending; empty unless both
// are 16 KiB.
std::vector<uint16_t> changed_fixed_bank_addrs(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The same for the fixed banks of two bodies; empty when either has none.
std::vector<uint16_t> fixed_bank_changes(std::span<const uint8_t> body_a, std::span<const uint8_t> body_b);

// Recursive descent over the documented opcodes from the vectors and the entries >= $C000 (a JSR
// to a dispatcher, code that pulls its return address and jumps through a pointer, goes on at
// the targets of the inline table after it); rows start at $C000, the entries, JSR and JMP and
// inline-table targets, the absolute operands >= $C000 of reading instructions and the first byte
// after each padding area. A row's callees are the rows holding its targets, its operands and the
// instruction after its last one where control may run on. Sorted by start.
std::vector<Routine> derive_routines(std::span<const uint8_t> bank, std::span<const uint16_t> entries);

// The byte ranges a trap at `address` depends on: its row with the gap after it, the rows it
// runs on into and the rows of its callees, transitively. Sorted by start, then end.
std::vector<Range> trap_coverage(uint16_t address, std::span<const uint8_t> bank,
                                 std::span<const Routine> routines);
// With the map derived for this one address.
std::vector<Range> trap_coverage(uint16_t address, std::span<const uint8_t> bank);

// The trap addresses to switch off, sorted and without duplicates: each trap >= $C000 whose
// coverage in the input's fixed bank holds a changed, not ignored, fixed-bank byte.
std::vector<uint16_t> untrap_list(std::span<const uint16_t> traps, std::span<const uint8_t> input_body,
                                  std::span<const uint8_t> randomized_body);

}  // namespace vl_rando::trap_policy
