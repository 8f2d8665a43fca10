/*
 * Builds a console from a cartridge image, steps it frame by frame and reads the last picture back
 * for widescreen use. A step runs the CPU to a series of cycle targets through run_budget and
 * changes the vertical-blank state between them. Targets are worked out in PPU dots, three to a
 * CPU cycle, from reference_dot, which carries the picture's end from one frame to the next. A
 * fault skips the frame's remaining CPU work, but the frame-end hooks and the frame counter still
 * run.
 */
#include "vl_core/game.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::game {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kTrainerBytes = 512;
// Counted in log entries, not bytes; a longer log still grows.
constexpr size_t kSoundLogReserve = 4096;

}  // namespace

std::string LoadError::message() const {
  switch (kind) {
    case Kind::ShortHeader: return "iNES file shorter than 16-byte header";
    case Kind::BadMagic: return "missing NES\\x1A magic";
    case Kind::NotMmc1: return fmt::format("mapper {} is not MMC1 (1)", mapper);
    case Kind::NoPrgBanks: return "iNES header declares zero PRG banks";
    case Kind::Truncated: return "file ends before declared PRG/CHR payload";
  }
  return {};
}

// The windows are derived from the PRG size, so the sync follows the allocation.
Game::Game() : prg(2 * kPrgBankBytes, 0), chr(kChrBankBytes, 0) {
  sound_log.reserve(kSoundLogReserve);
  sync_prg_window();
}

// The length check comes first because the later ones read header bytes.
std::expected<Game, LoadError> Game::from_ines(std::span<const uint8_t> bytes) {
  using K = LoadError::Kind;
  if (bytes.size() < kHeaderBytes) return std::unexpected(LoadError{K::ShortHeader});
  if (bytes[0] != 'N' || bytes[1] != 'E' || bytes[2] != 'S' || bytes[3] != 0x1A) {
    return std::unexpected(LoadError{K::BadMagic});
  }
  // The low four bits come from byte 6 and the high four from byte 7: 0x12 and 0x00 give mapper 1.
  const unsigned mapper = (bytes[6] >> 4) | (bytes[7] & 0xF0);
  if (mapper != 1) return std::unexpected(LoadError{K::NotMmc1, mapper});
  const size_t prg_banks = bytes[4];
  const size_t chr_banks = bytes[5];
  if (prg_banks == 0) return std::unexpected(LoadError{K::NoPrgBanks});
  const size_t prg_start = kHeaderBytes + ((bytes[6] & 0x04) ? kTrainerBytes : 0);
  const size_t prg_len = prg_banks * kPrgBankBytes;
  const size_t chr_len = chr_banks * kChrBankBytes;
  // Bytes after the declared payload are accepted and ignored.
  if (bytes.size() < prg_start + prg_len + chr_len) return std::unexpected(LoadError{K::Truncated});

  std::expected<Game, LoadError> out{std::in_place};
  Game& g = *out;
  g.prg.assign(bytes.begin() + prg_start, bytes.begin() + prg_start + prg_len);
  // With no CHR banks the constructor's 8 KiB of zeros stays in place.
  if (chr_banks != 0) {
    g.chr.assign(bytes.begin() + prg_start + prg_len, bytes.begin() + prg_start + prg_len + chr_len);
  }
  // The header's mirroring bit goes into the control register's low two bits: 2 is vertical, 3
  // horizontal.
  g.mmc1.control = static_cast<uint8_t>((g.mmc1.control & ~3) | ((bytes[6] & 1) ? 2 : 3));
  g.sync_prg_window();
  g.ppu.sync_from_mapper(g.chr, g.chr_key());
  return out;
}

void Game::sync_prg_window() {
  prg_window[0] = static_cast<uint32_t>(cpu::Mmc1::map_prg(mmc1.control, mmc1.prg, 0x8000, prg.size()));
  prg_window[1] = static_cast<uint32_t>(cpu::Mmc1::map_prg(mmc1.control, mmc1.prg, 0xC000, prg.size()));
}

