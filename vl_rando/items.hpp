#pragma once
// The pass "items": which item lies at each item location of the logic model so that the game can
// still be finished, the item bytes of the changed locations, the small items of the side-view
// scenes, the P-bag experience steps, and the item spoiler section.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::items {

// Lists of location indices; a major item stays inside the group that held it.
using Groups = std::vector<std::vector<size_t>>;

// ---------------------------------------------------------------------------------------------
// The pass

// The three-valued fields of the item options, resolved.
struct ItemPlan {
  bool shuffle_palace_items = false;
  bool shuffle_overworld_items = false;
  bool mix_overworld_and_palace_items = false;
  bool include_pbag_caves = false;
  bool include_spells = false;
  bool include_sword_techs = false;
  bool include_quest_items = false;
  bool start_with_spell_items = false;
  bool shuffle_pbag_amounts = false;
  bool palaces_contain_extra_keys = false;
  bool operator==(const ItemPlan&) const = default;
};

// One chance per Random field on the pass generator, in field order; the mix needs both shuffles
// and the P-bag caves the overworld shuffle, but their chances are drawn regardless.
ItemPlan resolve(Ctx& ctx);

// The pass entry (also declared in passes.hpp).
Result<void> apply(Ctx& ctx);

// Appends the item spoiler to the section "Items": each continent's locations with their items,
// then the collection order of the major items sphere by sphere.
void spoiler(Ctx& ctx);

inline constexpr std::string_view kSection = "Items";
inline constexpr uint32_t kPlacementAttempts = 24;

// ---------------------------------------------------------------------------------------------
// Assumed fill

// Empties the groups and places their major items last first, each where the solver reaches it
// while holding every major not placed yet; small items and Heart Containers are then spread over
// the empty locations of their own group. False when some major went without that guarantee.
bool assumed_fill(world::World& world, rng::Rng& rng, const Groups& groups);

// The locations of the groups that have ROM offsets and hold a small item, ascending, each once.
std::vector<size_t> minor_slots(const world::World& world, const Groups& groups);

// ---------------------------------------------------------------------------------------------
// Side-view small items

// A pointer table of 63 side-view scene addresses.
struct SceneTable {
  uint8_t bank = 0;
  uint16_t address = 0;
};
inline constexpr std::array<SceneTable, 5> kAreaTables = {
    {{1, 0x8523}, {1, 0xA000}, {2, 0x8523}, {2, 0xA000}, {3, 0x8523}}};
inline constexpr std::array<SceneTable, 2> kPalaceTables = {{{4, 0x8523}, {4, 0xA000}}};

// A PRG offset of the vanilla layout where the current PRG keeps it: the vanilla fixed bank
// (0x1C000-0x1FFFF) is the last bank.
uint32_t current_offset(const rom::Rom& rom, uint32_t vanilla_offset);

// The item objects of every scene the tables point to, sorted by offset and item, each once.
// Unreadable entries are skipped.
std::vector<world::SceneItem> sideview_item_objects(const Ctx& ctx, std::span<const SceneTable> tables);

// The ROM offsets of every item location of the world, mapped by `current_offset`.
std::vector<uint32_t> location_offsets(const Ctx& ctx);

// Permutes the small items of the overworld and town scenes (not those at location offsets);
// the number of objects written.
Result<size_t> shuffle_area_small_items(Ctx& ctx);

// Re-rolls the palace scenes' small items by the palace weights, or makes them all keys.
Result<size_t> reroll_palace_small_items(Ctx& ctx, bool extra_keys);

// Draws and writes the experience steps of the four P-bag kinds (50, 100, 200, 500).
Result<std::array<uint8_t, 4>> shuffle_pbag_amounts(Ctx& ctx);

// Fixed-bank $E7F0 from the last bank's start.
inline constexpr uint32_t kPbagSteps = 0x27F0;

}  // namespace vl_rando::items
