#pragma once
// What the hints talk with: the hint spots of the vanilla game and of the run's world, the items'
// dialog names, and the builders that turn a spot into a text for the dialog box (four lines of
// at most 11 characters).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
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

// ---- The pass "hints" (`apply`, declared with the other passes) and its steps ----

// A speaker that says a helpful hint or the filler: spoiler label, dialog message, town.
struct HintSlot {
  std::string_view label;
  uint8_t message = 0;
  std::optional<Town> town;  // none for the King's tomb
};
// The 15 rows in table order; row 14 (Old Kasuto's wall) always carries the first hint.
std::span<const HintSlot> hint_slots();

// The key items a helpful hint points at, item ids 0-7.
inline constexpr std::array<std::string_view, 8> kKeyItems = {"CANDLE", "GLOVE",  "RAFT",   "BOOTS",
                                                              "FLUTE",  "CROSS",  "HAMMER", "MAGIC KEY"};

// Helpful hints on the nine chosen speakers and the filler on every other slot; `used` gets the
// messages that carry a hint. Spoiler lines go to "Hints".
Result<void> place_helpful_hints(Ctx& ctx, std::span<const Spot> spots, std::vector<uint16_t>& used);

// Small talk on the candidate messages not in `used`, and one repeat text on messages 16 and 71,
// from a generator of its own; a text that would overfill the text block is taken back.
Result<void> place_community_text(Ctx& ctx, std::span<const uint16_t> used);

// The walkthrough-wall tiles of banks 4 and 5 made visible; a site that holds other bytes is left
// with a log line.
Result<void> reveal_walls(Ctx& ctx);
// Hidden jars drawn: new code in each palace bank's free space calls the enemy drawer, then goes
// on where each hook pointed; the draw and flag sites point at it. Writes without guards.
Result<void> reveal_hidden_jars(Ctx& ctx);

inline constexpr uint8_t kHeadingBank = 5;
inline constexpr uint16_t kHeadingAddr = 0xBC19;  // screen address $206A and length 11
inline constexpr uint16_t kHeadingTiles = 0xBC1C;
// The file-select heading line of a six-character hash: its dialog-font glyphs with a space tile
// between each two. Lower case reads as capitals.
Result<std::array<uint8_t, 11>> hash_glyphs(std::string_view hash);
// True when the heading was found and replaced; false (nothing written) when its head differs.
Result<bool> write_select_screen_hash(rom::Rom& rom, std::string_view hash);

}  // namespace vl_rando::hints
