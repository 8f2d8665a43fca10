// Experience tables and level caps.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vl_rando/asm.hpp"
#include "vl_rando/stats.hpp"

namespace vl_rando::stats {

namespace {

constexpr uint8_t kBank = 0;
constexpr uint16_t kExpHigh = 0x9659;  // 24 high bytes, then the 24 low bytes
constexpr uint16_t kDigitTiles = 0x9E32;
constexpr uint16_t kLevelCheck = 0x9F7A;  // LDA $0777,X / CMP #$08
constexpr std::array<uint8_t, 5> kLevelCheckBytes = {0xBD, 0x77, 0x07, 0xC9, 0x08};
// LDA and CMP with absolute,X take 3 bytes each, RTS 1 and the caps 3, which makes 10. Keep this
// in step with the stub.
constexpr size_t kCapStubSize = 10;
constexpr uint16_t kMaxExp = 9990;
constexpr uint8_t kDigit0 = 0xD0, kBlank = 0xF4;

// JSR and two NOPs fill exactly the 5 bytes of the replaced LDA and CMP. RTS changes neither A nor
// the flags, so the code after the site sees the compare result as before. X picks the cap just as
// it picks the level at $0777.
constexpr std::string_view kCapStub = R"(.org ${:04X}
  JSR stub
  NOP
  NOP
.org ${:04X}
stub:
  LDA $0777,X
  CMP caps,X
  RTS
caps:
  .byte {}, {}, {}
)";

// A cap flag as used: 0 counts as 1, at most 8.
uint8_t cap_of(uint8_t cap) { return cap == 0 ? 1 : std::min<uint8_t>(cap, 8); }

Result<uint32_t> offset_of(const rom::Rom& rom, uint16_t addr) {
  auto o = rom.cpu_offset(kBank, addr);
  if (!o) return std::unexpected(RandoError(o.error()));
  return *o;
}

}  // namespace

Result<Experience> read_experience(const rom::Rom& rom) {
  const auto at = offset_of(rom, kExpHigh);
  if (!at) return std::unexpected(at.error());
  const auto bytes = rom.read_slice(*at, 48);
  if (!bytes) return std::unexpected(RandoError(bytes.error()));
  Experience v;
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t((*bytes)[i] << 8 | (*bytes)[24 + i]);
  return v;
}

