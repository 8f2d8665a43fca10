/*
 * Builds the pool of palace rooms from the ROM, one room group at a time. The raw tables and the
 * scenes are read first, because elevators found in the scenes decide which exit bytes become up
 * and down links and which become drops. A walk over those links from the palace entrances then
 * assigns rooms to palaces, and the claimed rooms get their openings, contents, role and needs.
 * Thunderbird rooms are marked last, from the enemy lists, once the Great Palace's rooms are in
 * the pool. A failed table read ends the whole read, while an unreadable scene or enemy list just
 * leaves less known about its room.
 */
#include "vl_rando/palaces/rooms.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/fatal.hpp"
#include "vl_rando/sideview.hpp"

namespace vl_rando::palaces::rooms {

namespace {

constexpr uint8_t kLastRoom = 62;
// The Great Palace's last two slots never join it, whatever leads there.
constexpr uint8_t kGpFirstClosed = 61;
// The walk keeps only jump, fairy, downstab and upstab in a room without a breakable cell.
constexpr uint16_t kWithoutBreakable = Needs::Jump | Needs::Fairy | Needs::Downstab | Needs::Upstab;
// An extra byte of 0-7 counts as the room's item, and 8 counts as a key.
constexpr uint8_t kMaxItemByte = 7;
constexpr uint8_t kKeyByte = 8;
// The index is the bit number in Needs, so the order must follow the constants there: "glove" at
// index 3 is 0x08.
constexpr std::string_view kNeedNames[] = {"key", "jump", "fairy", "glove", "downstab", "upstab", "reflect"};

Result<uint8_t> read_byte(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto b = rom.read_cpu(bank, addr);
  if (!b) return std::unexpected(RandoError(b.error()));
  return *b;
}

Result<uint16_t> read16(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto lo = read_byte(rom, bank, addr);
  if (!lo) return std::unexpected(lo.error());
  auto hi = read_byte(rom, bank, uint16_t(addr + 1));
  if (!hi) return std::unexpected(hi.error());
  // The low byte comes first: $23 then $85 gives $8523.
  return uint16_t(*lo | *hi << 8);
}

// The palaces of a group in walk order.
std::vector<uint8_t> palaces_of(Group g) {
  std::vector<uint8_t> out;
  for (uint8_t p = 1; p <= kPalaces.size(); ++p)
    if (kPalaces[p - 1].group == g) out.push_back(p);
  return out;
}

// The scene's elevator: the first bottom-row object with id $50-$5F.
std::optional<uint8_t> elevator_page(const sideview::Sideview& s) {
  // A page is 16 columns wide, so an object at x = 0x25 is on page 2.
  for (const sideview::Command& c : s.commands)
    if (c.y == 15 && c.id >> 4 == 5) return uint8_t(c.x >> 4);
  return std::nullopt;
}

Role role_of(const PalaceDef& d, uint8_t palace, uint8_t room) {
  if (room == d.entrance) return Role::Entrance;
  if (room == d.boss) return Role::Boss;
  // The Great Palace has no item room, so the test stops at palace 6. Thunderbird is not decided
  // here, as it depends on the enemy list; VanillaPool::read sets it later.
  if (palace <= 6 && d.item == room) return Role::Item;
  return Role::Normal;
}

}  // namespace

std::string_view name(Group g) {
  switch (g) {
    case Group::A: return "A";
    case Group::B: return "B";
    case Group::Gp: return "Gp";
  }
  return "?";
}

std::string_view name(Role r) {
  switch (r) {
    case Role::Entrance: return "Entrance";
    case Role::Boss: return "Boss";
    case Role::Item: return "Item";
    case Role::Thunderbird: return "Thunderbird";
    case Role::Normal: return "Normal";
  }
  return "?";
}

std::vector<std::string_view> Needs::names() const {
  std::vector<std::string_view> out;
  for (size_t bit = 0; bit < std::size(kNeedNames); ++bit)
    if (mask >> bit & 1) out.push_back(kNeedNames[bit]);
  return out;
}

const PalaceDef& palace_def(uint8_t palace) {
  if (palace < 1 || palace > kPalaces.size()) vl_base::fatal(fmt::format("no palace {}", palace));
  return kPalaces[palace - 1];
}

// Table entries are addressed by room slot: two bytes for each pointer and four for the exits.
Result<GroupData> GroupData::read(const rom::Rom& rom, Group g) {
  const GroupTables& t = tables(g);
  GroupData d;
  d.group = g;
  for (size_t i = 0; i < kRoomsPerGroup; ++i) {
    auto scene = read16(rom, t.bank, uint16_t(t.scenes + 2 * i));
    if (!scene) return std::unexpected(scene.error());
    d.sideview_ptrs[i] = *scene;
    auto enemies = read16(rom, t.bank, uint16_t(t.enemies + 2 * i));
    if (!enemies) return std::unexpected(enemies.error());
    d.enemy_ptrs[i] = *enemies;
    for (size_t k = 0; k < 4; ++k) {
      auto b = read_byte(rom, t.bank, uint16_t(t.exits + 4 * i + k));
      if (!b) return std::unexpected(b.error());
      d.exits[i][k] = *b;
    }
    auto nibbles = read_byte(rom, kMapNibbleBank, uint16_t(t.map_nibbles + i / 2));
    if (!nibbles) return std::unexpected(nibbles.error());
    // Two slots share a byte, the even one in the high half: slot 5 is the low half of byte 2.
    d.map_nibbles[i] = i % 2 == 0 ? *nibbles >> 4 : *nibbles & 0x0F;
  }
  return d;
}

std::array<VanillaLinks, kRoomsPerGroup> vanilla_links(std::span<const ExitBytes, kRoomsPerGroup> exits,
                                                       std::span<const bool, kRoomsPerGroup> elevators) {
  std::array<VanillaLinks, kRoomsPerGroup> out{};
  for (size_t i = 0; i < kRoomsPerGroup; ++i) {
    VanillaLinks& l = out[i];
    for (uint8_t k = 0; k < 4; ++k) {
      const uint8_t v = exits[i][k];
      if (!exit_present(v)) continue;
      // The highest present value is 251, so the target is at most 62 and fits the 63-entry
      // arrays. A value of 53 means room 13, arriving on page 1.
      const uint8_t target = v >> 2;
      if (k == 0) {
        l.left = target;
      } else if (k == 3) {
        l.right = target;
      } else {
        // Down (byte 1) pairs with the target's up byte 2, up with its down byte 1.
        const uint8_t back = exits[target][k == 1 ? 2 : 1];
        // Room 5 with an elevator and a down byte to room 9 gets down = 9 if room 9's up byte
        // leads back to 5. Without the way back, or without an elevator in room 5, the byte is a
        // drop. The target's own elevator is not asked for.
        if (elevators[i] && exit_present(back) && back >> 2 == i) {
          (k == 1 ? l.down : l.up) = target;
        } else {
          l.unpaired |= uint8_t(1 << k);
          // A room has a single drop, taken from the first unpaired byte. If both bytes are
          // unpaired the second target is not kept, but its bit stays in the mask, and the writer
          // later points both bytes at the drop's target.
          if (!l.drop) l.drop = Drop{k, target, uint8_t(v & 3)};
        }
      }
    }
  }
  return out;
}

Result<VanillaPool> VanillaPool::read(const rom::Rom& rom) {
  auto floors = sideview::read_floor_table(rom);
  if (!floors) return std::unexpected(floors.error());

  VanillaPool pool;
  for (Group g : {Group::A, Group::B, Group::Gp}) {
    auto data = GroupData::read(rom, g);
    if (!data) return std::unexpected(data.error());
    pool.groups[size_t(g)] = *data;
    const GroupData& d = pool.groups[size_t(g)];
    const GroupTables& t = tables(g);

    std::array<std::optional<sideview::Sideview>, kRoomsPerGroup> scenes;
    std::array<bool, kRoomsPerGroup> elevators{};
    std::array<uint8_t, kRoomsPerGroup> elevator_pages{};
    for (size_t j = 0; j < kRoomsPerGroup; ++j) {
      const uint16_t ptr = d.sideview_ptrs[j];
      // Pointers from $C000 up are read through bank 7, lower ones through the group's own bank.
      auto s = sideview::read_at(rom, ptr >= 0xC000 ? 7 : t.bank, ptr);
      // The room stays without a scene and counts as having no elevator, so its present down and
      // up bytes become drops.
      if (!s) continue;
      if (auto page = elevator_page(s->scene)) {
        elevators[j] = true;
        elevator_pages[j] = *page;
      }
      scenes[j] = std::move(s->scene);
    }
    // Needs the elevator flags of the whole group, so it has to wait until the scene loop is done.
    const auto links = vanilla_links(d.exits, elevators);

    // The walk: each palace takes what its entrance reaches and no earlier palace took.
    std::array<uint8_t, kRoomsPerGroup> palace_of{};
    // The order of palaces matters: a room that two entrances can reach goes to the lower palace
    // number. In palace_of, 0 means not taken yet.
    for (uint8_t p : palaces_of(g)) {
      std::vector<uint8_t> stack = {palace_def(p).entrance};
      while (!stack.empty()) {
        const uint8_t r = stack.back();
        stack.pop_back();
        // Rooms are tested when popped, not when pushed, so one may be on the stack several times.
        // The palace_of test also ends the walk on links that form a loop.
        if (r > kLastRoom || palace_of[r] || (g == Group::Gp && r >= kGpFirstClosed)) continue;
        palace_of[r] = p;
        const VanillaLinks& l = links[r];
        for (const auto& to : {l.left, l.right, l.up, l.down})
          if (to) stack.push_back(*to);
        if (l.drop) stack.push_back(l.drop->room);
      }
    }

    // Openings seen from the other side, in or out of a palace.
    std::array<bool, kRoomsPerGroup> from_left{}, from_right{}, landing{};
    std::array<uint8_t, kRoomsPerGroup> landing_page{};
    for (const VanillaLinks& l : links) {
      if (l.right) from_left[*l.right] = true;
      if (l.left) from_right[*l.left] = true;
      if (l.drop) {
        landing[l.drop->room] = true;
        // When several drops lead to one room, the page of the highest-numbered source room stays.
        landing_page[l.drop->room] = l.drop->page;
      }
    }

    for (uint8_t j = 0; j < kRoomsPerGroup; ++j) {
      const uint8_t p = palace_of[j];
      // Rooms that no palace reached do not enter the pool.
      if (!p) continue;
      const PalaceDef& def = palace_def(p);
      const VanillaLinks& l = links[j];
      Room r;
      r.elevator = elevators[j];
      r.elevator_page = elevator_pages[j];
      // A side is open when the room has an exit there or when a neighbour's opposite exit leads
      // in, so a one-way passage counts at both ends.
      r.left = l.left || from_left[j];
      r.right = l.right || from_right[j];
      r.up = l.up.has_value();
      r.down = l.down.has_value();
      r.drop = l.drop.has_value();
      r.drop_exit = l.drop ? l.drop->exit : 0;
      r.landing = landing[j];
      r.landing_page = landing_page[j];
      r.group = g;
      r.room = j;
      r.sideview_ptr = d.sideview_ptrs[j];
      r.enemy_ptr = d.enemy_ptrs[j];
      r.exits = d.exits[j];
      r.palace = p;
      r.map_nibble = d.map_nibbles[j];
      r.unpaired = l.unpaired;
      r.role = role_of(def, p, j);

      std::optional<sideview::Grid> grid;
      if (scenes[j]) {
        grid = scenes[j]->grid(g == Group::Gp ? sideview::kSetGreat : sideview::kSetPalace, *floors);
        r.pages = scenes[j]->pages();
        for (const sideview::GridItem& it : grid->items) r.keys += it.extra == kKeyByte;
        // The field is one byte wide, so larger counts stop at 255.
        r.small_objects = uint8_t(std::min<size_t>(grid->small_object_columns.size(), 255));
        for (size_t y = 0; y < sideview::Grid::kRows && !r.breakable; ++y)
          for (size_t x = 0; x < grid->width; ++x) r.breakable = r.breakable || grid->at(x, y) == sideview::Cell::Breakable;
        if (r.role == Role::Item) {
          for (const sideview::GridItem& it : grid->items) {
            // Keys and other extra bytes above 7 are passed over, so the item is the first fitting
            // one in the grid's order, even if a key comes before it.
            if (it.extra > kMaxItemByte) continue;
            r.has_item = true;
            r.item = it.extra;
            break;
          }
        }
      }

      // The palace's default is narrowed step by step. In palace 2 it is Jump and Glove, 0x0A;
      // without a breakable cell the mask 0x36 leaves 0x02, Jump. A room without a scene counts as
      // having no breakable cell and cannot be cleared by the crossing test.
      uint16_t needs = def.needs;
      if (!r.breakable) needs &= kWithoutBreakable;
      // The openings must already be set in r, since the test uses them to know where the room is
      // entered and left.
      if (grid && reach::needs_nothing(*grid, r.openings(), r.elevator, r.elevator_page)) needs = 0;
      // Added after the clearing above, so that palace 4's boss room keeps Reflect even if
      // crossing it needs nothing.
      if (p == 4 && j == def.boss) needs |= Needs::Reflect;
      r.needs = Needs{needs};

      const RoomKey key{g, j};
      pool.rooms.emplace(key, r);
      pool.links.emplace(key, l);
      pool.by_palace[p - 1].push_back(key);
    }
  }

  // Index 6 is the Great Palace. Its entrance and boss keep their roles even if their lists hold
  // the Thunderbird.
  for (const RoomKey& key : pool.by_palace[6]) {
    Room& r = pool.rooms.at(key);
    if (r.role != Role::Normal) continue;
    const auto ids = enemy_ids(rom, Group::Gp, r.enemy_ptr);
    if (std::find(ids.begin(), ids.end(), kThunderbirdEnemy) != ids.end()) r.role = Role::Thunderbird;
  }
  return pool;
}

// Compares the count and roles that the walk found with kPalaces. Changed exit bytes usually show
// up here as a palace with too many or too few rooms.
bool VanillaPool::looks_vanilla() const {
  for (size_t p = 1; p <= kPalaces.size(); ++p) {
    const std::vector<RoomKey>& keys = by_palace[p - 1];
    if (keys.empty() || keys.size() != kPalaces[p - 1].rooms) return false;
    auto has = [&](Role role) {
      return std::any_of(keys.begin(), keys.end(), [&](const RoomKey& k) { return rooms.at(k).role == role; });
    };
    if (!has(Role::Entrance) || !has(Role::Boss) || (p <= 6 && !has(Role::Item))) return false;
  }
  return true;
}

std::vector<uint8_t> enemy_ids(const rom::Rom& rom, Group g, uint16_t enemy_ptr) {
  std::vector<uint8_t> out;
  if (enemy_ptr < kEnemyPtrFirst || enemy_ptr > kEnemyPtrLast) return out;
  const uint8_t bank = tables(g).bank;
  // A pointer of $7010 gives a list at $88B0.
  const uint16_t list = uint16_t(enemy_ptr + kEnemyListOffset);
  auto len = rom.read_cpu(bank, list);
  if (!len || *len < 3) return out;
  // The length byte counts itself and entries are two bytes long, so ids lie at offsets 2, 4, 6: a
  // length of 7 gives three. A length below 3 holds no entry. The mask drops the top two bits,
  // which are not part of the id.
  for (unsigned pos = 2; pos < *len; pos += 2)
    if (auto b = rom.read_cpu(bank, uint16_t(list + pos))) out.push_back(*b & 0x3F);
  return out;
}

}  // namespace vl_rando::palaces::rooms
