// Sprite patches: any patch either fails with a message or changes only CHR bytes and Hero's
// colour bytes of the PRG, and every patched byte is counted once.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "vl_rando/cosmetic.hpp"

using vl_rando::Ctx;

namespace {

// A run-length record expands to up to 64 KiB written byte by byte; small inputs keep runs quick.
constexpr size_t kMaxInput = 256;

[[noreturn]] void broken() { __builtin_trap(); }

// The invented body's image and which PRG bytes are Hero's colours.
struct Base {
  vl_rando::rom::Rom rom;
  std::vector<bool> colour;
};

const Base& base() {
  static const Base b = [] {
    auto r = vl_rando::rom::Rom::from_body(std::vector<uint8_t>(0x40000, 0x5A));
    if (!r) broken();
    Base out{std::move(*r), {}};
    out.colour.assign(out.rom.prg.size(), false);
    for (const auto& e : vl_rando::cosmetic::kHeroPalettes)
      for (uint16_t k = 0; k < 3; ++k) out.colour[*out.rom.cpu_offset(e.bank, uint16_t(e.address + k))] = true;
    out.colour[*out.rom.cpu_offset(0, vl_rando::cosmetic::kTunic)] = true;
    out.colour[*out.rom.cpu_offset(0, vl_rando::cosmetic::kShieldTunic)] = true;
    return out;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static Ctx ctx;
  const Base& b = base();
  ctx.rom = b.rom;
  ctx.rom.set_writer("cosmetic");
  const bool items = size > 5 && (data[5] & 1);
  auto report = vl_rando::cosmetic::apply_sprite_ips(ctx, std::span(data, size), items);
  if (!report) {
    if (report.error().message().empty()) broken();
    return 0;
  }
  // PRG bytes only where Hero's colours are; no byte counted twice.
  uint64_t owned_prg = 0, owned_chr = 0;
  for (auto it = ctx.rom.prg_owner.begin();
       (it = std::find_if(it, ctx.rom.prg_owner.end(), [](uint8_t o) { return o; })) != ctx.rom.prg_owner.end(); ++it) {
    if (!b.colour[size_t(it - ctx.rom.prg_owner.begin())]) broken();
    ++owned_prg;
  }
  owned_chr = uint64_t(std::count_if(ctx.rom.chr_owner.begin(), ctx.rom.chr_owner.end(), [](uint8_t o) { return o; }));
  if (owned_prg > report->palette || owned_chr > report->graphics) broken();
  if (!ctx.rom.conflicts.empty()) broken();
  return 0;
}
