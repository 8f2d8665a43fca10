// Passes not built yet: each succeeds without touching the run. A module that implements a pass
// removes its line here.
#include "vl_rando/passes.hpp"

namespace vl_rando {
Result<void> overworld::apply(Ctx&) { return {}; }
Result<void> enemies::apply(Ctx&) { return {}; }
}  // namespace vl_rando
