#pragma once
// The "palaces" pass (its entry `palaces::apply` is in passes.hpp), with the written layouts kept
// for those who check them against the ROM.
#include <optional>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/palaces/layout.hpp"

namespace vl_rando::palaces {

// `apply`; when the palaces were rebuilt, `written` receives the seven layouts as written (maps
// assigned), palace 1 first.
Result<void> run(Ctx& ctx, std::vector<layout::Layout>* written);

}  // namespace vl_rando::palaces
