// Installing and removing the enhancement groups on a running console: hooks
// over ROM routines, PRG patches, and the per-frame work of the groups. Every
// hook remembers the trap it replaced and every patch the bytes it overwrote,
// so that `clear` restores the trap table and the PRG exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_core/traps.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {

struct Enhancements;
struct HookedOption;

// What one hook replaced at its address: the trap registered there before
// (a native routine or an older hook), or nothing.
struct SavedTrap {
  std::optional<traps::TrapInfo> previous;
  uint16_t address = 0;
  bool in_call = false;  // a call_original through this entry is running
};

struct SavedPatch {
  std::vector<uint8_t> replaced;  // the PRG bytes before the patch
  size_t offset = 0;              // PRG byte offset
};

// Both stacks newest last.
struct EnhHooks {
  std::vector<SavedTrap> traps;
  std::vector<SavedPatch> patches;
};

// Removes what a previous apply installed, stores the options in the game,
// sets the enhancement switch when any group is active and installs the
// active groups: text, quality of life, fixes, enemies, abilities, run-time
// randomizer (cheats install nothing). The run-time state is kept.
void apply(game::Game& g, const Enhancements& options);

// Removes every hook (newest first: the replaced trap is registered again, an
// address that had none is unregistered) and puts back every patched byte.
void clear(game::Game& g);

// Hooks the routine at `address`: remembers the trap registered there, then
// registers the handler as a hook (RomCode::Absent, or Free for a hook on
// free bytes), so that it fires near a frame's end and with the table
// switched off. The charge: `cycles` when given, else the replaced trap's
// charge, else the fallback table's figure for the address (0 for an address
// not in it).
void hook(game::Game& g, std::string_view name, std::optional<uint8_t> bank, uint16_t address,
          traps::TrapHandler handler, std::optional<uint64_t> cycles = std::nullopt,
          traps::RomCode site = traps::RomCode::Absent);

// A group's hook over a routine of the fixed bank (bank 7) and the options
// (the group's field names) that install it: it is there while any of them
// is set, and a ROM whose code under it the randomizer changed withdraws them
// all.
struct FixedBankHook {
  uint16_t address = 0;
  std::string_view name;
  traps::TrapHandler handler = nullptr;
  std::optional<uint64_t> cycles;
  std::span<const std::string_view> options;
};

inline void hook(game::Game& g, const FixedBankHook& h) { hook(g, h.name, 7, h.address, h.handler, h.cycles); }

// Switches off every option of `options` that installs a hook over one of
// the `changed` fixed-bank addresses (routines whose code the randomizer
// changed), with the group's other options left as they are; one line per
// option turned off, for the player.
std::vector<std::string> withdraw(Enhancements& options, std::span<const uint16_t> changed);

// Every fixed-bank address the groups hook over ROM code, ascending.
std::vector<uint16_t> fixed_bank_hook_sites();

// Each option, set or not, that installs a hook over one of `changed`, once,
// in group order and then in the order of the group's hooks, with the first
// such hook.
std::vector<HookedOption> hooked_options(std::span<const uint16_t> changed);

// One run of PRG bytes a guarded patch checks before it writes anything: at
// a CPU address of the fixed bank (no bank) or of a switchable bank.
struct PatchCheck {
  std::optional<uint8_t> bank;
  uint16_t address = 0;
  std::span<const uint8_t> bytes;
};

// A group's patch written only where the PRG holds all of its checks, and the
// options (the group's field names) that make it.
struct GuardedPatch {
  std::span<const PatchCheck> checks;
  std::span<const std::string_view> options;
};

// The PRG byte offset of a check's first byte.
size_t check_offset(size_t prg_len, const PatchCheck& c);
// The first of the patch's checks the PRG does not hold, or null.
const PatchCheck* unmet_check(std::span<const uint8_t> prg, const GuardedPatch& p);
inline bool holds(std::span<const uint8_t> prg, const GuardedPatch& p) { return unmet_check(prg, p) == nullptr; }

// Each option, set or not, of a guarded patch the PRG refuses, once, in group
// order and then in the order of the group's patches, with the first check
// it fails.
std::vector<HookedOption> refused_patches(std::span<const uint8_t> prg);

// Switches off every option of `options` listed as refused for its patch,
// with the group's other options left as they are; one line per option
// turned off, for the player. Entries refused for a hook are left to
// `withdraw` over the changed addresses.
std::vector<std::string> withdraw_refused(Enhancements& options, std::span<const HookedOption> refused);

// From inside a hook at `address`: runs what that hook replaced. A replaced
// trap's handler is called (its charge is not added: the hook's stands for
// it) and its pending exit stays for the hook's caller. With nothing
// replaced, the ROM routine is interpreted through a return address of
// $FFFF, interrupts taken, until it returns; a fault or 10,000,000
// instructions end the program with "call_asm($XXXX): {fault}". Called with
// no hook of the address running, the ROM routine is interpreted.
void call_original(game::Game& g, uint16_t address);

// Writes bytes into the PRG at a byte offset and remembers what they
// replaced; false, and nothing changed, when they reach past the PRG's end.
bool patch_prg(game::Game& g, size_t offset, std::span<const uint8_t> bytes);
inline bool patch_prg(game::Game& g, size_t offset, std::initializer_list<uint8_t> bytes) {
  return patch_prg(g, offset, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

// Whether the PRG holds `expected` at a byte offset (false past its end).
bool prg_holds(const game::Game& g, size_t offset, std::span<const uint8_t> expected);
// A patch behind its guard: patch_prg only where the PRG holds `guard`, as a
// ROM the randomizer changed may not; true when patched.
bool patch_guarded(game::Game& g, size_t offset, std::span<const uint8_t> guard,
                   std::span<const uint8_t> bytes);

// The per-frame work of the active groups, in the order quality of life,
// fixes, enemies, abilities, run-time randomizer, cheats; advances the
// run-time state's frame count first.
void end_of_frame(game::Game& g);

// The charge of the fixed-bank system routine (or the title routine at $CF05)
// at an address, for a hook over it with nothing registered.
std::optional<uint64_t> fallback_charge(uint16_t address);

// PRG offset of a fixed-bank CPU address ($C000-$FFFF): in the last 16 KiB
// bank, at 0x1C000 for a PRG of at most 128 KiB (so past the end of a
// shorter one).
size_t fixed_offset(size_t prg_len, uint16_t address);

// The 16 KiB PRG bank mapped at $8000-$BFFF.
uint8_t bank_at_8000(const game::Game& g);

}  // namespace vl_core::enh
