/*
 * Edits the ROM so that overworld encounters come at another rate or lead to other scenes.
 * set_rates hands a uniform rate to set_rate, which changes the timer bytes or the first opcode of
 * the spawn routine. For differing rates it checks both patch sites, assembles the text from
 * hook_source, stores the code in bank 0 and turns the sites into calls to it. shuffle_scenes is
 * independent of the rates and permutes scene bytes in the bank it is given.
 */
#include "vl_rando/overworld/encounters.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

namespace vl_rando::overworld::encounters {

namespace {

// The load's base is one below the table, so y = 1 reads the first timer.
constexpr uint16_t kTimers = 0x8240;      // six bytes, read with lda $823F,y
constexpr uint16_t kSpawn = 0x8284;       // lda $0706
constexpr uint16_t kTimerLoad = 0x82B4;   // lda $823F,y / sta $0516
constexpr uint16_t kScenes = 0x8409;
// The instruction's three bytes, address low byte first; the jsr that replaces it has the same
// length.
constexpr std::array<uint8_t, 3> kSpawnBytes = {0xAD, 0x06, 0x07};
constexpr std::array<uint8_t, 6> kTimerLoadBytes = {0xB9, 0x3F, 0x82, 0x8D, 0x16, 0x05};
constexpr uint8_t kRts = 0x60, kJsr = 0x20, kNop = 0xEA;

// Random is resolved before this point; here it is Normal.
EncounterRate rate_of(uint32_t packed, int region) {
  // The cast keeps one byte after the shift: 0x020100 gives 1 for region 1. A byte that is neither
  // None nor Half counts as Normal.
  const uint8_t v = uint8_t(packed >> (8 * region));
  return v == uint8_t(EncounterRate::None)   ? EncounterRate::None
         : v == uint8_t(EncounterRate::Half) ? EncounterRate::Half
                                             : EncounterRate::Normal;
}

RandoError unexpected_spawn() { return RandoError::rom("unexpected encounter spawn routine"); }

// Whether bank 0 holds `want` at `addr`; read errors come back as errors.
Result<bool> holds(const rom::Rom& rom, uint16_t addr, std::span<const uint8_t> want) {
  for (size_t i = 0; i < want.size(); ++i) {
    auto b = rom.read_cpu(0, uint16_t(addr + i));
    if (!b) return std::unexpected(RandoError(b.error()));
    if (*b != want[i]) return false;
  }
  return true;
}

Result<void> put(rom::Rom& rom, uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  if (auto w = rom.write_cpu(bank, addr, bytes); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

Result<asm_::Assembled> assemble_hook(uint16_t org, const std::string& body) {
  auto a = asm_::assemble(fmt::format(".org ${:04X}\n{}", org, body));
  if (!a) return std::unexpected(RandoError(a.error()));
  return std::move(*a);
}

}  // namespace

// Half works on the bytes the ROM holds now, so a second call doubles them again. None cannot be
// applied twice: the second call finds the rts instead of the expected opcode and returns an
// error.
Result<void> set_rate(rom::Rom& rom, EncounterRate rate) {
  switch (rate) {
    case EncounterRate::Normal:
    case EncounterRate::Random: return {};
    case EncounterRate::Half:
      for (uint16_t a = kTimers; a < kTimers + 6; ++a) {
        auto b = rom.read_cpu(0, a);
        if (!b) return std::unexpected(RandoError(b.error()));
        // Doubling saturates: 0x30 becomes 0x60, but 0x90 would overflow the byte and becomes
        // 0xFF.
        const uint8_t doubled = *b & 0x80 ? 0xFF : uint8_t(*b << 1);
        if (auto w = put(rom, 0, a, std::span(&doubled, 1)); !w) return w;
      }
      return {};
    case EncounterRate::None: {
      auto b = rom.read_cpu(0, kSpawn);
      if (!b) return std::unexpected(RandoError(b.error()));
      if (*b != kSpawnBytes[0]) return std::unexpected(unexpected_spawn());
      // An rts over the opcode is enough, as the routine then returns before it reaches the two
      // operand bytes.
      return put(rom, 0, kSpawn, std::span(&kRts, 1));
    }
  }
  return {};
}

// Both entry points are reached by jsr. gate keeps y on the stack; with a zero table entry it
// restores y and repeats the lda $0706 that the call replaced. Otherwise skip also pulls the two
// bytes of its own return address, so its rts leaves the whole spawn routine. half indexes its
// table with x because y must still select the timer. Each table has three entries, so $0706 must
// be 0 to 2.
std::string hook_source(uint32_t packed) {
  auto digits = [&](EncounterRate r) {
    // With None in region 0 and Normal elsewhere, the None row is "1, 0, 0" and the Half row "0,
    // 0, 0".
    return fmt::format("{}, {}, {}", int(rate_of(packed, 0) == r), int(rate_of(packed, 1) == r),
                       int(rate_of(packed, 2) == r));
  };
  return fmt::format(R"(; The spawn routine's region load: no encounter where the region's rate is None.
gate:
  tya
  pha
  ldy $0706
  lda none_t,y
  bne skip
  pla
  tay
  lda $0706
  rts
skip:
  pla
  tay
  pla
  pla
  rts
; The timer load: twice the time where the region's rate is Half.
half:
  ldx $0706
  lda half_t,x
  beq keep
  lda $823F,y
  asl a
  sta $0516
  rts
keep:
  lda $823F,y
  sta $0516
  rts
none_t: .byte {}
half_t: .byte {}
)",
                     digits(EncounterRate::None), digits(EncounterRate::Half));
}

Result<void> set_rates(rom::Rom& rom, uint32_t packed) {
  const EncounterRate west = rate_of(packed, 0);
  if (rate_of(packed, 1) == west && rate_of(packed, 2) == west) return set_rate(rom, west);

  for (auto [addr, want] : {std::pair{kSpawn, std::span<const uint8_t>(kSpawnBytes)},
                            std::pair{kTimerLoad, std::span<const uint8_t>(kTimerLoadBytes)}}) {
    // Both sites are compared before the first write, so a ROM that fails here has not been
    // changed.
    auto ok = holds(rom, addr, want);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(unexpected_spawn());
  }
  const std::string body = hook_source(packed);
  // Assembled once to learn its length, then again where it goes.
  auto sized = assemble_hook(0x8000, body);
  if (!sized) return std::unexpected(sized.error());
  auto at = rom.alloc_vanilla(0, sized->bytes().size());
  if (!at) return std::unexpected(RandoError(at.error()));
  // The length found at the trial origin still holds, since branches are relative and the label
  // operands are two-byte addresses at either place.
  auto placed = assemble_hook(*at, body);
  if (!placed) return std::unexpected(placed.error());
  if (auto w = put(rom, 0, *at, placed->bytes()); !w) return w;
  const auto gate = placed->symbol("gate");
  const auto half = placed->symbol("half");
  if (!gate || !half) return std::unexpected(RandoError::plain("encounter hook"));
  // The jsr operand goes low byte first: a gate at 0xBF10 gives 20 10 BF.
  const std::array<uint8_t, 3> call_gate = {kJsr, uint8_t(*gate), uint8_t(*gate >> 8)};
  // The nops fill the rest of the six bytes; without them the old sta would run again or leave
  // stray operand bytes behind the call.
  const std::array<uint8_t, 6> call_half = {kJsr, uint8_t(*half), uint8_t(*half >> 8), kNop, kNop, kNop};
  // The sites are redirected last, so a failure up to this point leaves no call to code that was
  // not written.
  if (auto w = put(rom, 0, kSpawn, call_gate); !w) return w;
  return put(rom, 0, kTimerLoad, call_half);
}

// Only the selected indices trade bytes, so the set of values among them is preserved. With lava
// alone, entries 10 and 11 keep theirs.
Result<std::vector<std::pair<uint8_t, uint8_t>>> shuffle_scenes(rom::Rom& rom, uint8_t bank, rng::Rng& rng,
                                                                bool unsafe, bool lava) {
  std::vector<uint8_t> indices;
  for (uint8_t i = 0; i < 10; ++i) indices.push_back(i);
  if (unsafe) indices.insert(indices.end(), {10, 11});
  if (lava) indices.insert(indices.end(), {12, 13});
  std::vector<uint8_t> bytes;
  for (uint8_t i : indices) {
    auto b = rom.read_cpu(bank, uint16_t(kScenes + i));
    if (!b) return std::unexpected(RandoError(b.error()));
    bytes.push_back(*b);
  }
  rng.shuffle(bytes);
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (size_t k = 0; k < indices.size(); ++k) {
    // k counts positions in the list, not table entries: with lava alone, k = 10 writes entry 12.
    if (auto w = put(rom, bank, uint16_t(kScenes + indices[k]), std::span(&bytes[k], 1)); !w)
      return std::unexpected(w.error());
    out.emplace_back(indices[k], bytes[k]);
  }
  return out;
}

}  // namespace vl_rando::overworld::encounters
