/*
 * Keeps the trap map in step with the bitsets that is_trapped reads in place of a search, so
 * whatever changes an entry or its untrapped mark must refresh live_ as well.
 */
#include "vl_core/traps.hpp"

#include <fmt/format.h>

#include "vl_base/fatal.hpp"

namespace vl_core::traps {

void TrapTable::register_with_cycles(std::string_view name, std::optional<uint8_t> bank,
                                     uint16_t address, TrapHandler handler, uint64_t cycles,
                                     RomCode rom_code) {
  register_info(TrapInfo{name, cycles, handler, address, bank, rom_code});
}

void TrapTable::register_info(const TrapInfo& info) {
  if (info.handler == nullptr) {
    vl_base::fatal(fmt::format("trap {} at ${:04X} has no handler", info.name, info.address));
  }
  entries_.insert_or_assign(info.address, info);
  // An untrapped mark set before registration still holds: the new trap stays inert until the mark
  // is cleared.
  live_[info.address] = !untrapped_[info.address];
  absent_[info.address] = info.rom_code != RomCode::Reproduced;
}

const TrapInfo* TrapTable::get(uint16_t address) const {
  auto it = entries_.find(address);
  return it == entries_.end() ? nullptr : &it->second;
}

bool TrapTable::unregister(uint16_t address) {
  untrapped_[address] = false;
  live_[address] = false;
  absent_[address] = false;
  return entries_.erase(address) != 0;
}

void TrapTable::set_untrapped(uint16_t address, bool on) {
  untrapped_[address] = on;
  // Clearing the mark revives an address only if it has an entry.
  live_[address] = !on && entries_.contains(address);
}

}  // namespace vl_core::traps
