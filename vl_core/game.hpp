// The console with the cartridge plugged in, stepped one video frame at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vl_core/coop_state.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/enh/enh_state.hpp"
#include "vl_core/margin_sprite_state.hpp"
#include "vl_core/ppu_bind.hpp"
#include "vl_core/ram.hpp"
#include "vl_core/shadow_console.hpp"
#include "vl_core/traps.hpp"
#include "vl_core/wide_state.hpp"
#include "vl_ppu/state.hpp"
#include "vl_ppu/wide.hpp"

namespace vl_core::state {
struct GameState;
}

namespace vl_core::player_visual {
struct PlayerVisual;  // routines/player_visual.hpp
}

namespace vl_core::game {

inline constexpr size_t kPrgBankBytes = 16384;
inline constexpr size_t kChrBankBytes = 8192;

// Frame milestones in PPU dots from the reference dot (the first dot of line
// 240 of the last picture).
inline constexpr uint64_t kVblankStartDots = 342;  // line 241, dot 1
inline constexpr uint64_t kVblankEndDots = 7161;   // first dot of the pre-render line
inline constexpr uint64_t kOddFrameDots = 7500;    // pre-render dot 339
inline constexpr uint64_t kFrameDots = 89342;      // 262 lines of 341 dots
inline constexpr uint64_t kFirstFrameCycles = 27281;
inline constexpr uint64_t kFirstFrameDots = 81843;  // 3 x 27281
inline constexpr uint64_t kFrameCycles = 29780;

// One CPU write to the sound registers ($4000-$4013, $4015, $4017).
struct SoundWrite {
  uint16_t address = 0;
  uint8_t value = 0;
  friend bool operator==(const SoundWrite&, const SoundWrite&) = default;
};

// Controller ports. Pad bytes: A 0x01, B 0x02, Select 0x04, Start 0x08,
// Up 0x10, Down 0x20, Left 0x40, Right 0x80.
struct Ports {
  bool strobe = false;
  uint8_t pad1 = 0;
  uint8_t pad2 = 0;
  uint8_t shift1 = 0;
  uint8_t shift2 = 0;
  friend bool operator==(const Ports&, const Ports&) = default;
};

struct LoadError {
  enum class Kind : uint8_t { ShortHeader, BadMagic, NotMmc1, NoPrgBanks, Truncated };
  Kind kind;
  unsigned mapper = 0;  // NotMmc1 only
  std::string message() const;
  friend bool operator==(const LoadError&, const LoadError&) = default;
};

// The side-view camera that agrees with the scroll the last picture was drawn with.
struct SideviewScene {
  int32_t camera_x = 0;
  uint8_t world = 0;      // RAM $0707
  uint8_t overworld = 0;  // RAM $0706
  uint8_t scene = 0;      // RAM $0561
  friend bool operator==(const SideviewScene&, const SideviewScene&) = default;
};

class Game {
 public:
  // An empty console without a ROM: 32 KiB of zero PRG, 8 KiB of zero CHR.
  Game();

  // A console with the image's PRG and CHR; the first failing check decides
  // the error.
  static std::expected<Game, LoadError> from_ines(std::span<const uint8_t> bytes);

  void reset() { cpu::Cpu::reset(*this); }

  // Runs one video frame, from the end of one picture to the end of the next.
  void step(uint8_t pad1);
  // Stores player 2's pad byte, then step.
  void step2(uint8_t pad1, uint8_t pad2);

  // Interprets until the cycle counter reaches target; false after a fault,
  // which is counted and kept as the last fault.
  bool run_budget(uint64_t target);

  // Runs the trap chain at an address: (true, a) when it ends in ContinueAt
  // an untrapped a; (false, _) when it returned or no trap is there.
  std::pair<bool, uint16_t> fire_trap(uint16_t address);
  void set_untrapped(uint16_t address, bool on) { traps.set_untrapped(address, on); }

  void set_record(bool on) { ppu.unit.set_record(on); }

  // Installs a set of gameplay options (enh::apply); the game keeps its copy.
  void set_enhancements(const enh::Enhancements& options) { enh::apply(*this, options); }
  // Hash of the enhancements' run-time state.
  uint64_t enh_hash() const { return enh_state.hash(); }

  // The PRG byte at a CPU address through the current mapping, without a bus
  // access (addresses below $8000 read as address | $8000).
  uint8_t prg_byte(uint16_t address) const {
    return prg[prg_window[(address >> 14) & 1] + (address & 0x3FFF)];
  }
  // The one way PRG bytes change on a built console (enhancement patches,
  // widescreen range bytes): copies the bytes to a PRG offset and bumps
  // `prg_revision`. Bytes past the PRG's end are a broken invariant.
  void write_prg(size_t offset, std::span<const uint8_t> bytes);

  // Re-derives the PRG windows from the MMC1 registers; call after changing
  // `mmc1` or the PRG size other than through the bus (a state load).
  void sync_prg_window();

  // Moves the frame's sound-register log into `into` (its old contents are
  // dropped) and leaves the game's log empty, keeping both capacities.
  void take_sound_log(std::vector<SoundWrite>& into);

