/*
 * Ties the native versions of the bank 7 routines to the CPU addresses they stand in for. One
 * constexpr table pairs each entry address with a handler and a fixed cycle charge. Registration
 * walks that table into the game's trap table, and the list accessor exposes the same rows
 * read-only, so the two cannot disagree.
 */
#include "vl_core/bank7/bank7_traps.hpp"

#include <array>

#include "vl_core/bank7/bank7_dispatch.hpp"
#include "vl_core/bank7/bank7_input.hpp"
#include "vl_core/bank7/bank7_mem.hpp"
#include "vl_core/bank7/bank7_mmc1.hpp"
#include "vl_core/bank7/bank7_ppu_queue.hpp"
#include "vl_core/game.hpp"

namespace vl_core::bank7_traps {

namespace {

// The table's addresses run from $D158 up, all in the upper 16 KiB window, which map_prg ties to
// the last PRG bank in mode 3.
constexpr uint8_t kFixedBank = 7;

namespace m = bank7_mmc1;
namespace in = bank7_input;
namespace mem = bank7_mem;
namespace q = bank7_ppu_queue;
namespace d = bank7_dispatch;

// The count is part of the type: an extra row fails to compile, but a missing one leaves an empty
// entry with address 0, so change both together. Close neighbours such as $D261 and $D263 are
// separate entries with their own charges.
constexpr std::array<Bank7Trap, 23> kTraps{{
    {"ConfigureMMC1", 0xFF9D, m::configure_mmc1, m::kConfigureMmc1Cycles},
    {"SwapCHR", 0xFFB1, m::swap_chr, m::kSwapChrCycles},
    {"SwapToPRG0", 0xFFC5, m::swap_to_prg0, m::kSwapToPrg0Cycles},
    {"SwapToSavedPRG", 0xFFC9, m::swap_to_saved_prg, m::kSwapToSavedPrgCycles},
    {"SwapPRG", 0xFFCC, m::swap_prg, m::kSwapPrgCycles},
    {"Controllers_Input", 0xD346, in::read_controllers, in::kReadControllersCycles},
    {"Controllers_Input_Capture", 0xD367, in::capture_controller, in::kCaptureControllerCycles},
    {"Reset_Memory_Ranges", 0xD281, mem::reset_memory_ranges, mem::kResetMemoryRangesCycles},
    {"Set_Memory_300_4FF_and_00_DF_to_Zero", 0xD29C, mem::clear_0300_04ff_and_zeropage,
     mem::kClear0300Cycles},
    {"Remove_All_Sprites", 0xD24C, mem::remove_all_sprites, mem::kRemoveAllSpritesCycles},
    {"Remove_All_Sprites_except_Sprite0", 0xD250, mem::remove_sprites_keep_sprite0,
     mem::kRemoveSpritesKeepSprite0Cycles},
    {"Erase_Name_Table_1", 0xD261, q::erase_name_table_1, q::kEraseNameTable1Cycles},
    {"Erase_Name_Table_0", 0xD263, q::erase_name_table_0, q::kEraseNameTable0Cycles},
    {"Erase_Name_Tables_0and1", 0xD266, q::erase_both_name_tables, q::kEraseBothNameTablesCycles},
    {"Fill_Screen_F4", 0xD2BE, q::fill_screen, q::kFillScreenCycles},
    {"LD2EC_PPU_Queue_Drain", 0xD2EC, q::drain_update_queue, q::kDrainUpdateQueueCycles},
    {"code52_Sideview_Palette", 0xFD82, q::load_sideview_palette, q::kLoadSideviewPaletteCycles},
    {"JmpToRoutine_073D", 0xD382, d::jump_routine_073d, d::kJumpRoutine073dCycles},
    {"PullAddr_JMP", 0xD385, d::jump_indexed_table, d::kJumpIndexedTableCycles},
    {"LD168_Mode_Change", 0xD168, d::detect_game_mode_change, d::kDetectGameModeChangeCycles},
    {"LD174_Stage_Change", 0xD174, d::detect_boot_stage_change, d::kDetectBootStageChangeCycles},
    {"LD158_Macro_Select", 0xD158, q::store_ppu_macro_selector, q::kStorePpuMacroSelectorCycles},
    {"LD15C_Dialog_Change", 0xD15C, d::detect_dialog_change, d::kDetectDialogChangeCycles},
}};

}  // namespace

// The span points into static storage, so it stays valid for the whole run.
std::span<const Bank7Trap> bank7_trap_list() { return kTraps; }

void register_bank7_traps(game::Game& g) {
  for (const Bank7Trap& t : kTraps) {
    // The charge is registered beside the handler because split_trap_target must know it before
    // the routine runs.
    g.traps.register_with_cycles(t.name, kFixedBank, t.address, t.handler, t.cycles);
  }
}

}  // namespace vl_core::bank7_traps
