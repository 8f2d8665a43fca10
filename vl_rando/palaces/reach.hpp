#pragma once
// Whether the player can get between all openings of a palace room with no item, spell or
// technique: plain walking, falling, short jumps and riding the elevator on the room's solidity
// grid. Columns below 0 or at/after the grid's width are outside the room.
#include <cstdint>
#include <vector>

#include "vl_rando/sideview.hpp"

namespace vl_rando::palaces::reach {

// How a room can be entered and left (the room record's fields of the same names).
struct Openings {
  bool left = false, right = false, up = false, down = false, drop = false, landing = false;
  uint8_t landing_page = 0;
  bool operator==(const Openings&) const = default;
};

// Feet in the cell, head in the cell above, floor below.
struct Pos {
  int x = 0, y = 0;
  auto operator<=>(const Pos&) const = default;
};

// Rows 1-11 of a column inside the width whose cell and the cell above do not block and whose
// cell below supports.
bool standable(const sideview::Grid& g, int x, int y);

// The standing positions of each opening, in the order left, right, elevator (with the elevator
// flag and an up or down opening), landing (only when the fall into the landing column lands).
std::vector<std::vector<Pos>> ends(const sideview::Grid& g, const Openings& o, bool elevator, uint8_t elevator_page);

// Every opening reaches every other, and every walk reaches the pit when the room has a drop.
bool needs_nothing(const sideview::Grid& g, const Openings& o, bool elevator, uint8_t elevator_page);

}  // namespace vl_rando::palaces::reach