void Game::write_prg(size_t offset, std::span<const uint8_t> bytes) {
  // Subtracting, rather than adding offset and size, avoids overflow; the first test keeps the
  // subtraction from wrapping.
  if (offset > prg.size() || bytes.size() > prg.size() - offset) {
    vl_base::fatal(fmt::format("PRG write of {} bytes at 0x{:X} past the PRG's end (0x{:X})", bytes.size(), offset,
                               prg.size()));
  }
  std::copy(bytes.begin(), bytes.end(), prg.begin() + static_cast<ptrdiff_t>(offset));
  ++prg_revision;
}

// The caller's buffer becomes the next log, so passing the same vector each time reuses both
// allocations.
void Game::take_sound_log(std::vector<SoundWrite>& into) {
  into.clear();
  std::swap(into, sound_log);
}

// Chained traps run in this loop instead of recursing. Each handler sees the cycle count before
// its own charge is added.
std::pair<bool, uint16_t> Game::fire_trap(uint16_t address) {
  for (;;) {
    const traps::TrapInfo* info = traps.get(address);
    if (info == nullptr) return {false, address};
    // The handler may re-register traps; keep what this call needs.
    const traps::TrapHandler handler = info->handler;
    const uint64_t charge = info->cycles;
    handler(*this);
    cpu.cycles += charge;
    const traps::TrapExit exit = cpu.pending_exit;
    // Restores the default before another handler runs, so one that sets no exit counts as a
    // return.
    cpu.pending_exit = traps::TrapExit::ret();
    if (exit.kind == traps::ExitKind::Return) return {false, exit.address};
    if (!traps.is_trapped(exit.address)) return {true, exit.address};
    address = exit.address;
  }
}

bool Game::run_budget(uint64_t target) {
  if (cpu.cycles >= target) return true;
  if (auto fault = cpu::run_until(*this, target)) {
    ++fault_count;
    last_fault = *fault;
    return false;
  }
  return true;
}

// The whole byte is compared, so Up+A with another button passes unchanged.
void Game::step2(uint8_t pad1, uint8_t pad2) {
  // With co-op on, Up+A from player 2 is taken as A alone.
  ports.pad2 = (coop_enabled() && pad2 == 0x11) ? uint8_t{0x01} : pad2;
  step(pad1);
}

void Game::step(uint8_t pad1) {
  ports.pad1 = pad1;
  cpu::Cpu::service_pending(*this);
  const uint64_t n = frame_counter;
  bool ok = true;
  uint64_t end_cycle = 0;

  if (n == 0 && cpu.cycles < kFirstFrameCycles) {
    // The partial first frame: no vertical blank.
    reference_dot = kFirstFrameDots;
    end_cycle = kFirstFrameCycles;
    ok = run_budget(end_cycle);
  } else if (3 * cpu.cycles >= reference_dot + kFrameDots) {
    // The CPU already ran past this frame's end (a long trap): one frame's
    // worth from here, with the picture timing as it was.
    end_cycle = cpu.cycles + kFrameCycles;
    // Restarting from the actual end drops the overrun instead of carrying it into the next frame.
    reference_dot = 3 * end_cycle;
    ok = run_budget(end_cycle);
  } else {
    const uint64_t r = reference_dot;
    // With r = 81843 this is 82185 / 3 = cycle 27395.
    const uint64_t vblank = (r + kVblankStartDots) / 3;
    ok = run_budget(vblank);
    if (ok) {
      bool nmi = false;
      // Frame 1 keeps the normal timing but raises no flag and no NMI, and skips end_vblank to
      // match.
      if (n != 1) {
        ppu.unit.set_vblank();
        nmi = (ppu.unit.ctrl & 0x80) != 0;
      }
      // The NMI lands two CPU cycles after the flag.
      ok = run_budget(vblank + 2);
      if (ok && nmi) cpu.nmi_pending = true;
    }
    if (ok) {
      cpu::Cpu::service_pending(*this);
      ok = run_budget((r + kVblankEndDots) / 3);
      if (ok && n != 1) ppu.unit.end_vblank();
    }
    ppu.frame_start_dot = r + kVblankEndDots;
    ppu.prerender_len = 341;
    // The CPU must reach this dot before the skip is decided, since its writes up to here can
    // switch rendering.
    if (ok) ok = run_budget((r + kOddFrameDots) / 3);
    // Odd frames with rendering on skip the pre-render line's last dot.
    const uint64_t skip = (ppu.unit.rendering() && (n & 1)) ? 1 : 0;
    ppu.prerender_len = static_cast<uint16_t>(341 - skip);
    // A frame is 89342 dots, or 89341 with the skip. Neither need end on a whole cycle, so the
    // remainder stays in reference_dot and the cycle target rounds down.
    reference_dot = r + kFrameDots - skip;
    end_cycle = reference_dot / 3;
    if (ok) ok = run_budget(end_cycle);
  }

  // After a fault the sprite and palette snapshots are not refreshed here.
  if (ok) frame_end(end_cycle);
  coop_frame_end();
  wide_frame_end();
  if (enhancements_active) enh_end_of_frame();
  ++frame_counter;
}

