/*
 * Builds the cosmetic options page from one constant table, in which each option pairs a label and
 * a tooltip with a pointer to its CosmeticFlags member. ui() hands that table and the caller's
 * flags to page(), so options are added or moved by editing the table. The sprite patch stays
 * apart because it is a string and not a flag: sprite_patch() draws its own grid, edits the string
 * in place and leaves the browsing to its caller.
 */
#include "vl_launcher/rando_ui/cosmetic.hpp"

#include "vl_launcher/ui/widgets.hpp"

namespace vl_launcher::rando_ui::cosmetic {

namespace {

using G = fl::CosmeticFlags;
using R = Rows;

// The four custom-music rows still point to real members of the flags but are marked inert, in
// step with their tooltips, which say the feature is not available yet.
constexpr R::Row kRows[] = {
    R::heading("Colours"),
    R::color("Tunic", &G::tunic,
             "Hero's tunic colour. Default keeps the ROM's (or your sprite patch's); Random picks one from the seed, "
             "different from the other three colours."),
    R::color("Skin", &G::skin_tone, "Hero's skin colour (Default, Random from the seed, or an NES colour)."),
    R::color("Outline", &G::tunic_outline, "Hero's outline colour (Default, Random from the seed, or an NES colour)."),
    R::color("Shield tunic", &G::shield_tunic, "Tunic colour while the Shield spell is on (vanilla red, $16)."),
    R::choice("Beam sprite", &G::beam_sprite,
              "Graphic of the sword beam, taken from another sprite in your ROM. Random picks one from the seed."),
    R::check("Shuffle sprite palettes", &G::shuffle_sprite_palettes,
             "Give each area's enemy palettes a different hue (from the seed). Brightness is kept, so nothing turns "
             "invisible; Hero and items keep their colours."),
    R::check("Sprite patch changes items", &G::change_item_sprites,
             "Let your sprite patch also redraw item graphics (key, containers, P-bag, jar, the eight items). Off "
             "keeps the original items."),
    R::check("New townsfolk lines", &G::community_text, "Replace stock townsfolk lines with vorlen's own text."),
    R::heading("Music"),
    R::check("Disable music", &G::disable_music, "Background music plays silently (same timing); sound effects stay."),
    R::check("Custom music", &G::randomize_music,
             "Use your own music library. Not available yet: the original music plays.").inert(),
    R::check("Mix custom and original", &G::mix_custom_and_original_music,
             "With custom music: mix your tracks with the original ones (not available yet).").inert(),
    R::check("Diverse music", &G::include_diverse_music,
             "With custom music: include tracks in more varied styles (not available yet).").inert(),
    R::check("Skip stream-unsafe music", &G::disable_unsafe_music,
             "With custom music: leave out tracks marked unsafe for streaming (not available yet).").inert(),
};

constexpr const char* kSpriteLabel = "Sprite patch (IPS)";
// Used both to measure the button and to draw it, so the width asked for fits the text.
constexpr const char* kClear = "Clear";

}  // namespace

std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::CosmeticFlags& group) { page(kGridId, rows(), group); }

bool sprite_patch(std::string& sprite_ips) {
  // No grid was opened, so end_grid() must not run; the caller sees the same false as for no
  // click.
  if (!ui::begin_grid("rando-sprite")) return false;
  ui::begin_labelled_row(kSpriteLabel, kSpriteTooltip);
  ui::WrapRow row;
  // Each next() gets the width of the widget that follows it, so this 240 has to match the field's
  // own width below.
  row.next(240);
  ui::text_field("##Sprite patch (IPS)", "none (your own .ips file)", sprite_ips, 240);
  ui::tip(kSpriteTooltip);
  row.next(ui::button_width(ui::kBrowse));
  // Kept until the end, because Clear and end_grid() must still run in the frame of the click.
  bool browse = ui::button(ui::kBrowse);
  if (!sprite_ips.empty()) {
    row.next(ui::button_width(kClear));
    if (ui::button(kClear)) sprite_ips.clear();
  }
  ui::end_grid();
  return browse;
}

}  // namespace vl_launcher::rando_ui::cosmetic
