// Room caps per group and the palaces' item rooms: the palace's own special rooms, item rooms
// copied from other palaces into vanilla-based layouts, and the clouds that count them.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "vl_rando/palaces.hpp"
#include "vl_rando/sideview.hpp"

namespace vl_rando::palaces {

namespace {

using flags::PalaceStyle;
using layout::Placed;

// Vanilla-based palaces keep at least this many of their rooms, palace 1 first.
constexpr size_t kVanillaMin[7] = {11, 16, 10, 19, 23, 20, 31};
constexpr size_t kGrownMin = 8;
constexpr size_t kGrownReserve = 3;  // rooms per grown palace kept out of the group's budget

// The extra byte a copied item room holds; the world update reads it back as the 1-Up.
constexpr uint8_t kCopiedItemByte = 18;

// Entrance decorations that the clouds replace, and the clouds themselves (row 2, columns 3-12).
constexpr uint8_t kDecorations[] = {7, 8, 10, 11, 12, 13, 14};
// The cloud's id is also one of `kDecorations`, so `item_count_clouds` has to erase the old
// decorations before it adds its own clouds.
constexpr uint8_t kCloud = 8, kCloudRow = 2;
constexpr uint8_t kCloudColumns[] = {3, 6, 9, 12};
constexpr uint8_t kLastPlayRow = 12, kFloorChange = 13;

bool grown(PalaceStyle s) { return s != PalaceStyle::Vanilla && s != PalaceStyle::Shuffled; }

// A landing counts as an opening of its own, so a room with one side exit that can also be dropped
// into has two openings and is no dead end.
size_t openings(const Room& r) { return size_t(r.left) + r.right + r.up + r.down + r.drop + r.landing; }
bool dead_end(const Room& r) { return openings(r) == 1; }

uint8_t bank_of(rooms::Group g) { return rooms::tables(g).bank; }

}  // namespace

size_t min_count(uint8_t palace, bool is_grown) { return is_grown ? kGrownMin : kVanillaMin[palace - 1]; }

// `palaces` holds zero-based indices, while `min_count` takes the palace number, hence the `i + 1`
// below. Rooms are taken away one at a time from the palace with the greatest key. With a budget
// of 54 and two grown palaces at 30 and 28, the counts go 29/28, 28/28, 27/28 and stop at 27/27.
void cap_group(std::array<size_t, 7>& counts, const std::array<PalaceStyle, 7>& styles,
               std::span<const size_t> palaces, size_t cap) {
  size_t grown_count = 0;
  for (size_t i : palaces) grown_count += grown(styles[i]);
  // The comparison keeps the unsigned subtraction from wrapping: a cap of 60 with two grown
  // palaces gives 54, a cap of 5 gives 0.
  const size_t budget = cap > kGrownReserve * grown_count ? cap - kGrownReserve * grown_count : 0;
  for (;;) {
    size_t sum = 0;
    for (size_t i : palaces) sum += counts[i];
    if (sum <= budget) return;
    std::optional<size_t> best;
    // Largest (grown, count), the lower palace first among equals.
    const auto key = [&](size_t i) { return std::tuple{grown(styles[i]), counts[i], -std::ptrdiff_t(i)}; };
    for (size_t i : palaces) {
      // A palace at its minimum drops out of the choice. As the key compares `grown` first,
      // vanilla-based palaces lose rooms only once the grown ones are at their minimum.
      if (counts[i] <= min_count(uint8_t(i + 1), grown(styles[i]))) continue;
      if (!best || key(i) > key(*best)) best = i;
    }
    // With each palace at its minimum the sum may still exceed the budget, so a caller cannot take
    // the return as proof that the counts fit.
    if (!best) return;
    --counts[*best];
  }
}

std::optional<Room> build_grown(const rooms::VanillaPool& pool, uint8_t palace, Role role) {
  for (const rooms::RoomKey& k : pool.by_palace[palace - 1])
    if (const Room& r = pool.rooms.at(k); r.role == role) return r;
  return std::nullopt;
}

std::vector<Room> item_room_sources(const rooms::VanillaPool& pool) {
  std::vector<Room> out;
  for (size_t p = 0; p < 6; ++p)
    for (const rooms::RoomKey& k : pool.by_palace[p])
      if (const Room& r = pool.rooms.at(k); r.role == Role::Item) out.push_back(r);
  return out;
}

// Only the first command with an extra byte is changed; a scene without one comes back as it was
// read. The raw bytes are parsed again to learn where each command starts.
Result<std::vector<uint8_t>> item_room_bytes(const rom::Rom& vanilla, rooms::Group g, uint16_t addr) {
  auto read = sideview::read_at(vanilla, bank_of(g), addr);
  if (!read) return std::unexpected(read.error());
  std::vector<uint8_t> bytes = std::move(read->raw);
  const auto parsed = sideview::Sideview::parse_with_offsets(bytes);
  if (!parsed) return std::unexpected(RandoError(parsed.error()));
  const auto& cmds = parsed->scene.commands;
  for (size_t k = 0; k < cmds.size(); ++k)
    if (cmds[k].has_extra) {
      // The extra byte follows the command's two bytes: a command at offset 10 has it at 12.
      bytes[parsed->offsets[k] + 2] = kCopiedItemByte;
      break;
    }
  return bytes;
}

Result<void> adjust_item_rooms(Layout& l, size_t planned, std::span<const Room> sources,
                               const rooms::VanillaPool& pool, rng::Rng& rng, const rom::Rom& vanilla) {
  const size_t have = l.all(Role::Item).size();
  // Three cases: too few item rooms turns dead ends into copies, a plan of zero swaps item rooms
  // for normal ones, and anything else leaves the layout alone. Both changes do what they can, so
  // the final count may miss the plan.
  if (planned > 0 && have < planned) {
    size_t need = planned - have;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < l.rooms.size(); ++i) {
      const Placed& p = l.rooms[i];
      const Room& r = p.room;
      // A room that already has a replacement scene is passed over, and the single opening must be
      // at a side, since sources are matched by left and right only.
      if (r.role == Role::Normal && !p.scene && dead_end(r) && (r.left || r.right)) candidates.push_back(i);
    }
    rng.shuffle(candidates);
    std::vector<const Room*> matching;
    for (size_t i : candidates) {
      if (need == 0) break;
      Placed& p = l.rooms[i];
      matching.clear();
      for (const Room& s : sources)
        if (dead_end(s) && s.left == p.room.left && s.right == p.room.right) matching.push_back(&s);
      const Room* const* src = rng.pick(matching);
      // Without a source open on the same side the room stays normal, and `need` is left for the
      // next candidate.
      if (!src) continue;
      auto bytes = item_room_bytes(vanilla, (*src)->group, (*src)->sideview_ptr);
      if (!bytes) return std::unexpected(bytes.error());
      // The slot keeps how it is entered and left; the rest is the source's.
      const Room& own = p.room;
      // The links were made for the slot's own exits, so those are put back over the source's.
      // `own` refers to `p.room`, which is why the mix is built in a separate copy and assigned
      // last.
      Room r = **src;
      r.left = own.left;
      r.right = own.right;
      r.up = own.up;
      r.down = own.down;
      r.drop = own.drop;
      r.drop_exit = own.drop_exit;
      r.landing = own.landing;
      r.landing_page = own.landing_page;
      r.exits = own.exits;
      p.room = r;
      p.scene = std::move(*bytes);
      --need;
    }
  } else if (planned == 0) {
    std::vector<const Room*> matching;
    for (Placed& p : l.rooms) {
      if (p.room.role != Role::Item) continue;
      const Room& it = p.room;
      matching.clear();
      for (const auto& [key, r] : pool.rooms)
        if (r.role == Role::Normal && key.group != rooms::Group::Gp && r.left == it.left && r.right == it.right &&
            r.up == it.up && r.down == it.down && r.drop == it.drop && r.landing == it.landing)
          matching.push_back(&r);
      const Room* const* with = rng.pick(matching);
      // An item room with no normal room of the same six openings stays in the layout, even though
      // none was planned.
      if (!with) continue;
      // Saved first because the next assignment replaces the whole room, exit bytes included.
      const rooms::ExitBytes exits = p.room.exits;
      p.room = **with;
      p.room.exits = exits;
    }
  }
  return {};
}

