#pragma once
// UTF-8 checks that say where the first bad sequence is, and a lossy decoder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vl_verify::utf8 {

struct Fault {
  size_t valid_up_to = 0;           // bytes before the bad sequence
  std::optional<size_t> error_len;  // length of the bad sequence; none when the input ends inside one

  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}"
  std::string describe() const;
};

// The first fault in `bytes`, or none when they are valid UTF-8.
std::optional<Fault> check(std::span<const uint8_t> bytes);

// Decodes `bytes`, replacing each bad sequence with U+FFFD.
std::string lossy(std::span<const uint8_t> bytes);

}  // namespace vl_verify::utf8
