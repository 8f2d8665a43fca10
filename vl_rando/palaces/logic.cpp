// Palace requirements in the logic model: which ability sets open a way through a layout, and the
// locations of a written palace with their requirements and items.
#include "vl_rando/palaces/logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>
#include <vector>

#include "vl_rando/palaces/plan.hpp"

namespace vl_rando::palaces {

namespace {

using rooms::Needs;
using world::ItemId;
using world::ItemLoc;
using world::LocKey;
using world::Requirement;

constexpr uint8_t kUnreadItem = 18;  // an item byte that cannot be read counts as the 1-Up

// The entrance's flood with only the rooms whose needs (less Reflect) lie inside `have`.
bool reaches(const Layout& l, size_t target, uint16_t have, std::vector<uint8_t>& seen, std::vector<size_t>& stack) {
  // Needs are tested when a room is entered, so the target's own needs count but the entrance's do
  // not. `seen` and `stack` are the caller's buffers, reused over many calls.
  const size_t n = l.rooms.size();
  seen.assign(n, 0);
  stack.clear();
  const size_t start = l.entrance();
  seen[start] = 1;
  stack.push_back(start);
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    if (i == target) return true;
    for (layout::Dir d : layout::kDirs) {
      const auto t = l.rooms[i].link(d);
      if (!t || *t >= n || seen[*t]) continue;
      // What is left is the needs not covered: a room asking Jump and Fairy stays barred to a set
      // with Jump alone.
      if (l.rooms[*t].room.needs.mask & ~Needs::Reflect & ~have) continue;
      seen[*t] = 1;
      stack.push_back(*t);
    }
  }
  return false;
}

uint16_t needs_union(const Layout& l) {
  uint16_t u = 0;
  for (const layout::Placed& p : l.rooms) u |= p.room.needs.mask;
  return u;
}

std::optional<Requirement> req_of(const world::World& w, LocKey key) {
  if (const ItemLoc* loc = w.loc(key)) return loc->req;
  return std::nullopt;
}

}  // namespace

// The table fixes the order of the items in the requirement, and bits outside it are ignored. A
// mask of 0 gives an empty item list, which `ways_to` recognises by its empty `alts`.
Requirement needs_requirement(uint16_t mask) {
  constexpr std::pair<uint16_t, ItemId> kOrder[] = {
      {Needs::Jump, ItemId::Jump},         {Needs::Fairy, ItemId::Fairy},   {Needs::Glove, ItemId::Glove},
      {Needs::Downstab, ItemId::Downstab}, {Needs::Upstab, ItemId::Upstab}, {Needs::Reflect, ItemId::Reflect},
      {Needs::Key, ItemId::MagicKey},
  };
  std::vector<ItemId> ids;
  for (const auto& [bit, id] : kOrder)
    if (mask & bit) ids.push_back(id);
  return Requirement::all(ids);
}

// Finds the smallest ability sets that open a way to the target by trying each combination of the
// needs in the layout. Each set kept becomes one alternative of the result. `extra` takes no part
// in the search and is added to each alternative afterwards.
Requirement ways_to(const Layout& l, size_t target, uint16_t extra) {
  if (target >= l.rooms.size()) return Requirement::never();
  // Reflect never bars a room, so sets with it find nothing the set without it does not.
  const uint16_t u = needs_union(l) & ~Needs::Reflect;
  std::vector<uint16_t> bits;
  // `b != 0` ends the loop when the shift pushes the top bit out of the 16-bit value; otherwise it
  // would go on with 0.
  for (uint16_t b = 1; b != 0 && b <= u; b = uint16_t(b << 1))
    if (u & b) bits.push_back(b);
  std::vector<uint16_t> subsets;
  // Bit k of `i` decides whether `bits[k]` is in the set: with bits 1 and 4, `i` from 0 to 3 gives
  // 0, 1, 4 and 5. Each further distinct need doubles the number of sets.
  for (size_t i = 0; i < (size_t{1} << bits.size()); ++i) {
    uint16_t s = 0;
    for (size_t k = 0; k < bits.size(); ++k)
      if (i >> k & 1) s |= bits[k];
    subsets.push_back(s);
  }
  // Smaller sets come first, so a way is found before any set that contains it, which the skip
  // below depends on. Ties go by value to keep the order fixed.
  std::ranges::sort(subsets, [](uint16_t a, uint16_t b) {
    return std::pair{std::popcount(a), a} < std::pair{std::popcount(b), b};
  });
  std::vector<uint16_t> ways;
  std::vector<uint8_t> seen;
  std::vector<size_t> stack;
  for (uint16_t s : subsets) {
    // A set that contains a known way adds nothing: once 1 works, 5 is skipped because 1 & ~5 is
    // 0.
    if (std::ranges::any_of(ways, [&](uint16_t w) { return (w & ~s) == 0; })) continue;
    if (reaches(l, target, s, seen, stack)) ways.push_back(s);
  }
  // The last set holds each need that can bar a room, so if it fails too, the links themselves do
  // not lead to the target.
  if (ways.empty()) return Requirement::never();
  Requirement out;
  for (uint16_t w : ways) {
    Requirement r = needs_requirement(uint16_t(w | extra));
    // Happens when the empty set reaches the target and `extra` is 0. One alternative without
    // needs makes the whole requirement always true.
    if (r.alts.empty()) return Requirement::always();
    out.alts.push_back(std::move(r.alts.front()));
  }
  return out;
}

