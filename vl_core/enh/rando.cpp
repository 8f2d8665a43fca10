// Run-time randomizer group: nothing installed yet.
#include "vl_core/enh/rando.hpp"

#include "vl_core/game.hpp"

namespace vl_core::enh::rando {

void install(game::Game&, const RandoOpts&) {}

void end_of_frame(game::Game&, const RandoOpts&) {}

}  // namespace vl_core::enh::rando