void Game::frame_end(uint64_t target_cycle) {
  ppu.frame_end(chr, chr_key(), target_cycle, frame);
  std::copy(ppu.unit.oam.begin(), ppu.unit.oam.end(), sprite_snapshot.begin());
  std::copy(ppu.unit.palette.begin(), ppu.unit.palette.end(), palette_snapshot.begin());
}

}  // namespace vl_core::game

namespace vl_core::game {

bool Game::wide_margins(uint8_t tiles, vl_ppu::wide::Margins& margins) {
  if (!ppu.unit.last_record) return false;
  wide_margin_tiles(tiles, margins);
  wide_margin_sprites(margins);
  return true;
}

bool Game::compose_wide(uint8_t tiles, vl_ppu::wide::Margins& margins,
                        vl_ppu::wide::WideFrame& out) {
  if (wide_margins(tiles, margins)) {
    vl_ppu::wide::render_wide_indexed(frame, *ppu.unit.last_record, margins, chr, out);
    return true;
  }
  // Without a record, the caller's margins are emptied so that nothing from an earlier picture is
  // drawn, and a frame is still composed.
  margins.tiles = std::min(tiles, vl_ppu::wide::kMaxTiles);
  for (auto& row : margins.rows) row.valid = 0;
  margins.sprites.clear();
  const vl_ppu::record::FrameRecord blank;
  vl_ppu::wide::render_wide_indexed(frame, blank, margins, chr, out);
  return false;
}

std::optional<SideviewScene> Game::sideview_scene() const {
  if (!ppu.unit.last_record || ram[ram_map::kGameMode] != ram_map::mode::kSideView) return std::nullopt;
  // The first recorded line with the background on and coarse row 4 to 29 supplies the scroll; if
  // none qualifies there is no scene.
  for (const auto& l : ppu.unit.last_record->lines) {
    const int coarse_y = (l.v_start >> 5) & 31;
    if (!l.valid || !(l.mask & 0x08) || coarse_y < 4 || coarse_y > 29) continue;
    const int32_t s = 256 * ((l.v_start >> 10) & 1) + 8 * (l.v_start & 31) + (l.finex_start & 7);
    const int32_t b = ram[ram_map::kCameraPage] * 256 + ram[ram_map::kCameraX];
    // The scroll is known only modulo 512, so the camera becomes the value nearest to RAM's that
    // agrees with it. RAM 1000 with scroll 480 gives d = 8 and camera 992; with scroll 500, d =
    // 500 and camera 1012.
    const int32_t d = (b - s) & 0x1FF;
    SideviewScene scene;
    scene.camera_x = d <= 256 ? b - d : b - d + 512;
    scene.world = ram[ram_map::kWorld];
    scene.overworld = ram[ram_map::kRegion];
    scene.scene = ram[ram_map::kScene];
    return scene;
  }
  return std::nullopt;
}

}  // namespace vl_core::game
