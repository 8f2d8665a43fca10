// Native routines ("traps") that stand in for ROM routines at their CPU address.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace vl_core::game {
class Game;
}

namespace vl_core::traps {

// How a native routine ends: `Return` (its RTS, or RTI for an interrupt
// vector) or `ContinueAt` an address where interpretation goes on.
enum class ExitKind : uint8_t { Return = 0, ContinueAt = 1 };

struct TrapExit {
  ExitKind kind = ExitKind::Return;
  uint16_t address = 0;

  static constexpr TrapExit ret() { return {}; }
  static constexpr TrapExit continue_at(uint16_t a) { return {ExitKind::ContinueAt, a}; }
  friend bool operator==(const TrapExit&, const TrapExit&) = default;
};

// A native routine. It leaves its exit in the CPU's pending TrapExit.
using TrapHandler = void (*)(game::Game&);

// Whether the ROM bytes at a trap's address are the routine the handler
// reproduces. Only such a trap may be interpreted instead of fired (near a
// frame's end); a hook over bytes that are not that code must always fire.
// `Free`: a hook on free bytes of the ROM (no game code under it, only the
// enhancements' own patched calls reach it).
enum class RomCode : uint8_t { Reproduced, Absent, Free };

struct TrapInfo {
  std::string_view name;  // static text: the routine's label
  uint64_t cycles = 0;    // registered charge, added after the handler
  TrapHandler handler = nullptr;
  uint16_t address = 0;
  std::optional<uint8_t> bank;  // descriptive only
  RomCode rom_code = RomCode::Reproduced;

  bool reproduces_rom() const { return rom_code == RomCode::Reproduced; }
};

class TrapTable {
 public:
  // Cleared for --no-traps: every trap that reproduces its ROM code becomes
  // inert, the entries stay. A hook (RomCode::Absent or Free) stays live: the
  // patches that call it remain in the ROM, and the bytes under it may not
  // be code at all.
  bool enabled = true;

  // Inserts a trap; one already at the address is replaced. The untrapped set
  // is left alone.
  void register_with_cycles(std::string_view name, std::optional<uint8_t> bank,
                            uint16_t address, TrapHandler handler, uint64_t cycles,
                            RomCode rom_code = RomCode::Reproduced);
  void register_info(const TrapInfo& info);

  // Ignores the enabled flag and the untrapped set.
  const TrapInfo* get(uint16_t address) const;

  bool is_trapped(uint16_t address) const { return (enabled || absent_[address]) && live_[address]; }

  // Drops the address from the untrapped set and removes its trap; true when
  // a trap was removed.
  bool unregister(uint16_t address);

  void set_untrapped(uint16_t address, bool on);
  bool is_untrapped(uint16_t address) const { return untrapped_[address]; }

  // All entries, ordered by address.
  const std::map<uint16_t, TrapInfo>& iter() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  std::map<uint16_t, TrapInfo> entries_;
  std::bitset<65536> untrapped_;
  std::bitset<65536> live_;  // registered and not untrapped
  std::bitset<65536> absent_;  // registered as a hook (RomCode::Absent or Free)
};

}  // namespace vl_core::traps
