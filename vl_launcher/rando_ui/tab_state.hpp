#pragma once
// The randomizer tab's steps that need no frame: the flag-string box kept in step with the flags,
// the random seed text, and the preset combo's text and choice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vl_rando/flags.hpp"
#include "vl_rando/presets.hpp"

namespace vl_launcher::rando_ui {

// The headings of the twelve group sections, in order: start, overworld, palaces, items, enemies,
// stats, spells, drops, hints, towns, qol, cosmetic.
inline constexpr const char* kSectionHeadings[12] = {
    "Start", "Overworld", "Palaces", "Items", "Enemies", "Levels and stats",
    "Spells", "Drops", "Hints", "Towns", "Quality of life", "Cosmetics",
};

// The file that describes every option, named by the tab's closing hint.
inline constexpr const char* kOptionsDoc = "docs/randomizer-options.md";

// The flag-string box's fields, as the window state holds them.
struct FlagBox {
  std::string flag_text;                  // the box's edit buffer
  std::string last_flag_string;           // the string last generated from, or applied to, the flags
  std::optional<std::string> flag_error;  // why the last edit of the box was not applied
};

// First in each frame the tab is drawn: when the flags' string differs from the last one, the box
// shows it and any pending error goes. Text the player typed otherwise stays as typed.
void refresh_flag_box(std::string& flag_text, std::string& last_flag_string, std::optional<std::string>& flag_error,
                      const vl_rando::flags::Flags& flags);

// In a frame in which the player changed the box's text: a string that parses (blanks around it
// allowed) replaces the flags and clears the error, the text staying as typed; one that does not
// leaves everything but the error as it was.
void edit_flag_text(const std::string& flag_text, std::string& last_flag_string,
                    std::optional<std::string>& flag_error, vl_rando::flags::Flags& flags);

// The same on any record holding the three fields (`FlagBox`, the launcher's window state).
template <class Box>
void refresh_flag_box(Box& box, const vl_rando::flags::Flags& flags) {
  refresh_flag_box(box.flag_text, box.last_flag_string, box.flag_error, flags);
}
template <class Box>
void edit_flag_text(Box& box, vl_rando::flags::Flags& flags) {
  edit_flag_text(box.flag_text, box.last_flag_string, box.flag_error, flags);
}

// A new seed text of 9 decimal digits from the time `ns` (nanoseconds since 1970, 0 before) and
// the counter, which advances by 0x9E3779B97F4A7C15 at each call (SplitMix64 output function).
std::string random_seed(uint64_t ns, std::atomic<uint64_t>& counter);
// The system clock for `random_seed`.
uint64_t clock_ns(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The process-wide counter of "Random seed" presses, 0 at start.
std::atomic<uint64_t>& seed_counter();

// The preset combo: its entries in order, each with its label and hover text.
struct PresetEntry {
  vl_rando::presets::Preset preset;
  const char* label;
  const char* description;
};
std::span<const PresetEntry> preset_entries();
// The closed text: the label of the preset the flags equal, or "Custom".
const char* preset_text(const vl_rando::flags::Flags& flags);
// A picked entry: the preset's whole record and the remembered preset.
void choose_preset(vl_rando::flags::Flags& flags, std::optional<vl_rando::presets::Preset>& preset,
                   vl_rando::presets::Preset chosen);

}  // namespace vl_launcher::rando_ui