// The tiles are three runs of 24: tens, hundreds, thousands. There is no units run, so values
// should be multiples of 10. 1250 is stored as $04 and $E2 with tiles $D5, $D2, $D1; 250 gets a
// blank for its thousands.
Result<void> write_experience(rom::Rom& rom, const Experience& values) {
  std::array<uint8_t, 48> bytes;
  std::array<uint8_t, 72> tiles;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint16_t v = values[i];
    bytes[i] = uint8_t(v >> 8);
    bytes[24 + i] = uint8_t(v);
    tiles[i] = uint8_t(kDigit0 + v / 10 % 10);
    tiles[24 + i] = v < 100 ? kBlank : uint8_t(kDigit0 + v / 100 % 10);
    tiles[48 + i] = v < 1000 ? kBlank : uint8_t(kDigit0 + v / 1000 % 10);
  }
  if (auto r = rom.write_cpu(kBank, kExpHigh, bytes); !r) return std::unexpected(RandoError(r.error()));
  if (auto r = rom.write_cpu(kBank, kDigitTiles, tiles); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

ExpRow scale_row(const ExpRow& p, uint8_t cap) {
  ExpRow out;
  out.fill(kMaxExp);
  if (cap <= 1) return out;
  // The cap - 1 requirements are spread evenly over the seven old ones. For cap 5, f is 4 and j =
  // 1 gives x = 1.75: three quarters of the way from p[0] to p[1], so 100 and 300 give 250. At j =
  // 4, x is 7 and p[6] is taken whole. Below x = 1 the line starts from 0.
  const int f = std::min<int>(cap, 8) - 1;
  for (int j = 1; j <= f; ++j) {
    const double x = 7.0 * j / f;
    const int i = int(std::floor(x));
    double v = 0;
    if (i > 6) {
      v = p[6];
    } else {
      const double q = i == 0 ? 0.0 : double(p[size_t(i - 1)]);
      v = std::round((x - i) * (double(p[size_t(i)]) - q) + q);
    }
    v = std::clamp(v, 0.0, 65535.0);
    if (v < 11) v = 10;
    if (v > kMaxExp) v = kMaxExp;
    out[size_t(j - 1)] = uint16_t(v);
  }
  return out;
}

Result<bool> randomize_experience(Ctx& ctx, rng::Rng& rng, const flags::StatsFlags& f) {
  const std::array<uint8_t, 3> caps = {cap_of(f.attack_level_cap), cap_of(f.magic_level_cap),
                                       cap_of(f.life_level_cap)};
  const std::array<bool, 3> shuffled = {f.shuffle_attack_exp, f.shuffle_magic_exp, f.shuffle_life_exp};
  if (std::ranges::none_of(shuffled, std::identity{}) && std::ranges::all_of(caps, [](uint8_t c) { return c == 8; }))
    return false;

  auto table = read_experience(ctx.rom);
  if (!table) return std::unexpected(table.error());
  Experience& t = *table;
  auto row_of = [&](size_t stat) { return std::span<uint16_t, 8>(t.data() + 8 * stat, 8); };

  // The order matters: scaling reads the unshuffled row, shuffling then varies the scaled values,
  // and rounding comes last.
  for (size_t stat = 0; stat < 3; ++stat) {
    std::span<uint16_t, 8> row = row_of(stat);
    if (f.scale_level_requirements_to_cap && caps[stat] <= 7) {
      ExpRow old;
      std::copy(row.begin(), row.end(), old.begin());
      const ExpRow scaled = scale_row(old, caps[stat]);
      std::copy(scaled.begin(), scaled.end(), row.begin());
    }
    if (shuffled[stat]) {
      for (size_t k = 0; k < 8; ++k) {
        const int v = row[k];
        // The range is three quarters to just under five quarters of the value, but never below
        // the previous, already redrawn entry, so the row cannot fall. 400 after 350 gives 350 to
        // 499. When the range is empty the lower bound is used without a draw.
        const int lower = std::max(k == 0 ? 10 : int(row[k - 1]), 3 * v / 4);
        const int upper = std::min(v + v / 4, int(kMaxExp));
        row[k] = uint16_t(upper > lower ? rng.range(lower, upper - 1) : lower);
      }
    }
    // Rounds down to tens, as the menu digits need: 437 becomes 430.
    for (uint16_t& v : row) v = uint16_t(v / 10 * 10);
  }

  // One value above every reachable level, for the levels past the caps and the 1-up.
  int highest = 0;
  // Entry 0 is the cost of level 2, so the last reachable level sits at cap - 2: entry 3 for cap
  // 5. A cap of 1 has no such entry.
  for (size_t stat = 0; stat < 3; ++stat)
    if (caps[stat] >= 2) highest = std::max<int>(highest, row_of(stat)[caps[stat] - 2]);
  // The bound of 9990 keeps the argument of index at 9 or more. With a highest cost of 4000, x
  // runs from 4010 to 9998 and the result from 4010 to 9990.
  const int floor = std::min(highest + 10, int(kMaxExp));
  const int x = floor + int(rng.index(uint64_t(9999 - floor)));
  const uint16_t beyond = uint16_t(x / 10 * 10);
  // Cap 5 overwrites entries 4 to 7, including the 9990s from scale_row; cap 8 overwrites only the
  // 1-up.
  for (size_t stat = 0; stat < 3; ++stat)
    for (size_t k = caps[stat] - 1; k < 8; ++k) row_of(stat)[k] = beyond;

  if (auto r = write_experience(ctx.rom, t); !r) return std::unexpected(r.error());
  return true;
}

Result<void> patch_level_caps(Ctx& ctx, const std::array<uint8_t, 3>& caps) {
  rom::Rom& rom = ctx.rom;
  const auto at = offset_of(rom, kLevelCheck);
  if (!at) return std::unexpected(at.error());
  const auto site = rom.read_slice(*at, kLevelCheckBytes.size());
  if (!site) return std::unexpected(RandoError(site.error()));
  // Checked before the allocation, so a mismatch returns success without using any free space.
  if (!std::equal(site->begin(), site->end(), kLevelCheckBytes.begin())) return {};
  const auto stub = rom.alloc_vanilla(kBank, kCapStubSize);
  if (!stub) return std::unexpected(RandoError(stub.error()));
  const auto patch = asm_::assemble(
      fmt::format(kCapStub, kLevelCheck, *stub, cap_of(caps[0]), cap_of(caps[1]), cap_of(caps[2])));
  if (!patch) return std::unexpected(RandoError(patch.error()));
  if (auto r = rom.apply_asm(kBank, *patch); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

}  // namespace vl_rando::stats
