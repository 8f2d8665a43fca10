// Fixes group: nothing installed yet.
#include "vl_core/enh/fixes.hpp"

#include "vl_core/game.hpp"

namespace vl_core::enh::fixes {

void install(game::Game&, const FixesOpts&) {}

void end_of_frame(game::Game&, const FixesOpts&) {}

}  // namespace vl_core::enh::fixes
