#pragma once
// The master seed and the six-character hash code of a run, both SHA-1 digests of the seed text
// and the seed flag string (so the qol and cosmetic groups change neither).
#include <cstdint>
#include <string>
#include <string_view>

#include "vl_rando/flags.hpp"

namespace vl_rando::seed {

inline constexpr uint32_t kGeneratorVersion = 2;
inline constexpr std::string_view kHashAlphabet = "12345789ABCDEFGHIJKLMNOPQRSTUVWX";

// The seed text is used exactly as given (no trimming, no case folding).
uint64_t master_seed(std::string_view seed_text, const flags::Flags& flags);
std::string hash_code(std::string_view seed_text, const flags::Flags& flags);

}  // namespace vl_rando::seed

namespace vl_rando {
using seed::hash_code;
using seed::master_seed;
}  // namespace vl_rando
