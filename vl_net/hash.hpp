#pragma once
// The 64-bit state hash peers compare to detect a desync.
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vl_net::hash {

// FNV-1a 64 over the bytes of every part in order; part boundaries do not enter the hash.
uint64_t hash_state(std::span<const std::span<const uint8_t>> parts);
uint64_t hash_state(std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace vl_net::hash
