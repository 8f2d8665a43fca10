/*
 * Builds a continent by random trial: it scatters pockets of ground over an empty grid, grows
 * them, and opens one-cell doors in their walls for cave groups and special slots. The order
 * matters, since doors test the finished pocket labels, and the filling of leftover cells has to
 * see pockets and doors alike. Cave groups are dealt out as edges of a tree over the pockets,
 * while a union-find records what they connect. One attempt object holds the labels, door marks
 * and outgoing continent; when a step finds no room, that object is dropped and a new one starts.
 */
#include "vl_rando/overworld/gen/dm.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace vl_rando::overworld::gen::dm {

namespace {

using continent::Continent;
using core::Pos;
using core::Work;
using rng::Rng;
using terrain::Terrain;

// Grid size, and how many cave groups to leave out; `run` caps both drop counts at the number of
// groups there are.
struct Size {
  uint32_t rows, cols;
  size_t pairs_dropped, fours_dropped;
};

Size size_of(DmSize s) {
  switch (s) {
    case DmSize::Large: return {45, 64, 0, 0};
    case DmSize::Medium: return {45, 45, 5, 0};
    case DmSize::Small: return {34, 34, 10, 0};
    case DmSize::Tiny: return {26, 26, 12, 1};
  }
  // Reached only by a value outside the four enumerators, which gets the Large layout.
  return {45, 64, 0, 0};
}

constexpr uint8_t kSpecials[] = {28, 56, loc::kCave1, loc::kCave2, loc::kBridge, loc::kRaft};
constexpr uint32_t kMaxRejections = 4000;
constexpr uint32_t kGrowthSteps = 200;
constexpr uint32_t kDoorTries = 200;

Terrain tile_of(uint8_t slot) {
  if (slot == loc::kBridge || slot == loc::kRaft) return Terrain::Bridge;
  if (slot == 56) return Terrain::Rock;
  return Terrain::Cave;
}

int32_t manhattan(Pos a, Pos b) { return std::abs(a.row - b.row) + std::abs(a.col - b.col); }

struct Attempt {
  const Plan& plan;
  const core::ClimateDef& climate;
  Rng& rng;
  // `size` has to stay above `work`, and `work` above `label` and `door`: members are initialised
  // in this order, each from the one before.
  Size size;
  Work work;
  std::vector<std::vector<Pos>> pockets;
  std::vector<int32_t> label;  // pocket number per cell, -1 for none
  std::vector<uint8_t> door;
  Continent out;

  Attempt(const Continent& in, const Plan& plan, const core::ClimateDef& climate, Rng& rng)
      : plan(plan), climate(climate), rng(rng), size(size_of(plan.dm_size)), work(size.rows, size.cols),
        label(work.cells.size(), -1), door(work.cells.size(), 0), out(in) {}

  int32_t label_at(Pos p) const { return label[work.at(p.row, p.col)]; }
  bool in_pocket(Pos p) const { return work.inside(p) && label_at(p) >= 0; }

  // Draws a wall cell next to a random cell of the pocket until one passes, then records the slot
  // there. The grid itself is not painted yet; `run` does that once all doors are placed.
  Result<void> place_door(uint8_t slot, size_t pocket) {
    const std::vector<Pos>& cells = pockets[pocket];
    const int32_t rows = int32_t(size.rows), cols = int32_t(size.cols);
    for (uint32_t t = 0; t < kDoorTries; ++t) {
      const Pos p = cells[rng.index(cells.size())];
      const Pos d = core::step(p, core::direction(rng));
      // Keeps doors off the outermost ring, so the 3 x 3 door scan below needs no bounds check.
      if (d.row < 1 || d.row > rows - 2 || d.col < 1 || d.col > cols - 2) continue;
      if (in_pocket(d)) continue;
      bool beside = false;
      for (size_t k = 0; k < core::kDirs.size() && !beside; ++k) {
        const Pos q = core::step(d, k);
        // The door may touch no pocket cell but `p`, not even one of the same pocket, so it opens
        // on one side only.
        beside = q != p && in_pocket(q);
      }
      if (beside) continue;
      bool near_door = false;
      for (int32_t dr = -1; dr <= 1 && !near_door; ++dr)
        for (int32_t dc = -1; dc <= 1 && !near_door; ++dc) near_door = door[work.at(d.row + dr, d.col + dc)] != 0;
      if (near_door) continue;
      door[work.at(d.row, d.col)] = 1;
      out.locs[slot].y = uint8_t(d.row + loc::kRowBias);
      out.locs[slot].x = uint8_t(d.col);
      out.present[slot] = true;
      return {};
    }
    return std::unexpected(RandoError::retry("no door spot"));
  }

