// Map decoding, lookups and the whole-world updates other passes call.
#include <utility>
#include <algorithm>

#include "vl_rando/world.hpp"

namespace vl_rando::world {

namespace {

// Decodes terrain grids and gives the lookups and edits that work on a whole World. Passages and
// locations refer to spots by index, so the spot lookups return indices and the edits here leave
// the spot list untouched. An edit whose spot or location is not found skips it silently.
// Replacing a palace's locations shifts the location list, so indices and pointers taken from it
// earlier must be looked up again.
constexpr uint8_t kMountain = 11;

}  // namespace

OverworldMap OverworldMap::decode(std::span<const uint8_t> prg, size_t offset, size_t rows, size_t cols) {
  OverworldMap map;
  map.cols = cols;
  map.rows = rows;
  // Filled up front so that the early return on a short PRG, or an offset past its end, still
  // leaves a full grid.
  map.cells.assign(rows * cols, kMountain);
  size_t pos = offset;
  for (size_t r = 0; r < rows; ++r) {
    size_t c = 0;
    while (c < cols) {
      if (pos >= prg.size()) return map;
      const uint8_t b = prg[pos++];
      // With 64 columns and c = 60, byte 0x95 asks for 10 cells of terrain 5 but writes 4; the
      // other 6 are dropped, not carried into the next row.
      const size_t run = std::min<size_t>((b >> 4) + 1, cols - c);
      std::fill_n(map.cells.begin() + std::ptrdiff_t(r * cols + c), run, uint8_t(b & 15));
      c += run;
    }
  }
  return map;
}

std::optional<size_t> World::find_spot(uint8_t cont, uint8_t slot) const {
  for (size_t i = 0; i < spots.size(); ++i)
    if (spots[i].cont == cont && spots[i].slot == slot) return i;
  return std::nullopt;
}

// The kind must be checked as well, since towns and connectors use `sub` for their own numbers.
std::optional<size_t> World::palace_spot(uint8_t palace) const {
  for (size_t i = 0; i < spots.size(); ++i)
    if (spots[i].kind == SpotKind::Palace && spots[i].sub == palace) return i;
  return std::nullopt;
}

bool World::linked(size_t a, size_t b) const {
  return std::any_of(links.begin(), links.end(), [&](const Passage& p) {
    return (p.from == a && p.to == b) || (p.from == b && p.to == a);
  });
}

void World::link_slots(uint8_t cont, uint8_t slot_a, uint8_t slot_b, Requirement req) {
  const auto a = find_spot(cont, slot_a);
  const auto b = find_spot(cont, slot_b);
  // A one-way link in either direction also counts as existing, and then the new requirement is
  // discarded.
  if (!a || !b || linked(*a, *b)) return;
  links.push_back({std::move(req), *a, *b, false});
}

void World::set_palace_locations(uint8_t palace, std::vector<ItemLoc> palace_locs) {
  const auto spot = palace_spot(palace);
  if (!spot) return;
  // Erasing comes before appending, as the new locations may carry the same keys and would be
  // removed too.
  std::erase_if(locs, [&](const ItemLoc& l) {
    const uint8_t k = l.key.kind;
    if ((k == LocKey::kPalaceItem || k == LocKey::kBoss) && l.key.a == palace) return true;
    return palace == 7 && (k == LocKey::kThunderbird || k == LocKey::kDarkHero);
  });
  for (ItemLoc& l : palace_locs) {
    l.spot = *spot;
    locs.push_back(std::move(l));
  }
}

void World::set_wizard_magic_requirements(bool with_containers) {
  // The quest item each wizard asks for, by town; the other three ask for nothing.
  constexpr std::array<std::optional<ItemId>, 8> kQuest = {
      std::nullopt,    ItemId::Trophy, ItemId::Mirror, ItemId::Medicine,
      ItemId::Water,   ItemId::Child,  std::nullopt,   std::nullopt};
  for (uint8_t t = 0; t < 8; ++t) {
    ItemLoc* wizard = loc_mut(LocKey::town(t));
    if (!wizard) continue;
    Requirement req = kQuest[t] ? Requirement::item(*kQuest[t]) : Requirement::always();
    // Town 1 ends up needing Trophy and 2 magic containers; town 0, with no quest item, just 1
    // container.
    if (with_containers) req = Requirement::and_(req, Requirement::containers(uint8_t(t + 1)));
    wizard->req = std::move(req);
  }
}

const ItemLoc* World::loc(LocKey key) const {
  for (const ItemLoc& l : locs)
    if (l.key == key) return &l;
  return nullptr;
}

// Casting const away is sound because this overload runs on a non-const World.
ItemLoc* World::loc_mut(LocKey key) { return const_cast<ItemLoc*>(std::as_const(*this).loc(key)); }

std::vector<size_t> World::locs_in(LocCategory category) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < locs.size(); ++i)
    if (locs[i].category == category) out.push_back(i);
  return out;
}

std::vector<ItemId> World::placed_items() const {
  std::vector<ItemId> out;
  for (const ItemLoc& l : locs)
    if (l.item) out.push_back(*l.item);
  return out;
}

}  // namespace vl_rando::world
