/*
 * Hashes the seed text and the seed flag string with SHA-1 into a 64-bit number and a
 * six-character code, each under its own leading label so that the two digests differ for the same
 * input.
 */
#include "vl_rando/seed.hpp"

#include <array>

#include "vl_base/hash.hpp"

namespace vl_rando::seed {

namespace {

constexpr uint8_t kZero[1] = {0};

}  // namespace

uint64_t master_seed(std::string_view seed_text, const flags::Flags& flags) {
  vl_base::hash::Sha1 h;
  h.update(std::string_view("vorlen-rando seed"));
  h.update(kZero);
  h.update(seed_text);
  // Without this zero byte, text "ab" with flags "c" would hash like "a" with "bc".
  h.update(kZero);
  h.update(flags.seed_flag_string());
  auto d = h.finish();
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[i];
  return v;
}

std::string hash_code(std::string_view seed_text, const flags::Flags& flags) {
  const uint8_t version[4] = {uint8_t(kGeneratorVersion), uint8_t(kGeneratorVersion >> 8),
                              uint8_t(kGeneratorVersion >> 16), uint8_t(kGeneratorVersion >> 24)};
  vl_base::hash::Sha1 h;
  h.update(std::string_view("vorlen-rando hash"));
  h.update(kZero);
  h.update(version);
  h.update(seed_text);
  h.update(kZero);
  h.update(flags.seed_flag_string());
  auto d = h.finish();
  uint32_t a = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
  std::string code;
  // Five bits a character, lowest first, so the index stays within 0-31.
  for (int i = 0; i < 6; ++i) code.push_back(kHashAlphabet[(a >> (5 * i)) & 31]);
  return code;
}

}  // namespace vl_rando::seed
