#pragma once
// The running emulation bundle of the game program: the console with the native routine families
// registered, its sound unit and the identity of what was loaded; built from a ROM file, a ROM
// body or nothing, and given changed gameplay features in the order construction applies them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_assets/rom.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/game.hpp"
#include "vl_native/rando.hpp"

namespace vl_native::app {

inline constexpr size_t kVanillaBodyBytes = 262144;   // 8 PRG banks of 16 KiB + 128 KiB CHR
inline constexpr size_t kExpandedBodyBytes = 393216;  // 16 PRG banks: an expanded randomized ROM
inline constexpr size_t kChrBytes = 16 * 8192;
// The battery autosave comes every 600 frames of the game's frame counter.
inline constexpr uint64_t kAutosaveFrames = 600;
// A frame whose battery RAM the autosave writes: its frame counter a non-zero multiple of 600 and
// no interpreter fault by then.
inline bool autosave_frame(uint64_t frame_counter, uint64_t fault_count) {
  return frame_counter != 0 && frame_counter % kAutosaveFrames == 0 && fault_count == 0;
}

// 48000 Hz when the configuration asks for exactly that, else 44100 Hz.
constexpr uint32_t game_rate(uint32_t configured) { return configured == 48000 ? 48000 : 44100; }

// The body as read and the randomized body, kept to recompute the untrapped routines.
struct RomBodies {
  std::vector<uint8_t> read;
  std::vector<uint8_t> randomized;
};

struct RomIdentity {
  std::vector<uint16_t> untrapped;         // routines switched off: the randomizer changed their bytes
  std::vector<uint16_t> withdrawn;         // hook sites the randomizer changed: their options stay off
  // Those options, each with its first such site, then the options whose patches this ROM refuses.
  std::vector<vl_core::enh::HookedOption> unavailable;
  bool coop_off = false;                   // it changed code under a co-op routine: one player only
  std::optional<std::string> hash;         // the randomizer's six-character hash code
  std::shared_ptr<const RomBodies> bodies;  // only when the randomizer ran
  uint32_t crc = 0;                        // CRC-32 of the body as loaded (after the randomizer)
  bool no_traps = false;
  bool rom_changed = false;                // the randomized body differs from the body as read
};

struct Emu {
  Emu(vl_core::game::Game g, uint32_t rate) : game(std::move(g)), apu(rate) {}

  vl_core::game::Game game;
  vl_apu::apu::Apu apu;
  RomIdentity identity;
  vl_core::enh::Enhancements requested;  // the enhancements last asked for (before any withdrawal)
  uint64_t feature_id = 0;  // trapset_id folded with the active features; online peers compare it
  uint64_t trapset_id = 0;
};

struct EmuFeatures {
  const rando::RandoSpec* rando = nullptr;  // randomize the body first (emu_from_rom_body_with only)
  vl_core::enh::Enhancements enhancements;
  bool wide_gameplay = false;
  bool wide_gameplay_chosen = false;  // the run's choice: wide gameplay whenever margin tiles are shown
  uint8_t margin_tiles = 0;  // per side, 0 to 20
  bool coop = false;
  bool record = false;  // frame records for the HD compositor
  bool margin_sprites = false;
  bool no_traps = false;
  bool coop_off_told = false;  // co-op's line for this ROM was said: a rebuild of it stays quiet
  std::vector<std::string> enhancements_told;  // the options' lines said already: not said again
};

// What the gated builders check and run; tests put in their own digests and randomizer.
struct BuildSeams {
  vl_assets::rom::Identity want = vl_assets::rom::kUsaBody;
  rando::RandomizeFn randomize = &vl_rando::randomize_with;
};

struct RomFileEmu {
  std::unique_ptr<Emu> emu;
  std::vector<uint8_t> body;  // headerless, as read (before any randomizing)
};

// Reads the file (at most a header and a body), strips an iNES header and builds from the body:
// "read {}: {}", then the errors of emu_from_rom_body_with.
std::expected<RomFileEmu, std::string> emu_from_rom_file_with(const std::filesystem::path& path, uint32_t rate,
                                                              const EmuFeatures& features,
                                                              const BuildSeams& seams = {});

// Checks the body ("ROM gate: {}"), runs the features' randomizer request on it (its own error
// text) and builds.
std::expected<std::unique_ptr<Emu>, std::string> emu_from_rom_body_with(std::span<const uint8_t> body,
                                                                        uint32_t rate, const EmuFeatures& features,
                                                                        const BuildSeams& seams = {});

// Builds from a checked body: "ROM body is {} bytes, want {} (vanilla) or {} (expanded)", "load ROM: {}".
// `unrandomized` is the body as read when `body` came out of the randomizer. Where the randomizer
// changed the code under an enhancement hook, every option that installs it stays off and each one
// asked for is told, and so is each asked-for option whose guarded patch finds other bytes than
// the original game's where it checks; where it changed the code under a co-op routine, co-op
// stays off (told, naming each such routine, unless `coop_off_told`) and the game runs with one
// player.
std::expected<std::unique_ptr<Emu>, std::string> emu_from_trusted_body_with(
    std::span<const uint8_t> body, std::optional<std::span<const uint8_t>> unrandomized,
    std::optional<std::string> hash, uint32_t rate, const EmuFeatures& features);

// The console without a ROM: no routines, identities 0; only frame recording is applied.
std::unique_ptr<Emu> new_emu_with(uint32_t rate, const EmuFeatures& features);

// Re-applies changed features to a running emulator. An option newly asked for whose hook sits over
// code the randomizer changed is told and stays off; co-op stays off where the build left it off.
// The lines the options of `emu` were turned off with, for a rebuild that must not say them again.
std::vector<std::string> enhancement_lines(const Emu& emu);

void apply_features(Emu& emu, const EmuFeatures& features);

// Switches the identity's untrapped routines back on, then off those whose ROM bytes the
// randomizer changed; stores and returns the new list (empty without bodies). Hooks on free
// bytes are no routines; the options whose hooks sit over changed code are off already.
std::vector<uint16_t> apply_rom_untraps(vl_core::game::Game& game, RomIdentity& identity);

// FNV-1a 64 over the registered routines by address (low byte, high byte, name, zero byte),
// leaving out the display-only "wide_display_observer".
uint64_t trapset_id(const vl_core::game::Game& game);

}  // namespace vl_native::app
