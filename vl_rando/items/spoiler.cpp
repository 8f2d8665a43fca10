// The item spoiler: where each item lies, continent by continent, and the order in which the
// major items can be collected.
#include <fmt/format.h>

#include "vl_rando/items.hpp"
#include "vl_rando/items/pieces.hpp"

namespace vl_rando::items {

void spoiler(Ctx& ctx) {
  constexpr std::string_view kContinents[] = {"West Realm", "Death Mountain", "East Realm", "Maze Island"};
  const world::World& w = ctx.state.world;
  std::vector<std::string>& out = ctx.spoiler.section(kSection);
  for (uint8_t cont = 0; cont < std::size(kContinents); ++cont) {
    std::vector<std::string> lines;
    for (const world::ItemLoc& l : w.locs) {
      // The index is tested before it is used, so a location whose spot is not in the list is left
      // out instead of read out of bounds.
      if (!l.item || l.spot >= w.spots.size() || w.spots[l.spot].cont != cont) continue;
      const std::string& spot = w.spots[l.spot].name;
      // The spot is added in brackets only when its name differs from the location's.
      lines.push_back(l.name == spot ? fmt::format("  {}: {}", l.name, l.item->name())
                                     : fmt::format("  {} ({}): {}", l.name, spot, l.item->name()));
    }
    // A continent without items gets no heading.
    if (lines.empty()) continue;
    out.push_back(fmt::format("{}:", kContinents[cont]));
    out.insert(out.end(), lines.begin(), lines.end());
  }
  out.push_back("Collection order (major items):");
  // Solves the world as it now stands, so this must run after the last change to the items for the
  // order to match the game.
  const world::Reach reach = w.solve_from(w.start_inventory);
  for (std::string& line : sphere_lines(reach.spheres, w.locs)) out.push_back(std::move(line));
}

}  // namespace vl_rando::items
