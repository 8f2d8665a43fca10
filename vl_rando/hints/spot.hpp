#pragma once
// A hint spot: one item and where it lies, in words the game's dialog font can show.
#include <cstdint>
#include <string>

#include "vl_rando/overworld/map.hpp"

namespace vl_rando::hints {

enum class SpotKind : uint8_t {
  Wizard = 0,       // a town's wise man who teaches a spell
  Teacher = 1,      // a knight who teaches a sword technique
  Townsperson = 2,  // someone in a town who holds an item
  Palace = 3,
  Elsewhere = 4,    // a cave, a field, Death Mountain
};

struct Spot {
  std::string name;  // the item's dialog name
  SpotKind kind = SpotKind::Elsewhere;
  // The town (0-8) for wizards, teachers and townspeople; the palace 1-7 (7 the Great Palace)
  // for palaces; 0 and meaningless elsewhere.
  uint8_t place = 0;
  bool learned = false;  // a spell or Dash rather than something picked up
  overworld::map::Cont continent = overworld::map::Cont::West;

  bool operator==(const Spot&) const = default;
};

}  // namespace vl_rando::hints
