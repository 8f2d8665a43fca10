#pragma once
// What the hints talk with: the hint spots of the vanilla game and of the run's world, the items'
// dialog names, and the builders that turn a spot into a text for the dialog box (four lines of
// at most 11 characters).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/flags.hpp"
#include "vl_rando/hints/pieces.hpp"
#include "vl_rando/hints/spot.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::hints {

enum class Town : uint8_t { Rauru, Ruto, Saria, Mido, Nabooru, Darunia, NewKasuto, OldKasuto, Bagu };
inline constexpr uint8_t kTowns = 9;

// "RAURU" ... "OLD KASUTO", "BAGU"; empty for a value past Bagu.
std::string_view town_name(Town town);
// "THE WEST", "DEATH MOUNTAIN", "THE EAST", "MAZE ISLAND"; empty for an unknown value.
std::string_view region_name(overworld::map::Cont cont);

// The item's display name in capitals with only the dialog font's characters, except the P-bags
// ("P-BAG"), the 1-Up ("1-UP DOLL") and Bagu's Note ("BAGUS NOTE").
std::string dialog_item_name(world::ItemId id);

// The 24 spots of the unchanged game: the eight wizards, the two sword teachers, the palace
// items, the items elsewhere and the townspeople's.
std::vector<Spot> vanilla_spots();
// One spot per location of the world that holds an item and names a valid spot, in location
// order; overworld, town and palace-item locations only.
std::vector<Spot> spots_from_world(const world::World& world);

// "{TOWN}\nWIZARD HAS\n" and the spot's name in at most two lines.
std::string town_sign_text(Town town, const Spot& spot);
// The quest and its reward, in the first of three forms that fits the box.
std::string quest_hint_text(std::string_view quest, const Spot& spot);
// A knight behind a shut door offering the spot's technique.
std::string teacher_door_text(const Spot& spot);
// Where the spot lies: its region, or with TownsSeparate its town or palace. Draws exactly one
// `index` for the first template tried; any mode but TownsSeparate names regions only.
std::string helpful_hint_text(rng::Rng& rng, flags::HelpfulHints mode, const Spot& spot);

}  // namespace vl_rando::hints
