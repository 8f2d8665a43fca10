// The side-view family's registration; its routines are in sideview_probes, _hazards, _objects,
// _spawns and _area.
#include "vl_core/routines/sideview_traps.hpp"

#include <array>

namespace vl_core::sideview_traps {

namespace {

// Each row ties a ROM address to the routine that stands in for it. The array size has to follow
// the number of rows: a row too many fails to compile, but one too few leaves an empty entry that
// would be passed on to register_family.
constexpr std::array<FamilyTrap, 16> kTraps{{
    {"LC9A5", 0xC9A5, sv_item_spawn, 0},
    {"bank7_code17", 0xCB35, sv_key_entry, 0},
    {"bank7_Get_Area_Code__Enter_Code_and_Direction", 0xCC97, sv_get_entry, 0},
    {"bank7_go_outside", 0xCCB3, sv_go_outside, 0},
    {"bank7_take_elevator_exit", 0xC644, sv_elev_exit, 0},
    {"bank7_take_side_exit", 0xCF4C, sv_side_exit, 0},
    {"bank7_take_door_exit", 0xCFFC, sv_door_exit, 0},
    {"bank7_code22", 0xD603, sv_spawn_gate, 0},
    {"LD625", 0xD625, sv_enemy_spawn, 0},
    {"bank7_Hero_Collision_Detection", 0xD6C1, sv_hero_collision, 0},
    {"bank7_Enemy_Routines1_Elevator", 0xD8C2, sv_elevator, 0},
    {"bank7_Enemy_Routines1_Locked_Door", 0xD991, sv_locked_door, 0},
    {"LDE6C", 0xDE6C, sv_despawn, 0},
    {"LE16F", 0xE16F, sv_scroll_gate, 0},
    {"LE1BE", 0xE1BE, sv_probe, 0},
    {"bank7_Related_to_Hero_falling_in_Lava_Water", 0xE079, sv_lava_check, 0},
}};

}  // namespace

std::span<const FamilyTrap> sideview_trap_list() { return kTraps; }

// Must run before the overworld and enemy families, whose own registrations replace some of these
// addresses.
void register_sideview_traps(Game& g) { routine_common::register_family(g, kTraps); }

}  // namespace vl_core::sideview_traps
