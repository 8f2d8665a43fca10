// The start-up registration of every native family: the whole trap set it
// leaves (the online peers compare an identity built from it) and the family
// that holds each address two families register.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vl_core/game.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_core/routines/sideview_traps.hpp"

namespace {

using vl_core::game::Game;
namespace families = vl_core::families;
namespace sv = vl_core::sideview_traps;
namespace en = vl_core::enemy_traps;

// One expected trap. There is no bank field because the test expects bank 7 for each row. There is
// no handler either, so this table cannot tell which of two families holds a shared address; the
// second test covers that.
struct Golden {
  uint16_t address;
  // Compared character for character with the registered name, so renaming a trap means changing
  // its row too.
  std::string_view name;
  // Compared with the trap's cycles. A 0 is an exact expectation like any other figure, not a
  // wildcard.
  uint64_t charge;
};

// Every trap after start-up, by address; all in the fixed bank.
constexpr Golden kGolden[] = {
    {0xC2CA, "LC2CA", 86},
    {0xC2E6, "bank7_code5", 75},
    {0xC31E, "bank7_code6", 75},
    {0xC33C, "bank7_code7", 0},
    {0xC358, "bank7_Reset_Number_of_Lives__to_3_", 0},
    {0xC360, "LC360", 0},
    {0xC3A5, "bank7_code10", 0},
    {0xC3B5, "bank7_Load_Lives_Remaining_Screen", 0},
    {0xC3E6, "LC3E6", 0},
    {0xC3ED, "LC3ED", 0},
    {0xC41E, "bank7_code11", 0},
    {0xC644, "bank7_take_elevator_exit", 0},
    {0xC9A5, "LC9A5", 0},
    {0xCA1B, "LCA1B", 0},
    {0xCA24, "bank7_code16", 0},
    {0xCA6C, "LCA6C", 0},
    {0xCA72, "LCA72", 0},
    {0xCA85, "LCA85", 0},
    {0xCB18, "LCB18_fill_hp_or_mp_to_full__provide_x_register__maybe", 0},
    {0xCB35, "bank7_code17", 0},
    {0xCC97, "bank7_Get_Area_Code__Enter_Code_and_Direction", 0},
    {0xCCB3, "bank7_go_outside", 0},
    {0xCF05, "LCF05", 12},
    {0xCF21, "LCF21_SaveGameWhenChooseSAVEwhenDead__maybe", 0},
    {0xCF4C, "bank7_take_side_exit", 0},
    {0xCFFC, "bank7_take_door_exit", 0},
    {0xD158, "LD158_Macro_Select", 10},
    {0xD15C, "LD15C_Dialog_Change", 20},
    {0xD168, "LD168_Mode_Change", 20},
    {0xD174, "LD174_Stage_Change", 21},
    {0xD19B, "bank7_applyGravityMotion", 70},
    {0xD1CE, "bank7_XY_Movements_Routine", 108},
    {0xD24C, "Remove_All_Sprites", 1036},
    {0xD250, "Remove_All_Sprites_except_Sprite0", 1017},
    {0xD261, "Erase_Name_Table_1", 9646},
    {0xD263, "Erase_Name_Table_0", 9644},
    {0xD266, "Erase_Name_Tables_0and1", 19336},
    {0xD281, "Reset_Memory_Ranges", 15294},
    {0xD29C, "Set_Memory_300_4FF_and_00_DF_to_Zero", 7605},
    {0xD2BE, "Fill_Screen_F4", 9641},
    {0xD2EC, "LD2EC_PPU_Queue_Drain", 18},
    {0xD346, "Controllers_Input", 557},
    {0xD367, "Controllers_Input_Capture", 235},
    {0xD382, "JmpToRoutine_073D", 47},
    {0xD385, "PullAddr_JMP", 43},
    {0xD3CC, "bank7_check_if_hero_died_0494__herodeath", 7},
    {0xD603, "bank7_code22", 0},
    {0xD625, "LD625", 0},
    {0xD6C1, "bank7_Hero_Collision_Detection", 0},
    {0xD6CA, "bank7_enemy_every_frame_routine", 0},
    {0xD6DF, "bank7_Enemy_Routines1_Deeler", 0},
    {0xD888, "bank7_Enemy_Routines1_Octorok", 0},
    {0xD8C2, "bank7_Enemy_Routines1_Elevator", 0},
    {0xD991, "bank7_Enemy_Routines1_Locked_Door", 0},
    {0xDA02, "bank7_Enemy_Stops_when_Hit", 0},
    {0xDA0C, "bank7_Enemy_Routines1_Bot", 0},
    {0xDBCE, "bank7_Spawn_New_Projectile", 0},
    {0xDBFB, "bank7_spawn_new_bubble_or_rock", 0},
    {0xDC15, "bank7_Enemy_Routines1_Raising_Bubbles", 0},
    {0xDC91, "bank7_Determine_Enemy_Facing_Direction_relative_to_Hero", 0},
    {0xDD47, "bank7_remove_enemy_or_item", 0},
    {0xDDEC, "bank7_monster_death_give_exp", 0},
    {0xDE6C, "LDE6C", 0},
    {0xDEB8, "bank7_Simple_Horizontal_Movement", 0},
    {0xDEBE, "bank7_Gravity", 0},
    {0xDEC8, "bank7_Simple_Vertical_Movement", 0},
    {0xDF01, "LDF01", 0},
    {0xDF3F, "LDF3F", 0},
    {0xDF79, "bank7_forest_chop_with_hammer", 0},
    {0xDFD2, "LDFD2", 0},
    {0xDFEF, "bank7_Overworld_Boundaries__Mountain_or_Water_Bank_1", 0},
    {0xDFF8, "bank7_Check_for_Hidden_Palace_spot_Bank_1", 0},
    {0xE001, "LE001", 0},
    {0xE01B, "bank7_Turn_Palaces_into_Stone_Bank_1", 0},
    {0xE024, "LE024", 0},
    {0xE079, "bank7_Related_to_Hero_falling_in_Lava_Water", 0},
    {0xE16F, "LE16F", 0},
    {0xE18F, "bank7_KillAllMonsters", 0},
    {0xE1BE, "LE1BE", 0},
    {0xE2EF, "bank7_Hero_Hit_Routine", 36},
    {0xE371, "bank7_code37", 58},
    {0xE399, "bank7_Set_Heros_Recoil", 43},
    {0xE558, "bank7_code39", 140},
    {0xE677, "bank7_Sword_Hit_Detection_maybe__probably_part_of_it_at_least", 27},
    {0xE6E8, "LE6E8_projectile_disintegrate", 0},
    {0xE880, "bank7_monster_death", 0},
    {0xE8EB, "bank7_Change_Enemy_Facing_Direction_and_X_Velocity", 0},
    {0xE975, "bank7_code43", 52},
    {0xE9A2, "bank7_code44", 71},
    {0xE9D8, "bank7_code45", 52},
    {0xE9F9, "bank7_idem__maybe", 46},
    {0xEBB8, "bank7_code47", 14},
    {0xFD82, "code52_Sideview_Palette", 386},
    {0xFF9D, "ConfigureMMC1", 34},
    {0xFFB1, "SwapCHR", 34},
    {0xFFC5, "SwapToPRG0", 39},
    {0xFFC9, "SwapToSavedPRG", 38},
    {0xFFCC, "SwapPRG", 34},
};

// Renders one trap as a line of text, used for both the expected and the registered side so that a
// mismatch prints readably. The first golden row becomes "$C2CA LC2CA charge 86 bank 7".
std::string row_text(uint16_t address, std::string_view name, uint64_t charge, std::optional<uint8_t> bank) {
  // A trap registered without a bank shows as -1, which no uint8_t bank can equal, so it can't
  // pass for a bank 7 row.
  return fmt::format("${:04X} {} charge {} bank {}", address, name, charge, bank ? int{*bank} : -1);
}

// Flattens the trap table and the golden table into two lists of text and compares them position
// by position. A missing, extra, renamed or recharged trap therefore fails, and kGolden must stay
// in ascending address order to match the iteration.
TEST(NativeFamilies, StartUpLeavesTheGoldenTrapSet) {
  Game g;
  families::register_native_families(g);
  std::vector<std::string> got;
  for (const auto& [address, info] : g.traps.iter()) {  // ordered by address
    // The text below is built from the map key alone, so a trap whose own address field disagrees
    // with its key would otherwise go unnoticed.
    EXPECT_EQ(info.address, address);
    got.push_back(row_text(address, info.name, info.cycles, info.bank));
  }
  std::vector<std::string> want;
  for (const Golden& r : kGolden) want.push_back(row_text(r.address, r.name, r.charge, 7));
  // The count stands apart from the table: dropping a registration together with its golden row
  // would still leave the two lists equal, but not 98 long. Adding a trap means changing both.
  EXPECT_EQ(got.size(), 98u);
  EXPECT_EQ(got, want);
}

// Looks up the handler itself at each shared address, since name, charge and bank need not reveal
// which family's registration remained.
TEST(NativeFamilies, SharedAddressesEndWithTheLaterFamily) {
  Game g;
  families::register_native_families(g);
  // One address with two candidate handlers: the one that must be in the table after start-up, and
  // the one it must have displaced.
  struct Case {
    uint16_t address;
    vl_core::traps::TrapHandler later;
    vl_core::traps::TrapHandler earlier;
  };
  // In all five cases the displaced handler is a sideview one, twice in favour of an ow_ handler
  // and three times of an en_ handler. Reordering the registrations so that sideview comes after
  // either group would change who holds these addresses.
  const Case cases[] = {
      {0xCCB3, sv::ow_go_outside, sv::sv_go_outside},
      {0xE16F, sv::ow_le16f, sv::sv_scroll_gate},
      {0xD6C1, en::en_hero_collision, sv::sv_hero_collision},
      {0xD8C2, en::en_elevator, sv::sv_elevator},
      {0xD991, en::en_locked_door, sv::sv_locked_door},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("${:04X}", k.address));
    // Stops the test here if the address has no trap, because the next check dereferences the
    // pointer.
    ASSERT_NE(g.traps.get(k.address), nullptr);
    EXPECT_EQ(g.traps.get(k.address)->handler, k.later);
    // If both names meant the same function, the check above would pass whatever the registration
    // order, so the pair has to differ for the case to prove anything.
    EXPECT_NE(k.later, k.earlier);
  }
}

}  // namespace
