/*
 * Places the rooms of finished layouts into a group's slots and writes the tables that make the
 * game use them. assign_maps must run first, since the written exit bytes and table addresses come
 * from the map numbers. write_group then rejects layouts whose links compete for an exit byte,
 * before it changes the ROM. For each room it settles the scene address, taking new space where a
 * scene has to move, and writes the slot's table entries. The Space passed in shrinks with each
 * allocation, so calls that share it do not hand out the same bytes twice.
 */
#include "vl_rando/palaces/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "vl_base/fatal.hpp"
#include "vl_rando/sideview.hpp"

namespace vl_rando::palaces::write {

namespace {

using layout::Dir;
using layout::Placed;
using rooms::Role;
using rooms::Room;

constexpr uint8_t kLastSlot = 62;
// The Great Palace's last two slots are never given out.
constexpr uint8_t kGpFirstClosed = 61;
// Lies in the range 252-255, which exit_present reads as no exit.
constexpr uint8_t kNoExit = 0xFF;

// Entrance and boss slots of palaces 1-6, then the Great Palace's (and any other number's).
constexpr uint8_t kEntranceSlots[] = {0, 14, 0, 15, 35, 36, 0};
// Both lists repeat the entrance and boss rooms of kPalaces, so these rooms land on their vanilla
// slots.
constexpr uint8_t kBossSlots[] = {13, 34, 14, 28, 41, 58, 54};

RandoError rom_error(const rom::Error& e) { return RandoError(e); }

// The byte the game reads a right exit from: the Hero's page on leaving, the room's last.
uint8_t right_byte(const Room& r) { return uint8_t(std::clamp<uint8_t>(r.pages, 1, 4) - 1); }

uint8_t elevator_page(const Room& t) { return t.elevator ? t.elevator_page : 0; }

// Calls f(dir, byte, target, arrival page) for every byte a link of room i writes, in the order
// the writer writes them.
template <class F>
void link_bytes(const Layout& l, size_t i, F&& f) {
  // connection_bytes and exit_byte_clash both go through this function, so the check sees the same
  // bytes, in the same order, as the writer.
  const Placed& p = l.rooms[i];
  const auto room = [&](size_t t) -> const Room& {
    if (t >= l.rooms.size()) vl_base::fatal("palace layout: a link leads outside the room list");
    return l.rooms[t].room;
  };
  if (const auto t = p.link(Dir::Left)) {
    const Room& r = room(*t);
    // Leaving to the left arrives on the target's last page, so page 3 in a room of 4 pages.
    // Leaving to the right arrives on page 0.
    f(Dir::Left, uint8_t(0), *t, uint8_t(r.pages ? r.pages - 1 : 0));
  }
  if (const auto t = p.link(Dir::Right)) {
    // Called just for its range check, as the arrival page does not depend on the target.
    room(*t);
    f(Dir::Right, right_byte(p.room), *t, uint8_t(0));
  }
  if (const auto t = p.link(Dir::Down)) f(Dir::Down, uint8_t(1), *t, elevator_page(room(*t)));
  if (const auto t = p.link(Dir::Up)) f(Dir::Up, uint8_t(2), *t, elevator_page(room(*t)));
  if (const auto t = p.link(Dir::Drop)) {
    const Room& r = room(*t);
    const uint8_t page = r.landing ? r.landing_page : 0;
    // The mask belongs to the room being left: 0b0110 writes the drop into bytes 1 and 2, and an
    // empty mask writes nothing.
    for (uint8_t k = 0; k < 4; ++k)
      if (p.room.unpaired >> k & 1) f(Dir::Drop, k, *t, page);
  }
}

Result<void> write_cpu(rom::Rom& rom, uint8_t bank, uint32_t addr, std::span<const uint8_t> bytes) {
  if (auto w = rom.write_cpu(bank, uint16_t(addr), bytes); !w) return std::unexpected(rom_error(w.error()));
  return {};
}

Result<void> write16(rom::Rom& rom, uint8_t bank, uint32_t addr, uint16_t v) {
  // Low byte first, as read16 in rooms.cpp expects it.
  const uint8_t b[] = {uint8_t(v), uint8_t(v >> 8)};
  return write_cpu(rom, bank, addr, b);
}

}  // namespace

std::vector<Block> free_ranges(std::span<const rom::ClaimedRange> rows) {
  std::vector<Block> out;
  out.reserve(rows.size());
  for (const rom::ClaimedRange& r : rows) out.push_back({r.bank, r.start, uint16_t(std::min<uint32_t>(r.end, 0xFFFF))});
  return out;
}

Space Space::from_rom(const rom::Rom& rom) {
  Space s;
  for (const Block& b : free_ranges(rom::claimed_ranges(rom::Owner::reserved("palaces")))) {
    bool free = true;
    for (uint32_t a = b.start; a < b.end && free; ++a) {
      const auto v = rom.read_cpu(b.bank, uint16_t(a));
      // One byte other than $FF, or one failed read, drops the whole row, as part of it may be in
      // use.
      free = v && *v == 0xFF;
    }
    if (free) s.ranges.push_back(b);
  }
  return s;
}

// First fit: from a range $8000-$8100, a request for $20 bytes returns $8000 and leaves
// $8020-$8100. Nothing is given back later, so space taken for an attempt that fails stays taken.
std::optional<uint16_t> Space::alloc(uint8_t bank, size_t n) {
  if (n > 0xFFFF) return std::nullopt;
  const auto it = std::find_if(ranges.begin(), ranges.end(),
                               [&](const Block& b) { return b.bank == bank && size_t(b.end - b.start) >= n; });
  if (it == ranges.end()) return std::nullopt;
  const uint16_t start = it->start;
  it->start = uint16_t(start + n);
  log.push_back({bank, start, it->start});
  // A used-up range is removed; the start address was saved before, because the iterator is no
  // longer valid after this.
  if (it->start == it->end) ranges.erase(it);
  return start;
}

uint8_t entrance_slot(uint8_t palace) { return kEntranceSlots[palace >= 1 && palace <= 6 ? palace - 1 : 6]; }
uint8_t boss_slot(uint8_t palace) { return kBossSlots[palace >= 1 && palace <= 6 ? palace - 1 : 6]; }

Result<void> assign_maps(Group g, std::span<Layout> layouts) {
  // Works in three passes over all layouts of the group: fixed slots, then a check that marks the
  // numbers already set, then free slots for the rest. The free slots must come last, or a room
  // could take a number that a later layout's boss needs.
  std::array<bool, rooms::kRoomsPerGroup> used{};
  if (g == Group::Gp)
    for (size_t m = kGpFirstClosed; m <= kLastSlot; ++m) used[m] = true;
  for (Layout& l : layouts)
    for (Placed& p : l.rooms) {
      // A number set by the caller wins, even for an entrance or boss room.
      if (p.map) continue;
      if (p.room.role == Role::Entrance) p.map = entrance_slot(l.palace);
      if (p.room.role == Role::Boss) p.map = boss_slot(l.palace);
    }
  for (Layout& l : layouts)
    for (const Placed& p : l.rooms) {
      if (!p.map) continue;
      // The range test comes first, since a number above 62 would index past the end of used.
      if (*p.map > kLastSlot || used[*p.map])
        return std::unexpected(RandoError::retry(fmt::format("{} map {} used twice", rooms::name(g), *p.map)));
      used[*p.map] = true;
    }
  for (Layout& l : layouts)
    for (Placed& p : l.rooms) {
      if (p.map) continue;
      // The index in used is the slot number, so the first false entry is the lowest free slot.
      const auto free = std::find(used.begin(), used.end(), false);
      if (free == used.end())
        return std::unexpected(
            RandoError::retry(fmt::format("{}: more than {} rooms", rooms::name(g), rooms::kRoomsPerGroup)));
      *free = true;
      p.map = uint8_t(free - used.begin());
    }
  return {};
}

rooms::ExitBytes connection_bytes(const Layout& l, size_t i) {
  const Placed& p = l.rooms.at(i);
  // Starting from the vanilla bytes means that a byte no link writes keeps its old value.
  rooms::ExitBytes out = p.room.exits;
  link_bytes(l, i, [&](Dir d, uint8_t byte, size_t t, uint8_t page) {
    const auto& map = l.rooms[t].map;
    // Slot 20 with arrival page 3 gives 83. A target without a map number is written as slot 0, so
    // assign_maps has to come first.
    out[byte] = uint8_t((map ? *map << 2 : 0) | page);
    // A room of 2 pages has its right exit in byte 1, so the vanilla value in byte 3 must not
    // survive as a second right exit.
    if (d == Dir::Right && byte != 3) out[3] = kNoExit;
  });
  return out;
}

// Clashes come from short rooms: with 2 pages the right exit uses byte 1, the same as down, and
// with 3 pages it uses byte 2, the same as up. Targets are compared by layout index, so the check
// does not need map numbers.
std::optional<ExitClash> exit_byte_clash(const Layout& l) {
  for (size_t i = 0; i < l.rooms.size(); ++i) {
    // What each byte was given so far: the target and its arrival page.
    std::array<std::optional<std::pair<size_t, uint8_t>>, 4> given{};
    std::optional<ExitClash> clash;
    link_bytes(l, i, [&](Dir, uint8_t byte, size_t t, uint8_t page) {
      if (clash) return;
      const std::pair value{t, page};
      // Two links that give a byte the same target and page agree and are no clash.
      if (given[byte] && *given[byte] != value) clash = ExitClash{i, byte};
      given[byte] = value;
    });
    if (clash) return clash;
  }
  return std::nullopt;
}

Result<std::optional<uint64_t>> first_item_offset(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  const auto offset = rom.cpu_offset(bank, addr);
  if (!offset) return std::unexpected(rom_error(offset.error()));
  const auto len = rom.read(*offset);
  if (!len) return std::unexpected(rom_error(len.error()));
  // The scene's first byte is its length. At least one byte is requested, so a length of 0 still
  // reaches the parser.
  const auto bytes = rom.read_slice(*offset, std::max<size_t>(*len, 1));
  if (!bytes) return std::unexpected(rom_error(bytes.error()));
  const auto parsed = sideview::Sideview::parse_with_offsets(*bytes);
  if (!parsed) return std::unexpected(RandoError(parsed.error()));
  const auto& cmds = parsed->scene.commands;
  for (size_t k = 0; k < cmds.size(); ++k)
    if (cmds[k].has_extra) return std::optional<uint64_t>(uint64_t(*offset) + parsed->offsets[k] + 2);
  return std::optional<uint64_t>();
}

Result<std::vector<WrittenRoom>> write_group(rom::Rom& rom, Group g, std::span<const Layout> layouts, Space& space) {
  const rooms::GroupTables& t = rooms::tables(g);
  const uint8_t bank = t.bank;
  // All layouts are checked before the first write, so a clash leaves both the ROM and the space
  // as they were.
  for (const Layout& l : layouts)
    if (const auto c = exit_byte_clash(l))
      return std::unexpected(
          RandoError::retry(fmt::format("palace {}: room {} needs exit byte {} twice", l.palace, c->room, c->byte)));

  std::vector<uint16_t> item_scenes;                  // every scene written for an item room
  std::map<std::vector<uint8_t>, uint16_t> replaced;  // replacement scenes of other rooms
  // Takes space in the group's bank and writes the bytes there. Groups A and B share bank 4, so
  // with a shared Space they draw on the same ranges.
  const auto place = [&](std::span<const uint8_t> bytes) -> Result<uint16_t> {
    const auto at = space.alloc(bank, bytes.size());
    if (!at)
      return std::unexpected(
          RandoError::retry(fmt::format("no room for {} more bytes of palace layout in bank {}", bytes.size(), bank)));
    if (auto w = write_cpu(rom, bank, *at, bytes); !w) return std::unexpected(w.error());
    return *at;
  };

  std::vector<WrittenRoom> out;
  for (const Layout& l : layouts) {
    for (size_t i = 0; i < l.rooms.size(); ++i) {
      const Placed& p = l.rooms[i];
      const Room& r = p.room;
      if (!p.map) return std::unexpected(RandoError::plain("map not assigned"));
      const uint8_t m = *p.map;

      uint16_t scene = r.sideview_ptr;
      if (r.role == Role::Item) {
        if (p.scene) {
          auto at = place(*p.scene);
          if (!at) return std::unexpected(at.error());
          scene = *at;
        } else if (std::find(item_scenes.begin(), item_scenes.end(), r.sideview_ptr) == item_scenes.end()) {
          auto read = sideview::read_at(rom, bank, r.sideview_ptr);
          if (!read) return std::unexpected(read.error());
          // The scene is copied byte for byte, so a later change of this room's item byte does not
          // reach other slots that still point to the original.
          auto at = place(read->raw);
          if (!at) return std::unexpected(at.error());
          scene = *at;
        }
        item_scenes.push_back(scene);
      } else if (p.scene) {
        // The key is the full byte content, so two rooms share a copy only if their replacement
        // scenes are identical. Item rooms stay out of this map because each may come to hold a
        // different item.
        if (const auto it = replaced.find(*p.scene); it != replaced.end()) {
          scene = it->second;
        } else {
          auto at = place(*p.scene);
          if (!at) return std::unexpected(at.error());
          scene = *at;
          replaced.emplace(*p.scene, scene);
        }
      }

      if (auto w = write16(rom, bank, t.scenes + 2u * m, scene); !w) return std::unexpected(w.error());
      // Table entries go to the new slot m, while the enemy pointer is the room's old one: the
      // list itself stays where it is and the room takes it along.
      if (auto w = write16(rom, bank, t.enemies + 2u * m, r.enemy_ptr); !w) return std::unexpected(w.error());
      const rooms::ExitBytes exits = connection_bytes(l, i);
      if (auto w = write_cpu(rom, bank, t.exits + 4u * m, exits); !w) return std::unexpected(w.error());

      const uint16_t nibble_at = uint16_t(t.map_nibbles + m / 2);
      // Read afresh for each room, because the other half belongs to the neighbouring slot and may
      // have been written in this same loop. Slot 7 sets the low half of byte 3 and keeps slot 6's
      // high half.
      const auto nibbles = rom.read_cpu(rooms::kMapNibbleBank, nibble_at);
      if (!nibbles) return std::unexpected(rom_error(nibbles.error()));
      const uint8_t v = r.map_nibble & 0x0F;
      const uint8_t byte[] = {uint8_t(m % 2 == 0 ? (*nibbles & 0x0F) | v << 4 : (*nibbles & 0xF0) | v)};
      if (auto w = write_cpu(rom, rooms::kMapNibbleBank, nibble_at, byte); !w) return std::unexpected(w.error());

      // Reads the scene back from the ROM at its final address, so the offset points into the
      // moved copy where there is one.
      auto item = first_item_offset(rom, bank, scene);
      if (!item) return std::unexpected(item.error());
      out.push_back({i, l.palace, m, scene, *item});
    }
  }
  return out;
}

}  // namespace vl_rando::palaces::write
