// Checks a native routine against 6502 reference code: the reference is
// assembled into a synthetic 8-bank mapper-1 cartridge at the routine's
// address, and the same entry state is called through a real JSR once with
// the trap and once with the ROM code, then the two machines are compared.
// Code of the switchable window ($8000-$BFFF) goes into one named bank; the
// game-logic families register after the fixed-bank routines, in the order
// given, as the game program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_core/game.hpp"

namespace vl_testkit::trap_bench {

using vl_core::game::Game;

// One bus write outside work RAM (registers, PRG-RAM, mapper), in order.
struct BusWrite {
  uint16_t address = 0;
  uint8_t value = 0;
  friend bool operator==(const BusWrite&, const BusWrite&) = default;
};

// Code or data for $8000-$BFFF, placed in one PRG bank only.
struct BankSource {
  uint8_t bank = 0;
  std::string source;
};

// A family's registration (`register_sideview_traps`, ...), run after the
// fixed-bank routines' on every fresh machine.
using Family = void (*)(Game&);

// How the call is made.
enum class Path : uint8_t {
  Trapped,    // the trap table as registered
  TableOff,   // the table disabled: every routine runs as ROM code
  Untrapped,  // only the called routine marked untrapped
};

struct Call {
  uint16_t routine = 0;   // address of the routine (marked untrapped on that path)
  uint16_t start = 0xC000;  // PC of the calling code (a JSR stub)
  uint16_t stop = 0xC003;   // PC where the call has come back
  // Entry state, applied after the defaults (registers zero, S = $FD,
  // P = $24, beam held in vertical blank).
  std::function<void(Game&)> setup;
  // Called before each traced write takes effect, with its index in the
  // trace: lets a case change the pads between two strobes.
  std::function<void(Game&, size_t, uint16_t, uint8_t)> on_write;
};

struct Outcome {
  std::optional<Game> game;  // the machine after the call
  uint64_t cycles = 0;       // from the start PC to the stop PC
  uint64_t steps = 0;        // interpreted instructions
  std::vector<BusWrite> writes;
  std::string error;  // empty when the call came back
};

// Builds the cartridge once; every run loads a fresh machine from it.
class Bench {
 public:
  // `source`: assembly text with .org lines, for $C000-$FFFF. The fixed
  // bank's bytes are copied into all 8 banks so that any PRG mapping keeps
  // the code in place; byte $F000 of each bank holds the bank number.
  // `banks`: sources for $8000-$BFFF, each written over its bank's copy
  // (they must leave $B000, the bank number's place, alone).
  // `families`: registered after the fixed-bank routines, in this order.
  static std::expected<Bench, std::string> make(std::string_view source,
                                                std::span<const BankSource> banks = {},
                                                std::span<const Family> families = {});

  // A fresh machine with the traps registered and the defaults applied.
  Game machine() const;

  Outcome run(const Call& call, Path path) const;

  const std::vector<uint8_t>& ines() const { return ines_; }

 private:
  std::vector<uint8_t> ines_;
  std::vector<Family> families_;
};

// Set-up steps of bench cases.
using Setup = std::function<void(Game&)>;
Setup all(std::vector<Setup> steps);  // the steps in order
Setup regs(uint8_t a, uint8_t x, uint8_t y, uint8_t p);
// Bytes from `address` on: work RAM (mirrored), or battery RAM from $6000.
Setup ram(uint16_t address, std::vector<uint8_t> bytes);
// Every work-RAM byte non-zero and different from its neighbours, stack page included.
void pattern_ram(Game& g);

// Lines of `differences` (or any list) as one indented block.
std::string joined(const std::vector<std::string>& lines);
// A test name from a case's index and text: "007_" and the text with every
// character other than a letter or digit as '_'.
std::string case_test_name(size_t index, std::string_view text);

// Cycle counter at entry (even, so nothing depends on an odd start).
inline constexpr uint64_t kEntryCycle = 1'000'000;

// Every difference between the two outcomes other than the cycle count, one
// line each, masking the beam and what the beam drives (rendered pixels,
// frame start, sprite-0 state). Empty when they agree.
std::vector<std::string> differences(const Outcome& native, const Outcome& rom);

}  // namespace vl_testkit::trap_bench
