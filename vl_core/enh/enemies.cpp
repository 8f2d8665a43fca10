// Enemy group: nothing installed yet.
#include "vl_core/enh/enemies.hpp"

#include "vl_core/game.hpp"

namespace vl_core::enh::enemies {

void install(game::Game&, const EnemyOpts&) {}

void end_of_frame(game::Game&, const EnemyOpts&) {}

}  // namespace vl_core::enh::enemies
