// The twelve flag pages: every control changes exactly its own field and every field has one
// control; the lists each choice row offers; values a row does not offer survive drawing; the
// drop pools and the sprite-patch picker; the rows kept in flag strings without effect, whose
// tooltips say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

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
#include "vl_launcher/rando_ui/tests/probe.hpp"
#include "vl_launcher/rando_ui/towns.hpp"

namespace {

namespace ui = vl_launcher::rando_ui;
namespace fl = vl_rando::flags;
using ui::testing::changed_fields;
using ui::testing::Probe;

// The items of a drop pool in the order of its fields.
constexpr const char* kPoolItems[] = {"Blue jar", "Red jar", "50 bag", "100 bag", "200 bag", "500 bag", "1-up", "Key"};

// Forms the name under which a part of a row is found in the probe, such as "Boss HP/label" or a
// range's "min" half.
std::string joined(const char* a, const char* b) { return std::string(a) + "/" + b; }

// Drives one control of the page from the record `before` and checks that exactly the expected
// fields changed to the expected values. Returns the names of the fields changed.
template <class G, class Act>
std::vector<std::string> drive(void (*draw)(G&), const G& before, const G& expected, Act&& act) {
  // A new probe for each control keeps an open list or a held button from one row out of the next.
  // The page is drawn from `g`, a copy, so `before` stays as the reference for both checks.
  Probe p;
  G g = before;
  auto body = [&] { draw(g); };
  // A failed ASSERT inside `act` returns only from `act`. The comparison below still runs and then
  // reports the unchanged record as well.
  act(p, body);
  // Comparing the whole record catches a control that sets the right field but disturbs another
  // one, or sets the right field to the wrong value.
  EXPECT_TRUE(g == expected);
  return changed_fields(before, g);
}

// Works through the row table: for each row it computes the record that one click should give,
// drives the drawn page to it, and tallies the fields that changed. The tally at the end shows
// fields with no control or with two. The visitor has no catch-all, so a new kind of row does not
// compile until it is handled here.
template <class G, class Row>
void each_control_changes_its_own_field(std::span<const Row> rows, void (*draw)(G&)) {
  std::map<std::string, int> edited;  // field name -> rows that changed it
  // `want` is the number of fields one action may change. It is 1 in each call below; a range with
  // two ends counts as two actions.
  auto note = [&](const std::vector<std::string>& names, size_t want, const std::string& what) {
    EXPECT_EQ(names.size(), want) << what;
    for (const auto& n : names) ++edited[n];
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::visit(ui::Overloaded{
                   [&](const ui::HeadingRow&) {},
                   [&](const ui::CheckRow<G>& c) {
                     // The expected value is the opposite of the default, so the check works for
                     // options that start ticked as well as for those that start clear.
                     G want{};
                     want.*c.field = !(want.*c.field);
                     note(drive(draw, G{}, want, [&](Probe& p, auto& body) { ASSERT_TRUE(p.click(r.label, body)); }),
                          1, r.label);
                   },
                   [&](const ui::TriRow<G>& c) {
                     // Picks the state after the default, wrapping round: 0 gives 1, and 2 gives
                     // (2 + 1) % 3 = 0. Clicking the state already set would change nothing and
                     // the count of changed fields would be 0.
                     static const G base{};
                     G want = base;
                     auto next = static_cast<fl::Tri>((static_cast<int>(base.*c.field) + 1) % 3);
                     want.*c.field = next;
                     note(drive(draw, G{}, want,
                                [&](Probe& p, auto& body) {
                                  ASSERT_TRUE(p.click(joined(r.label, ui::label_of(next)), body));
                                }),
                          1, r.label);
                   },
                   [&](const ui::RangeRow<G>& c) {
                     // The click lands near one end of the slider, 0.98 of its width for the top
                     // value and 0.02 for the bottom. The bottom is used only when the default
                     // already is the top, where a click at the top would leave the field
                     // unchanged.
                     G want{};
                     bool at_top = want.*c.field == c.high;
                     want.*c.field = at_top ? c.low : c.high;
                     note(drive(draw, G{}, want,
                                [&](Probe& p, auto& body) { ASSERT_TRUE(p.click(r.label, body, at_top ? 0.02f : 0.98f)); }),
                          1, r.label);
                   },
                   [&](const ui::MinMaxRow<G>& c) {
                     // Both ends are set up first so that neither move lets the minimum pass the
                     // maximum. With limits 1 and 8 the start is 1 to 8, and the minimum then goes
                     // to 8 beside a maximum of 8. Only the dragged end may change.
                     G before{};
                     before.*c.min = c.low;
                     before.*c.max = c.high;
                     G want = before;
                     want.*c.min = c.high;
                     note(drive(draw, before, want,
                                [&](Probe& p, auto& body) { ASSERT_TRUE(p.click(joined(r.label, "min"), body, 0.98f)); }),
                          1, "min");
                     // `before` still has its minimum at the low limit, so the range now starts as
                     // low to low and only the maximum rises. Its own drive() call is needed
                     // because the two ends are different fields in the tally.
                     before.*c.max = c.low;
                     want = before;
                     want.*c.max = c.high;
                     note(drive(draw, before, want,
                                [&](Probe& p, auto& body) { ASSERT_TRUE(p.click(joined(r.label, "max"), body, 0.98f)); }),
                          1, "max");
                   },
                   [&](const ui::ColorRow<G>& c) {
                     // The colour must differ from each colour field's default, or nothing would
                     // change. The first click opens the row's picker and the second takes the
                     // entry named by its hexadecimal number.
                     G want{};
                     want.*c.field = fl::NesColor::color(0x16);
                     note(drive(draw, G{}, want,
                                [&](Probe& p, auto& body) {
                                  ASSERT_TRUE(p.click(r.label, body));
                                  ASSERT_TRUE(p.click("$16", body));
                                }),
                          1, r.label);
                   },
                   [&](const ui::PoolRow<G>& c) {
                     // One row covers eight fields, so each item is driven on its own from a
                     // default record. kPoolItems and the member pointers below run in parallel:
                     // index 2 is "50 bag" and small_bag.
                     for (size_t i = 0; i < std::size(kPoolItems); ++i) {
                       G want{};
                       bool fl::DropPool::*items[] = {&fl::DropPool::blue_jar,  &fl::DropPool::red_jar,
                                                      &fl::DropPool::small_bag, &fl::DropPool::medium_bag,
                                                      &fl::DropPool::large_bag, &fl::DropPool::xl_bag,
                                                      &fl::DropPool::one_up,    &fl::DropPool::key};
                       (want.*c.field).*items[i] = true;
                       // The expected change of one field also requires each item to start
                       // unticked in a default pool.
                       note(drive(draw, G{}, want,
                                  [&](Probe& p, auto& body) { ASSERT_TRUE(p.click(joined(r.label, kPoolItems[i]), body)); }),
                            1, kPoolItems[i]);
                     }
                   },
                   [&]<class E>(const ui::ChoiceRow<G, E>& c) {
                     // Takes the last offered value, or the first when the default is the last
                     // one, so the pick is a real change as long as the row offers at least two
                     // values.
                     G want{};
                     E pick = c.offered.back() != want.*c.field ? c.offered.back() : c.offered.front();
                     want.*c.field = pick;
                     note(drive(draw, G{}, want,
                                [&](Probe& p, auto& body) {
                                  // Two clicks: the first opens the list, the second picks the
                                  // entry by its label. The label comes from the enum value, not
                                  // from the position in the list.
                                  ASSERT_TRUE(p.click(r.label, body));
                                  ASSERT_TRUE(p.click(ui::label_of(pick), body));
                                }),
                          1, r.label);
                   },
               },
               r.control);
  }
  // Every field of the group has exactly one control.
  ui::testing::Codes all;
  // Visiting a default group collects the names of its fields, which gives the full list to hold
  // the tally against.
  G{}.visit(all);
  // operator[] adds a missing name with count 0, so a field that no row changed fails here as 0
  // against 1. A field reached from two rows fails as 2.
  for (const auto& [name, code] : all.items) EXPECT_EQ(edited[name], 1) << name;
  // The loop above has put each listed name into `edited`, so the sizes can differ only when a row
  // changed something under a name the group does not list.
  EXPECT_EQ(edited.size(), all.items.size());
}

TEST(Pages, EachControlChangesExactlyItsOwnFieldAndEveryFieldHasOne) {
  namespace r = ui;
  // Each call pairs a row table with the draw function of the same page. The function's parameter
  // is also what tells the template the group type.
  each_control_changes_its_own_field(r::start::rows(), &r::start::ui);
  each_control_changes_its_own_field(r::overworld::rows(), &r::overworld::ui);
  each_control_changes_its_own_field(r::palaces::rows(), &r::palaces::ui);
  each_control_changes_its_own_field(r::items::rows(), &r::items::ui);
  each_control_changes_its_own_field(r::enemies::rows(), &r::enemies::ui);
  each_control_changes_its_own_field(r::stats::rows(), &r::stats::ui);
  each_control_changes_its_own_field(r::spells::rows(), &r::spells::ui);
  each_control_changes_its_own_field(r::drops::rows(), &r::drops::ui);
  each_control_changes_its_own_field(r::hints::rows(), &r::hints::ui);
  each_control_changes_its_own_field(r::towns::rows(), &r::towns::ui);
  each_control_changes_its_own_field(r::qol::rows(), &r::qol::ui);
  each_control_changes_its_own_field(r::cosmetic::rows(), &r::cosmetic::ui);
}

// The rows whose lists leave some variants out; every other choice row offers all, in order.
const std::map<std::string, std::vector<std::string>>& partial_lists() {
  // Keyed by the row's label alone, without its page, so a label used here must not belong to a
  // choice row with a full list on another page. Names and order are compared exactly with what
  // the opened list shows.
  static const std::map<std::string, std::vector<std::string>> lists{
      {"West biome",
       {"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Islands", "Canyon", "Caldera", "Mountainous",
        "Random (no vanilla or shuffle)", "Random (no vanilla)", "Random"}},
      {"East biome",
       {"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Islands", "Canyon", "Volcano", "Mountainous",
        "Random (no vanilla or shuffle)", "Random (no vanilla)", "Random"}},
      {"Death Mountain biome",
       {"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Islands", "Canyon", "Caldera", "Mountainous",
        "Random (no vanilla or shuffle)", "Random (no vanilla)", "Random"}},
      {"Maze Island biome", {"Vanilla", "Vanilla (shuffled locations)", "Vanilla-like", "Random"}},
      {"Death Mountain climate", {"Classic", "Chaos", "Wetlands", "Great lakes", "Scrubland", "Random"}},
      {"Palace style",
       {"Vanilla", "Vanilla shuffle", "Sequential", "Random walk", "Vanilla-weighted", "Tower", "Mirror",
        "Reconstructed", "Loopy", "Chaos", "Random (same for all)", "Random (per palace)"}},
      {"Great Palace style",
       {"Vanilla", "Vanilla shuffle", "Sequential", "Random walk", "Tower", "Reconstructed", "Loopy", "Chaos",
        "Random"}},
      {"Boss HP",
       {"Vanilla", "Narrow (x0.75-1.25)", "Medium (x0.5-1.5)", "Medium high (x0.5-2.0)", "High (x1.0-2.0)"}},
  };
  return lists;
}

// Opens the list of each choice row and compares the entries drawn with the expected ones. Reading
// the drawn entries, and not the row's `offered` values, also checks the drawing code. Rows of
// other kinds are passed over.
template <class G, class Row>
void offered_lists(std::span<const Row> rows, void (*draw)(G&), std::set<std::string>& partial_seen) {
  for (const Row& r : rows) {
    std::visit(ui::Overloaded{
                   [&]<class E>(const ui::ChoiceRow<G, E>&) {
                     std::vector<std::string> want;
                     // A row not named in partial_lists() must offer its whole enum. Leaving a
                     // value out of a row therefore fails until the row is added there.
                     if (auto it = partial_lists().find(r.label); it != partial_lists().end()) {
                       want = it->second;
                       // Records that this list was used, for the count at the end of the test.
                       partial_seen.insert(r.label);
                     } else {
                       // E{} only selects the enum type; its value does not matter.
                       for (const char* l : ui::labels(E{})) want.emplace_back(l);
                     }
                     Probe p;
                     G g{};
                     auto body = [&] { draw(g); };
                     // A failed ASSERT leaves the visitor for this row only, and the loop goes on
                     // with the next one.
                     ASSERT_TRUE(p.click(r.label, body)) << r.label;
                     // The entries are read from a frame drawn after the click that opened the
                     // list.
                     p.frame(body);
                     std::vector<std::string> got;
                     for (const auto& e : p.entries(r.label)) got.push_back(e.text);
                     EXPECT_EQ(got, want) << r.label;
                   },
                   [](const auto&) {},
               },
               r.control);
  }
}

// A page's choice rows are checked only when the page is passed here, so a page that gains its
// first one needs a call. All calls share one set of the partial lists met.
TEST(Pages, EachChoiceRowOffersItsList) {
  std::set<std::string> partial_seen;
  offered_lists(ui::start::rows(), &ui::start::ui, partial_seen);
  offered_lists(ui::overworld::rows(), &ui::overworld::ui, partial_seen);
  offered_lists(ui::palaces::rows(), &ui::palaces::ui, partial_seen);
  offered_lists(ui::enemies::rows(), &ui::enemies::ui, partial_seen);
  offered_lists(ui::stats::rows(), &ui::stats::ui, partial_seen);
  offered_lists(ui::spells::rows(), &ui::spells::ui, partial_seen);
  offered_lists(ui::hints::rows(), &ui::hints::ui, partial_seen);
  offered_lists(ui::qol::rows(), &ui::qol::ui, partial_seen);
  offered_lists(ui::cosmetic::rows(), &ui::cosmetic::ui, partial_seen);
  // A renamed or removed row would leave its entry in partial_lists() unused. The count shows
  // this, where the comparison of lists alone could not.
  EXPECT_EQ(partial_seen.size(), partial_lists().size());
}

// Flags can hold a value that the row's list leaves out, for instance after a flag string was
// applied. Drawing must show such a value by its label and must not replace it with an offered
// one.
TEST(Pages, StoredValuesARowDoesNotOfferAreShownAndKept) {
  struct Case {
    const char* row;
    const char* shown;
  };
  fl::Flags f;
  // Each value here is missing from its own row's list, though another row may offer it: Caldera
  // is in the West list but not in the East one, and Mirror is a palace style but not offered for
  // the Great Palace.
  f.overworld.west_biome = fl::Biome::DryCanyon;
  f.overworld.east_biome = fl::Biome::Caldera;
  f.overworld.maze_biome = fl::Biome::Islands;
  f.overworld.dm_climate = fl::Climate::VanillaWeighted;
  f.palaces.gp_style = fl::PalaceStyle::Mirror;
  // The plain Random style is not the same entry as the offered "Random (same for all)" and
  // "Random (per palace)".
  f.palaces.normal_style = fl::PalaceStyle::Random;
  f.enemies.boss_hp = fl::EnemyLife::Wide;
  f.cosmetic.beam_sprite = fl::BeamSprite::Hammer;
  const fl::Flags before = f;
  Probe p;
  // All four pages are drawn in one frame, without input, so anything that differs afterwards was
  // changed by drawing alone. The texts are looked up by row label, so these labels must be unique
  // across the four pages.
  p.frame([&] {
    ui::overworld::ui(f.overworld);
    ui::palaces::ui(f.palaces);
    ui::enemies::ui(f.enemies);
    ui::cosmetic::ui(f.cosmetic);
  });
  EXPECT_TRUE(f == before);
  const Case cases[] = {{"West biome", "Dry canyon"},          {"East biome", "Caldera"},
                        {"Maze Island biome", "Islands"},      {"Death Mountain climate", "Vanilla-weighted"},
                        {"Great Palace style", "Mirror"},      {"Palace style", "Random"},
                        {"Boss HP", "Wide (x0.25-3.0)"},        {"Beam sprite", "Mace"}};
  // The closed rows show the stored values. Labels come from the label table and can differ from
  // the enum's name, as with Hammer, which shows as "Mace".
  for (const Case& c : cases) EXPECT_EQ(p.text_of(c.row), c.shown) << c.row;
}

// --- rows kept in flag strings without effect ------------------------------------------------

struct NoEffect {
  // The section's heading text as in kSectionHeadings, which is what the found rows carry too.
  const char* page;
  // The row's label, matched exactly. Together with the page it identifies the row.
  const char* label;
  const char* why;  // the tooltip's words for it
};

// Every row without effect, and what its tooltip gives as the reason.
constexpr NoEffect kNoEffect[] = {
    {"Start", "Allow difficulty levels", "vorlen does not yet split the seed by difficulty"},
    {"Palaces", "Include original rooms", "Without a room pack this stays on"},
    {"Palaces", "Include extra rooms (set A)", "loading packs is not implemented yet"},
    {"Palaces", "Include extra rooms (set B)", "not implemented yet"},
    {"Palaces", "Remove long dead ends", "needs room-pack tags"},
    {"Palaces", "Include expert rooms", "needs room-pack tags"},
    {"Palaces", "Restart at palaces", "Not implemented yet"},
    {"Palaces", "50/50 statues", "Not implemented yet"},
    {"Palaces", "Reduce dripper variance", "Not implemented yet"},
    {"Palaces", "Random boss item drop", "Not implemented yet"},
    {"Palaces", "Harder Carock", "Not implemented yet"},
    {"Items", "Include spells", "needs a town NPC patch that vorlen does not have"},
    {"Items", "Include sword techniques", "needs the town NPC patch"},
    {"Items", "Include town quest items", "needs the town NPC patch"},
    {"Spells", "Flute warp", "Not implemented yet"},
    {"Quality of life", "Updated HUD", "Not available yet"},
    {"Quality of life", "Steady HUD on lag", "Not available yet"},
    {"Cosmetics", "Custom music", "Not available yet"},
    {"Cosmetics", "Mix custom and original", "not available yet"},
    {"Cosmetics", "Diverse music", "not available yet"},
    {"Cosmetics", "Skip stream-unsafe music", "not available yet"},
};

// A row found without effect: where, and whether its value survives a flag string.
struct Found {
  // For a row from the tables `tooltip` is the full text; for an expected row it holds only the
  // words that must occur in it.
  std::string page, label, tooltip;
  // The tooltip is left out of the order because it differs between a found row and its expected
  // one. With page and label alone both lists sort the same way and can be compared index by
  // index.
  bool operator<(const Found& o) const { return std::tie(page, label) < std::tie(o.page, o.label); }
};

// The rows of one page without effect. Each one's field, set away from its default, comes back
// from the flag string: the option is kept there.
template <class G, class Row>
void without_effect(const char* page, std::span<const Row> rows, G fl::Flags::*group, std::vector<Found>& out) {
  // `group` selects the page's part of a full Flags record, since a flag string is made from the
  // whole record and not from one group. The rows found are appended to `out`, so calls for
  // several pages build one list.
  for (const Row& r : rows) {
    if (!r.no_effect) continue;
    SCOPED_TRACE(r.label);
    out.push_back({page, r.label, r.tooltip});
    // Starts from the defaults for each row, so that just this row's field is away from its
    // default in the string.
    fl::Flags set;
    // Only ticks, three-state rows and choices are expected without effect. Any other kind that is
    // marked so fails the test until a way to change its field is added here.
    std::visit(ui::Overloaded{
                   [&](const ui::CheckRow<G>& c) { (set.*group).*c.field = !((set.*group).*c.field); },
                   [&](const ui::TriRow<G>& c) {
                     (set.*group).*c.field = static_cast<fl::Tri>((static_cast<int>((set.*group).*c.field) + 1) % 3);
                   },
                   [&]<class E>(const ui::ChoiceRow<G, E>& c) {
                     // As the value must move, the last offered one is used unless it is already
                     // set; then the first.
                     E& v = (set.*group).*c.field;
                     v = c.offered.back() != v ? c.offered.back() : c.offered.front();
                   },
                   [&](const auto&) { ADD_FAILURE() << "a row of this kind is never without effect"; },
               },
               r.control);
    // Without a real change the round trip would prove nothing: a string that dropped the field
    // would read back as the default and still compare equal.
    ASSERT_FALSE(changed_fields(fl::Flags{}.*group, set.*group).empty());
    const auto back = fl::Flags::from_flag_string(set.to_flag_string());
    ASSERT_TRUE(back);
    // Comparing the whole group shows both that the changed field came back and that its
    // neighbours kept their defaults.
    EXPECT_TRUE((*back).*group == set.*group);
  }
}

// Goes through all twelve pages, including those with no expected entry, so that a row newly
// marked without effect on any of them shows up. Heading index and group must be changed together.
std::vector<Found> rows_without_effect() {
  std::vector<Found> out;
  const char* const* h = ui::kSectionHeadings;
  without_effect(h[0], ui::start::rows(), &fl::Flags::start, out);
  without_effect(h[1], ui::overworld::rows(), &fl::Flags::overworld, out);
  without_effect(h[2], ui::palaces::rows(), &fl::Flags::palaces, out);
  without_effect(h[3], ui::items::rows(), &fl::Flags::items, out);
  without_effect(h[4], ui::enemies::rows(), &fl::Flags::enemies, out);
  without_effect(h[5], ui::stats::rows(), &fl::Flags::stats, out);
  without_effect(h[6], ui::spells::rows(), &fl::Flags::spells, out);
  without_effect(h[7], ui::drops::rows(), &fl::Flags::drops, out);
  without_effect(h[8], ui::hints::rows(), &fl::Flags::hints, out);
  without_effect(h[9], ui::towns::rows(), &fl::Flags::towns, out);
  without_effect(h[10], ui::qol::rows(), &fl::Flags::qol, out);
  without_effect(h[11], ui::cosmetic::rows(), &fl::Flags::cosmetic, out);
  return out;
}

// The tab's closing line, first half: a few options are kept in flag strings but have no effect
// yet. These are the ones, each with its reason in its tooltip.
TEST(RowsWithoutEffect, TheseAreKeptInFlagStringsAndTheirTooltipsSayWhy) {
  std::vector<Found> found = rows_without_effect();
  std::vector<Found> want;
  for (const NoEffect& n : kNoEffect) want.push_back({n.page, n.label, n.why});
  // The tables and kNoEffect need not be in the same order; sorting both makes the comparison
  // independent of where a row stands on its page.
  std::sort(found.begin(), found.end());
  std::sort(want.begin(), want.end());
  const auto names = [](const std::vector<Found>& rows) {
    std::vector<std::string> out;
    for (const Found& f : rows) out.push_back(f.page + "/" + f.label);
    return out;
  };
  // This has to be an ASSERT: the loop below reads want[i] for each index of `found`, which is
  // right only when both lists have the same rows in the same order.
  ASSERT_EQ(names(found), names(want));
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_NE(found[i].tooltip.find(want[i].tooltip), std::string::npos) << found[i].label << ": " << found[i].tooltip;
}

// The tooltip of each row of a page as drawn: the row's own text, and the note on a line of its
// own after it exactly when the row has no effect.
template <class G, class Row>
void tooltips_as_drawn(std::span<const Row> rows, void (*draw)(G&)) {
  // Hovers the label of each row on the drawn page, so the note is checked as the player sees it
  // and not only as text in the table.
  for (const Row& r : rows) {
    // A heading has no control to explain, and a pool row shows a tooltip for each of its items
    // instead of one for its label. The drops test below covers two of those.
    if (std::holds_alternative<ui::HeadingRow>(r.control) || std::holds_alternative<ui::PoolRow<G>>(r.control))
      continue;
    SCOPED_TRACE(r.label);
    // With a new probe for each row, the tooltip read below cannot be left over from the row
    // before.
    Probe p;
    G g{};
    auto body = [&] { draw(g); };
    ASSERT_TRUE(p.hover(joined(r.label, "label"), body));
    // A row without effect reads as its own tooltip, a line break and kNoEffectNote. Any other row
    // must show its tooltip with nothing added, so a note drawn by mistake fails as well.
    const std::string want = r.no_effect ? std::string(r.tooltip) + "\n" + ui::kNoEffectNote : r.tooltip;
    EXPECT_EQ(p.text_of("tooltip"), want);
  }
}

// Second half: their tooltips say so.
TEST(RowsWithoutEffect, TheirTooltipsSaySo) {
  // The pages are given one by one, as the row type and group differ for each. The drops page has
  // its own test below.
  tooltips_as_drawn(ui::start::rows(), &ui::start::ui);
  tooltips_as_drawn(ui::overworld::rows(), &ui::overworld::ui);
  tooltips_as_drawn(ui::palaces::rows(), &ui::palaces::ui);
  tooltips_as_drawn(ui::items::rows(), &ui::items::ui);
  tooltips_as_drawn(ui::enemies::rows(), &ui::enemies::ui);
  tooltips_as_drawn(ui::stats::rows(), &ui::stats::ui);
  tooltips_as_drawn(ui::spells::rows(), &ui::spells::ui);
  tooltips_as_drawn(ui::hints::rows(), &ui::hints::ui);
  tooltips_as_drawn(ui::towns::rows(), &ui::towns::ui);
  tooltips_as_drawn(ui::qol::rows(), &ui::qol::ui);
  tooltips_as_drawn(ui::cosmetic::rows(), &ui::cosmetic::ui);
}

TEST(DropsPage, TwentyOneRowsAndPoolTooltips) {
  Probe p;
  fl::DropFlags d;
  auto body = [&] { ui::drops::ui(d); };
  p.frame(body);
  int rows = 0;
  // Counts each row once by the single item that names it: ordinary rows end in "/label" and pool
  // rows in " pool". The tick boxes of a pool, such as "Small/100 bag", end in neither and are not
  // counted.
  for (const auto& s : p.ui.seen())
    if (s.label.ends_with("/label") || s.label.ends_with(" pool")) ++rows;
  EXPECT_EQ(rows, 21);
  // An item's tooltip is put together from the row's label and the item's name, so one item from
  // each of two pools is enough to see that both parts change.
  ASSERT_TRUE(p.hover("Small/100 bag", body));
  EXPECT_EQ(p.text_of("tooltip"), "Small enemies can drop: 100 bag.");
  ASSERT_TRUE(p.hover("Large/Key", body));
  EXPECT_EQ(p.text_of("tooltip"), "Large enemies can drop: Key.");
}

TEST(SpritePicker, ClearAppearsWithAnyTextAndEmptiesIt) {
  Probe p;
  std::string ips;
  bool browsed = false;
  // `|=` keeps a press from any frame, so the check further down covers all frames drawn up to it
  // and not just the last.
  auto body = [&] { browsed |= ui::cosmetic::sprite_patch(ips); };
  p.frame(body);
  // With an empty path there is nothing to clear, and the button is not drawn at all.
  EXPECT_EQ(p.ui.find("Clear"), nullptr);
  ASSERT_TRUE(p.click("Sprite patch (IPS)", body));  // focus the text field
  // A single blank is the smallest text that is not empty. It shows that the button depends on the
  // text being there, not on its being a usable path.
  p.ui.io().AddInputCharacter(' ');
  // The character waits in ImGui's input queue until a frame is drawn. Two frames let the field
  // take it and the button then be drawn from the changed text.
  p.frame(body);
  p.frame(body);
  EXPECT_EQ(ips, " ");
  ASSERT_NE(p.ui.find("Clear"), nullptr);
  EXPECT_FALSE(browsed);
  // Clearing must empty the caller's string itself, and with it the button goes away again.
  ASSERT_TRUE(p.click("Clear", body));
  EXPECT_EQ(ips, "");
  EXPECT_EQ(p.ui.find("Clear"), nullptr);
}

TEST(SpritePicker, BrowseOnlyReportsThePress) {
  Probe p;
  std::string ips = "/home/me/hero.ips";
  int presses = 0;
  // The bool result adds 1 for each frame that reports a press. A total of 1 shows that one click
  // is reported once, however many frames it takes, and not for as long as the button is held.
  auto body = [&] { presses += ui::cosmetic::sprite_patch(ips); };
  ASSERT_TRUE(p.click("Browse\u2026", body));
  EXPECT_EQ(presses, 1);
  // The picker leaves the path alone when Browse is pressed; acting on the press is left to the
  // caller.
  EXPECT_EQ(ips, "/home/me/hero.ips");
}

}  // namespace