// The old requirements are looked up in `w` while the new list is built, and the palace's
// locations are replaced only at the end. `records` must run parallel to `l.rooms`, since one
// index is used for both.
void update_world(const Layout& l, std::span<const RoomInfo> records, flags::PalaceStyle style, world::World& w,
                  const rom::Rom& rom) {
  const uint8_t p = l.palace;
  const auto spot = w.palace_spot(p);
  if (!spot) return;
  const bool grown = !vanilla_based(style);
  const bool shuffled = style == flags::PalaceStyle::Shuffled;
  // The needs of all rooms together, stricter than any single way through; it stands in where a
  // room or an existing location is not found.
  const Requirement palace_req = needs_requirement(needs_union(l) & ~Needs::Reflect);
  const Requirement thunder = Requirement::item(ItemId::Thunder);

  // What the layout itself asks for a room (the palace requirement without that room).
  const auto layout_req = [&](std::optional<size_t> room, uint16_t extra) {
    return room ? ways_to(l, *room, extra) : palace_req;
  };
  // Vanilla palaces keep the game's own requirement; a Shuffled one also needs what its moved
  // rooms now ask; a grown one only that.
  const auto pick = [&](const Requirement& vanilla, const Requirement& own) {
    if (grown) return own;
    return shuffled ? Requirement::and_(vanilla, own) : vanilla;
  };
  const auto loc = [&](std::string name, Requirement req, LocKey key) {
    return ItemLoc{std::move(name), std::move(req), world::NoOffset{}, *spot, true, key,
                   world::LocCategory::Checkpoint, std::nullopt, std::nullopt};
  };

  std::vector<ItemLoc> locs;
  if (p <= 6) {
    // Read once from the palace's first item location and used for each of its item rooms, as
    // further ones may have no location yet.
    const Requirement vanilla_item = req_of(w, LocKey::palace_item(p, 0)).value_or(palace_req);
    uint8_t k = 0;
    for (size_t j = 0; j < records.size() && j < l.rooms.size(); ++j) {
      const RoomInfo& r = records[j];
      // The role comes from the written record, not from the layout's room.
      if (Role(r.role) != Role::Item) continue;
      std::optional<ItemId> item = ItemId{kUnreadItem};
      world::ItemOffsets offsets = world::NoOffset{};
      if (r.item_offset) {
        offsets = std::vector<uint32_t>{uint32_t(*r.item_offset)};
        if (const auto b = rom.read(uint32_t(*r.item_offset))) item = ItemId::from_byte(*b);
      }
      const std::string name =
          k == 0 ? fmt::format("Palace {} Item Room", p) : fmt::format("Palace {} Item Room {}", p, k + 1);
      locs.push_back({name, pick(vanilla_item, layout_req(j, 0)), std::move(offsets), *spot, true,
                      LocKey::palace_item(p, k), world::LocCategory::PalaceItem, item, item});
      // `k` counts item rooms while `j` counts all rooms, so names and keys have no gaps: the
      // third item room has key index 2 and the name ending in 3.
      ++k;
    }
    // Reflect is left out of the search in `ways_to`, so palace 4's boss gets it as `extra`, which
    // puts it in each alternative.
    const Requirement vanilla_boss = req_of(w, LocKey::boss(p)).value_or(palace_req);
    locs.push_back(loc(fmt::format("Palace {} Boss", p),
                       pick(vanilla_boss, layout_req(l.boss(), p == 4 ? Needs::Reflect : 0)), LocKey::boss(p)));
  } else {
    const auto tb = layout::first_of(l.rooms, Role::Thunderbird);
    const auto boss = l.boss();
    const Requirement fallback = Requirement::and_(palace_req, thunder);
    const Requirement own_tb = Requirement::and_(layout_req(tb, 0), thunder);
    Requirement own_boss = layout_req(boss, 0);
    // The boss also needs Thunder when blocking the Thunderbird's room cuts the boss off. If a way
    // around exists, the layout's own requirement leaves Thunder out. A missing boss is tested
    // first, so the index is never read from an empty value.
    if (tb && !(boss && l.reachable_from(l.entrance(), *tb)[*boss])) own_boss = Requirement::and_(own_boss, thunder);
    if (tb)
      locs.push_back(loc("Thunderbird", pick(req_of(w, LocKey::thunderbird()).value_or(fallback), own_tb),
                         LocKey::thunderbird()));
    locs.push_back(
        loc("Dark Hero", pick(req_of(w, LocKey::dark_hero()).value_or(fallback), own_boss), LocKey::dark_hero()));
  }
  // Comes last because it replaces the palace's locations, which the `req_of` calls above still
  // had to read.
  w.set_palace_locations(p, std::move(locs));
}

}  // namespace vl_rando::palaces
