#pragma once
// Grown palace layouts: a builder that adds rooms from a pool onto open exits (on a grid for the
// grid styles, as a plain graph otherwise), attaches the special rooms, and closes what is left
// open; the growth in phases per style; and the two post-steps (Chaos's rewiring, Mirror's images).
// Every choice is a draw from the generator handed in, in a fixed order, so a seed gives one layout.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::palaces::gen {

using layout::Dir;
using layout::Exit;
using layout::Layout;
using layout::Placed;
using layout::Pos;
using rooms::Role;
using rooms::Room;

enum class GrowStyle : uint8_t {
  Reconstructed = 0,
  Loopy = 1,
  Chaos = 2,
  RandomWalk = 3,
  VanillaWeighted = 4,
  Sequential = 5,
  Tower = 6,
  Mirror = 7,
};
inline constexpr std::array<GrowStyle, 8> kGrowStyles = {
    GrowStyle::Reconstructed, GrowStyle::Loopy,      GrowStyle::Chaos, GrowStyle::RandomWalk,
    GrowStyle::VanillaWeighted, GrowStyle::Sequential, GrowStyle::Tower, GrowStyle::Mirror};
// "Reconstructed", "Loopy", "Chaos", "Random walk", "Vanilla-weighted", "Sequential", "Tower", "Mirror"
std::string_view label(GrowStyle s);
// Styles from Random walk on place every room in a grid cell of its own.
constexpr bool on_grid(GrowStyle s) { return uint8_t(s) >= uint8_t(GrowStyle::RandomWalk); }

struct GrowParams {
  size_t length = 0;  // wanted room count
  uint8_t palace = 1;
  GrowStyle style = GrowStyle::Reconstructed;
  bool boss_exits_into_palace = false;
  bool thunderbird_gates_boss = false;
  bool no_duplicate_by_layout = false;   // no scene twice
  bool no_duplicate_by_enemies = false;  // no scene with the same enemy list twice
};

// The rooms a grown palace is made of; `normals` also gives the bridges, dead ends and mirror images.
struct Parts {
  std::vector<Room> items;
  std::vector<Room> normals;
  Room entrance;
  Room boss;
  std::optional<Room> thunderbird;
};

// Up to five directions, in `Dir` order.
struct Dirs {
  std::array<Dir, 5> dirs{};
  size_t count = 0;
  const Dir* begin() const { return dirs.data(); }
  const Dir* end() const { return dirs.data() + count; }
  size_t size() const { return count; }
};
// The directions whose exit flag the room has.
Dirs exits_of(const Room& r);
// The open exits a room brings when attached by one of its openings: its exit flags and drop
// landing, minus one, never below 0.
size_t exit_count(const Room& r);

// Grid cell -> room index, kept flat around (0, 0) and grown when a room lands outside it.
class Cells {
 public:
  std::optional<size_t> at(Pos p) const;
  void set(Pos p, size_t room);
  void clear();

 private:
  std::optional<size_t> slot(Pos p) const;
  int32_t radius_ = -1;
  std::vector<uint32_t> slots_;  // room + 1, 0 free
  std::vector<std::pair<Pos, uint32_t>> used_;
};

// The room counts of `grow_why`'s sections.
struct Sizes {
  size_t normals = 0;  // all normal rooms to grow (at least 1)
  size_t half = 0;     // normals / 2
  size_t first = 0;    // held back from section one when the palace is split
  bool gated = false;  // a Thunderbird room in front of the boss, which it gates
  bool split = false;  // gated, or the boss leads on into the palace
};
Sizes sizes(const GrowParams& p, const Parts& parts);

// The normal rooms one growth phase adds and the open exits it keeps for the special rooms after it.
struct Section {
  size_t rooms = 0;
  size_t reserve = 0;
};
struct Sections {
  Section one;                 // from the entrance
  std::optional<Section> two;  // past the boss, or behind the Thunderbird that gates it
  size_t early_items = 0;      // the item rooms placed once section one is grown
};
Sections sections(const GrowParams& p, const Parts& parts);
// Whether the first room of each section can leave the section's reserve open: some pool room that
// can be entered through an exit the section starts from brings enough exits. Duplicates and grid
// cells aside, so a palace that fails this fails every attempt, in every style.
bool reserves_reachable(const GrowParams& p, const Parts& parts);

// The layout under construction. It keeps its buffers from one `start` to the next, so one builder
// serves every attempt at a palace.
class Builder {
 public:
  Builder(const Parts& parts, rng::Rng& rng) : parts_(&parts), rng_(&rng) {}

  std::vector<Placed> rooms;
  std::vector<Exit> open;  // in opening order; may hold an exit twice
  GrowParams params;
  Cells cells;                       // grid styles only
  std::bitset<65536> used_scenes;    // by `sideview_ptr`
  std::vector<uint32_t> used_scene_enemies;  // sideview_ptr << 16 | enemy_ptr, ascending
  bool closing = false;

