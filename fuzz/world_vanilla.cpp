// The vanilla world builder on game bodies changed where it reads: it builds a world whose
// indices are all valid, or fails with a message; the solver then runs on that world.
#include <cstdint>
#include <span>

#include "vl_rando/world.hpp"
#include "vl_testkit/rando_rom.hpp"

using vl_rando::world::World;

namespace {

// PRG areas the builder reads: maps, location tables, item bytes, scene tables and scenes.
struct Area {
  uint32_t start, len;
};
constexpr Area kAreas[] = {
    {0x4508, 4},     {0x461F, 0xFC},  {0x4DC7, 0x300}, {0x505C, 0x600}, {0x60FC, 0xFC},  {0x6502, 0xC0},
    {0x664C, 0x600}, {0x861F, 0xFC},  {0x8EBC, 0x150}, {0x9046, 0x600}, {0xA0FC, 0xFC},  {0xA57B, 0x30},
    {0xA64C, 0x600}, {0xDB7C, 0x10},  {0x10523, 0x7E}, {0x10A00, 0x500}, {0x12000, 0x7E}, {0x12800, 0x500},
    {0x14523, 0x7E}, {0x14B50, 0x400}, {0x1DF64, 6},
};

[[noreturn]] void broken() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vl_rando::rom::Rom base = [] {
    auto r = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
    if (!r) broken();
    return *r;
  }();
  vl_rando::rom::Rom rom = base;
  std::span<const uint8_t> in(data, size);
  // Records: area, offset in it (two bytes), length, bytes. A leading $FF and two bytes cut the PRG.
  if (in.size() >= 3 && in[0] == 0xFF) {
    rom.prg.resize(std::min<size_t>(rom.prg.size(), (size_t(in[1]) << 8 | in[2]) << 1));
    in = in.subspan(3);
  }
  while (in.size() >= 4) {
    const Area& a = kAreas[in[0] % std::size(kAreas)];
    const size_t at = a.start + ((size_t(in[1]) << 8 | in[2]) % a.len);
    const size_t n = std::min<size_t>(in[3], in.size() - 4);
    for (size_t i = 0; i < n && at + i < rom.prg.size(); ++i) rom.prg[at + i] = in[4 + i];
    in = in.subspan(4 + n);
  }

  auto built = World::vanilla(rom);
  if (!built) {
    if (built.error().message().empty()) broken();
    return 0;
  }
  World& w = *built;
  if (w.maps.size() != 4 || w.spots.size() != 138) broken();
  for (const auto& m : w.maps)
    if (m.cols != 64 || m.rows != 75 || m.cells.size() != 4800) broken();
  if (w.start_spot >= w.spots.size()) broken();
  for (const auto& l : w.links)
    if (l.from >= w.spots.size() || l.to >= w.spots.size()) broken();
  for (const auto& l : w.locs)
    if (l.spot >= w.spots.size()) broken();
  const auto reach = w.solve_from(w.start_inventory);
  if (reach.reached.size() != w.spots.size() || reach.taken.size() != w.locs.size()) broken();
  (void)w.unbeatable_reason();
  w.relax_to_solvable();
  if (w.unbeatable_reason()) broken();  // relaxing leaves nothing required out of reach
  return 0;
}
