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
constexpr uint8_t kBorder = 0xFF;  // the frame round each grid: never entered

// Terrain passability: 0-10 always, 11 and 12 never, 13 with Boots, 14 with Hammer, 15 with Flute.
std::array<bool, 256> passable(ItemSet items) {
  std::array<bool, 256> p{};
  for (uint8_t c = 0; c <= 10; ++c) p[c] = true;
  p[13] = has_item(items, ItemId::Boots);
  p[14] = has_item(items, ItemId::Hammer);
  p[15] = has_item(items, ItemId::Flute);
  return p;
}

// Terrain that no item opens.
bool shut_for_good(uint8_t code) { return code == 11 || code == 12 || code >= 16; }

// One flood over a world. The grids are copied into one array, each framed by border cells so
// that a cell's four neighbours are plain offsets. Successive `run`s must have growing
// inventories: what the flood learnt stays valid, so each cell is entered once over all runs.
// Cells turned back because their terrain or spots were closed are kept and tried again when
// the inventory grows.
class Flood {
 public:
  explicit Flood(const World& w) : w_(w), next_(w.spots.size(), kNone), stacks_(w.maps.size()) {
    size_t total = 0;
    for (const OverworldMap& m : w.maps) {
      const size_t rows = m.cols ? std::min(m.rows, m.cells.size() / m.cols) : 0;
      grids_.push_back({total, m.cols + 2, m.cols, rows});
      total += (m.cols + 2) * (rows + 2);
    }
    terrain_.assign(total, kBorder);
    for (size_t i = 0; i < w.maps.size(); ++i) {
      const Grid& g = grids_[i];
      for (size_t r = 0; r < g.rows; ++r)
        std::copy_n(w.maps[i].cells.begin() + std::ptrdiff_t(r * g.cols), g.cols,
                    terrain_.begin() + std::ptrdiff_t(g.base + (r + 1) * g.stride + 1));
    }
    head_.assign(total, kNone);
    state_.assign(total, 0);
    for (size_t s = w.spots.size(); s-- > 0;) {
      const auto c = cell_of(w.spots[s]);
      if (c == kNone) continue;
      next_[s] = head_[c];
      head_[c] = uint32_t(s);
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
    for (const Pending& p : pending_) {
      if (state_[p.cell] & kVisited) continue;
      if (enterable(p.cell)) {
        enter(p.map, p.cell);
      } else {
        pending_[keep++] = p;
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
        const auto c = cell_of(w_.spots[s]);
        if (c != kNone && !(state_[c] & kVisited)) enter(w_.spots[s].cont, c);
      }
      for (size_t m = 0; m < grids_.size(); ++m) flood(m, reached);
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
  struct Grid {
    size_t base, stride, cols, rows;
  };
  struct Pending {
    uint32_t cell;
    uint32_t map;
  };

  uint32_t cell_of(const Spot& s) const {
    if (!s.on_map || s.cont >= grids_.size()) return kNone;
    const Grid& g = grids_[s.cont];
    if (s.col >= g.cols || s.row >= g.rows) return kNone;
    return uint32_t(g.base + (s.row + 1) * g.stride + s.col + 1);
  }

  void mark(std::vector<uint8_t>& reached, size_t s) {
    if (!reached[s]) {
      reached[s] = 1;
      ++count_;
    }
  }

  // Open terrain, and no spot on the cell or one whose requirement holds.
  bool enterable(uint32_t c) const {
    if (!pass_[terrain_[c]]) return false;
    for (uint32_t s = head_[c]; s != kNone; s = next_[s])
      if (spot_ok_[s]) return true;
    return head_[c] == kNone;
  }

  // Cells are marked visited when they go on the stack, so none goes on twice.
  void enter(uint32_t map, uint32_t c) {
    state_[c] = kVisited;
    stacks_[map].push_back(c);
  }

  void consider(uint32_t map, uint32_t c) {
    if (state_[c] & (kVisited | kPending)) return;
    if (enterable(c)) {
      enter(map, c);
    } else if (!shut_for_good(terrain_[c])) {
      state_[c] |= kPending;
      pending_.push_back({c, map});
    }
  }

  void flood(size_t m, std::vector<uint8_t>& reached) {
    std::vector<uint32_t>& stack = stacks_[m];
    const uint32_t stride = uint32_t(grids_[m].stride);
    while (!stack.empty()) {
      const uint32_t c = stack.back();
      stack.pop_back();
      for (uint32_t s = head_[c]; s != kNone; s = next_[s]) {
        if (spot_ok_[s]) mark(reached, s);
        else if (!reached[s]) closed_spots_.push_back(s);
      }
      // Left, right, up, down.
      consider(uint32_t(m), c - 1);
      consider(uint32_t(m), c + 1);
      consider(uint32_t(m), c - stride);
      consider(uint32_t(m), c + stride);
    }
  }

  const World& w_;
  std::vector<Grid> grids_;
  std::vector<uint8_t> terrain_;  // every grid, framed
  std::vector<uint32_t> head_;    // per cell: first spot standing on it
  std::vector<uint32_t> next_;    // per spot: next spot on its cell, in spot order
  std::vector<uint8_t> state_;    // per cell: visited, pending
  std::vector<std::vector<uint32_t>> stacks_;  // per grid
  std::vector<Pending> pending_;        // cells turned back at the flood's edge
  std::vector<uint32_t> closed_spots_;  // spots on entered cells whose requirement failed
  std::vector<uint8_t> spot_ok_, link_ok_;
  std::array<bool, 256> pass_{};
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
