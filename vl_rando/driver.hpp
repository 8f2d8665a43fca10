#pragma once
// The randomizer driver: a verified body, a seed text and an options record in; a randomized
// body, its hash code and spoiler out. Thirteen passes run in a fixed order under write-ownership
// checks, then the final writer "text"; a pass may ask for the whole run to start again.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando {

inline constexpr uint32_t kMaxAttempts = 64;

struct Output {
  std::vector<uint8_t> rom;  // PRG then CHR, no header
  std::string hash;          // six characters
  std::string spoiler;
  std::vector<std::string> log;
  std::vector<uint16_t> fixed_bank_changes;  // CPU addresses, ascending
  std::vector<rom::WriteRun> write_runs;
  uint32_t crc32 = 0;     // of `rom`
  uint32_t attempts = 0;  // 1 to 64
  uint8_t prg_banks = 0;  // of 16 KiB
  uint8_t chr_banks = 0;  // of 8 KiB
  bool operator==(const Output&) const = default;
};

// The 13 passes in run order.
std::span<const Pass> pass_table();

// Checks the body against the known game first ("ROM: " and the check's message).
Result<Output> randomize_with(std::span<const uint8_t> body, std::string_view seed, const flags::Flags& flags,
                              std::optional<std::span<const uint8_t>> sprite_ips);

// The driver proper, without the ROM check: the body must have 0x40000 or 0x60000 bytes.
Result<Output> randomize_unverified(std::span<const uint8_t> body, std::string_view seed,
                                    const flags::Flags& flags, std::optional<std::span<const uint8_t>> sprite_ips);

// randomize_unverified with its pass table and final writer given.
Result<Output> run_with_table(std::span<const uint8_t> body, std::string_view seed, const flags::Flags& flags,
                              std::optional<std::span<const uint8_t>> sprite_ips, std::span<const Pass> passes,
                              PassBody final_writer);

// Success without conflicts; else `Ownership` with the count and the first 8 conflicts.
Result<void> check_ownership(std::span<const rom::WriteConflict> conflicts);

}  // namespace vl_rando
