/*
 * One running hasher takes the parts in turn; the braced-list overload only views its list as a
 * span, copying no bytes.
 */
#include "vl_net/hash.hpp"

#include "vl_base/hash.hpp"

namespace vl_net::hash {

uint64_t hash_state(std::span<const std::span<const uint8_t>> parts) {
  vl_base::hash::Fnv1a64 h;
  for (auto part : parts) h.bytes(part);
  return h.value;
}

uint64_t hash_state(std::initializer_list<std::span<const uint8_t>> parts) {
  return hash_state(std::span<const std::span<const uint8_t>>(parts.begin(), parts.size()));
}

}  // namespace vl_net::hash
