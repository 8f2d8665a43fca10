#pragma once
// The ten option groups over the gameplay options (`Enhancements`, seven groups that change the
// game and must match between online partners) and the display options (`DisplayEnh`, three
// groups that never change it), the introduction and the two preset buttons. Every call edits
// the records it is handed, in place, during one GUI pass; nothing is kept between passes except
// what ImGui keeps per identifier (open headers, open combo boxes).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "vl_core/enh/display.hpp"
#include "vl_core/enh/enh.hpp"

namespace vl_enh_ui {

using vl_core::enh::Enhancements;
using vl_core::enh::display::DisplayEnh;

// A gameplay option the running game cannot have, because the ROM randomizer changed the game
// code under its hook at `address` or the bytes its patch checks there are not the original
// game's: shown disabled and off, with that reason as its tooltip.
using Unavailable = vl_core::enh::HookedOption;

struct GroupFlags {
  bool force_open = false;         // hold the header open
  bool gameplay_editable = true;   // gameplay widgets enabled
  bool rom_randomized = false;     // the ROM randomizer built the running game
  std::span<const Unavailable> unavailable = {};
};

// The tooltip of an unavailable option, zero-terminated.
std::array<char, 128> unavailable_reason(const Unavailable& u);

inline constexpr size_t kGroupCount = 10;
inline constexpr size_t kGroupTextHud = 0, kGroupQol = 1, kGroupFixes = 2, kGroupEnemies = 3,
                        kGroupAbilities = 4, kGroupRando = 5, kGroupCheats = 6, kGroupGraphics = 7,
                        kGroupAudio = 8, kGroupDev = 9;

// One collapsible group by index (above 9: group 0).
void group_ui(size_t index, Enhancements& enh, DisplayEnh& display, const GroupFlags& flags);

// What every introduction to the options says after its first sentence.
inline constexpr const char* kIntroDetails =
    "Everything is off by default, which is the original game. Gameplay options change the game: online partners "
    "must pick exactly the same, and movie playback ignores them. Hover an option for details. Options not "
    "implemented yet are saved but have no effect.";

// The introduction and whether gameplay enhancements are on.
void intro(const Enhancements& enh);
// The line saying whether gameplay enhancements are on.
std::string_view gameplay_state(const Enhancements& enh);

// "Reset to original" and the remake preset in one wrapping row. The display options always
// change; the gameplay options only when editable. True when one of them was pressed: the
// records it set are the player's whole choice, not one option changed.
bool preset_buttons(Enhancements& enh, DisplayEnh& display, bool gameplay_editable);

// The remake preset's records.
Enhancements remake_enhancements();
DisplayEnh remake_display();

// The group bodies (drawn inside their group's scope).
void text_group(Enhancements& enh, DisplayEnh& display, bool gameplay_editable,
                std::span<const Unavailable> unavailable = {});
void qol_group(Enhancements& enh, std::span<const Unavailable> unavailable = {});
void fixes_group(Enhancements& enh, std::span<const Unavailable> unavailable = {});
void enemies_group(Enhancements& enh, std::span<const Unavailable> unavailable = {});
void abilities_group(Enhancements& enh, std::span<const Unavailable> unavailable = {});
void rando_group(Enhancements& enh, bool rom_randomized, std::span<const Unavailable> unavailable = {});
void cheats_group(Enhancements& enh);
void graphics_group(DisplayEnh& display);
void audio_group(DisplayEnh& display);
void dev_group(DisplayEnh& display);

}  // namespace vl_enh_ui