  Result<void> place_pockets(size_t target) {
    // Small (34 x 34 = 1156 cells) and Tiny (676) space the centres 4 apart, Medium (2025) and
    // Large (2880) 6 apart.
    const uint32_t min_distance = size.rows * size.cols < 1501 ? 4 : 6;
    uint32_t rejections = 0;
    while (pockets.size() < target) {
      const Pos centre{int32_t(2 + rng.index(size.rows - 4)), int32_t(2 + rng.index(size.cols - 4))};
      const bool crowded = std::ranges::any_of(
          pockets, [&](const std::vector<Pos>& p) { return manhattan(p.front(), centre) < int32_t(min_distance); });
      if (crowded) {
        // The count runs over all pockets together. When it is used up, two or more pockets are
        // enough to go on with, so the caller may get fewer than `target`.
        if (++rejections < kMaxRejections) continue;
        if (pockets.size() == 1) return std::unexpected(RandoError::retry("no room for pockets"));
        break;
      }
      Terrain ground = Terrain::Road;
      // A Vanillalike plan stops at the first test and draws no coin, so its pockets are all road.
      if (plan.biome(Cont::DeathMountain) != Biome::Vanillalike && core::coin(rng))
        ground = climate.pick_ground(rng, {}).value_or(Terrain::Grass);
      // Aims for 6 to 18 cells; a hemmed-in pocket stays smaller once the growth steps run out.
      const size_t cells = 6 + rng.index(13);
      std::vector<Pos> pocket{centre};
      for (uint32_t t = 0; t < kGrowthSteps && pocket.size() < cells; ++t) {
        const Pos from = pocket[rng.index(pocket.size())];
        const Pos c = core::step(from, core::direction(rng));
        if (c.row < 2 || c.col < 2 || c.row >= int32_t(size.rows) - 2 || c.col >= int32_t(size.cols) - 2) continue;
        // The growing pocket is not labelled yet, so this sees only earlier pockets and keeps a
        // wall between them and each added cell.
        bool taken = in_pocket(c);
        for (size_t k = 0; k < core::kDirs.size() && !taken; ++k) taken = in_pocket(core::step(c, k));
        if (taken || std::ranges::find(pocket, c) != pocket.end()) continue;
        pocket.push_back(c);
      }
      for (const Pos& p : pocket) {
        label[work.at(p.row, p.col)] = int32_t(pockets.size());
        work.set(p.row, p.col, ground);
      }
      pockets.push_back(std::move(pocket));
    }
    return {};
  }

  // Islands: open sea where the 5 x 5 square around a cell holds nothing but mountain, water
  // and empty cells; mountain elsewhere.
  void fill() {
    const bool islands = plan.biome(Cont::DeathMountain) == Biome::Islands;
    const auto sea = [&](int32_t r, int32_t c) {
      for (int32_t dr = -2; dr <= 2; ++dr)
        for (int32_t dc = -2; dc <= 2; ++dc) {
          // Cells off the grid count as sea. A pocket cell or door up to two rows and two columns
          // away forces mountain, so water starts three cells out.
          if (!work.inside(r + dr, c + dc)) continue;
          const uint8_t v = work.get(r + dr, c + dc);
          if (v != core::UNSET && v != terrain::code(Terrain::Mountain) && v != terrain::code(Terrain::Water))
            return false;
        }
      return true;
    };
    std::vector<Terrain> decided(work.cells.size(), Terrain::Mountain);
    for (int32_t r = 0; r < int32_t(size.rows); ++r)
      for (int32_t c = 0; c < int32_t(size.cols); ++c)
        if (work.get(r, c) == core::UNSET && islands && sea(r, c)) decided[work.at(r, c)] = Terrain::Water;
    for (int32_t r = 0; r < int32_t(size.rows); ++r)
      for (int32_t c = 0; c < int32_t(size.cols); ++c)
        if (work.get(r, c) == core::UNSET) work.set(r, c, decided[work.at(r, c)]);
  }

