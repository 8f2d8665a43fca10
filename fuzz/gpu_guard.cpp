// The graphics crash-guard file, which an earlier run (or anyone) may have left in any state.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "vl_native/gpu_guard.hpp"

using vl_native::gpu_guard::GuardState;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GuardState st = GuardState::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Labels are never empty and never repeated; what is written reads back the same.
  for (size_t i = 0; i < st.crashed.size(); ++i) {
    if (st.crashed[i].empty()) __builtin_trap();
    if (std::find(st.crashed.begin() + i + 1, st.crashed.end(), st.crashed[i]) != st.crashed.end()) __builtin_trap();
  }
  if (st.attempting && st.attempting->empty()) __builtin_trap();
  if (!(GuardState::parse(st.render()) == st)) __builtin_trap();
  st.take_crash();
  if (st.attempting) __builtin_trap();
  return 0;
}
