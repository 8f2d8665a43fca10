// Reachability: the terrain flood over the continent grids, links between spots, and the
// sphere-by-sphere solver built on it.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vl_rando/world.hpp"

namespace vl_rando::world {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr uint8_t kVisited = 1;
constexpr uint8_t kPending = 2;

// Terrain passability: 0-10 always, 11 and 12 never, 13 with Boots, 14 with Hammer, 15 with Flute.
std::array<bool, 16> passable(ItemSet items) {
  std::array<bool, 16> p{};
  for (uint8_t c = 0; c <= 10; ++c) p[c] = true;
  p[13] = has_item(items, ItemId::Boots);
  p[14] = has_item(items, ItemId::Hammer);
  p[15] = has_item(items, ItemId::Flute);
  return p;
}

// One flood over a world. Successive `run`s must have growing inventories: what the flood
// learnt stays valid, so each cell is entered once over all runs. Cells turned back because
// their terrain or spots were closed are kept and tried again when the inventory grows.
class Flood {
 public:
  explicit Flood(const World& w) : w_(w), next_(w.spots.size(), kNone) {
    size_t total = 0;
    for (const OverworldMap& m : w.maps) {
      base_.push_back(total);
      const size_t rows = m.cols ? std::min(m.rows, m.cells.size() / m.cols) : 0;
      rows_.push_back(rows);
      total += rows * m.cols;
    }
    head_.assign(total, kNone);
    state_.assign(total, 0);
    for (size_t s = w.spots.size(); s-- > 0;) {
      const auto g = cell_of(w.spots[s]);
      if (g == kNone) continue;
      next_[s] = head_[g];
      head_[g] = uint32_t(s);
    }
    spot_ok_.resize(w.spots.size());
    link_ok_.resize(w.links.size());
  }

  // Extends `reached` (one entry per spot) to everything reachable with these items and magic.
  void run(ItemSet items, uint8_t magic, std::vector<uint8_t>& reached) {
    pass_ = passable(items);
    for (size_t s = 0; s < w_.spots.size(); ++s) spot_ok_[s] = w_.spots[s].req.holds(items, magic, w_.spell_containers);
    for (size_t l = 0; l < w_.links.size(); ++l) link_ok_[l] = w_.links[l].req.holds(items, magic, w_.spell_containers);
    count_ = size_t(std::count(reached.begin(), reached.end(), uint8_t{1}));
    if (w_.start_spot < reached.size()) mark(reached, w_.start_spot);

    // What the earlier runs turned back.
    size_t keep = 0;
    for (uint32_t g : pending_) {
      if (state_[g] & kVisited) continue;
      if (enterable(g)) {
        state_[g] &= uint8_t(~kPending);
        stack_.push_back(g);
      } else {
        pending_[keep++] = g;
      }
    }
    pending_.resize(keep);
    keep = 0;
    for (uint32_t s : closed_spots_) {
      if (reached[s]) continue;
      if (spot_ok_[s]) mark(reached, s);
      else closed_spots_[keep++] = s;
    }
    closed_spots_.resize(keep);

    for (;;) {
      const size_t before = count_;
      for (size_t s = 0; s < w_.spots.size(); ++s) {
        if (!reached[s]) continue;
        const auto g = cell_of(w_.spots[s]);
        if (g != kNone && !(state_[g] & kVisited)) stack_.push_back(g);
      }
      flood(reached);
      for (size_t l = 0; l < w_.links.size(); ++l) {
        if (!link_ok_[l]) continue;
        const Passage& p = w_.links[l];
        if (p.from >= reached.size() || p.to >= reached.size()) continue;
        const bool forth = reached[p.from] && (p.from == w_.start_spot || spot_ok_[p.from]);
        const bool back = !p.one_way && reached[p.to] && (p.to == w_.start_spot || spot_ok_[p.to]);
        if (forth) mark(reached, p.to);
        if (back) mark(reached, p.from);
      }
      if (count_ == before) return;
    }
  }

 private:
  uint32_t cell_of(const Spot& s) const {
    if (!s.on_map || s.cont >= w_.maps.size()) return kNone;
    const OverworldMap& m = w_.maps[s.cont];
    if (s.col >= m.cols || s.row >= rows_[s.cont]) return kNone;
    return uint32_t(base_[s.cont] + s.col + m.cols * s.row);
  }

  void mark(std::vector<uint8_t>& reached, size_t s) {
    if (!reached[s]) {
      reached[s] = 1;
      ++count_;
    }
  }

  // Open terrain, and no spot on the cell or one whose requirement holds.
  bool enterable(uint32_t g) const {
    const uint8_t code = terrain(g);
    if (code >= 16 || !pass_[code]) return false;
    if (head_[g] == kNone) return true;
    for (uint32_t s = head_[g]; s != kNone; s = next_[s])
      if (spot_ok_[s]) return true;
    return false;
  }

  uint8_t terrain(uint32_t g) const {
    const size_t m = map_of(g);
    return w_.maps[m].cells[g - base_[m]];
  }

  size_t map_of(uint32_t g) const {
    size_t m = base_.size() - 1;
    while (g < base_[m]) --m;
    return m;
  }