  Result<Continent> run() {
    // The cave groups: pairs and four-ways, each taken from its first member's definition.
    std::vector<std::span<const uint8_t>> pairs, fours;
    for (const loc::LocDef& d : loc::loc_defs(Cont::DeathMountain)) {
      // Each member of a group names the whole group, so only the first one adds it.
      if (d.group.empty() || d.group.front() != d.slot) continue;
      if (d.group.size() == 2) pairs.push_back(d.group);
      if (d.group.size() == 4) fours.push_back(d.group);
    }
    rng.shuffle(pairs);
    rng.shuffle(fours);
    // After the shuffle, cutting the tail drops random groups; the `min` keeps the unsigned
    // subtraction from wrapping.
    pairs.resize(pairs.size() - std::min(pairs.size(), size.pairs_dropped));
    fours.resize(fours.size() - std::min(fours.size(), size.fours_dropped));
    // Four-ways come first, so they are the first to be used as tree edges.
    std::vector<std::span<const uint8_t>> kept = fours;
    kept.insert(kept.end(), pairs.begin(), pairs.end());

    std::vector<uint8_t> specials;
    for (uint8_t s : kSpecials)
      if (out.used[s]) specials.push_back(s);
    size_t tiles = 0;
    for (const auto& g : kept) tiles += g.size();
    // Two pockets for every five doors, with a floor of 2 and of one more than the groups kept,
    // counting at most three. For example, 28 cave tiles and 4 specials give 2 * 32 / 5 = 12.
    const size_t target = std::max({size_t{2}, 2 * (tiles + specials.size()) / 5, std::min<size_t>(kept.size(), 3) + 1});

    if (auto r = place_pockets(target); !r) return std::unexpected(r.error());

    out.present.fill(false);
    out.reveal.fill(std::nullopt);
    const size_t n = pockets.size();
    core::Dsu dsu(n);
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    rng.shuffle(order);

    // A spanning tree over the pockets, one cave group per edge (a four-way joins two more).
    for (size_t g = 0; g + 1 < n && g < kept.size(); ++g) {
      // Ties the next pocket in the shuffled order to one of those before it, so the first g + 2
      // pockets are connected after step g.
      std::vector<uint32_t> ends{order[g + 1], order[rng.index(g + 1)]};
      if (kept[g].size() == 4) {
        ends.push_back(order[rng.index(n)]);
        ends.push_back(order[rng.index(n)]);
      }
      for (size_t m = 0; m < kept[g].size(); ++m)
        if (auto r = place_door(kept[g][m], ends[m]); !r) return std::unexpected(r.error());
      for (uint32_t e : ends) dsu.unite(ends[0], e);
    }
    // Groups past the tree's edges lead from pocket to any pocket.
    for (size_t g = n - 1; g < kept.size(); ++g)
      for (uint8_t s : kept[g])
        if (auto r = place_door(s, rng.index(n)); !r) return std::unexpected(r.error());

    // With fewer groups than tree edges some pockets stay unconnected; the specials must not land
    // in those.
    const uint32_t main = dsu.find(order[0]);
    std::vector<uint32_t> connected;
    for (uint32_t p = 0; p < n; ++p)
      if (dsu.find(p) == main) connected.push_back(p);
    for (uint8_t s : specials)
      if (auto r = place_door(s, connected[rng.index(connected.size())]); !r) return std::unexpected(r.error());

    const std::vector<uint8_t> placed = out.placed();
    for (uint8_t s : placed) {
      work.set(out.locs[s].row(), out.locs[s].x, tile_of(s));
      out.icon[s] = tile_of(s);
    }
    fill();

    // Every location opens into a pocket of the main component.
    for (uint8_t s : placed) {
      const Pos at{out.locs[s].row(), out.locs[s].x};
      int32_t pocket = -1;
      for (size_t k = 0; k < core::kDirs.size() && pocket < 0; ++k) {
        const Pos q = core::step(at, k);
        if (in_pocket(q)) pocket = label_at(q);
      }
      if (pocket < 0 || dsu.find(uint32_t(pocket)) != main)
        return std::unexpected(RandoError::retry("a cave leads to a cut-off pocket"));
    }

    out.grid = work.to_grid(Terrain::Mountain);
    out.rows = size.rows;
    out.cols = size.cols;
    // The middle row in location coordinates: 45 rows give 22 plus the bias.
    out.region_byte = uint8_t(size.rows / 2 + loc::kRowBias);
    out.map_changed = true;
    out.locs_changed = true;
    for (uint8_t s = 0; s < loc::kSlots; ++s) {
      const loc::LocDef* d = loc::def_of(Cont::DeathMountain, s);
      // Tests `used`, not `present`, so caves of dropped groups lose the flag too.
      if (out.used[s] && d && d->kind == loc::LocKind::Cave) out.locs[s].flag6 = false;
    }
    // `out` is a member, so a plain return would copy it; the attempt is spent after this.
    return std::move(out);
  }
};

}  // namespace

Result<Continent> generate(const Continent& in, const Plan& plan, const core::ClimateDef& climate, Rng& rng) {
  // Every try copies `in` afresh, while `rng` runs on, so a retry sees new draws.
  return core::attempt_loop(map::name(Cont::DeathMountain), kAttempts,
                            [&] { return Attempt(in, plan, climate, rng).run(); });
}

}  // namespace vl_rando::overworld::gen::dm
