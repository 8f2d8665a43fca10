#pragma once
// Carrying what one pass of the options overlay changed to where those settings live: the
// running game's features, the display composer, the shell's integer-scaling flag, the
// configuration record and (through the result) the window's fullscreen state. Writes no file:
// the shell saves the configuration when the overlay closes.
#include <optional>

#include "vl_native/app/display.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/config.hpp"
#include "vl_native/overlay.hpp"

namespace vl_native::overlay {

struct ApplyResult {
  bool changed = false;             // some configuration field changed
  std::optional<bool> fullscreen;   // the new fullscreen state, when it changed

  bool operator==(const ApplyResult&) const = default;
};

// The record the redraw fills from the live state before a pass: the game's requested
// enhancements, the configured fast-forward and pause, the display's effects and columns;
// gameplay lock 1 with an online session link, else 2 while a movie plays, else 0; ROM
// randomized when the features carry a randomizer request; unavailable, a view of the identity's
// options whose hooks sit over code the randomizer changed or whose patches this ROM refuses.
OverlayOptions fill_options(const config::NativeConfig& cfg, const app::EmuFeatures& features,
                            const app::RomIdentity& identity, const app::Display& display, bool online_link,
                            bool movie_playing, bool fullscreen, bool integer_scale);

// Compares `after` with `before` and applies the differences. Gameplay options and widescreen
// columns apply only when `before` was not locked (gameplay lock 0). The game and the display take
// `after`'s options whole, the configuration only the options this pass changed, field by field:
// what the live record holds from the command line or a movie stays out of the player's file. A
// preset chosen in the pass puts the records it set into the configuration whole. A widescreen
// change builds a new display, which takes over the template recorder and what it holds, and
// keeps the run's own wide-gameplay choice; when that fails it prints "options: widescreen change
// failed: {}" and leaves the display, features and configuration as they were.
ApplyResult apply(const OverlayOptions& before, const OverlayOptions& after, config::NativeConfig& cfg,
                  app::Emu& emu, app::EmuFeatures& features, app::Display& display, bool& integer_scale);

// The configuration's `widescreen` text for a column count: the first preset name ("off",
// "16:10", "16:9", "21:9") that reads as it, else the count as a decimal number.
std::string widescreen_config_text(uint8_t columns);

// Whether the game must keep frame records for `display`: it composes widescreen margins, has an
// HD pack or records a template pack.
bool display_records_frames(const app::Display& display);

}  // namespace vl_native::overlay