  // Terrain that no item opens, or off the grid: never worth keeping.
  static bool shut_for_good(uint8_t code) { return code == 11 || code == 12 || code >= 16; }

  void consider(uint32_t g) {
    if (state_[g] & (kVisited | kPending)) return;
    if (enterable(g)) {
      stack_.push_back(g);
    } else if (!shut_for_good(terrain(g))) {
      state_[g] |= kPending;
      pending_.push_back(g);
    }
  }

  void flood(std::vector<uint8_t>& reached) {
    while (!stack_.empty()) {
      const uint32_t g = stack_.back();
      stack_.pop_back();
      if (state_[g] & kVisited) continue;
      state_[g] = kVisited;
      for (uint32_t s = head_[g]; s != kNone; s = next_[s]) {
        if (spot_ok_[s]) mark(reached, s);
        else if (!reached[s]) closed_spots_.push_back(s);
      }
      const size_t m = map_of(g);
      const size_t cols = w_.maps[m].cols;
      const size_t local = g - base_[m];
      const size_t col = local % cols, row = local / cols;
      if (col > 0) consider(g - 1);
      if (col + 1 < cols) consider(g + 1);
      if (row > 0) consider(uint32_t(g - cols));
      if (row + 1 < rows_[m]) consider(uint32_t(g + cols));
    }
  }

  const World& w_;
  std::vector<size_t> base_;     // first cell of each map
  std::vector<size_t> rows_;     // rows of each map that its cells cover
  std::vector<uint32_t> head_;   // per cell: first spot standing on it
  std::vector<uint32_t> next_;   // per spot: next spot on its cell, in spot order
  std::vector<uint8_t> state_;   // per cell: visited, pending
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> pending_;       // cells turned back at the flood's edge
  std::vector<uint32_t> closed_spots_;  // spots on entered cells whose requirement failed
  std::vector<uint8_t> spot_ok_, link_ok_;
  std::array<bool, 16> pass_{};
  size_t count_ = 0;
};

std::vector<bool> to_bools(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

std::vector<bool> World::reach_spots(ItemSet items, uint8_t magic, const std::vector<bool>& earlier) const {
  std::vector<uint8_t> reached(spots.size(), 0);
  for (size_t i = 0; i < std::min(earlier.size(), reached.size()); ++i) reached[i] = earlier[i];
  Flood(*this).run(items, magic, reached);
  return to_bools(reached);
}

Reach World::solve_from(const Inventory& start) const {
  Reach out;
  out.inventory = start;
  if (locs.empty()) {
    out.reached = reach_spots(start.items, start.magic);
    return out;
  }
  Flood flood(*this);
  std::vector<uint8_t> reached(spots.size(), 0);
  out.taken.assign(locs.size(), false);
  Inventory& inv = out.inventory;
  for (;;) {
    flood.run(inv.items, inv.magic, reached);
    std::vector<size_t> sphere;
    for (size_t i = 0; i < locs.size(); ++i) {
      const ItemLoc& l = locs[i];
      if (out.taken[i] || l.spot >= reached.size() || !reached[l.spot]) continue;
      if (l.req.holds(inv, spell_containers)) sphere.push_back(i);
    }
    if (sphere.empty()) break;
    for (size_t i : sphere) {
      out.taken[i] = true;
      inv.collect(locs[i].item);
    }
    out.spheres.push_back(std::move(sphere));
  }
  out.reached = to_bools(reached);
  return out;
}

std::vector<bool> World::reachable(const std::vector<bool>& reached, const Inventory& inv) const {
  std::vector<bool> out(locs.size(), false);
  for (size_t i = 0; i < locs.size(); ++i) {
    const ItemLoc& l = locs[i];
    out[i] = l.spot < reached.size() && reached[l.spot] && l.req.holds(inv, spell_containers);
  }
  return out;
}

std::vector<std::string> World::relax_to_solvable() {
  const Reach r = solve_from(start_inventory);
  std::vector<std::string> names;
  for (size_t i = 0; i < locs.size(); ++i) {
    if (locs[i].required && !r.taken[i]) {
      locs[i].required = false;
      names.push_back(locs[i].name);
    }
  }
  for (size_t i = 0; i < spots.size(); ++i) {
    if (spots[i].required && !r.reached[i]) {
      spots[i].required = false;
      names.push_back(spots[i].name);
    }
  }
  return names;
}

std::optional<std::string> World::unbeatable_reason() const {
  if (!check_beatable) return std::nullopt;
  const Reach r = solve_from(start_inventory);
  std::vector<std::string> missing;
  for (size_t i = 0; i < locs.size(); ++i)
    if (locs[i].required && !r.taken[i]) missing.push_back(locs[i].name);
  if (!missing.empty()) return fmt::format("unreachable: {}", joined(missing));
  for (size_t i = 0; i < spots.size(); ++i)
    if (spots[i].required && spots[i].on_map && !r.reached[i]) missing.push_back(spots[i].name);
  if (!missing.empty()) return fmt::format("unreached: {}", joined(missing));
  return std::nullopt;
}

}  // namespace vl_rando::world
