/*
 * Replaces the enemies in the game's room lists with others of a matching class, rewriting each
 * list in place at its old length. collect_lists follows the room pointers and merges rooms that
 * share a list into one site, which carries the grid of each such room. shuffle_areas then reads
 * each list, passes its entries in order through one SiteShuffle, and writes the encoded result
 * back. Ground enemies and Great Palace flyers are tested against all of the site's grids, and an
 * entry keeps its old enemy when 16 tries find no fit. Results depend on the order of random
 * draws, so sites, entries and candidate ids must keep a fixed order.
 */
#include "vl_rando/enemies/shuffle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "vl_rando/enemies.hpp"
#include "vl_rando/enemies/data.hpp"

namespace vl_rando::enemies::shuffle {

namespace {

using sideview::Grid;

constexpr uint16_t kSceneFirst = 0x8000, kSceneLast = 0xBFFF;
// A pointer plus kListOffset is the list's address in the bank: 0x7000 becomes 0x88A0 and 0x73FF
// becomes 0x8C9F, the last byte before kListsEnd.
constexpr uint16_t kEnemyPtrFirst = 0x7000, kEnemyPtrLast = 0x73FF, kListOffset = 0x18A0;
constexpr uint16_t kListsEnd = 0x8CA0;  // lists at or past this are not the game's
// 63 two-byte pointers take 126 bytes, exactly the distance from each scene table to its enemy
// table (0x8523 to 0x85A1).
constexpr size_t kRooms = 63;
constexpr int kTries = 16;

// Kind 0's generator slot: an entry that may become any generator or stay itself.
constexpr uint8_t kGeneratorSlot = 33;
// Kind 3 keeps its id 10 (a generator only in the other palace bank).
constexpr uint8_t kKeptInKind3 = 10;
// Overworld flyers that only fly along the top row.
constexpr std::array<uint8_t, 4> kTopRowFlyers = {7, 10, 13, 14};
constexpr uint8_t kTopRow = 1;
// Two-list rooms: the two lists meet at column 24.
constexpr int kListSeam = 24, kSeamLeft = 19, kSeamRight = 29;
// The rows a Great Palace id-30 flyer tries, in order.
constexpr std::array<uint8_t, 4> kBigFlyerRows = {3, 4, 1, 5};

// The digit in these names is the kind. The sets serve twice: they classify the old id and supply
// the new one, so adding an id makes it both replaceable and drawable.
constexpr std::array<uint8_t, 7> kSmall0 = {3, 4, 5, 17, 18, 28, 31};
constexpr std::array<uint8_t, 9> kLarge0 = {20, 21, 22, 23, 24, 25, 26, 27, 32};
constexpr std::array<uint8_t, 5> kFlying0 = {6, 7, 10, 13, 14};
constexpr std::array<uint8_t, 4> kGen0 = {11, 12, 15, 29};
constexpr std::array<uint8_t, 6> kSmall1 = {3, 4, 5, 17, 18, 22};
constexpr std::array<uint8_t, 6> kLarge1 = {20, 24, 25, 26, 27, 28};
constexpr std::array<uint8_t, 6> kFlying1 = {6, 7, 10, 13, 14, 21};
constexpr std::array<uint8_t, 3> kGen1 = {11, 15, 23};
constexpr std::array<uint8_t, 4> kSmall2 = {3, 4, 17, 18};
constexpr std::array<uint8_t, 8> kLargePalace = {12, 24, 25, 26, 29, 30, 31, 35};
constexpr std::array<uint8_t, 3> kFlyingPalace = {6, 7, 14};
constexpr std::array<uint8_t, 4> kGen2 = {11, 15, 27, 10};
constexpr std::array<uint8_t, 3> kSmall3 = {3, 4, 17};
constexpr std::array<uint8_t, 3> kGen3 = {11, 15, 27};
constexpr std::array<uint8_t, 4> kSmall4 = {3, 4, 17, 18};
constexpr std::array<uint8_t, 4> kLarge4 = {24, 25, 26, 29};
constexpr std::array<uint8_t, 5> kFlying4 = {6, 20, 21, 23, 30};
constexpr std::array<uint8_t, 4> kGen4 = {11, 12, 15, 22};

// Indexed by kind. Kinds 2 and 3 share their large and flying sets and differ in the small ones
// and the generators.
const std::array<EnemySets, 5> kSets = {{
    {kSmall0, kLarge0, kFlying0, kGen0},
    {kSmall1, kLarge1, kFlying1, kGen1},
    {kSmall2, kLargePalace, kFlyingPalace, kGen2},
    {kSmall3, kLargePalace, kFlyingPalace, kGen3},
    {kSmall4, kLarge4, kFlying4, kGen4},
}};

constexpr std::array<uint8_t, 12> kTwoListRooms = {29, 30, 34, 35, 39, 40, 47, 48, 52, 53, 57, 58};
constexpr std::array<uint8_t, 14> kTwoListRoomsEast = {29, 30, 34, 35, 39, 40, 47, 48, 52, 53, 57, 58, 59, 60};

// West Realm and Death Mountain share bank 1 and kind 0, East Realm and Maze Island bank 2 and
// kind 1; only the pointer tables and the two-list rooms tell them apart.
constexpr std::array<Area, 4> kOverworld = {{
    {"West Realm", kTwoListRooms, 0x8523, 0x85A1, 1, 0},
    {"Death Mountain", kTwoListRooms, 0xA000, 0xA07E, 1, 0},
    {"East Realm", kTwoListRoomsEast, 0x8523, 0x85A1, 2, 1},
    {"Maze Island", {}, 0xA000, 0xA07E, 2, 1},
}};
constexpr std::array<Area, 3> kPalaces = {{
    {"Palaces 1/2/5", {}, 0x8523, 0x85A1, 4, 2},
    {"Palaces 3/4/6", {}, 0xA000, 0xA07E, 4, 3},
    {"Great Palace", {}, 0x8523, 0x85A1, 5, 4},
}};

bool holds(std::span<const uint8_t> ids, uint8_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
bool palace_kind(uint8_t kind) { return kind == 2 || kind == 3; }

// The class of an id in a kind's sets; a palace bank falls back on the other palace bank's.
uint8_t class_of(uint8_t kind, uint8_t id) {
  // Id 18, for example, is in none of kind 3's sets but is small in kind 2, so in kind 3 it still
  // counts as small and gets replaced.
  uint8_t c = kind_in(sets_of(kind), id);
  if (c == kNoClass && palace_kind(kind)) c = kind_in(sets_of(kind == 2 ? 3 : 2), id);
  return c;
}

Result<uint16_t> read16(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto lo = data::read_byte(rom, bank, addr);
  if (!lo) return std::unexpected(lo.error());
  auto hi = data::read_byte(rom, bank, uint16_t(addr + 1));
  if (!hi) return std::unexpected(hi.error());
  return uint16_t(*lo | *hi << 8);
}

// One site's run through its entries: the options and the generator remembered so far.
class SiteShuffle {
 public:
  // The site and the generator are held by reference and must outlive this object. A new object
  // per list is what makes the remembered generator start empty.
  SiteShuffle(const ListSite& site, uint32_t options, rng::Rng& rng)
      : site_(site),
        sets_(sets_of(site.kind)),
        mix_(options & kMixLargeAndSmall),
        match_(options & kGeneratorsMatch),
        palace_(options & kPalaceSet),
        rng_(rng) {}

  Enemy replace(const Enemy& old) {
    const uint8_t kind = site_.kind;
    // This must come before class_of, whose fallback to kind 2 would class id 10 as a generator
    // and replace it.
    if (kind == 3 && old.id == kKeptInKind3) return old;
    // Id 33 is in none of kind 0's sets, so without this branch it would be left alone as
    // unclassed.
    if (kind == 0 && old.id == kGeneratorSlot) return generator_slot(old);
    const uint8_t c = class_of(kind, old.id);
    if (c == kNoClass) return old;
    if (palace_ && palace_kind(kind) && c == kFlying && old.id == 7) return old;
    switch (c) {
      case kGenerator: return {old.x, old.y, generator()};
      case kFlying: return flyer(old);
      default: return ground(old, c);
    }
  }

 private:
  uint8_t draw(std::span<const uint8_t> ids) { return ids[size_t(rng_.index(ids.size()))]; }

  void remember(uint8_t id) {
    // Only the first generator of the list is kept; later calls change nothing.
    if (!remembered_) remembered_ = id;
  }

  uint8_t generator() {
    // With the match option the first generator chosen fills every later generator entry of the
    // list, and no random number is drawn for them.
    if (match_ && remembered_) return *remembered_;
    const uint8_t id = draw(sets_.generators);
    remember(id);
    return id;
  }

  Enemy generator_slot(const Enemy& old) {
    if (match_ && remembered_) return {old.x, old.y, *remembered_};
    const size_t n = sets_.generators.size();
    // One extra outcome stands for keeping the entry: with four generators the index runs from 0
    // to 4, and 4 returns the old enemy. That outcome is not remembered, so a later entry can
    // still set the list's generator.
    const size_t r = size_t(rng_.index(n + 1));
    if (r == n) return old;
    remember(sets_.generators[r]);
    return {old.x, old.y, sets_.generators[r]};
  }

  // Kinds 0 to 3 take the drawn flyer without looking at the grids; only kind 4 tests for room.
  // Its tries draw independently, so the same id can come up again.
  Enemy flyer(const Enemy& old) {
    if (site_.kind <= 1) {
      const uint8_t id = draw(sets_.flying);
      return {old.x, holds(kTopRowFlyers, id) ? kTopRow : old.y, id};
    }
    if (site_.kind != 4) return {old.x, old.y, draw(sets_.flying)};
    auto fits = [&](uint8_t id, int y) {
      // One list may serve several rooms, so the flyer has to fit in each of their grids.
      return std::all_of(site_.grids.begin(), site_.grids.end(),
                         [&](const sideview::Grid& g) { return place_gp_flyer(g, id, old.x, y); });
    };
    for (int t = 0; t < kTries; ++t) {
      const uint8_t id = draw(sets_.flying);
      if (id == 30) {
        // Id 30 ignores the old row and takes the first of the fixed rows that fits, while the
        // other flyers stay on the old row.
        for (uint8_t row : kBigFlyerRows)
          if (fits(id, row)) return {old.x, row, id};
      } else if (fits(id, old.y)) {
        return {old.x, old.y, id};
      }
    }
    return old;
  }

  Enemy ground(const Enemy& old, uint8_t c) {
    const std::vector<uint8_t> ground = sets_.ground();
    // The span may point into the local vector above, so it must not leave this function.
    const std::span<const uint8_t> candidates =
        mix_ ? std::span<const uint8_t>(ground) : (c == kSmall ? sets_.small : sets_.large);
    // In this case the new enemy takes the old position without a floor test, except when the seam
    // step below moves it.
    const bool untested = palace_ && !mix_ && c == kSmall;
    for (int t = 0; t < kTries; ++t) {
      const uint8_t id = draw(candidates);
      const bool large = holds(sets_.large, id);
      uint8_t x = old.x, row = old.y;
      if (!untested) {
        auto r = place_ground(site_, old, id, large);
        if (!r) continue;
        row = *r;
      }
      // Enemies near the seam are moved away from it, with a narrower margin for id 32. At
      // distance 4, columns 20 to 23 go to 19 and 24 to 28 go to 29; at distance 1, only 23 goes
      // to 19, and 24 and 25 go to 29.
      if (site_.two_list) {
        const int distance = id == 32 ? 1 : 4;
        const int at = old.x;
        std::optional<uint8_t> moved;
        if (at < kListSeam && kListSeam - at <= distance) moved = kSeamLeft;
        if (at >= kListSeam && at - kListSeam <= distance) moved = kSeamRight;
        if (moved) {
          // The floor may differ at the new column, so the row is found again there; if nothing
          // fits, the try is spent and another id is drawn.
          auto r = place_ground(site_, Enemy{*moved, old.y, old.id}, id, large);
          if (!r) continue;
          x = *moved;
          row = *r;
        }
      }
      return {x, row, id};
    }
    return old;
  }

  const ListSite& site_;
  const EnemySets& sets_;
  bool mix_, match_, palace_;
  rng::Rng& rng_;
  std::optional<uint8_t> remembered_;
};

}  // namespace

// Packs the column's low four bits and the row into the first byte, and the column's upper two
// bits and the id into the second. Column 37, row 9, id 30 become 0x75 and 0x9E. Rows up to 2 are
// stored as 0, which read_list returns as row 1, and rows above 17 are stored as 17.
std::array<uint8_t, 2> encode(const Enemy& e) {
  const uint8_t nibble = e.y <= 2 ? 0 : uint8_t(std::min(e.y - 2, 15));
  return {uint8_t(nibble << 4 | (e.x & 0x0F)), uint8_t(((e.x >> 4) & 3) << 6 | (e.id & 0x3F))};
}

// The order, small before large, decides which id a random index picks.
std::vector<uint8_t> EnemySets::ground() const {
  std::vector<uint8_t> out(small.begin(), small.end());
  out.insert(out.end(), large.begin(), large.end());
  return out;
}

std::vector<uint8_t> EnemySets::all() const {
  std::vector<uint8_t> out = ground();
  out.insert(out.end(), flying.begin(), flying.end());
  out.insert(out.end(), generators.begin(), generators.end());
  return out;
}

// A kind above 4 gets the Great Palace's sets instead of reading past the array.
const EnemySets& sets_of(uint8_t kind) { return kSets[std::min<size_t>(kind, kSets.size() - 1)]; }

uint8_t kind_in(const EnemySets& sets, uint8_t id) {
  // The position in this array is the class number returned, so the order has to agree with
  // kSmall, kLarge, kFlying and kGenerator.
  const std::span<const uint8_t> lists[4] = {sets.small, sets.large, sets.flying, sets.generators};
  for (uint8_t c = 0; c < 4; ++c)
    if (holds(lists[c], id)) return c;
  return kNoClass;
}

uint8_t object_set_of(uint8_t kind) {
  if (kind <= 1) return sideview::kSetOther;
  return kind == 4 ? sideview::kSetGreat : sideview::kSetPalace;
}

std::span<const Area> overworld_areas() { return kOverworld; }
std::span<const Area> palace_areas() { return kPalaces; }

Result<std::vector<Enemy>> read_list(const rom::Rom& rom, uint8_t bank, uint16_t address) {
  auto len = data::read_byte(rom, bank, address);
  if (!len) return std::unexpected(len.error());
  std::vector<Enemy> out;
  // The length byte counts itself and two bytes per enemy, so 5 means two enemies. Anything below
  // 3 or even yields an empty list rather than an error.
  if (*len < 3 || *len % 2 == 0) return out;
  for (uint16_t k = 0; k < (*len - 1) / 2; ++k) {
    auto a = data::read_byte(rom, bank, uint16_t(address + 1 + 2 * k));
    if (!a) return std::unexpected(a.error());
    auto b = data::read_byte(rom, bank, uint16_t(address + 2 + 2 * k));
    if (!b) return std::unexpected(b.error());
    const uint8_t nibble = *a >> 4;
    // Nibble 0 means row 1 and nibble 1 means row 3, so row 2 never comes out of a list.
    out.push_back({uint8_t((*a & 0x0F) | (*b >> 6) << 4), uint8_t(nibble == 0 ? 1 : nibble + 2), uint8_t(*b & 0x3F)});
  }
  return out;
}

// Rooms whose pointers are out of range or whose scene cannot be read are skipped, while a failed
// read of a pointer or length byte ends the whole collection.
Result<std::vector<ListSite>> collect_lists(const rom::Rom& rom, std::span<const Area> areas) {
  auto floors = sideview::read_floor_table(rom);
  if (!floors) return std::unexpected(floors.error());
  std::map<std::pair<uint8_t, uint16_t>, ListSite> sites;
  for (const Area& area : areas) {
    for (size_t r = 0; r < kRooms; ++r) {
      auto p = read16(rom, area.bank, uint16_t(area.enemies + 2 * r));
      if (!p) return std::unexpected(p.error());
      if (*p < kEnemyPtrFirst || *p > kEnemyPtrLast) continue;
      auto s = read16(rom, area.bank, uint16_t(area.scenes + 2 * r));
      if (!s) return std::unexpected(s.error());
      if (*s < kSceneFirst || *s > kSceneLast) continue;
      auto scene = sideview::read_at(rom, area.bank, *s);
      if (!scene) continue;
      const Grid grid = scene->scene.grid(object_set_of(area.kind), *floors);

      const uint16_t v = uint16_t(*p + kListOffset);
      const bool two = holds(area.two_list_rooms, uint8_t(r));
      std::vector<uint16_t> at = {v};
      if (two) {
        auto len = data::read_byte(rom, area.bank, v);
        if (!len) return std::unexpected(len.error());
        // The second list starts right after the first, whose length byte includes itself. A
        // length of 0 is taken as 1, since otherwise both lists would have the same address.
        at.push_back(uint16_t(v + std::max<uint8_t>(*len, 1)));
      }
      for (uint16_t a : at) {
        // The first list always passes, given the pointer range checked above; only a second list
        // can start too late.
        if (a >= kListsEnd) continue;
        // A list already found through another room gets only one more grid and perhaps the
        // two-list mark; its kind stays that of the area that reached it first.
        auto [it, fresh] = sites.try_emplace({area.bank, a});
        ListSite& site = it->second;
        if (fresh) {
          site.bank = area.bank;
          site.address = a;
          site.kind = area.kind;
        }
        site.two_list = site.two_list || two;
        site.grids.push_back(grid);
      }
    }
  }
  std::vector<ListSite> out;
  out.reserve(sites.size());
  // The map is sorted by bank and address, which gives the random draws a repeatable order.
  for (auto& [key, site] : sites) out.push_back(std::move(site));
  return out;
}

// All sites are collected before the first write. An error part way through leaves the lists
// already written in their new state.
Result<void> shuffle_areas(Ctx& ctx, std::span<const Area> areas, uint32_t options, std::string_view name) {
  auto sites = collect_lists(ctx.rom, areas);
  if (!sites) return std::unexpected(sites.error());
  size_t changed = 0;
  for (const ListSite& site : *sites) {
    auto list = read_list(ctx.rom, site.bank, site.address);
    if (!list) return std::unexpected(list.error());
    if (list->empty()) continue;
    SiteShuffle run(site, options, ctx.rng);
    std::vector<uint8_t> bytes;
    for (const Enemy& old : *list) {
      const Enemy now = run.replace(old);
      // Drawing the same enemy at the same place does not count as a change.
      if (now != old) ++changed;
      const auto b = encode(now);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // Writing starts behind the length byte, which stays valid because each entry is replaced by
    // exactly one entry.
    if (auto r = ctx.rom.write_cpu(site.bank, uint16_t(site.address + 1), bytes); !r)
      return std::unexpected(RandoError(r.error()));
  }
  ctx.spoiler.line(kSection, fmt::format("{}: {} enemies changed in {} lists", name, changed, sites->size()));
  return {};
}

// The bounds are inclusive. An empty box counts as open, whereas a box reaching outside the grid
// does not, so callers need no edge checks of their own.
bool open_box(const Grid& g, int x0, int x1, int y0, int y1) {
  if (x1 < x0 || y1 < y0) return true;
  if (x0 < 0 || y0 < 0 || y1 >= int(Grid::kRows) || x1 >= int(g.width)) return false;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (sideview::blocks(g.at(size_t(x), size_t(y)))) return false;
  return true;
}

// Finds where a body of the given height can stand in column x, preferring the nearest floor at or
// below its current bottom row and otherwise the nearest above. With y 5 and height 2 the bottom
// is row 6: of standable rows 4 and 9 it picks 9 and returns top 8, bottom 9; with row 4 alone it
// returns 3 and 4.
std::optional<Snap> floor_snap(const Grid& g, int x, int y, int height) {
  if (x < 0 || size_t(x) >= g.width) return std::nullopt;
  std::optional<int> below, above;
  const int target = y + height - 1;
  for (uint8_t r : g.standable_rows(size_t(x), 0, 12)) {
    if (r + 1 < height || !open_box(g, x, x, r + 1 - height, r)) continue;
    if (r >= target) {
      if (!below) below = r;  // rows ascend: the first one at or below the target is the nearest
    } else {
      // Overwritten on each pass, so it ends as the lowest floor above the target.
      above = r;
    }
  }
  const std::optional<int> r = below ? below : above;
  if (!r) return std::nullopt;
  return Snap{*r - height + 1, *r};
}

std::optional<uint8_t> place_ground(const ListSite& site, const Enemy& old, uint8_t new_id, bool large) {
  const uint8_t kind = site.kind;
  const int x = old.x;
  int start = old.y;
  const bool kept = (kind == 0 && old.id == kGeneratorSlot) || (kind == 3 && old.id == kKeptInKind3);
  // A large body is two rows high, so starting one row up keeps its bottom at the small enemy's
  // row: from row 9 it starts at 8 and its bottom is 9.
  if (large && !kept && class_of(kind, old.id) == kSmall) start = std::max(start - 1, 0);
  if (palace_kind(kind) && new_id == 29) return old.y == 9 ? std::optional<uint8_t>(9) : std::nullopt;
  // An empty list of grids would leave row unset, and it is dereferenced after the loop.
  if (site.grids.empty()) return std::nullopt;

  auto row_in = [&](const Grid& g) -> std::optional<int> {
    if (palace_kind(kind) && new_id == 30) {
      auto s = floor_snap(g, x, start, 2);
      if (!s) return std::nullopt;
      const int t = std::max(s->bottom - 3, 0);
      // Needs four open columns on each side over the four rows ending at the floor: with bottom
      // 9, rows 6 to 9. Columns closer than four to either grid edge therefore fail.
      if (!open_box(g, x - 4, x - 1, t, s->bottom) || !open_box(g, x + 1, x + 4, t, s->bottom)) return std::nullopt;
      return s->top;
    }
    if (palace_kind(kind) && (new_id == 31 || new_id == 35)) {
      auto s = floor_snap(g, x, start, 2);
      if (!s) return std::nullopt;
      // The column must be open from row 4, or from the body's top if that is higher, down to the
      // floor. An entry that was already 31 or 35 skips this test.
      if (old.id != 31 && old.id != 35 && !open_box(g, x, x, std::min(s->top, 4), s->bottom)) return std::nullopt;
      return s->top;
    }
    if (!palace_kind(kind) && new_id == 32) {
      auto s = floor_snap(g, x, start, 1);
      if (!s) return std::nullopt;
      const int b = s->bottom;
      // Looks for the tallest open stretch, up to five rows, above the floor, and the first hit
      // decides. With bottom 9 it gives row 5 if rows 5 to 9 are open; with bottom 5 and
      // everything open it reaches row 1 and is refused without trying a shorter stretch.
      for (int k = std::min(b, 4); k >= 0; --k)
        if (open_box(g, x, x, b - k, b)) return b - k >= 3 ? std::optional<int>(b - k) : std::nullopt;
      return std::nullopt;
    }
    if (kind == 1 && new_id == 22) {
      auto s = floor_snap(g, x, start, 1);
      if (!s || s->bottom < 8) return std::nullopt;
      return s->top;
    }
    if (kind == 0 && new_id == 31) {
      auto s = floor_snap(g, x, start, 1);
      if (!s) return std::nullopt;
      int row = s->top;
      // Moves up one row unless the cell above is one that supports an enemy.
      if (row > 0 && !sideview::supports(g.at(size_t(x), size_t(row - 1)))) --row;
      return row;
    }
    auto s = floor_snap(g, x, start, large ? 2 : 1);
    if (!s) return std::nullopt;
    return s->top;
  };

  std::optional<int> row;
  for (const Grid& g : site.grids) {
    const std::optional<int> r = row_in(g);
    // The entry stores a single row for all rooms sharing the list, so every grid has to give the
    // same one.
    if (!r || (row && *row != *r)) return std::nullopt;
    row = r;
  }
  if (!palace_kind(kind) && *row > 9) return std::nullopt;
  // Only these rows survive encode and read_list unchanged; 0 and 2 would come back as 1.
  if (*row == 1 || (*row >= 3 && *row <= 17)) return uint8_t(*row);
  return std::nullopt;
}

bool place_gp_flyer(const Grid& g, uint8_t id, int x, int y) {
  switch (id) {
    case 20:
    case 21: return open_box(g, x, x, y, y);
    case 23: return open_box(g, x, x + 1, y, y + 1);
    case 30: {
      if (g.elevator) {
        // The high nibble gives the first column of the elevator's 16-column page: 0x27 gives 32,
        // so columns 36 to 41 are refused.
        const int page = *g.elevator & 0xF0;
        if (x >= page + 4 && x <= page + 9) return false;
      }
      if (!g.drop_pages().empty() && x >= 14 && x <= 48) return false;
      // Needs three columns by six rows, so from starting row 5 it reaches down to row 10.
      return open_box(g, x - 1, x + 1, y, y + 5);
    }
    default: return true;
  }
}

}  // namespace vl_rando::enemies::shuffle