  const Parts& parts() const { return *parts_; }
  rng::Rng& rng() { return *rng_; }

  // Drops everything built so far and places the entrance as room 0 at (0, 0), every exit of it
  // but the left one open.
  void start(const GrowParams& p);
  // The rooms as a layout of the style's label; no post-step is run.
  Layout layout() const;

  // The cell behind an open exit: its room's cell plus the direction's step.
  Pos target(Exit e) const;

  // Pool rooms (indices into `parts().normals`, ascending) that may be attached at an exit going d
  // whose target cell is t.
  void candidates(Dir d, Pos t, std::vector<size_t>& out) const;
  std::vector<size_t> candidates(Dir d, Pos t) const;
  // Whether the room may occupy the cell: free, inside Mirror's half, and every neighbour's facing
  // exits matching the room's (a drop above needs a landing, a drop of its own a landing below).
  bool fits(const Room& q, int32_t x, int32_t y) const;
  // Attaches the room at the open exit (a, d) and links its grid neighbours; the new room's index.
  size_t attach(size_t a, Dir d, const Room& q);

  // Adds `count` normal rooms, never leaving fewer than `reserve` exits open for the special rooms.
  bool grow_normals(size_t count, size_t reserve);
  // The open exits where the room may go (special rooms of role Boss and Thunderbird only on a
  // right exit, being entered from their left).
  std::vector<Exit> special_spots(const Room& r) const;
  // Attaches the room at a random spot, adding up to 8 bridge rooms to make one; its index.
  std::optional<size_t> place_special(const Room& r);
  // Joins or plugs every open exit; false when 400 steps or 8 dead ends do not suffice.
  bool close();
  // Pairs of `open` positions (Up or Right entry first, then its opposite) of different rooms.
  void pairs(std::vector<std::pair<size_t, size_t>>& out) const;
  // One pairing step of `close`: links one pair (in Loopy one of those farthest apart).
  bool pair_once();

 private:
  // Ruled out by the duplicate options: its scene (with its enemy list) is placed already.
  bool repeats(const Room& q) const;
  void remove_open(Exit e);
  bool drop_once();
  bool dead_end_once(size_t& dead_ends);
  bool offers_way_in(const Room& k, Dir d, const Room& r) const;
  void spots_into(const Room& r, std::vector<Exit>& out) const;

  const Parts* parts_;
  rng::Rng* rng_;
  // Scratch, kept between calls.
  std::vector<size_t> cands_;
  std::vector<std::pair<size_t, uint32_t>> weighted_;
  std::vector<Exit> spots_, shuffled_;
  std::vector<std::pair<size_t, size_t>> pairs_;
  std::vector<std::pair<Exit, size_t>> bridges_;
  layout::Walker walker_;
};

// Grows a layout in phases; on failure the text of the phase that failed ("grow section one",
// "place item", "place thunderbird", "place boss", "close before boss", "grow past boss", "close",
// "close section one", "grow section two", "close section two"). Chaos and Mirror run their
// post-step on success.
std::expected<Layout, std::string_view> grow_why(Builder& b, const GrowParams& p);
std::expected<Layout, std::string_view> grow_why(const GrowParams& p, const Parts& parts, rng::Rng& rng);

// Rewires Right links of Normal rooms one-way onto other rooms' left sides, keeping only changes
// that leave every room reachable and able to return to the entrance.
void chaos(Layout& l, rng::Rng& rng);
// Adds, for every room right of x = 0, a pool room with left and right swapped at (-x, y), and
// links the images as their originals are linked; the rooms at x = 0 are shared by both halves.
// The entrance's left side keeps leading out of the palace: the image beside it links into the
// entrance one way (the entrance counts as open on its left, so that link is a fitting one).
void mirror(Layout& l, std::span<const Room> pool);
// Every room can reach the entrance.
bool strongly_connected(const Layout& l);

// ---------------------------------------------------------------------------------------------
// Layouts of the game's own palace graph

// The palace's vanilla rooms, entrance first and then by room number, linked as the ROM links
// them; each room keeps its vanilla room number as its map number. A link into a room outside the
// palace is left absent (an open exit). Palace 1-7.
Layout vanilla(const rooms::VanillaPool& pool, uint8_t palace);
// Trades the room records (all but their exit bytes) among Item and Normal rooms without a
// replacement scene that have the same exit shape, so every link stays valid.
void shuffle(Layout& l, rng::Rng& rng);
// Takes out a pure corridor (left and right) or shaft (up and down) whose two neighbours link
// back to it and nothing else links to it, joining the neighbours directly; false changes nothing.
bool splice(Layout& l, size_t i);
// Splices out random Normal rooms until the layout has at most `target` rooms, no Normal room is
// left, or 200 splices in a row failed; the result may stay longer than the target.
void shorten(Layout& l, size_t target, rng::Rng& rng);
// Removes a room; links to it become absent and links above it move down by one.
void remove_room(Layout& l, size_t i);

}  // namespace vl_rando::palaces::gen
