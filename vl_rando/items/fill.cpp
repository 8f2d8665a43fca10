// The assumed fill and the small-item slots of the location groups.
#include <algorithm>
#include <utility>

#include "vl_rando/items.hpp"

namespace vl_rando::items {

using world::ItemId;

namespace {

bool has_offsets(const world::ItemLoc& l) { return std::holds_alternative<std::vector<uint32_t>>(l.offsets); }

// The group's empty locations, in group order.
std::vector<size_t> empty_in(const world::World& world, const std::vector<size_t>& group) {
  std::vector<size_t> out;
  for (size_t i : group)
    if (!world.locs[i].item) out.push_back(i);
  return out;
}

}  // namespace

// Empties every group first, then places the majors one by one, each checked against an inventory
// that already holds the majors still waiting, and finally deals the small items into what is
// left. Returns false when a major had to take a location the solver did not reach; the pass
// ignores that and asks unbeatable_reason instead.
bool assumed_fill(world::World& world, rng::Rng& rng, const Groups& groups) {
  struct Major {
    ItemId item;
    size_t group;
  };
  std::vector<Major> majors;
  std::vector<std::vector<ItemId>> minors(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i : groups[g]) {
      // The exchange empties the location as it is read, so an index listed in two groups hands
      // over its item once, to the first of them.
      const std::optional<ItemId> item = std::exchange(world.locs[i].item, std::nullopt);
      if (!item) continue;
      if (item->is_small() || *item == ItemId::HeartContainer)
        minors[g].push_back(*item);
      else
        majors.push_back({*item, g});
    }
  }
  rng.shuffle(majors);

  bool sure = true;
  while (!majors.empty()) {
    const Major x = majors.back();
    majors.pop_back();
    world::Inventory assumed = world.start_inventory;
    // x is already off the list, so a location found here can be reached without x itself.
    for (const Major& m : majors) assumed.collect(m.item);
    const world::Reach reach = world.solve_from(assumed);
    std::vector<size_t> candidates;
    for (size_t i : groups[x.group])
      if (!world.locs[i].item && reach.taken[i]) candidates.push_back(i);
    if (candidates.empty()) {
      // Fallback: with no reachable candidate, the item takes a random empty location of its own
      // group.
      sure = false;
      candidates = empty_in(world, groups[x.group]);
      if (candidates.empty()) continue;
    }
    world.locs[candidates[rng.index(candidates.size())]].item = x.item;
  }

  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<size_t> open = empty_in(world, groups[g]);
    // The minors keep their order and the locations are shuffled instead. The loop ends with the
    // shorter list, so surplus locations stay empty.
    rng.shuffle(open);
    for (size_t k = 0; k < open.size() && k < minors[g].size(); ++k) world.locs[open[k]].item = minors[g][k];
  }
  return sure;
}

std::vector<size_t> minor_slots(const world::World& world, const Groups& groups) {
  std::vector<size_t> out;
  for (const std::vector<size_t>& group : groups)
    for (size_t i : group) {
      const world::ItemLoc& l = world.locs[i];
      if (has_offsets(l) && l.item && l.item->is_small()) out.push_back(i);
    }
  // An index may stand in two groups. Sorting puts such repeats side by side for unique, which
  // keeps each slot equally likely in a later draw.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vl_rando::items
