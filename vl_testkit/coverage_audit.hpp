// Audits native routines on a running game: every trapped call is replayed as ROM code on a copy
// of the machine taken at the call; the two machines are compared, and every fixed-bank byte the
// ROM code executed must lie in the trap's coverage, as the trap policy derives it from the
// image's own fixed bank (the ignored addresses aside).
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/traps.hpp"

namespace vl_testkit::coverage_audit {

using vl_core::game::Game;

// Fixed-bank bytes, by CPU address - $C000.
using BankBytes = std::bitset<0x4000>;

struct Replay {
  uint64_t steps = 0;
  uint8_t last_opcode = 0;
  std::string error;  // empty when the call came to its end
};

// Interprets `rom` with its trap table off from its PC until the call is over: for a Return
// exit, the RTS or RTI that lifts S above `level` (S at entry, return address pushed); for a
// ContinueAt exit, arrival at the exit address with S at `exit_s`. Opcode and operand bytes
// executed in the fixed bank are marked in `executed`.
Replay replay(Game& rom, uint8_t level, vl_core::traps::TrapExit exit, uint8_t exit_s, BankBytes* executed);

// What the trap policy lets a trap depend on: its coverage in `bank`, from the map derived with
// every address of `traps` as an entry. One set of bytes per trap address.
std::map<uint16_t, BankBytes> coverage_of(std::span<const uint8_t> bank, std::span<const uint16_t> traps);

struct Audit {
  uint64_t calls = 0;
  std::vector<std::string> failures;  // RAM or register differences, at most 20
  std::map<uint16_t, uint64_t> per_routine;
  // Routine -> (ROM cycles - native cycles) -> calls.
  std::map<uint16_t, std::map<int64_t, uint64_t>> gaps;
  // Routine -> fixed-bank addresses its ROM code executed outside its coverage.
  std::map<uint16_t, std::set<uint16_t>> uncovered;
};

struct AuditRun {
  Audit audit;
  bool same_ram = false;
  uint64_t cycles_on = 0;
  uint64_t cycles_off = 0;
  std::string error;  // the image did not load, or too many traps to audit
};

// Runs the image twice from reset, once with every trap that `register_traps` puts in the table
// audited and once with the table off; pad(frame) gives player 1's pad byte.
AuditRun audit_run(std::span<const uint8_t> ines, const std::function<void(Game&)>& register_traps, int frames,
                   const std::function<uint8_t(int)>& pad);

// One line per routine and gap, and per routine with its uncovered addresses.
std::string gap_text(const Audit& a);
std::string uncovered_text(const Audit& a);

// A native routine that is its own ROM code: it interprets from its address until the RTS that
// would end it (left to the caller, so register it with a charge of 6 cycles), or until it has
// pulled its return address and jumped (then it continues at the jump's target).
void interpreting_trap(Game& g);

// A random fixed bank of routines that call each other (a DAG, so every call ends): calls, jumps
// into the middle of later routines, running on into the next routine, bounded loops, reads of
// tables and of code, dispatcher calls with inline tables, forward branches on zero-page bytes
// $40-$47. Routines lie in $C000-$FEFF outside the padding areas; the vectors point at the first.
struct CallGraph {
  std::vector<uint8_t> bank;       // 16 KiB, $FF where nothing lies
  std::vector<uint16_t> routines;  // start addresses, in placement order
};
CallGraph random_call_graph(uint64_t seed, size_t routines);

}  // namespace vl_testkit::coverage_audit