  // The second player (routines/coop.cpp): switched on registers the co-op
  // routines and forces the picture unit's sprite limit off; switched off
  // puts the flag back and removes player 2 (the routines stay registered).
  void set_coop(bool on);
  // Nothing while co-op is off.
  std::optional<coop::CoopStatus> coop_status() const;
  // FNV-1a 64 of the co-op block, compared by online peers.
  uint64_t coop_hash() const;

  // Hero's pose and place for each player, player 1 first; none outside the
  // side view and the overworld (routines/player_visual.cpp).
  std::array<std::optional<player_visual::PlayerVisual>, 2> player_visuals() const;

  // Machine-state snapshots: every mutable part of the console (state.cpp).
  void save_state_into(state::GameState& s) const;
  void load_state(const state::GameState& s);

  // Widescreen gameplay on or off with margin tile columns per side (capped
  // at 20; wide_gameplay::set).
  void set_wide_gameplay(bool on, uint8_t tiles);
  // Side-view margin sprites on or off (wide_sprites::set_enabled).
  void set_margin_sprites(bool on);
  // Replaces the margins' sprite list with the side-view sprites latched at
  // the last OAM DMA, then the overworld ones of widescreen gameplay.
  void margin_sprites_into(vl_ppu::wide::Margins& margins) const;

  // Widescreen read-outs; each answers whether recording was on.
  bool compose_wide(uint8_t tiles, vl_ppu::wide::Margins& margins, vl_ppu::wide::WideFrame& out);
  bool wide_margins(uint8_t tiles, vl_ppu::wide::Margins& margins);
  // With recording on and the game in side view (RAM $0736 = 11).
  std::optional<SideviewScene> sideview_scene() const;

  ppu_bind::ChrKey chr_key() const { return {mmc1.chr0, mmc1.chr1, mmc1.control}; }

  // Picture unit with its bus binding (frame_start_dot, prerender_len, ...).
  ppu_bind::PpuBind ppu;
  // Every CPU write to the sound registers this frame, in order.
  std::vector<SoundWrite> sound_log;
  std::vector<uint8_t> prg;  // 16 KiB x banks
  std::vector<uint8_t> chr;  // 8 KiB x banks, or 8 KiB of zeros
  cpu::Mmc1 mmc1;
  cpu::Cpu cpu;
  traps::TrapTable traps;
  std::array<uint8_t, vl_ppu::state::kFrameBytes> frame{};  // 256 x 240 colour indices
  std::array<uint8_t, vl_core::ram::kRamBytes> ram{};
  std::array<uint8_t, ram::kBatteryRamBytes> battery_ram{};  // CPU $6000-$7FFF
  std::array<uint8_t, 256> sprite_snapshot{};  // OAM at the last frame end or DMA
  std::array<uint8_t, 32> palette_snapshot{};  // palette RAM at the last frame end
  uint64_t fault_count = 0;
  uint64_t reference_dot = 0;  // where the last picture ended, in PPU dots
  uint64_t frame_counter = 0;  // completed steps
  std::optional<cpu::ExecError> last_fault;
  bool enhancements_active = false;
  Ports ports;
  cpu::WriteObserver write_observer = nullptr;  // test-only trace of bus writes
  coop::CoopState coop_state;
  wide_gameplay::WideGameplayState wide_state;
  enh::EnhState enh_state;
  enh::Enhancements enh_options;  // as applied; the hooks read their settings here
  enh::EnhHooks enh_hooks;        // what the hooks and patches replaced
  uint64_t prg_revision = 0;      // bumped by every write_prg
  wide_sprites::MarginSpriteState margin_sprite_state;
  shadow::ShadowConsole wide_cycle_shadow;  // where wide_blobs takes its cycles from
  // PRG offsets of the $8000 and $C000 windows, derived from mmc1.
  std::array<uint32_t, 2> prg_window{};

 private:
  void frame_end(uint64_t target_cycle);
  // The co-op side-view exit rule (routines/coop.cpp).
  void coop_frame_end();
  // Widescreen gameplay's frame end (routines/wide_gameplay.cpp).
  void wide_frame_end();
  void enh_end_of_frame() { enh::end_of_frame(*this); }
  bool coop_enabled() const { return coop_state.enabled != 0; }
  // State-load steps: registering the co-op routines (routines/coop.cpp),
  // re-applying widescreen gameplay.
  void coop_register_traps();
  void wide_after_load();
  // Margin fill for the widescreen picture: the tile decoder and the
  // margin-sprite hand-over.
  void wide_margin_tiles(uint8_t tiles, vl_ppu::wide::Margins& margins) const;
  void wide_margin_sprites(vl_ppu::wide::Margins& margins) const { margin_sprites_into(margins); }
};

// After each OAM DMA copy: the side-view margin sprites collected since the
// last DMA are latched, then, while widescreen gameplay is on, the overworld
// margin sprites queued since then become the frame's.
void on_oam_dma(Game& g);

}  // namespace vl_core::game
