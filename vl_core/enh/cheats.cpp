// Cheats group: nothing done yet.
#include "vl_core/enh/cheats.hpp"

#include "vl_core/game.hpp"

namespace vl_core::enh::cheats {

void end_of_frame(game::Game&, const CheatOpts&) {}

}  // namespace vl_core::enh::cheats
