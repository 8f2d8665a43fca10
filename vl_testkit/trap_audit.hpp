// Audits native routines against the ROM code they stand in for while a game
// runs: every row of the audited family lists is registered wrapped; each call
// runs the native routine, is replayed as ROM code (table off) on a copy of the
// machine taken at the call, and the two are compared: registers, S, RAM,
// battery RAM and cycles.
//
// A replay ends at the ROM's RTS (S two above the call's) or, for a routine
// that hands over, on reaching its ContinueAt address with the native S.
// Calls nested inside a native routine (through the trap table) are audited
// too, each on the replay machine of its nesting depth; a machine copies the
// mutable state only, never the PRG.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/traps.hpp"

namespace vl_testkit::trap_audit {

using vl_core::game::Game;

struct Report {
  uint64_t calls = 0;
  std::map<uint16_t, uint64_t> per_routine;              // audited calls by routine address
  std::map<uint16_t, std::string_view> names;            // every wrapped routine
  std::vector<std::string> failures;                     // the first 20 calls that differ
  std::map<uint16_t, std::map<int64_t, uint64_t>> gaps;  // address -> (ROM - native cycles) -> calls

  // The wrapped routines no call reached, in address order.
  std::vector<std::string_view> never_reached() const;
  // "$ADDR name: calls" per routine, then the routines never reached.
  std::string summary() const;
  // One line per cycle gap.
  std::string gap_text() const;
};

// One audited call (the body of every wrapper).
void audit_call(Game& g, std::string_view name, uint16_t address, vl_core::traps::TrapHandler handler,
                uint64_t cycles);

// The wrapper of row I of a family list. `List` returns the rows in
// registration order; each row has name, address, handler and cycles.
template <auto List, size_t I>
void audited(Game& g) {
  const auto& row = List()[I];
  audit_call(g, row.name, row.address, row.handler, row.cycles);
}

// The audit in progress: wrappers report into it while it lives.
class Audit {
 public:
  Audit();
  ~Audit();
  Audit(const Audit&) = delete;
  Audit& operator=(const Audit&) = delete;

  // Registers every row of `List` wrapped, in list order, in the fixed bank
  // (as the families register); lists of more than Max rows are refused.
  template <auto List, size_t Max = 64>
  bool wrap(Game& g) {
    const auto rows = List();
    if (rows.size() > Max) return false;
    wrap_rows<List>(g, rows.size(), std::make_index_sequence<Max>());
    return true;
  }

  Report report;

  // Internal: the replay machine of a nesting depth with g's mutable state.
  Game& replay_for(Game& g);
  size_t depth = 0;

 private:
  template <auto List, size_t... I>
  void wrap_rows(Game& g, size_t n, std::index_sequence<I...>) {
    ((I < n ? wrap_one(g, List()[I].name, List()[I].address, &audited<List, I>, List()[I].cycles) : void()), ...);
  }
  void wrap_one(Game& g, std::string_view name, uint16_t address, vl_core::traps::TrapHandler wrapper,
                uint64_t cycles);

  std::vector<std::unique_ptr<Game>> replays_;
};

// Copies every mutable part of `from` into `to`, keeping `to`'s PRG and CHR
// images (equal to `from`'s when the machines come from one cartridge).
void copy_mutable(Game& to, Game& from);

// Player 1's pads for a pad walk: a seeded generator holds each random pad
// byte for 4 to 35 frames, with Start alone every so often.
std::vector<uint8_t> pad_walk(uint32_t seed, size_t frames);

// Player 1's pads of an .fm2 or .bk2 movie file (by extension).
std::expected<std::vector<uint8_t>, std::string> movie_pads(const std::string& path);

}  // namespace vl_testkit::trap_audit
