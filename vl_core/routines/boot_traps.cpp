#include "vl_core/routines/boot_traps.hpp"

#include <array>

#include "vl_core/bank7/bank7_dispatch.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::boot_traps {

namespace {

using routine_common::in_frame;

// JSR to the change detector (return address `detect_pushed`), then JSR to
// the table dispatcher, whose pushed return address (`table` - 1) is the
// table's pointer: the dispatcher pulls it, so S ends where it started and
// the two bytes stay below S, as the ROM leaves them.
template <traps::TrapHandler Detect>
void dispatch(Game& g, uint16_t detect_pushed, uint16_t table) {
  in_frame<Detect>(g, detect_pushed);
  routine_common::push_return(g, static_cast<uint16_t>(table - 1));
  bank7_dispatch::jump_indexed_table(g);
}

constexpr std::array<FamilyTrap, 3> kTraps{{
    {"LC2CA", 0xC2CA, bt_lc2ca, kLc2caCharge},
    {"bank7_code5", 0xC2E6, bt_code5, kCode5Charge},
    {"bank7_code6", 0xC31E, bt_code6, kCode6Charge},
}};

}  // namespace

std::span<const FamilyTrap> boot_trap_list() { return kTraps; }

void register_boot_traps(Game& g) { routine_common::register_family(g, kTraps); }

void bt_lc2ca(Game& g) {
  g.cpu.y = 0;
  routine_common::set_nz(g.cpu, 0);
  cpu::bus_write(g, ram_map::kScreenStep2, 0);
  cpu::bus_write(g, ram_map::kSceneDone, 0);
  dispatch<bank7_dispatch::detect_boot_stage_change>(g, 0xC2D4, kLc2caTable);
}

void bt_code5(Game& g) { dispatch<bank7_dispatch::detect_game_mode_change>(g, 0xC2E8, kCode5Table); }

void bt_code6(Game& g) { dispatch<bank7_dispatch::detect_game_mode_change>(g, 0xC320, kCode6Table); }

}  // namespace vl_core::boot_traps
