/*
 * Installs the option groups on a game as traps and PRG patches, and takes them out again. Each
 * hook saves the trap it replaces and each patch the bytes it overwrites, on two stacks that clear
 * unwinds. The trap stack also lets a running handler call what it replaced, down to the ROM
 * routine itself. A second part compares hook sites and patch guards with a given ROM, lists the
 * options that cannot apply and turns them off. Applying clears first, then stores the options and
 * installs the groups in a fixed order.
 */
#include "vl_core/enh/enh_hooks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/game.hpp"

namespace vl_core::enh {

namespace {

// Bounds the interpreter loop, so a routine that never returns ends in a fatal error instead of a
// hang.
constexpr uint64_t kRomCallInstructionLimit = 10'000'000;

struct Fallback {
  uint16_t address;
  uint64_t charge;
};

// Registered charges of the fixed-bank system routines and of $CF05.
constexpr std::array<Fallback, 24> kFallbackCharges{{
    {0xCF05, 12},   {0xD158, 10},   {0xD15C, 20},   {0xD168, 20},    {0xD174, 21},
    {0xD24C, 1036}, {0xD250, 1017}, {0xD261, 9646}, {0xD263, 9644},  {0xD266, 19336},
    {0xD281, 15294}, {0xD29C, 7605}, {0xD2BE, 9641}, {0xD2EC, 18},   {0xD346, 557},
    {0xD367, 235},  {0xD382, 47},   {0xD385, 43},   {0xFD82, 386},   {0xFF9D, 34},
    {0xFFB1, 34},   {0xFFC5, 39},   {0xFFC9, 38},   {0xFFCC, 34},
}};

// Every PRG write of the enhancements goes through here.
void write_prg(game::Game& g, size_t offset, std::span<const uint8_t> bytes) { g.write_prg(offset, bytes); }

[[noreturn]] void broken_call(uint16_t address, const cpu::ExecError& fault) {
  vl_base::fatal(fmt::format("call_asm(${:04X}): {}", address, fault.message()));
}

// Interprets the ROM routine at `address` as if called by a JSR whose return
// address is $FFFF, until it returns; the address is untrapped meanwhile.
void run_rom_routine(game::Game& g, uint16_t address) {
  cpu::Cpu& c = g.cpu;
  const bool was_untrapped = g.traps.is_untrapped(address);
  // Without this the trap at the address would fire again and the handler would call itself
  // without end. The old mark is restored on return, so a nested run does not lift the mark of an
  // outer one.
  g.traps.set_untrapped(address, true);
  const uint8_t level = c.s;
  // Pushes the return address by hand. From S = $F0 the bytes go to $01F0 and $01EF and S becomes
  // $EE; the casts make S wrap inside the stack page.
  g.ram[0x100 | c.s] = 0xFF;
  g.ram[0x100 | static_cast<uint8_t>(c.s - 1)] = 0xFF;
  c.s = static_cast<uint8_t>(c.s - 2);
  const uint16_t saved_pc = c.pc;
  c.pc = address;
  for (uint64_t i = 0; i < kRomCallInstructionLimit; ++i) {
    cpu::Cpu::service_pending(g);
    // The return is recognised by the stack pointer, not by the program counter: RTS pulls two
    // bytes and S is back at its old level. The caller's program counter is then put back.
    if (c.s == level) {
      c.pc = saved_pc;
      g.traps.set_untrapped(address, was_untrapped);
      return;
    }
    if (auto fault = cpu::step_instruction(g)) broken_call(address, *fault);
  }
  broken_call(address, cpu::ExecError::budget(saved_pc));
}

template <class G>
void withdraw_group(G& options, std::span<const FixedBankHook> hooks, std::string_view group,
                    std::span<const uint16_t> changed, std::vector<std::string>& lines) {
  // A hook can serve several options, and all those listed for a changed address are reset
  // together.
  for (const FixedBankHook& h : hooks) {
    if (std::ranges::find(changed, h.address) == changed.end()) continue;
    group::reset(options, h.options, [&](std::string_view key) {
      lines.push_back(fmt::format("enhancements: {} ({} group) turned off: the ROM randomizer changed the game "
                                  "code that its hook at ${:04X} relies on",
                                  key, group, h.address));
    });
  }
}

}  // namespace

std::vector<std::string> withdraw(Enhancements& options, std::span<const uint16_t> changed) {
  std::vector<std::string> lines;
  withdraw_group(options.qol, qol::fixed_bank_hooks(), "Quality of life", changed, lines);
  withdraw_group(options.fixes, fixes::fixed_bank_hooks(), "Fixes", changed, lines);
  withdraw_group(options.abilities, abilities::fixed_bank_hooks(), "Abilities", changed, lines);
  withdraw_group(options.rando, rando::fixed_bank_hooks(), "Randomizer", changed, lines);
  return lines;
}

namespace {

struct GroupHooks {
  std::string_view key;
  std::span<const FixedBankHook> hooks;
};

std::array<GroupHooks, 4> group_hooks() {
  return {{{"qol", qol::fixed_bank_hooks()},
           {"fixes", fixes::fixed_bank_hooks()},
           {"abilities", abilities::fixed_bank_hooks()},
           {"rando", rando::fixed_bank_hooks()}}};
}

}  // namespace

std::vector<uint16_t> fixed_bank_hook_sites() {
  std::vector<uint16_t> sites;
  for (const GroupHooks& g : group_hooks()) {
    for (const FixedBankHook& h : g.hooks) sites.push_back(h.address);
  }
  // Groups may hook the same address, and std::unique drops only neighbouring repeats, so the sort
  // has to come first.
  std::ranges::sort(sites);
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}

std::vector<HookedOption> hooked_options(std::span<const uint16_t> changed) {
  std::vector<HookedOption> out;
  for (const GroupHooks& g : group_hooks()) {
    for (const FixedBankHook& h : g.hooks) {
      if (std::ranges::find(changed, h.address) == changed.end()) continue;
      for (std::string_view key : h.options) {
        // An option may own several changed sites. It is listed once, with the first address
        // found.
        const auto same = [&](const HookedOption& o) { return o.group == g.key && o.option == key; };
        if (std::ranges::none_of(out, same)) out.push_back({g.key, key, h.address});
      }
    }
  }
  return out;
}

namespace {

struct GroupPatches {
  std::string_view key;
  std::string_view name;  // in the player's lines
  std::span<const GuardedPatch> patches;
};

std::array<GroupPatches, 5> group_patches() {
  return {{{"text", "Text", text::guarded_patches()},
           {"qol", "Quality of life", qol::guarded_patches()},
           {"fixes", "Fixes", fixes::guarded_patches()},
           {"enemies", "Enemies", enemies::guarded_patches()},
           {"abilities", "Abilities", abilities::guarded_patches()}}};
}

}  // namespace

// A switchable bank is addressed by its number and the low bits of the address: bank 4, $9D38
// gives 0x10000 + 0x1D38 = 0x11D38.
size_t check_offset(size_t prg_len, const PatchCheck& c) {
  if (!c.bank) return fixed_offset(prg_len, c.address);
  return size_t{*c.bank} * game::kPrgBankBytes + (c.address & (game::kPrgBankBytes - 1));
}

// Returns the first check that fails, or null when all hold. The pointer leads into the patch's
// own check list, so it lives only as long as that list.
const PatchCheck* unmet_check(std::span<const uint8_t> prg, const GuardedPatch& p) {
  for (const PatchCheck& c : p.checks) {
    const size_t at = check_offset(prg.size(), c);
    // The order matters: `at` is compared first so that the subtraction cannot wrap, and both
    // tests precede subspan. A check reaching past the end of the PRG counts as unmet.
    const bool held = at <= prg.size() && c.bytes.size() <= prg.size() - at &&
                      std::ranges::equal(c.bytes, prg.subspan(at, c.bytes.size()));
    if (!held) return &c;
  }
  return nullptr;
}

std::vector<HookedOption> refused_patches(std::span<const uint8_t> prg) {
  std::vector<HookedOption> out;
  for (const GroupPatches& g : group_patches()) {
    for (const GuardedPatch& p : g.patches) {
      const PatchCheck* unmet = unmet_check(prg, p);
      if (!unmet) continue;
      for (std::string_view key : p.options) {
        const auto same = [&](const HookedOption& o) { return o.group == g.key && o.option == key; };
        if (std::ranges::none_of(out, same))
          out.push_back({g.key, key, unmet->address, Refusal::Patch, unmet->bank});
      }
    }
  }
  return out;
}

std::vector<std::string> withdraw_refused(Enhancements& options, std::span<const HookedOption> refused) {
  std::vector<std::string> lines;
  for (const GroupPatches& g : group_patches()) {
    for (const HookedOption& r : refused) {
      // Hook refusals are passed over; withdraw deals with those from the list of changed
      // addresses.
      if (r.refusal != Refusal::Patch || r.group != g.key) continue;
      const std::string where =
          r.bank ? fmt::format("${:04X} (bank {})", r.address, *r.bank) : fmt::format("${:04X}", r.address);
      // The groups have different types, so the one wanted is found by its key while visiting all.
      // The keys in group_patches must therefore match those in Enhancements::visit.
      Enhancements::visit(options, [&](std::string_view key, auto& group) {
        if (key != g.key) return;
        group::reset(group, std::span(&r.option, 1), [&](std::string_view option) {
          lines.push_back(fmt::format("enhancements: {} ({} group) turned off: the game code that its patch at {} "
                                      "checks differs from the original on this ROM",
                                      option, g.name, where));
        });
      });
    }
  }
  return lines;
}

std::optional<uint64_t> fallback_charge(uint16_t address) {
  for (const Fallback& f : kFallbackCharges) {
    if (f.address == address) return f.charge;
  }
  return std::nullopt;
}

// The fixed bank is number 7 for images of up to eight banks and the last one for larger images,
// so $CF05 is at 0x1CF05 in 128 KiB and at 0x3CF05 in 256 KiB. The address must be $C000 or
// higher, or the unsigned subtraction wraps.
size_t fixed_offset(size_t prg_len, uint16_t address) {
  constexpr size_t kBank = game::kPrgBankBytes;
  const size_t last_bank = prg_len <= 8 * kBank ? 7 * kBank : (prg_len / kBank - 1) * kBank;
  return last_bank + (address - 0xC000u);
}

uint8_t bank_at_8000(const game::Game& g) {
  return static_cast<uint8_t>(g.prg_window[0] / game::kPrgBankBytes);
}

void hook(game::Game& g, std::string_view name, std::optional<uint8_t> bank, uint16_t address,
          traps::TrapHandler handler, std::optional<uint64_t> cycles, traps::RomCode site) {
  std::optional<traps::TrapInfo> previous;
  // Copied before registering, because the new trap takes the place of the old one at this
  // address.
  if (const traps::TrapInfo* t = g.traps.get(address)) previous = *t;
  // The caller's charge wins, then that of the trap being replaced, then the table, then 0. A 0
  // passed in counts as given and does not fall through.
  const uint64_t charge = cycles ? *cycles : previous ? previous->cycles : fallback_charge(address).value_or(0);
  g.enh_hooks.traps.push_back(SavedTrap{previous, address, false});
  g.traps.register_with_cycles(name, bank, address, handler, charge,
                               site == traps::RomCode::Free ? site : traps::RomCode::Absent);
}

void call_original(game::Game& g, uint16_t address) {
  // The running hook is the newest of the address whose entry is not already
  // inside a call: each nested call goes one entry further down the chain.
  auto& saved = g.enh_hooks.traps;
  // If A and then B hook one address, B runs first. Its call marks B's entry and runs A; a call
  // from A skips the marked entry, finds that A replaced nothing and runs the ROM routine.
  for (size_t i = saved.size(); i-- > 0;) {
    if (saved[i].address != address || saved[i].in_call) continue;
    saved[i].in_call = true;
    if (saved[i].previous) {
      saved[i].previous->handler(g);
    } else {
      run_rom_routine(g, address);
    }
    saved[i].in_call = false;
    return;
  }
  run_rom_routine(g, address);
}

bool patch_prg(game::Game& g, size_t offset, std::span<const uint8_t> bytes) {
  // Written as a subtraction after the first test so that a large offset cannot overflow. A range
  // outside the PRG changes nothing and saves nothing.
  if (offset > g.prg.size() || bytes.size() > g.prg.size() - offset) return false;
  const auto from = g.prg.begin() + static_cast<ptrdiff_t>(offset);
  g.enh_hooks.patches.push_back(
      SavedPatch{std::vector<uint8_t>(from, from + static_cast<ptrdiff_t>(bytes.size())), offset});
  write_prg(g, offset, bytes);
  return true;
}

bool prg_holds(const game::Game& g, size_t offset, std::span<const uint8_t> expected) {
  return offset <= g.prg.size() && expected.size() <= g.prg.size() - offset &&
         std::equal(expected.begin(), expected.end(), g.prg.begin() + static_cast<ptrdiff_t>(offset));
}

bool patch_guarded(game::Game& g, size_t offset, std::span<const uint8_t> guard,
                   std::span<const uint8_t> bytes) {
  return prg_holds(g, offset, guard) && patch_prg(g, offset, bytes);
}

void clear(game::Game& g) {
  auto& saved = g.enh_hooks.traps;
  // Newest first is essential. With A and then B on one address, undoing B registers A again and
  // undoing A removes the trap; the other order would leave A installed.
  while (!saved.empty()) {
    const SavedTrap& t = saved.back();
    if (t.previous) {
      g.traps.register_info(*t.previous);
    } else {
      g.traps.unregister(t.address);
    }
    saved.pop_back();
  }
  auto& patches = g.enh_hooks.patches;
  // Overlapping patches need the reverse order too: a byte changed from 1 to 2 and then to 3 goes
  // back to 2 and then 1.
  while (!patches.empty()) {
    write_prg(g, patches.back().offset, patches.back().replaced);
    patches.pop_back();
  }
}

void apply(game::Game& g, const Enhancements& options) {
  // Must come before any install, which reads the PRG as it finds it. Otherwise a second apply
  // would halve Ra's hit points again, 8 to 4 and then to 2.
  clear(g);
  g.enh_options = options;
  const Enhancements& o = g.enh_options;
  g.enhancements_active = o.text.active() || o.qol.active() || o.fixes.active() || o.enemies.active() ||
                          o.abilities.active() || o.rando.active() || o.cheats.active();
  // Order counts when groups hook the same address: the later group's handler is the newest, so it
  // runs first and reaches the earlier one through call_original.
  if (o.text.active()) text::install(g, o.text);
  if (o.qol.active()) qol::install(g, o.qol);
  if (o.fixes.active()) fixes::install(g, o.fixes);
  if (o.enemies.active()) enemies::install(g, o.enemies);
  if (o.abilities.active()) abilities::install(g, o.abilities);
  if (o.rando.active()) rando::install(g, o.rando);
}

void end_of_frame(game::Game& g) {
  // Counts every frame, even with no group active, and before the groups run. The enemy position
  // hash takes its frame number from here.
  ++g.enh_state.frame;
  const Enhancements& o = g.enh_options;
  if (o.qol.active()) qol::end_of_frame(g, o.qol);
  if (o.fixes.active()) fixes::end_of_frame(g, o.fixes);
  if (o.enemies.active()) enemies::end_of_frame(g, o.enemies);
  if (o.abilities.active()) abilities::end_of_frame(g, o.abilities);
  if (o.rando.active()) rando::end_of_frame(g, o.rando);
  if (o.cheats.active()) cheats::end_of_frame(g, o.cheats);
}

}  // namespace vl_core::enh
