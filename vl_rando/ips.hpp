#pragma once
// Reader of IPS patches ("PATCH", records with 24-bit offsets, run-length records, "EOF").
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vl_rando::ips {

struct Record {
  uint32_t offset = 0;         // into the patched file
  std::vector<uint8_t> bytes;  // a run-length record comes expanded
  bool operator==(const Record&) const = default;
};

struct Error {
  std::string text;
  const std::string& message() const { return text; }
  bool operator==(const Error&) const = default;
};

// Record bytes one patch may expand to (a run-length record counts expanded); past it the patch is
// refused with "patch expands past 16 MiB" before the bytes are made.
inline constexpr size_t kExpansionBudget = size_t{16} << 20;

// The records in patch order; anything after the end marker is ignored.
std::expected<std::vector<Record>, Error> parse(std::span<const uint8_t> patch);

}  // namespace vl_rando::ips
