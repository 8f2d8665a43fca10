/*
 * Describes the overworld options as one constant table and draws that table for a caller's flag
 * group. Each option row stores a pointer to a member of the group, not a value, so the table
 * holds no state and serves any number of groups. Drawing goes from ui() through page() to
 * draw_rows(), which visits the rows in order and hands the member found through each pointer to
 * the widget by reference. The choice lists come before the table because its rows keep views into
 * them, and rows() gives the same table to callers that want the data without drawing it.
 */
#include "vl_launcher/rando_ui/overworld.hpp"

namespace vl_launcher::rando_ui::overworld {

namespace {

using G = fl::OverworldFlags;
using R = Rows;
using B = fl::Biome;
using C = fl::Climate;

// Choices for both the West and the Death Mountain biome rows, so a change here alters both menus.
// The array has static storage, which the constexpr table needs: a row keeps only a span over
// these entries, and a copy with a shorter life would leave that span dangling.
constexpr B kWestBiomes[] = {B::Vanilla,     B::VanillaShuffle,           B::Vanillalike,     B::Islands, B::Canyon,
                             B::Caldera,     B::Mountainous,              B::RandomNoVanillaOrShuffle,
                             B::RandomNoVanilla, B::Random};
// Same ten entries as the West list except the sixth, where Volcano stands in place of Caldera.
// Both lists have the same element type, so the compiler would accept either one for the East row;
// keeping Caldera out of that menu depends on naming this list there.
constexpr B kEastBiomes[] = {B::Vanilla,     B::VanillaShuffle,           B::Vanillalike,     B::Islands, B::Canyon,
                             B::Volcano,     B::Mountainous,              B::RandomNoVanillaOrShuffle,
                             B::RandomNoVanilla, B::Random};
// The maze takes four of the biomes and only one random entry. Passing no list would make the row
// fall back to kAll for the whole enumeration and offer terrain such as Islands that this list
// leaves out.
constexpr B kMazeBiomes[] = {B::Vanilla, B::VanillaShuffle, B::Vanillalike, B::Random};
// Used by the Death Mountain climate row alone. The West and East climate rows pass no list and so
// offer kAll for the same enumeration, which means a climate added to the enumeration's kAll
// reaches those two menus but not this one until it is listed here.
constexpr C kDmClimates[] = {C::Classic, C::Chaos, C::Wetlands, C::GreatLakes, C::Scrubland, C::Random};

// Row order is screen order, and a heading covers the rows after it only by position. The lists
// are wrapped in std::span explicitly because template deduction does not convert an array to a
// span. A choice row's enumeration must also be named in the header's Rows alias, or its ChoiceRow
// is no alternative of the variant and the table does not compile. Rows are drawn without regard
// to one another: "Include Great Palace" stays editable while "Palaces swap continents" is off,
// and just its tooltip tells the user about the dependency.
constexpr R::Row kRows[] = {
    R::heading("Shapes"),
    R::choice("West size", &G::west_size,
              "Size of a generated West Realm: Large 64x75, Medium 52x52, Small 44x44. Vanilla maps keep their size."),
    R::choice("East size", &G::east_size,
              "Size of a generated East Realm: Large 64x75, Medium 52x52, Small 44x44. Vanilla maps keep their size."),
    R::choice("Death Mountain size", &G::dm_size,
              "Size of a generated Death Mountain. Smaller sizes drop cave pairs: Large 37 caves, Medium 27, Small 17, "
              "Tiny 9."),
    R::choice("Maze Island size", &G::maze_size,
              "Size of a generated Maze Island (23, 19 or 15 tiles square); each step down drops one trap tile."),
    R::choice("West biome", &G::west_biome, std::span<const B>(kWestBiomes),
              "Vanilla keeps the map. Vanilla shuffle moves the locations around the vanilla map (linked caves move as "
              "pairs). The others generate new terrain: Vanilla-like (a mountain ridge and a river), Islands (water "
              "lines split the land), Canyon (a river valley between mountains), Caldera (a crater in a central "
              "mountain, reached by a cave, with a palace inside), Mountainous (mountain lines). Random picks one "
              "(optionally never vanilla)."),
    R::choice("East biome", &G::east_biome, std::span<const B>(kEastBiomes),
              "As for West Realm, with Volcano instead of Caldera: the Great Palace sits inside a central mountain at "
              "the end of a lava path. On generated maps the Great Palace is always in a mountain-walled lava basin."),
    R::choice("Death Mountain biome", &G::dm_biome, std::span<const B>(kWestBiomes),
              "Vanilla, Vanilla shuffle (the caves trade places in pairs), or generated: pockets of open ground inside "
              "solid mountain, joined only by caves."),
    R::choice("Maze Island biome", &G::maze_biome, std::span<const B>(kMazeBiomes),
              "Vanilla, Vanilla shuffle, or generated: a new maze of corridors with the palace on a small plaza."),
    R::choice("West climate", &G::west_climate,
              "Terrain mix of a generated West Realm: Classic (even mix), Vanilla-weighted (like the original map), "
              "Chaos (many small patches), Wetlands (swamp and water), Great lakes (big lakes, grass and forest), "
              "Scrubland (open desert and grass)."),
    R::choice("East climate", &G::east_climate, "Terrain mix of a generated East Realm (see West climate)."),
    R::choice("Death Mountain climate", &G::dm_climate, std::span<const C>(kDmClimates),
              "Terrain mix of the open pockets of a generated Death Mountain."),
    R::tri("Boots walk on all water", &G::good_boots,
           "Generated water is shallow: with the boots Hero can walk on any of it, not only the marked paths."),
    R::check("Legacy shuffled locations", &G::legacy_vanilla_shuffled_locations,
             "On vanilla-shuffled maps, tiles keep their original look, so a town may hide behind a cave icon."),
    R::heading("Locations and connections"),
    R::choice("Continent connectors", &G::continent_connections,
              "Normal: the vanilla links. Transportation shuffle: the same continents are linked, but which link is "
              "the raft, the bridge or a cave is random. Anything goes: each of the four connectors links a random "
              "pair (West-Death Mountain, West-East or East-Maze Island; all three appear). Continents with vanilla "
              "maps keep their connectors."),
    R::choice("Less important locations", &G::less_important_locations,
              "On non-vanilla maps: Blend in hides minor tiles (jars, fairies, small bags) in terrain of their own "
              "kind, Isolate gives each its own clearing, Remove takes them off the map."),
    R::tri("Generate Bagu's woods", &G::generate_bagu_woods,
           "Bagu's house and the lost-woods tiles in a forest of their own on a generated West map."),
    R::tri("Restrict connection caves", &G::restrict_connection_cave_shuffle,
           "On generated maps, the two ends of a passthrough cave face away from each other with a mountain between "
           "them; off, each end goes anywhere."),
    R::check("Connection caves can be blocked", &G::allow_connection_caves_blocked,
             "Rocks (hammer) may also block passthrough and continent caves, not only other caves."),
    R::choice("River devil blocks", &G::river_devil_blocker,
              "On a generated East Realm the river devil (flute) blocks a bridge or road, a cave mouth, or surrounds a "
              "town."),
    R::tri("East rock blocks", &G::east_rocks, "On a generated East Realm a rock (hammer) blocks a path or a cave."),
    R::tri("Three-eyed rock location", &G::hide_palace,
           "A location stays hidden until the flute is played two tiles above it, between three boulders (vanilla: "
           "palace 6). Off shows it on the map."),
    R::tri("Hidden town tile", &G::hide_kasuto,
           "A location stays hidden under a forest tile until the hammer is used on it (vanilla: New Kasuto). Off "
           "shows it on the map."),
    R::tri("Shuffle hidden locations", &G::shuffle_hidden_locations,
           "On a non-vanilla East Realm, any East town, palace, item or minor tile may be the hidden one."),
    R::tri("Palaces swap continents", &G::palaces_swap_continents,
           "Palaces 1-6 trade places between the palace spots of all continents."),
    R::tri("Include Great Palace", &G::shuffle_great_palace,
           "The Great Palace joins that trade (needs palaces swapping continents)."),
    R::heading("Encounters"),
    R::choice("Encounter rate", &G::encounter_rate,
              "How often overworld enemies appear: None (trap tiles still fight), Half, Normal, or Random (rolled "
              "separately for West Realm, Death Mountain / Maze Island and East Realm)."),
    R::tri("Shuffle encounter terrains", &G::shuffle_encounters,
           "Which battle scene each terrain leads to (desert, grass, forest, swamp, graveyard; north and south)."),
    R::check("Unsafe path encounters", &G::allow_unsafe_path_encounters, "Road scenes join the shuffle."),
    R::check("Include lava", &G::include_lava_in_encounter_shuffle, "Lava scenes (East Realm) join the shuffle."),
};

}  // namespace

// The span views static constant data, so it stays valid for the whole run and can be taken even
// during static initialization. Headings count as rows, so its size is larger than the number of
// options.
std::span<const Rows::Row> rows() { return kRows; }

// Passing rows() instead of the array lets page() deduce its row type, since an array argument
// would not match a span parameter. The group must outlive the call, because the widgets get
// references into it.
void ui(fl::OverworldFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::overworld