Result<void> item_count_clouds(Layout& l, const rom::Rom& vanilla) {
  if (l.rooms.empty()) return {};
  const size_t k = l.all(Role::Item).size();
  Placed& e = l.rooms[l.entrance()];
  // The scene is read from the vanilla ROM and not from `e.scene`, so a repeated call counts
  // afresh instead of adding to earlier clouds.
  auto read = sideview::read_at(vanilla, bank_of(e.room.group), e.room.sideview_ptr);
  if (!read) return std::unexpected(read.error());
  sideview::Sideview s = std::move(read->scene);
  std::erase_if(s.commands, [](const sideview::Command& c) {
    return !c.has_extra && c.y <= kLastPlayRow && std::ranges::find(kDecorations, c.id) != std::end(kDecorations);
  });
  // Two item rooms give clouds at columns 3 and 6; from four on, all four columns are used and the
  // number no longer grows.
  for (size_t i = 0; i < std::min(k, std::size(kCloudColumns)); ++i)
    s.commands.push_back({.has_extra = false, .extra = 0, .x = kCloudColumns[i], .y = kCloudRow, .id = kCloud});
  // A floor-pattern change goes in front of the objects of its column.
  std::stable_sort(s.commands.begin(), s.commands.end(), [](const sideview::Command& a, const sideview::Command& b) {
    // `false` sorts before `true`, so within a column the floor change comes first. The stable
    // sort keeps the other objects of a column in their old order and moves the appended clouds to
    // their columns.
    return std::pair{a.x, a.y != kFloorChange} < std::pair{b.x, b.y != kFloorChange};
  });
  auto bytes = s.encode();
  if (!bytes) return std::unexpected(RandoError(bytes.error()));
  e.scene = std::move(*bytes);
  return {};
}

}  // namespace vl_rando::palaces
