// docs/randomizer-options.md is the pages' own text: one line per option in its tooltip's words,
// those without effect yet marked. The file is compared with the text made from the row tables;
// VL_UPDATE_DOCS=1 rewrites it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

namespace {

namespace ui = vl_launcher::rando_ui;

// Writes one list entry. `what` follows the bold name directly, so a caller that passes choices
// starts it with a space, as in " (Off, On, Random)", and a caller without choices passes an empty
// text.
void option(std::ostream& out, std::string_view label, std::string_view what, std::string_view tip,
            bool no_effect = false) {
  out << "- **" << label << "**" << what << ": " << tip << (no_effect ? " *(no effect yet)*" : "") << "\n";
}

// G appears in no parameter, so each call names it; Row is deduced from the span. G is needed to
// spell the row types the visitor tells apart.
template <class G, class Row>
void section(std::ostream& out, const char* heading, std::span<const Row> rows) {
  out << "\n## " << heading << "\n\n";
  // The section heading already ends with a blank line, so a sub-heading in first place adds none.
  // A later one needs its own to end the list above it.
  bool first = true;
  for (const Row& r : rows) {
    // The named row types win over the closing catch-all, which therefore gets the tick and colour
    // rows. They have no choices to print.
    std::visit(ui::Overloaded{
                   [&](const ui::HeadingRow&) {
                     out << (first ? "" : "\n") << "### " << r.label << "\n\n";
                   },
                   [&](const ui::PoolRow<G>&) {
                     // A pool row's text is built from its label instead of a tooltip: "Small"
                     // gives "Small enemies can drop each ticked item." The list of items is
                     // written out here and has to follow the pool's fields by hand.
                     option(out, r.label, " (Blue jar, Red jar, 50 bag, 100 bag, 200 bag, 500 bag, 1-up, Key)",
                            std::string(r.label) + " enemies can drop each ticked item.");
                   },
                   [&](const ui::TriRow<G>&) { option(out, r.label, " (Off, On, Random)", r.tooltip, r.no_effect); },
                   [&](const ui::RangeRow<G>& c) {
                     option(out, r.label, fmt::format(" ({}-{})", c.low, c.high), r.tooltip, r.no_effect);
                   },
                   [&](const ui::MinMaxRow<G>& c) {
                     option(out, r.label, fmt::format(" (min and max, {}-{})", c.low, c.high), r.tooltip, r.no_effect);
                   },
                   [&]<class E>(const ui::ChoiceRow<G, E>& c) {
                     // Lists only what the row offers, in its order, so an enum value left out of
                     // the row is left out of the document too.
                     std::string list;
                     for (E v : c.offered) list += std::string(list.empty() ? "" : ", ") + ui::label_of(v);
                     option(out, r.label, " (" + list + ")", r.tooltip, r.no_effect);
                   },
                   [&](const auto&) { option(out, r.label, "", r.tooltip, r.no_effect); },
               },
               r.control);
    first = false;
  }
}

// Builds the whole expected file in memory. Headings and pages are paired by index, so the calls
// must follow the order of kSectionHeadings.
std::string options_doc() {
  std::ostringstream out;
  out << "# Randomizer options\n\n"
         "What each option on the launcher's \"ROM randomizer\" tab does, in the words of its tooltip, page by\n"
         "page. The choices a row offers follow its name. Options marked *(no effect yet)* are kept in flag\n"
         "strings, so they travel with shared strings, but this version of vorlen does nothing with them.\n\n"
         "The seed and the options together make the game: the same seed, flag string and vorlen version always\n"
         "give the same game. The quality-of-life and cosmetic options change the ROM but neither the generated\n"
         "world nor the seed's hash code.\n";
  const char* const* h = ui::kSectionHeadings;
  section<vl_rando::flags::StartFlags>(out, h[0], ui::start::rows());
  section<vl_rando::flags::OverworldFlags>(out, h[1], ui::overworld::rows());
  section<vl_rando::flags::PalaceFlags>(out, h[2], ui::palaces::rows());
  section<vl_rando::flags::ItemFlags>(out, h[3], ui::items::rows());
  section<vl_rando::flags::EnemyFlags>(out, h[4], ui::enemies::rows());
  section<vl_rando::flags::StatsFlags>(out, h[5], ui::stats::rows());
  section<vl_rando::flags::SpellFlags>(out, h[6], ui::spells::rows());
  section<vl_rando::flags::DropFlags>(out, h[7], ui::drops::rows());
  section<vl_rando::flags::HintFlags>(out, h[8], ui::hints::rows());
  section<vl_rando::flags::TownFlags>(out, h[9], ui::towns::rows());
  section<vl_rando::flags::QolFlags>(out, h[10], ui::qol::rows());
  // The cosmetic section goes to a stream of its own because one entry that is in no row table has
  // to be put between its heading and its first row.
  std::ostringstream cosmetic;
  section<vl_rando::flags::CosmeticFlags>(cosmetic, h[11], ui::cosmetic::rows());
  // The sprite patch is picked in the same section, above the colours.
  std::string c = cosmetic.str();
  // This must equal, character for character, what section() writes as the heading, since its
  // length is what is cut from the front of the section below.
  std::string head = std::string("\n## ") + h[11] + "\n\n";
  std::ostringstream sprite;
  option(sprite, "Sprite patch (IPS)", "", ui::cosmetic::kSpriteTooltip);
  // section() leaves out the blank line before a sub-heading in first place. With the sprite entry
  // now above it, that line is added back here.
  out << head << sprite.str() << "\n" << c.substr(head.size());
  return out.str();
}

TEST(OptionsDoc, MatchesTheRowTables) {
  std::string path = std::string(VL_SOURCE_DIR) + "/" + ui::kOptionsDoc;
  std::string want = options_doc();
  // Only the exact value "1" rewrites the file. The comparison below still runs afterwards, so a
  // write that failed does not pass unnoticed.
  if (const char* update = std::getenv("VL_UPDATE_DOCS"); update && std::string_view(update) == "1") {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // file is opened for reading. Binary mode on both sides keeps line ends unchanged.
    std::ofstream(path, std::ios::binary) << want;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing (VL_UPDATE_DOCS=1 writes it)";
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want) << "run with VL_UPDATE_DOCS=1 to rewrite " << path;
}

}  // namespace
