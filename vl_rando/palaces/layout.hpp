#pragma once
// A palace layout: the side-view rooms of one palace and which room lies behind which exit of
// which other room, with the walks and checks that the generators, the writer and the world
// update share (open exits, reach with one room blocked, bad links, distances, validation).
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_rando/palaces/rooms.hpp"

namespace vl_rando::palaces::layout {

using rooms::Role;
using rooms::Room;

// Exit directions; their codes index `Placed::links`.
enum class Dir : uint8_t { Left = 0, Right = 1, Up = 2, Down = 3, Drop = 4 };
inline constexpr std::array<Dir, 5> kDirs = {Dir::Left, Dir::Right, Dir::Up, Dir::Down, Dir::Drop};
constexpr size_t code(Dir d) { return size_t(d); }
std::string_view name(Dir d);  // "Left", "Right", "Up", "Down", "Drop"

// Grid cells: Up is +1 on y; Down and Drop both lead to the cell below.
struct Pos {
  int32_t x = 0, y = 0;
  auto operator<=>(const Pos&) const = default;
};
constexpr Pos step(Dir d) {
  switch (d) {
    case Dir::Left: return {-1, 0};
    case Dir::Right: return {1, 0};
    case Dir::Up: return {0, 1};
    default: return {0, -1};
  }
}
constexpr Pos operator+(Pos a, Pos b) { return {a.x + b.x, a.y + b.y}; }

// The link written back on the target room; a drop is one-way and has none.
constexpr std::optional<Dir> back(Dir d) {
  switch (d) {
    case Dir::Left: return Dir::Right;
    case Dir::Right: return Dir::Left;
    case Dir::Up: return Dir::Down;
    case Dir::Down: return Dir::Up;
    default: return std::nullopt;
  }
}

// The room's exit flag for the direction.
bool has_exit(const Room& r, Dir d);
// The flag a room needs to be entered through an exit going d: right for Left, left for Right,
// down for Up, up for Down, the drop landing for Drop.
bool can_enter(const Room& r, Dir d);

// One exit of one room, by room index.
struct Exit {
  size_t room = 0;
  Dir dir = Dir::Left;
  bool operator==(const Exit&) const = default;
};

struct Placed {
  std::array<std::optional<size_t>, 5> links{};  // by `Dir` code
  std::optional<std::vector<uint8_t>> scene{};   // written instead of the room's own scene
  Room room{};
  std::optional<Pos> pos{};    // grid styles only; absent reads as (0, 0)
  std::optional<uint8_t> map{};  // the group's room slot the room is written to

  std::optional<size_t>& link(Dir d) { return links[code(d)]; }
  const std::optional<size_t>& link(Dir d) const { return links[code(d)]; }
  Pos cell() const { return pos.value_or(Pos{}); }
  bool operator==(const Placed&) const = default;
};

// The first room of a role, and the entrance: the first Entrance room, else room 0.
std::optional<size_t> first_of(std::span<const Placed> rooms, Role role);
size_t entrance_of(std::span<const Placed> rooms);

// A breadth-first walk along links (in their own direction only) that keeps its buffers from one
// walk to the next. Link targets outside the room list are skipped.
class Walker {
 public:
  // Nonzero for each room reached from `start` without entering `blocked`; nothing is reached,
  // not even the start, when the start is the blocked room.
  std::span<const uint8_t> reach(std::span<const Placed> rooms, size_t start, std::optional<size_t> blocked = {});
  // Link distance from `start`; the largest size_t for rooms not reached.
  std::span<const size_t> distances(std::span<const Placed> rooms, size_t start);

 private:
  std::vector<uint8_t> marks_;
  std::vector<size_t> queue_;
  std::vector<size_t> dist_;
};

inline constexpr size_t kUnreached = ~size_t{0};

struct Layout {
  std::vector<Placed> rooms;
  std::string name;  // the style label of the spoiler
  bool boss_exits_into_palace = false;
  uint8_t palace = 1;  // 1-7

  size_t entrance() const { return entrance_of(rooms); }
  std::optional<size_t> boss() const { return first_of(rooms, Role::Boss); }

  // Exits without a link, by room and then by direction; never the entrance's left exit, nor the
  // boss room's right exit unless that leads into the palace.
  std::vector<Exit> open_exits() const;
  std::vector<bool> reachable_from(size_t start, std::optional<size_t> blocked = {}) const;
  // Links that the rooms they join do not fit, in the order of `open_exits`.
  std::vector<Exit> bad_links() const;
  // From the entrance; `kUnreached` for rooms not reached.
  std::vector<size_t> distances() const;
  // The rooms of a role, ascending.
  std::vector<size_t> all(Role role) const;

  bool operator==(const Layout&) const = default;
};

// Open exits of a room list (the query of `Layout::open_exits`), appended to `out`.
void open_exits(std::span<const Placed> rooms, bool boss_exits_into_palace, std::vector<Exit>& out);

struct LayoutRules {
  size_t min_boss_distance = 0;  // 0: not checked
  uint8_t drop_rule = 0;  // 0: a drop must reach the entrance; 1: the entrance or the boss; 2: unchecked
  bool thunderbird_gates_boss = false;
};

// Why a layout was refused; the first failed check in `validate`'s order.
struct OpenExit {
  Exit exit;
  bool operator==(const OpenExit&) const = default;
};
struct BadLink {
  Exit exit;
  bool operator==(const BadLink&) const = default;
};
struct Unreachable {
  size_t room = 0;
  bool operator==(const Unreachable&) const = default;
};
struct ThunderbirdBypass {
  bool operator==(const ThunderbirdBypass&) const = default;
};
struct BossTooClose {
  size_t distance = 0;
  bool operator==(const BossTooClose&) const = default;
};
struct BossBypass {
  bool operator==(const BossBypass&) const = default;
};
struct DropStrands {
  size_t room = 0;  // the dropping room
  bool operator==(const DropStrands&) const = default;
};
struct Missing {
  std::string what;  // "boss" or "entrance"
  bool operator==(const Missing&) const = default;
};
using LayoutError =
    std::variant<OpenExit, BadLink, Unreachable, ThunderbirdBypass, BossTooClose, BossBypass, DropStrands, Missing>;

// Boss and entrance present, nothing open, no bad link, every room reached from the entrance, the
// boss's way out not around it, the Thunderbird in front of the boss when it gates it, the boss far
// enough away, and drops that land where the drop rule allows.
std::expected<void, LayoutError> validate(const Layout& layout, const LayoutRules& rules);

}  // namespace vl_rando::palaces::layout
