#pragma once
// The entry of every pass of the pass table and of the final writer "text". Each module that
// implements one defines it.
#include "vl_rando/ctx.hpp"

namespace vl_rando {
namespace start { Result<void> apply(Ctx& ctx); }
namespace palaces { Result<void> apply(Ctx& ctx); }
namespace overworld { Result<void> apply(Ctx& ctx); }
namespace towns { Result<void> apply(Ctx& ctx); }
namespace spells { Result<void> apply(Ctx& ctx); }
namespace stats { Result<void> apply(Ctx& ctx); }
namespace items { Result<void> apply(Ctx& ctx); }
namespace enemies { Result<void> apply(Ctx& ctx); }
namespace drops { Result<void> apply(Ctx& ctx); }
namespace hints { Result<void> apply(Ctx& ctx); }
namespace qol { Result<void> apply(Ctx& ctx); }
namespace asm_features { Result<void> apply(Ctx& ctx); }
namespace cosmetic { Result<void> apply(Ctx& ctx); }
namespace text { Result<void> flush(Ctx& ctx); }
}  // namespace vl_rando
