/*
 * Builds a runnable machine from a ROM and keeps its features in step with the settings while it
 * runs. A file is read and checked, its body optionally randomized, then loaded, given its traps
 * and options, and reset. RomIdentity carries what the ROM itself decides (changed code, withdrawn
 * options, untrapped addresses), so apply_features can later judge new settings without the ROM
 * file. feature_id sums up the trap set and the features folded into it, and has to be folded
 * again when one of them changes.
 */
#include "vl_native/app/emu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vl_apu/dmc.hpp"
#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_native/diag.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/trap_policy.hpp"

namespace vl_native::app {

namespace {

using vl_core::game::Game;

constexpr size_t kPrgBankBytes = 16384;
constexpr uint8_t kMaxMarginTiles = 20;

// Hashes on from the trap set's id; a feature that is off adds nothing. Each one that is on puts a
// tag before its bytes, which keeps them from reading as another feature's. Addresses go in low
// byte first: $8123 gives 23, then 81. Changing a tag or the order changes the id of the same
// settings.
uint64_t fold_features(uint64_t trapset, const EmuFeatures& features, std::span<const uint8_t> enh_bytes,
                       const RomIdentity& identity) {
  vl_base::hash::Fnv1a64 h{trapset};
  if (features.wide_gameplay) {
    h.text("wide_gameplay");
    h.byte(features.margin_tiles);
  }
  if (!enh_bytes.empty()) {
    h.text("enh");
    h.bytes(enh_bytes);
  }
  if (!identity.untrapped.empty()) {
    h.text("untrap");
    for (uint16_t a : identity.untrapped) {
      h.byte(static_cast<uint8_t>(a));
      h.byte(static_cast<uint8_t>(a >> 8));
    }
  }
  if (identity.no_traps) h.text("no_traps");
  return h.value;
}

// The enhancements as applied: the run-time item shuffle is off on a ROM the randomizer changed,
// and so are the options whose hooks sit over routines it changed and those whose patches this
// ROM refuses, one line each in `told`.
vl_core::enh::Enhancements applied_copy(const vl_core::enh::Enhancements& asked, const RomIdentity& identity,
                                        std::vector<std::string>* told = nullptr) {
  vl_core::enh::Enhancements copy = asked;
  if (identity.rom_changed) copy.rando.item_shuffle = false;
  std::vector<std::string> lines = vl_core::enh::withdraw(copy, identity.withdrawn);
  std::vector<std::string> refused = vl_core::enh::withdraw_refused(copy, identity.unavailable);
  lines.insert(lines.end(), refused.begin(), refused.end());
  if (told) *told = std::move(lines);
  return copy;
}

// Tells each option turned off for this ROM that `asked` asks for and `before` did not, save
// the lines `said` already.
void tell_withdrawn(const vl_core::enh::Enhancements& asked, const vl_core::enh::Enhancements* before,
                    const RomIdentity& identity, const std::vector<std::string>& said = {}) {
  // Both sets of options are run through applied_copy and compared by the text of the lines, so an
  // option that was already off for this ROM is not announced again.
  std::vector<std::string> told, told_before;
  (void)applied_copy(asked, identity, &told);
  if (before) (void)applied_copy(*before, identity, &told_before);
  for (const std::string& line : told) {
    if (std::ranges::find(told_before, line) == told_before.end() && std::ranges::find(said, line) == said.end())
      diag::say(line);
  }
}

// Whether the randomizer changed the code under any of the co-op routines this game would register;
// says so, naming each, unless `told` already.
bool coop_over_changed_code(const Game& g, const RomBodies& bodies, bool told) {
  const std::vector<vl_core::coop::CoopRoutine> routines = vl_core::coop::fixed_bank_routines(g);
  std::vector<uint16_t> addresses;
  for (const auto& r : routines) addresses.push_back(r.address);
  const std::vector<uint16_t> changed =
      vl_rando::trap_policy::untrap_list(addresses, bodies.read, bodies.randomized);
  if (changed.empty()) return false;
  if (told) return true;
  std::string names;
  for (const auto& r : routines) {
    // binary_search relies on `changed` being in ascending address order.
    if (!std::ranges::binary_search(changed, r.address)) continue;
    if (!names.empty()) names += ", ";
    names += fmt::format("{} at ${:04X}", r.name, r.address);
  }
  diag::say(fmt::format("co-op: turned off, the game runs with one player: the ROM randomizer changed the game "
                        "code under {}",
                        names));
  return true;
}

void print_rom_conflicts(const EmuFeatures& features, bool rom_changed) {
  for (const std::string& line : features.enhancements.rom_conflicts(rom_changed)) fmt::print(stderr, "{}\n", line);
}

// Neither setting goes into feature_id, so both can change without a new fold.
void apply_display_features(Emu& emu, const EmuFeatures& features) {
  emu.game.set_record(features.record);
  emu.game.set_margin_sprites(features.margin_sprites);
}

}  // namespace

std::expected<RomFileEmu, std::string> emu_from_rom_file_with(const std::filesystem::path& path, uint32_t rate,
                                                              const EmuFeatures& features, const BuildSeams& seams) {
  auto file = vl_assets::rom::read_rom_file(path, seams.want);
  if (!file) {
    const auto& kind = file.error().kind;
    if (const auto* gate = std::get_if<vl_assets::rom::RomError>(&kind))
      return std::unexpected(fmt::format("ROM gate: {}", gate->message()));
    const auto& err = std::get<vl_base::file::Error>(kind);
    return std::unexpected(fmt::format("read {}: {}", vl_base::file::quoted_path(path), err.cause));
  }
  auto body = vl_assets::rom::strip_ines_header(*file);
  auto emu = emu_from_rom_body_with(body, rate, features, seams);
  if (!emu) return std::unexpected(std::move(emu.error()));
  return RomFileEmu{std::move(*emu), std::vector<uint8_t>(body.begin(), body.end())};
}

std::expected<std::unique_ptr<Emu>, std::string> emu_from_rom_body_with(std::span<const uint8_t> body,
                                                                        uint32_t rate, const EmuFeatures& features,
                                                                        const BuildSeams& seams) {
  // The gate judges the body before it is randomized. The randomizer's output goes on together
  // with that original, which is what shows later which code was changed.
  if (auto ok = vl_assets::rom::verify_body(body, seams.want); !ok)
    return std::unexpected(fmt::format("ROM gate: {}", ok.error().message()));
  if (!features.rando) return emu_from_trusted_body_with(body, std::nullopt, std::nullopt, rate, features);
  auto out = features.rando->run(body, seams.randomize);
  if (!out) return std::unexpected(std::move(out.error()));
  return emu_from_trusted_body_with(out->rom, body, std::move(out->hash), rate, features);
}

// The order of steps counts. Native traps come first and give trapset_id; the options follow;
// untraps are worked out over the traps registered by then; feature_id is folded after that, as it
// takes in the untrapped addresses; and the reset comes after all of these.
std::expected<std::unique_ptr<Emu>, std::string> emu_from_trusted_body_with(
    std::span<const uint8_t> body, std::optional<std::span<const uint8_t>> unrandomized,
    std::optional<std::string> hash, uint32_t rate, const EmuFeatures& features) {
  if (body.size() != kVanillaBodyBytes && body.size() != kExpandedBodyBytes)
    return std::unexpected(fmt::format("ROM body is {} bytes, want {} (vanilla) or {} (expanded)", body.size(),
                                       kVanillaBodyBytes, kExpandedBodyBytes));
  const size_t prg_bytes = body.size() - kChrBytes;
  // The header counts PRG in units of 16384 bytes and CHR in units of 8192, so 131072 bytes of PRG
  // are written as 8.
  const auto header = vl_rando::rom::ines_header(static_cast<uint8_t>(prg_bytes / kPrgBankBytes),
                                                 static_cast<uint8_t>(kChrBytes / 8192));
  std::vector<uint8_t> image(header.begin(), header.end());
  image.insert(image.end(), body.begin(), body.end());
  auto loaded = Game::from_ines(image);
  if (!loaded) return std::unexpected(fmt::format("load ROM: {}", loaded.error().message()));
  image = {};

  auto emu = std::make_unique<Emu>(std::move(*loaded), game_rate(rate));
  Game& g = emu->game;
  vl_core::families::register_native_families(g);
  // Taken before co-op, wide play and enhancements are set, so it names the native families' trap
  // set alone.
  emu->trapset_id = trapset_id(g);

  const bool rom_changed =
      unrandomized && !std::equal(body.begin(), body.end(), unrandomized->begin(), unrandomized->end());
  RomIdentity& id = emu->identity;
  id.rom_changed = rom_changed;
  if (unrandomized) {
    // Copies, because the spans belong to the caller and apply_rom_untraps needs both bodies again
    // whenever the applied enhancements change.
    id.bodies = std::make_shared<const RomBodies>(
        RomBodies{{unrandomized->begin(), unrandomized->end()}, {body.begin(), body.end()}});
    id.withdrawn = vl_rando::trap_policy::untrap_list(vl_core::enh::fixed_bank_hook_sites(), id.bodies->read,
                                                      id.bodies->randomized);
    id.unavailable = vl_core::enh::hooked_options(id.withdrawn);
  }
  // This runs without a randomizer too, since it looks at the PRG itself. An option already listed
  // for a changed hook site is not added twice.
  for (const vl_core::enh::HookedOption& o : vl_core::enh::refused_patches(body.first(prg_bytes))) {
    const auto same = [&](const vl_core::enh::HookedOption& u) { return u.group == o.group && u.option == o.option; };
    if (std::ranges::none_of(id.unavailable, same)) id.unavailable.push_back(o);
  }
  id.coop_off = features.coop && id.bodies && coop_over_changed_code(g, *id.bodies, features.coop_off_told);
  if (features.coop && !id.coop_off) g.set_coop(true);
  g.set_wide_gameplay(features.wide_gameplay, features.margin_tiles);
  print_rom_conflicts(features, rom_changed);
  tell_withdrawn(features.enhancements, nullptr, id, features.enhancements_told);
  g.set_enhancements(applied_copy(features.enhancements, id));
  emu->requested = features.enhancements;

  id.hash = std::move(hash);
  id.crc = vl_base::hash::crc32(body);
  id.no_traps = features.no_traps;
  apply_rom_untraps(g, id);
  if (features.no_traps) g.traps.enabled = false;
  emu->feature_id = fold_features(emu->trapset_id, features, g.enh_options.identity_bytes(), id);

  g.reset();
  emu->apu.install_dmc_source(std::make_unique<vl_apu::dmc::PrgSource>(body.first(prg_bytes)));
  apply_display_features(*emu, features);
  return emu;
}

// A machine with no ROM loaded: only the recording switch is taken from the features.
std::unique_ptr<Emu> new_emu_with(uint32_t rate, const EmuFeatures& features) {
  auto emu = std::make_unique<Emu>(Game(), game_rate(rate));
  emu->game.set_record(features.record);
  return emu;
}

std::vector<std::string> enhancement_lines(const Emu& emu) {
  std::vector<std::string> lines;
  (void)applied_copy(emu.requested, emu.identity, &lines);
  return lines;
}

// Changes a running game without a reset and touches only what differs. `refold` ends up false
// when wide play stays as it is and the applied enhancements are equal; the traps and feature_id
// are then left alone.
void apply_features(Emu& emu, const EmuFeatures& features) {
  Game& g = emu.game;
  const bool coop = features.coop && !emu.identity.coop_off;
  if (g.coop_status().has_value() != coop) g.set_coop(coop);
  const vl_core::enh::Enhancements copy = applied_copy(features.enhancements, emu.identity);

  // Compares the options as applied: switching on one that this ROM withdraws changes `requested`
  // but not the game.
  const bool same_enh = copy == g.enh_options;
  bool refold = true;
  if (g.wide_state.enabled) {
    // A request for 25 tiles becomes 20 here, so a game already running with 160 pixels of margin
    // counts as unchanged.
    const uint8_t tiles = std::min(features.margin_tiles, kMaxMarginTiles);
    if (features.wide_gameplay && g.wide_state.margin_px == tiles * 8) {
      refold = !same_enh;
    } else {
      g.set_wide_gameplay(features.wide_gameplay, features.margin_tiles);
    }
  } else if (features.wide_gameplay) {
    g.set_wide_gameplay(true, features.margin_tiles);
  } else {
    refold = !same_enh;
  }

  if (!same_enh) print_rom_conflicts(features, emu.identity.rom_changed);
  // Compared with the last request, not with the applied copy, so an option this ROM withdraws is
  // still reported when it is switched on.
  if (features.enhancements != emu.requested) {
    tell_withdrawn(features.enhancements, &emu.requested, emu.identity);
    emu.requested = features.enhancements;
  }
  if (refold) {
    if (!same_enh) {
      // New enhancements go first: apply_rom_untraps reads the traps registered at that moment,
      // and the fold below reads the list it leaves.
      g.set_enhancements(copy);
      apply_rom_untraps(g, emu.identity);
    }
    emu.feature_id = fold_features(emu.trapset_id, features, g.enh_options.identity_bytes(), emu.identity);
  }
  apply_display_features(emu, features);
}

// Starts by giving back the traps an earlier call took out, so repeated calls do not pile up, then
// compares the current traps' addresses in the two bodies. With no bodies stored the list ends up
// empty.
std::vector<uint16_t> apply_rom_untraps(Game& game, RomIdentity& identity) {
  for (uint16_t a : identity.untrapped) game.set_untrapped(a, false);
  identity.untrapped.clear();
  if (!identity.bodies) return {};
  std::vector<uint16_t> traps;
  traps.reserve(game.traps.size());
  for (const auto& [address, info] : game.traps.iter()) {
    // Traps marked Free are not put to the comparison, so this function does not untrap them.
    if (info.rom_code != vl_core::traps::RomCode::Free) traps.push_back(address);
  }
  identity.untrapped = vl_rando::trap_policy::untrap_list(traps, identity.bodies->read, identity.bodies->randomized);
  for (uint16_t a : identity.untrapped) game.set_untrapped(a, true);
  return identity.untrapped;
}

uint64_t trapset_id(const Game& game) {
  vl_base::hash::Fnv1a64 h;
  for (const auto& [address, info] : game.traps.iter()) {
    // Left out so that a trap set with this observer and one without it get the same id.
    if (info.name == "wide_display_observer") continue;
    h.byte(static_cast<uint8_t>(address));
    h.byte(static_cast<uint8_t>(address >> 8));
    h.text(info.name);
    // Ends the name, so that its last letters and the next address cannot run together.
    h.byte(0);
  }
  return h.value;
}

}  // namespace vl_native::app
