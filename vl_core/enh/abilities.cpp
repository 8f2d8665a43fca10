// Abilities group: nothing installed yet.
#include "vl_core/enh/abilities.hpp"

#include "vl_core/game.hpp"

namespace vl_core::enh::abilities {

void install(game::Game&, const AbilityOpts&) {}

void end_of_frame(game::Game&, const AbilityOpts&) {}

}  // namespace vl_core::enh::abilities
