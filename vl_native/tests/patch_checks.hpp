#pragma once
// Synthetic bodies that hold the original bytes every guarded enhancement patch checks, so that
// each such option applies on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"

namespace vl_native::patch_checks {

namespace enh = vl_core::enh;

// Every group's guarded patches, in group order.
inline std::vector<enh::GuardedPatch> all_guarded_patches() {
  std::vector<enh::GuardedPatch> out;
  for (auto list : {enh::text::guarded_patches(), enh::qol::guarded_patches(), enh::fixes::guarded_patches(),
                    enh::enemies::guarded_patches(), enh::abilities::guarded_patches()})
    out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Writes the checked bytes into the PRG that starts the body.
inline void hold_patch_checks(std::vector<uint8_t>& body, size_t prg_bytes) {
  for (const enh::GuardedPatch& p : all_guarded_patches()) {
    for (const enh::PatchCheck& c : p.checks) {
      const size_t at = enh::check_offset(prg_bytes, c);
      std::copy(c.bytes.begin(), c.bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

}  // namespace vl_native::patch_checks
