// Enemy lists and the scenes of the rooms that use them as outside bytes: collecting never fails
// on a body of the right size, every site is a list below $8CA0 with at least one grid, placement
// answers only rows an enemy may take, and the shuffle writes nothing but list entries.
// Input: the floor table (32 bytes), the area kind, the option bits, eight rooms of three bytes
// (room number, list offset / 4, scene offset / 4; $FF points outside the tables), then the list
// area from $88A0 (1 KiB) and the scene area from $9600 (1 KiB), all in bank 1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/enemies/shuffle.hpp"

using namespace vl_rando;
using namespace vl_rando::enemies::shuffle;

namespace {

[[noreturn]] void broken() { __builtin_trap(); }

constexpr size_t kBank = 0x4000, kBody = 0x40000;
constexpr uint8_t kAreaBank = 1;
constexpr uint16_t kScenePtrs = 0x8523, kListPtrs = 0x85A1, kLists = 0x88A0, kScenes = 0x9600;
constexpr size_t kArea = 0x400;

void put(rom::Rom& rom, uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  const size_t at = bank * kBank + (addr - (addr >= 0xC000 ? 0xC000 : 0x8000));
  std::copy(bytes.begin(), bytes.end(), rom.prg.begin() + at);
}
void put16(rom::Rom& rom, uint8_t bank, uint16_t addr, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  put(rom, bank, addr, b);
}

// The body of $FF every input starts from, made once: large allocations per input would make
// the sanitizers' allocator the whole cost.
const rom::Rom& blank() {
  static const rom::Rom r = [] {
    auto made = rom::Rom::from_body(std::vector<uint8_t>(kBody, 0xFF));
    if (!made) broken();
    return std::move(*made);
  }();
  return r;
}

bool allowed_row(uint8_t kind, int row) {
  if (kind != 2 && kind != 3 && row > 9) return false;
  return row == 1 || (row >= 3 && row <= 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  const size_t want = 32 + 2 + 24 + 2 * kArea;
  if (in.size() < 34) return 0;
  in.resize(std::max(in.size(), want), 0xFF);
  const uint8_t kind = in[32] % 5, options = in[33];

  static Ctx ctx;
  ctx.rom = blank();
  rom::Rom& rom = ctx.rom;
  put(rom, 7, 0xC735, std::span(in).subspan(0, 32));
  for (size_t k = 0; k < 8; ++k) {
    const uint8_t room = in[34 + 3 * k] % 63, list = in[35 + 3 * k], scene = in[36 + 3 * k];
    put16(rom, kAreaBank, uint16_t(kListPtrs + 2 * room), list == 0xFF ? 0x6FFF : uint16_t(0x7000 + 4 * list));
    put16(rom, kAreaBank, uint16_t(kScenePtrs + 2 * room), scene == 0xFF ? 0x7FFF : uint16_t(kScenes + 4 * scene));
  }
  put(rom, kAreaBank, kLists, std::span(in).subspan(58, kArea));
  put(rom, kAreaBank, kScenes, std::span(in).subspan(58 + kArea, kArea));

  const Area area = {"Fuzz", overworld_areas()[0].two_list_rooms, kScenePtrs, kListPtrs, kAreaBank, kind};
  const std::array<Area, 1> areas = {area};
  auto sites = collect_lists(rom, areas);
  if (!sites) broken();
  for (size_t i = 0; i < sites->size(); ++i) {
    const ListSite& s = (*sites)[i];
    if (s.bank != kAreaBank || s.address < kLists || s.address >= 0x8CA0 || s.grids.empty() || s.kind != kind) broken();
    if (i && s.address <= (*sites)[i - 1].address) broken();
    auto list = read_list(rom, s.bank, s.address);
    if (!list) broken();
    for (const Enemy& e : *list) {
      if (e.x > 63 || e.id > 63 || !(e.y == 1 || (e.y >= 3 && e.y <= 17))) broken();
      const auto bytes = encode(e);
      if (bytes[0] >> 4 != (e.y == 1 ? 0 : e.y - 2)) broken();
      for (uint8_t id : {uint8_t(e.id ^ 1), uint8_t(22), uint8_t(29), uint8_t(30), uint8_t(31), uint8_t(32)})
        for (bool large : {false, true})
          if (auto row = place_ground(s, e, id, large); row && !allowed_row(kind, *row)) broken();
      for (const sideview::Grid& g : s.grids) {
        for (int h = 1; h <= 2; ++h) {
          auto snap = floor_snap(g, e.x, e.y, h);
          if (snap && (snap->bottom - snap->top != h - 1 || snap->top < 0 || snap->bottom > 11 ||
                       !open_box(g, e.x, e.x, snap->top, snap->bottom)))
            broken();
        }
        for (uint8_t id : {uint8_t(20), uint8_t(23), uint8_t(30)}) place_gp_flyer(g, id, e.x, e.y);
      }
    }
  }

  ctx.rom.set_writer("enemies");
  ctx.rng = rng::Rng::from_seed(in[34]);
  ctx.spoiler = spoiler::Spoiler{};
  const uint32_t word = (options & 1 ? kMixLargeAndSmall : 0) | (options & 2 ? kGeneratorsMatch : 0) |
                        (options & 4 ? kPalaceSet : 0);
  if (!shuffle_areas(ctx, areas, word, "Fuzz")) broken();
  // Only list entries are written: bytes behind a length byte below $8CA0, in the area's bank.
  const size_t from = kAreaBank * kBank + (kLists + 1 - 0x8000), to = kAreaBank * kBank + (0x8CA0 + 254 - 0x8000);
  static const std::vector<uint8_t> unowned(kBody, 0);
  const std::vector<uint8_t>& owner = rom.prg_owner;
  if (std::memcmp(owner.data(), unowned.data(), from) != 0 ||
      std::memcmp(owner.data() + to, unowned.data(), owner.size() - to) != 0)
    broken();
  if (!ctx.rom.conflicts.empty()) broken();
  return 0;
}
