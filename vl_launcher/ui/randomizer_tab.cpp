// The "ROM randomizer" tab: the switch, seed, preset and flag-string box, the spoiler path, and
// the twelve flag pages in collapsible sections.
#include "vl_launcher/ui/randomizer_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "vl_launcher/rando_ui/cosmetic.hpp"
#include "vl_launcher/rando_ui/drops.hpp"
#include "vl_launcher/rando_ui/enemies.hpp"
#include "vl_launcher/rando_ui/hints.hpp"
#include "vl_launcher/rando_ui/items.hpp"
#include "vl_launcher/rando_ui/overworld.hpp"
#include "vl_launcher/rando_ui/palaces.hpp"
#include "vl_launcher/rando_ui/qol.hpp"
#include "vl_launcher/rando_ui/spells.hpp"
#include "vl_launcher/rando_ui/start.hpp"
#include "vl_launcher/rando_ui/stats.hpp"
#include "vl_launcher/rando_ui/tab_state.hpp"
#include "vl_launcher/rando_ui/towns.hpp"
#include "vl_launcher/ui/widgets.hpp"

namespace vl_launcher::ui {

namespace {

namespace ru = rando_ui;

constexpr const char* kEnabled = "Play a randomized game (generated from your ROM each time you start)";
constexpr const char* kAbout =
    "Rebuilds the world (map, palaces, items, enemies) from a seed. The Enhancements tab's \"Randomizer & start\" "
    "group is a lighter runtime option: its start loadout, scaling and palettes apply on top of a randomized game, "
    "but its item shuffle is turned off while this is on.";
constexpr const char* kShare =
    "Paste a flag string to load someone's options, or change the options below and share the string. Racers need "
    "the same seed, flags and vorlen version.";
constexpr const char* kSeedTip = "The same seed and options always give the same game.";
constexpr const char* kRandomSeed = "Random seed";
constexpr const char* kCopy = "Copy flag string";
constexpr const char* kChoose = "Choose\u2026";

// Typing edits the seed in place; the button replaces whatever is there.
void seed_row(settings::RandoSettings& r) {
  begin_labelled_row("Seed", "");
  if (field_and_button("##Seed", "any text", r.seed, 200, kRandomSeed, kSeedTip))
    r.seed = ru::random_seed(ru::clock_ns(), ru::seed_counter());
}

void preset_row(settings::RandoSettings& r) {
  begin_labelled_row("Preset", "");
  // The closed text follows the flags, not the remembered preset.
  auto found = vl_rando::presets::detect_preset(r.flags);
  const char* closed = ru::preset_text(r.flags);
  // A closed combo returns early, because EndCombo may be called only when the list is open.
  if (!combo("##Preset", closed, 220)) return;
  for (const ru::PresetEntry& e : ru::preset_entries()) {
    // The mark compares with the preset detected before the list was opened for drawing, so a new
    // choice moves it on the next frame.
    if (selectable(e.label, found == e.preset)) ru::choose_preset(r.flags, r.preset, e.preset);
    tip(e.description);
  }
  ImGui::EndCombo();
}

// The box edits its own text in the state, not the flags, so a half-typed string can stay visible.
// The flags are passed on for updating only when the text changed.
void flags_row(LauncherState& state) {
  begin_labelled_row("Flags", "");
  ImGui::PushFont(font(Font::Mono));
  bool changed = text_field("##Flags", "", state.flag_text);
  ImGui::PopFont();
  if (changed) ru::edit_flag_text(state, state.settings.rando.flags);
}

void spoiler_row(settings::RandoSettings& r, ActionSlot& action) {
  begin_labelled_row("Spoiler log", "");
  if (field_and_button("##Spoiler log", "none", r.spoiler_path, 260, kChoose)) raise(action, Action::PickSpoilerPath);
}

// The twelve section bodies, in the order of the headings: each page over its part of the settings.
struct Section {
  // A plain function pointer, so the entries below cannot capture anything: whatever a page needs
  // has to arrive through these two parameters.
  void (*draw)(settings::RandoSettings& r, ActionSlot& action);
};
// Entry i is drawn under heading i of ru::kSectionHeadings, so moving a page here means moving its
// heading too. The size is fixed: leaving out an entry would still compile, but the last pointer
// would be null and opening that section would call it.
constexpr Section kSections[12] = {
    {[](settings::RandoSettings& r, ActionSlot&) { ru::start::ui(r.flags.start); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::overworld::ui(r.flags.overworld); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::palaces::ui(r.flags.palaces); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::items::ui(r.flags.items); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::enemies::ui(r.flags.enemies); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::stats::ui(r.flags.stats); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::spells::ui(r.flags.spells); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::drops::ui(r.flags.drops); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::hints::ui(r.flags.hints); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::towns::ui(r.flags.towns); }},
    {[](settings::RandoSettings& r, ActionSlot&) { ru::qol::ui(r.flags.qol); }},
    {[](settings::RandoSettings& r, ActionSlot& action) {
      // The sprite patch path lies beside the flags, not in them, so the copied flag string does
      // not carry it.
      if (ru::cosmetic::sprite_patch(r.sprite_ips)) raise(action, Action::PickSpritePatch);
      ru::cosmetic::ui(r.flags.cosmetic);
    }},
};

}  // namespace

void randomizer_tab(LauncherState& state, ActionSlot& action) {
  settings::RandoSettings& r = state.settings.rando;
  // Comes before the flag box is drawn. The pages further down change the flags after this call,
  // so their edits reach the box on the next frame.
  ru::refresh_flag_box(state, r.flags);

  section("ROM randomizer", [&] {
    wrapped_check(kEnabled, r.enabled);
    hint(kAbout);
    // The grid is ended only if it was begun, as with ImGui tables.
    if (begin_grid("rando-head", {.row_gap = 8})) {
      seed_row(r);
      preset_row(r);
      flags_row(state);
      end_grid();
    }
    if (state.flag_error) error(fmt::format("Flag string not applied: {}", *state.flag_error));
    // Built from the flags in force, not from the box, so a string that was not applied is never
    // what gets copied.
    if (button(kCopy)) ImGui::SetClipboardText(r.flags.to_flag_string().c_str());
    hint(kShare);
    space(4);
    if (begin_grid("rando-files", {.row_gap = 8})) {
      spoiler_row(r, action);
      end_grid();
    }
  });

  space(6);
  for (int i = 0; i < 12; ++i) {
    const char* heading = ru::kSectionHeadings[i];
    // The name and index together keep equal widget labels on different pages from sharing an
    // ImGui ID. Both are popped outside the open test, so the ID stack stays balanced for closed
    // sections.
    ImGui::PushID("rando-module");
    ImGui::PushID(i);
    // The default-open flag counts only until ImGui has stored a state for the header; after that
    // the user's own opening and closing decides.
    bool open = ImGui::CollapsingHeader(heading, state.rando_sections_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    report(heading, open ? "open" : "closed");
    // A closed page is not run at all, so its settings stay untouched.
    if (open) {
      ImGui::Indent();
      kSections[i].draw(r, action);
      ImGui::Unindent();
    }
    ImGui::PopID();
    ImGui::PopID();
  }
  hint(fmt::format("A few options are kept in flag strings but have no effect yet (their tooltips say so); {} in "
                   "the vorlen source describes every option and marks those \"(no effect yet)\".",
                   ru::kOptionsDoc));
}

}  // namespace vl_launcher::ui
