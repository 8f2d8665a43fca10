/*
 * Permutes locations in batches: the places of a batch are copied out before its first slot is
 * rewritten, then handed to a shuffled list of the same slots. Singles go first, then groups one
 * size at a time. The East Realm shadow slot, the flag-6 bits and the painted icons are settled
 * afterwards, from the slots as they then stand.
 */
#include "vl_rando/overworld/shuffle.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace vl_rando::overworld::shuffle {

namespace {

using loc::LocKind;
using Group = std::span<const uint8_t>;

// West Realm's groups that stay: the Jump cave, the Fairy cave and Saria.
constexpr uint8_t kWestFixed[] = {12, 17, 48};
constexpr uint8_t kSpectacleRock = 56;

// The slot's icon and palace are not touched, so they travel with the location.
void take(Continent& k, uint8_t slot, const Place& p) {
  loc::Loc& l = k.locs[slot];
  l.y = uint8_t(p.row + loc::kRowBias);
  l.x = uint8_t(p.col);
  l.flag6 = p.flag6;
  k.reveal[slot] = p.reveal;
  k.cover[slot] = p.cover;
  k.locs_changed = true;
}

bool same(Group a, Group b) { return std::ranges::equal(a, b); }

}  // namespace

std::optional<Place> place_of(const Continent& k, uint8_t slot) {
  if (!k.is_placed(slot)) return std::nullopt;
  const loc::Loc& l = k.locs[slot];
  return Place{uint32_t(l.row()), l.x, k.cover[slot], k.reveal[slot], l.flag6};
}

Result<void> shuffle(Continent& k, rng::Rng& rng, bool legacy, bool hidden) {
  std::vector<uint8_t> singles;
  std::vector<Group> groups;
  for (uint8_t s : k.placed()) {
    const loc::LocDef* d = loc::def_of(k.cont, s);
    if (!d || d->kind == LocKind::Start || d->kind == LocKind::Connector) continue;
    if (!hidden && k.reveal[s]) continue;
    // A group turns up once for each of its members, hence the check for duplicates; one with a
    // member not placed is left out, since place_of would have nothing to return for it.
    if (d->group.empty()) {
      singles.push_back(s);
    } else if (std::ranges::none_of(groups, [&](Group g) { return same(g, d->group); }) &&
               std::ranges::all_of(d->group, [&](uint8_t m) { return k.is_placed(m); })) {
      groups.push_back(d->group);
    }
  }

  std::vector<Place> places;
  for (uint8_t s : singles) places.push_back(*place_of(k, s));
  std::vector<uint8_t> perm = singles;
  rng.shuffle(perm);
  // With singles {3, 7} and perm {7, 3}, slot 7 takes the place slot 3 had.
  for (size_t i = 0; i < perm.size(); ++i) take(k, perm[i], places[i]);

  if (k.cont == map::Cont::West)
    std::erase_if(groups, [](Group g) { return std::ranges::find(kWestFixed, g.front()) != std::end(kWestFixed); });
  std::vector<size_t> sizes;
  for (Group g : groups) sizes.push_back(g.size());
  std::ranges::sort(sizes);
  const auto [last, end] = std::ranges::unique(sizes);
  sizes.erase(last, end);
  for (size_t z : sizes) {
    std::vector<Group> of_size;
    for (Group g : groups)
      if (g.size() == z) of_size.push_back(g);
    std::vector<std::vector<Place>> at;
    for (Group g : of_size) {
      std::vector<Place>& ps = at.emplace_back();
      for (uint8_t s : g) ps.push_back(*place_of(k, s));
    }
    std::vector<Group> moved = of_size;
    rng.shuffle(moved);
    for (size_t pos = 0; pos < moved.size(); ++pos) {
      // Only pairs draw a coin for swapping ends; larger groups keep their member order.
      const bool flipped = z == 2 && rng.index(2) == 1;
      for (size_t i = 0; i < z; ++i) take(k, moved[pos][i], at[pos][flipped ? 1 - i : i]);
    }
  }

  if (k.cont == map::Cont::East && k.used[loc::kEastShadow] && k.used[loc::kEastShadowed]) {
    const loc::Loc& from = k.locs[loc::kEastShadowed];
    loc::Loc& l = k.locs[loc::kEastShadow];
    // y 30 to 104 are map rows 0 to 74; a shadowed slot outside them parks the shadow at row 0,
    // column 0.
    const bool inside = from.y > 29 && from.y < 105;
    l.y = inside ? from.y : loc::kRowBias;
    l.x = inside ? from.x : 0;
    k.present[loc::kEastShadow] = k.present[loc::kEastShadowed];
  }

  for (uint8_t s : k.placed()) {
    loc::Loc& l = k.locs[s];
    // Outside Maze Island a clear bit stays clear and only set bits are judged anew; on the island
    // every placed slot is.
    if (k.cont != map::Cont::Maze && !l.flag6) continue;
    const loc::LocDef* d = loc::def_of(k.cont, s);
    const LocKind kind = d ? d->kind : LocKind::Special;
    l.flag6 = kind == LocKind::Minor || kind == LocKind::Road ||
              (kind == LocKind::Item && k.icon[s] != terrain::Terrain::Cave);
  }

  if (k.cont == map::Cont::DeathMountain) k.icon[kSpectacleRock] = terrain::Terrain::Rock;
  if (!legacy) k.paint_icons();
  return {};
}

}  // namespace vl_rando::overworld::shuffle
