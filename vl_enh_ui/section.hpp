#pragma once
// The launcher's Enhancements tab body: a heading, then one framed group holding the
// introduction, whether gameplay is the original, the two presets and the ten option groups.
// Every edit goes into the records at once; saving them is the caller's business.
#include "vl_enh_ui/groups.hpp"

namespace vl_enh_ui {

inline constexpr const char* kSectionHeading = "Enhancements (optional changes, all off by default)";
inline constexpr const char* kSectionIntro =
    "Optional changes to how the game plays, looks and sounds, applied each time it starts.";

// Draws the tab body into the current window; `flags` go to every group.
void enhancements_section(Enhancements& enh, DisplayEnh& display, const GroupFlags& flags);

}  // namespace vl_enh_ui
