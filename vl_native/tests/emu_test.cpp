// Building the game program's emulator from a ROM file, a body or nothing, its identities, and
// re-applying features to it.
#include "vl_native/app/emu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/state.hpp"
#include "vl_native/tests/patch_checks.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_rando/rom.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_base::file::quoted_path;

namespace fs = std::filesystem;
namespace app = vl_native::app;
using app::EmuFeatures;
using vl_native::rando::RandoSpec;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;

constexpr uint16_t kChangedRoutine = 0xC2CA;  // a fixed-bank routine of the start-up set
// Offset of the last of eight 16 KB PRG banks in a 262144-byte body. A CPU address in $C000-$FFFF
// becomes a body offset by keeping its low 14 bits and adding this: $C2CA gives 114688 + 0x2CA =
// 115402. It does not hold for an expanded body, where eight more banks come first.
constexpr size_t kFixedBank = 7 * 16384;

// A synthetic body: a reset loop at $C000 and an RTS at a registered routine.
std::vector<uint8_t> synthetic_body() {
  // Eight PRG banks of 16 KB and sixteen CHR banks of 8 KB give 131072 + 131072 = 262144 bytes,
  // the length the builder takes as a vanilla body.
  vl_testkit::cart::Cart c(8, 16);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(kChangedRoutine, {0x60});
  c.vectors(0xC000, 0xC000, 0xC000);
  std::vector<uint8_t> body = c.prg();
  // PRG goes first and CHR after it. The offsets made from kFixedBank count on PRG starting at
  // byte 0.
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  // Takes the joined body and the PRG length, so it has to follow the insert above. It also has to
  // run before a caller hashes the body, because the digests must match the bytes that are finally
  // built.
  vl_native::patch_checks::hold_patch_checks(body, c.prg().size());
  return body;
}

// The gate's digests for a body, kept alive with their text.
struct Digests {
  explicit Digests(std::span<const uint8_t> body)
      : sha1(vl_assets::rom::sha1_hex(body)), seams{{vl_base::hash::crc32(body), sha1}} {}
  // Declared before seams because members are initialised in declaration order and seams is made
  // from this string. A Digests object must outlive the builds that use its seams, copies of the
  // seams included.
  std::string sha1;
  app::BuildSeams seams;
};

// Makes a feature set inside an expression, so a test can pass it straight to build. The parameter
// is a plain function pointer, so only a lambda without captures fits.
EmuFeatures features(void (*set)(EmuFeatures&)) {
  EmuFeatures f;
  set(f);
  return f;
}

// Builds from a body as it stands, with neither a separately read body nor a randomizer hash. A
// failed build is recorded as a non-fatal failure and yields null, so a caller that could go on to
// dereference it should check first.
std::unique_ptr<app::Emu> build(const std::vector<uint8_t>& body, const EmuFeatures& f = {}) {
  auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, 44100, f);
  EXPECT_TRUE(emu.has_value()) << emu.error();
  return emu ? std::move(*emu) : nullptr;
}

// Stands in for the ROM randomizer and returns the body with a single byte replaced, at offset
// 115402, where synthetic_body put 0x60. One changed routine is enough to mark the ROM as changed
// and to untrap that address.
vl_rando::Result<vl_rando::Output> changing_randomizer(std::span<const uint8_t> body, std::string_view,
                                                       const vl_rando::flags::Flags&,
                                                       std::optional<std::span<const uint8_t>>) {
  vl_rando::Output out;
  out.rom.assign(body.begin(), body.end());
  out.rom[kFixedBank + (kChangedRoutine & 0x3FFF)] = 0xEA;  // NOP before the RTS
  out.hash = "ABC123";
  return out;
}

// Returns the body byte for byte but still gives a hash, so a test can tell "the randomizer ran"
// from "the ROM changed".
vl_rando::Result<vl_rando::Output> same_randomizer(std::span<const uint8_t> body, std::string_view,
                                                   const vl_rando::flags::Flags&,
                                                   std::optional<std::span<const uint8_t>>) {
  vl_rando::Output out;
  out.rom.assign(body.begin(), body.end());
  out.hash = "SAME00";
  return out;
}

vl_rando::Result<vl_rando::Output> failing_randomizer(std::span<const uint8_t>, std::string_view,
                                                      const vl_rando::flags::Flags&,
                                                      std::optional<std::span<const uint8_t>>) {
  // The text already begins with "randomizer: ". The builder puts its own prefix in front, which
  // is why the Failures test expects the word twice.
  return std::unexpected(vl_rando::RandoError::plain("randomizer: no valid seed"));
}

// The whole expected stderr text with its final newline. Tests compare it for equality, so a
// second copy or any other output during the captured call fails them.
const char kShuffleLine[] =
    "enhancements: item shuffle (Randomizer group) skipped: the ROM randomizer already placed the items, "
    "and this shuffle assumes the original locations\n";

TEST(EmuBuild, FileWithAndWithoutHeaderBuildsTheSameEmu) {
  ScratchDir dir;
  const auto body = synthetic_body();
  const Digests d(body);
  // A 16-byte iNES header holding only the magic "NES" and 0x1A. The PRG and CHR counts in bytes 4
  // and 5 stay zero, and the build is still expected to succeed.
  std::vector<uint8_t> with_header(16, 0);
  with_header[0] = 'N', with_header[1] = 'E', with_header[2] = 'S', with_header[3] = 0x1A;
  with_header.insert(with_header.end(), body.begin(), body.end());
  ASSERT_TRUE(vl_base::file::write_file(dir / "game.nes", with_header));
  ASSERT_TRUE(vl_base::file::write_file(dir / "game.bin", body));

  // The seams carry the synthetic body's own CRC and SHA-1 as the wanted digests. Without them the
  // gate would refuse both files, as the Failures test shows.
  auto a = app::emu_from_rom_file_with(dir / "game.nes", 44100, {}, d.seams);
  auto b = app::emu_from_rom_file_with(dir / "game.bin", 44100, {}, d.seams);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->body, body);
  EXPECT_EQ(b->body, body);
  // The CRC is that of the body alone. Hashing the header too would give the two files different
  // identities for the same game.
  EXPECT_EQ(a->emu->identity.crc, vl_base::hash::crc32(body));
  EXPECT_EQ(a->emu->identity.crc, b->emu->identity.crc);
  EXPECT_EQ(a->emu->trapset_id, b->emu->trapset_id);
  EXPECT_EQ(a->emu->feature_id, b->emu->feature_id);
  EXPECT_EQ(a->emu->game.prg, b->emu->game.prg);
  EXPECT_FALSE(a->emu->game.traps.empty());
}

TEST(EmuBuild, Failures) {
  ScratchDir dir;
  const auto body = synthetic_body();
  const Digests d(body);
  // Headerless in spite of its .nes name, and of the right length, so the digest check below is
  // what refuses it.
  ASSERT_TRUE(vl_base::file::write_file(dir / "game.nes", body));
  // A larger file is refused by its size, unread (sparse files).
  for (const char* name : {"big.nes", "big.bin"}) {
    // Index 4 is the first letter of the extension: 'n' in "big.nes" selects the header magic, 'b'
    // in "big.bin" selects four plain bytes. One file is therefore measured as having a header and
    // the other as a bare body.
    ASSERT_TRUE(vl_base::file::write_file(dir / name, std::string_view(name[4] == 'n' ? "NES\x1A" : "XXXX")));
    // Extends the file to 4294967296 bytes, one more than 32 bits can hold. A size cut to 32 bits
    // would show up as 0 in the message.
    fs::resize_file(dir / name, uint64_t{4} << 30);
  }
  // Builds the expected text through the gate's own error type, so the cases below fix the
  // reported size and the prefix, not the wording. The size is that of the body: with a header it
  // is 4294967296 - 16 = 4294967280.
  auto gate_text = [&](size_t size) {
    vl_assets::rom::RomError e{vl_assets::rom::SizeMismatch{262144, size}, d.seams.want.crc32,
                               std::string(d.seams.want.sha1_hex)};
    return "ROM gate: " + e.message();
  };
  // No seams are passed, so the default digests apply and the synthetic body fails them. The
  // expected text comes from verify_body, run on the same bytes.
  auto wrong_digest = app::emu_from_rom_file_with(dir / "game.nes", 44100, {});
  ASSERT_FALSE(wrong_digest.has_value());
  auto usa_gate = vl_assets::rom::verify_body(body);
  EXPECT_EQ(wrong_digest.error(), "ROM gate: " + usa_gate.error().message());

  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.nes", fmt::format("read {}: No such file or directory", quoted_path(dir / "missing.nes"))},
      {dir / "big.nes", gate_text((uint64_t{4} << 30) - 16)},
      {dir / "big.bin", gate_text(uint64_t{4} << 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = app::emu_from_rom_file_with(c.path, 44100, {}, d.seams);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }

  RandoSpec spec;
  EmuFeatures f;
  f.rando = &spec;
  // A copy of the seams with only the randomizer replaced. The digests still match, so the body
  // passes the gate and the error can come from the randomizer step.
  app::BuildSeams failing = d.seams;
  failing.randomize = failing_randomizer;
  auto rando_failed = app::emu_from_rom_body_with(body, 44100, f, failing);
  ASSERT_FALSE(rando_failed.has_value());
  EXPECT_EQ(rando_failed.error(), "randomizer: randomizer: no valid seed");
}

TEST(EmuBuild, BodyLengths) {
  auto body = synthetic_body();
  // Neither accepted length, so the body is refused by its size and the message names both lengths
  // that would do.
  std::vector<uint8_t> odd(300000, 0);
  auto refused = app::emu_from_trusted_body_with(odd, std::nullopt, std::nullopt, 44100, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "ROM body is 300000 bytes, want 262144 (vanilla) or 393216 (expanded)");

  // An expanded body: 16 PRG banks, the fixed bank last.
  std::vector<uint8_t> expanded(8 * 16384, 0xFF);
  expanded.insert(expanded.end(), body.begin(), body.end());
  auto emu = build(expanded);
  ASSERT_NE(emu, nullptr);
  EXPECT_EQ(emu->game.prg.size(), 16u * 16384);
  EXPECT_EQ(emu->game.chr.size(), 16u * 8192);
}

TEST(EmuBuild, GameRate) {
  const auto body = synthetic_body();
  // Of these rates 44100 and 48000 are kept, and the other two become 44100. It is a fallback and
  // not a choice of the nearest rate: 96000 lies closer to 48000 but still gives 44100.
  for (auto [asked, got] : {std::pair{48000u, 48000u}, {44100u, 44100u}, {32000u, 44100u}, {96000u, 44100u}}) {
    SCOPED_TRACE(asked);
    auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, asked, {});
    ASSERT_TRUE(emu.has_value());
    EXPECT_EQ((*emu)->apu.sample_rate(), got);
    // An emulator made without a body has to follow the same rate rule as one built from a body.
    EXPECT_EQ(app::new_emu_with(asked, {})->apu.sample_rate(), got);
  }
}

TEST(EmuIdentity, TrapSetIdentityByHand) {
  vl_core::game::Game g;
  auto none = [](vl_core::game::Game&) {};
  // Registered out of address order on purpose. The expected hash takes $8001 before $C123, so the
  // identity may not depend on the order of registration.
  g.traps.register_with_cycles("b", 7, 0xC123, none, 0);
  // This trap adds nothing to the expected hash. It may therefore come and go with the display
  // settings without changing the identity.
  g.traps.register_with_cycles("wide_display_observer", 7, 0xC100, none, 0);
  g.traps.register_with_cycles("a", 7, 0x8001, none, 0);
  // FNV-1a with 64 bits, starting from its standard offset basis. Each trap gives its address low
  // byte first, its name and a zero byte: $8001 "a" becomes 01 80 61 00. The 7 and the 0 passed at
  // registration are not hashed.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : std::array<uint8_t, 8>{0x01, 0x80, 'a', 0, 0x23, 0xC1, 'b', 0}) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(app::trapset_id(g), h);
  // With no traps nothing is hashed and the bare offset basis remains. An emulator built without a
  // body reports 0 instead, as checked next, so the two cases stay distinct.
  EXPECT_EQ(app::trapset_id(vl_core::game::Game()), 0xcbf29ce484222325ull);

  auto bare = app::new_emu_with(44100, features([](EmuFeatures& f) { f.record = true; }));
  EXPECT_EQ(bare->trapset_id, 0u);
  EXPECT_EQ(bare->feature_id, 0u);
  EXPECT_TRUE(bare->game.traps.empty());
  EXPECT_EQ(bare->identity.crc, 0u);
}

TEST(EmuIdentity, WhatChangesTheIdentities) {
  const auto body = synthetic_body();
  auto plain = build(body);
  auto again = build(body);
  auto coop = build(body, features([](EmuFeatures& f) { f.coop = true; }));
  auto no_traps = build(body, features([](EmuFeatures& f) { f.no_traps = true; }));
  auto wide = build(body, features([](EmuFeatures& f) {
    f.wide_gameplay = true;
    f.margin_tiles = 4;
  }));
  EXPECT_EQ(again->trapset_id, plain->trapset_id);
  EXPECT_EQ(again->feature_id, plain->feature_id);
  // The feature identity starts from the trap-set identity and folds in what differs from a plain
  // build. With nothing to fold, the two are the same number.
  EXPECT_EQ(plain->feature_id, plain->trapset_id) << "nothing to fold";
  EXPECT_EQ(coop->trapset_id, plain->trapset_id);
  // Co-op is active here, yet it is not part of the feature identity. Only the game's own co-op
  // status tells it apart from a plain build.
  EXPECT_EQ(coop->feature_id, plain->feature_id);
  EXPECT_TRUE(coop->game.coop_status().has_value());
  // Switching the traps off leaves the set as registered, so the trap-set identity stays and the
  // difference shows in the feature identity alone.
  EXPECT_EQ(no_traps->trapset_id, plain->trapset_id);
  EXPECT_NE(no_traps->feature_id, plain->feature_id);
  EXPECT_FALSE(no_traps->game.traps.enabled);

  // The fold continues FNV-1a from the trap-set identity: first the feature's name, then its
  // margin width as one byte. Two builds with different margins therefore get different
  // identities.
  vl_base::hash::Fnv1a64 h{plain->trapset_id};
  h.text("wide_gameplay");
  h.byte(4);
  EXPECT_EQ(wide->feature_id, h.value);
  vl_base::hash::Fnv1a64 n{plain->trapset_id};
  n.text("no_traps");
  EXPECT_EQ(no_traps->feature_id, n.value);
}

struct RandoBuild {
  std::unique_ptr<app::Emu> emu;
  std::string err;
};

// Runs the path from gate to randomizer to build with the given randomizer, and keeps what was
// printed meanwhile.
RandoBuild build_randomized(vl_native::rando::RandomizeFn fn, const EmuFeatures& features) {
  const auto body = synthetic_body();
  Digests d(body);
  d.seams.randomize = fn;
  RandoBuild out;
  out.err = stderr_of([&] {
    auto emu = app::emu_from_rom_body_with(body, 44100, features, d.seams);
    // Inside the lambda a failed ASSERT leaves only the lambda. The helper then returns with a
    // null emu, which is why its callers check the pointer before using it.
    ASSERT_TRUE(emu.has_value()) << emu.error();
    out.emu = std::move(*emu);
  });
  return out;
}

TEST(EmuRandomized, ChangedBodyUntrapsAndDropsTheItemShuffle) {
  RandoSpec spec;
  EmuFeatures f;
  f.rando = &spec;
  f.enhancements.rando.item_shuffle = true;
  auto [emu, err] = build_randomized(changing_randomizer, f);
  ASSERT_NE(emu, nullptr);
  const auto& id = emu->identity;
  EXPECT_TRUE(id.rom_changed);
  EXPECT_EQ(id.hash, "ABC123");
  ASSERT_NE(id.bodies, nullptr);
  // The identity holds both bodies, the one read and the one run, and they must differ here. The
  // CRC is taken from the randomized one.
  EXPECT_NE(id.bodies->read, id.bodies->randomized);
  EXPECT_EQ(id.crc, vl_base::hash::crc32(id.bodies->randomized));
  EXPECT_EQ(id.untrapped, std::vector<uint16_t>{kChangedRoutine});
  EXPECT_TRUE(emu->game.traps.is_untrapped(kChangedRoutine));
  EXPECT_FALSE(emu->game.enh_options.rando.item_shuffle);
  EXPECT_EQ(err, kShuffleLine);
  // The expected fold is the trap-set identity, the word "untrap" and the address low byte first,
  // CA then C2. The item shuffle is not in it, because it was dropped and does not run.
  vl_base::hash::Fnv1a64 h{emu->trapset_id};
  h.text("untrap");
  h.byte(kChangedRoutine & 0xFF);
  h.byte(kChangedRoutine >> 8);
  EXPECT_EQ(emu->feature_id, h.value);

  // The line again at each application that changes the enhancements, not at one that does not.
  EmuFeatures more = f;
  // Any further enhancement will do here. It makes the requested set differ from the one applied
  // last, and that difference is what brings the line back.
  more.enhancements.qol.lives_from_dolls = true;
  EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, more); }), kShuffleLine);
  EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, more); }), "");
  // Going back to f is a change too, so the line is printed again. The identity returns to its
  // first value, while the untrapped address stays through all three applications.
  EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, f); }), kShuffleLine);
  EXPECT_EQ(emu->identity.untrapped, std::vector<uint16_t>{kChangedRoutine});
  EXPECT_TRUE(emu->game.traps.is_untrapped(kChangedRoutine));
  EXPECT_EQ(emu->feature_id, h.value);
}

TEST(EmuRandomized, UnchangedBodyKeepsTheItemShuffle) {
  RandoSpec spec;
  EmuFeatures f;
  f.rando = &spec;
  f.enhancements.rando.item_shuffle = true;
  auto [emu, err] = build_randomized(same_randomizer, f);
  ASSERT_NE(emu, nullptr);
  // A randomizer hash alone does not count as a change. The bytes are equal, so nothing is
  // untrapped and the shuffle still finds the locations it assumes.
  EXPECT_FALSE(emu->identity.rom_changed);
  EXPECT_EQ(emu->identity.hash, "SAME00");
  EXPECT_TRUE(emu->identity.untrapped.empty());
  EXPECT_TRUE(emu->game.enh_options.rando.item_shuffle);
  EXPECT_EQ(err, "");
}

// --- enhancement hooks on a randomized ROM ----------------------------------------------------

std::vector<uint8_t> changed_at(std::vector<uint8_t> body, std::initializer_list<uint16_t> addresses) {
  // XOR with a nonzero mask gives a different byte whatever was there before. The offset is right
  // only for fixed-bank addresses: $D390 gives 114688 + 0x1390 = 119696.
  for (uint16_t a : addresses) body[kFixedBank + (a & 0x3FFF)] ^= 0x9F;
  return body;
}

struct Built {
  std::unique_ptr<app::Emu> emu;
  std::string err;
};

// Hands the builder a finished pair of bodies, so neither the digest gate nor a randomizer
// function is involved. The body to run is the builder's first argument and the body it is
// compared with the second, the reverse of the order here.
Built build_from(const std::vector<uint8_t>& read, const std::vector<uint8_t>& randomized, const EmuFeatures& f) {
  Built out;
  out.err = stderr_of([&] {
    auto emu = app::emu_from_trusted_body_with(randomized, std::span<const uint8_t>(read), std::string("HOOKS0"),
                                               44100, f);
    ASSERT_TRUE(emu.has_value()) << emu.error();
    out.emu = std::move(*emu);
  });
  return out;
}

// A game whose main loop runs the two bank-0 places the level-up and jump fixes patch into
// calls of the free bytes $D3BB and $D3BE; the routine at $D385 ends right before the padding.
std::vector<uint8_t> free_byte_body() {
  vl_testkit::cart::Cart c(8, 16);
  // The set-up takes $C000 to $C004, so the first JSR lies at $C005 and the final JMP returns
  // there. The stack pointer is set before the loop because both calls push return addresses.
  c.put_fixed(0xC000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI, CLD, LDX #$FF, TXS
                       0x20, 0x9C, 0x96,              // JSR $969C
                       0x20, 0x0D, 0x95,              // JSR $950D
                       0x4C, 0x05, 0xC0});            // JMP $C005
  // Interrupt entry for the first and third vectors set below. RTI returns straight to the loop,
  // so an interrupt cannot lead into filler bytes.
  c.put_fixed(0xC100, {0x40});                        // RTI
  // Twenty-one bytes from $D385 run to $D399, with the RTS last. The test's change at $D390 thus
  // falls inside this routine, before the free bytes at $D3BB.
  std::vector<uint8_t> d385(21, 0xEA);
  d385.back() = 0x60;
  c.put_fixed(0xD385, d385);
  c.put(0, 0x969C, {0xA9, 0x01, 0x8D, 0x4C, 0x07, 0x60});        // LDA #1, STA $074C, RTS
  c.put(0, 0x950D, {0xA5, 0x70, 0x69, 0x13, 0xC9, 0x26, 0x60});  // LDA $70, ADC #$13, CMP #$26, RTS
  c.vectors(0xC100, 0xC000, 0xC100);
  std::vector<uint8_t> body = c.prg();
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  return body;
}

// The routine before the padding changed: the hooks on the free bytes after it stay, and the
// game that calls them runs on.
TEST(EmuRandomized, HooksOnFreeBytesStayWhenTheRoutineBeforeThemChanges) {
  const auto read = free_byte_body();
  EmuFeatures f;
  f.enhancements.fixes.levelup_softlocks = true;
  f.enhancements.fixes.jump_direction_balance = true;
  // The changed byte is in the middle of a routine, not at its entry. The address expected in the
  // untrapped list is the entry, $D385, so a change counts for the routine that contains it.
  auto [emu, err] = build_from(read, changed_at(read, {0xD390}), f);
  ASSERT_NE(emu, nullptr);
  EXPECT_EQ(err, "");
  const auto& id = emu->identity;
  // A binary search needs sorted input, so this relies on the untrapped list being in ascending
  // order.
  EXPECT_TRUE(std::ranges::binary_search(id.untrapped, uint16_t{0xD385})) << "the changed routine is off";
  vl_core::game::Game& g = emu->game;
  for (auto [address, name] : {std::pair<uint16_t, std::string_view>{0xD3BB, "enh_fixes_levelup_gate"},
                               {0xD3BE, "enh_fixes_jump_rule"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::ranges::binary_search(id.untrapped, address));
    ASSERT_NE(g.traps.get(address), nullptr);
    EXPECT_EQ(g.traps.get(address)->name, name);
    EXPECT_TRUE(g.traps.is_trapped(address));
  }
  EXPECT_EQ(g.enh_options, f.enhancements);
  // The randomizer keeps every pass off exactly these free bytes.
  std::vector<vl_rando::rom::ClaimedRange> free_hooks;
  // Collects the hooks that sit on free bytes, each as a one-byte range in bank 7. The comparison
  // is for equality in order: a new hook of this kind needs a reserved range, and a reserved range
  // without a hook fails as well.
  for (const auto& [address, info] : g.traps.iter()) {
    if (info.rom_code == vl_core::traps::RomCode::Free) free_hooks.push_back({7, address, address + 1u});
  }
  EXPECT_EQ(free_hooks,
            vl_rando::rom::claimed_ranges(vl_rando::rom::Owner::reserved(std::string(vl_rando::rom::kHookBytesOwner))));
  g.ram[ram_map::kHeroSpeed] = 0x20;
  // Ten seconds of play at 60 frames a second, long enough for the loop to pass through both
  // patched calls many times. A call into bytes that hold no live hook would show as a fault.
  for (int i = 0; i < 600; ++i) g.step(0);
  EXPECT_EQ(g.fault_count, 0u) << (g.last_fault ? g.last_fault->message() : "");
  EXPECT_EQ(g.ram[ram_map::kLevelUpRequest], 1) << "the level-up gate ran";
}

// Each hook over a routine of the fixed bank: withdrawn with the options that install it, told
// once, when the randomizer changed the code under it; live when it changed something else.
TEST(EmuRandomized, HooksOverChangedRoutinesAreWithdrawnWithTheirOptions) {
  using vl_core::enh::Enhancements;
  // One row for each hook: its address, the options that need it and the lines expected when it
  // goes. The hook name is compared with the trap found at the address while it is live.
  struct Case {
    const char* name;
    uint16_t address;
    void (*set)(Enhancements&);
    std::string_view hook;
    std::vector<std::string> lines;
  };
  auto line = [](std::string_view option, std::string_view group, uint16_t at) {
    return fmt::format("enhancements: {} ({} group) turned off: the ROM randomizer changed the game code that its "
                       "hook at ${:04X} relies on",
                       option, group, at);
  };
  const Case cases[] = {
      {"restart", 0xC34F,
       [](Enhancements& e) {
         // Two options share the hook at $C34F, so one changed routine turns off both and prints
         // two lines, in this order. The second option has another hook at $E771, which must go
         // too although the code under it is unchanged.
         e.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
         e.qol.lives_from_dolls = true;
       },
       "enh_qol_restart",
       {line("continue_from", "Quality of life", 0xC34F), line("lives_from_dolls", "Quality of life", 0xC34F)}},
      {"get item", 0xE771, [](Enhancements& e) { e.qol.lives_from_dolls = true; }, "enh_qol_get_item",
       {line("lives_from_dolls", "Quality of life", 0xE771)}},
      {"game-over choice", 0xCA85, [](Enhancements& e) { e.qol.overworld_softlock_warp = true; },
       "enh_qol_gameover_choice", {line("overworld_softlock_warp", "Quality of life", 0xCA85)}},
      {"death", 0xCA24, [](Enhancements& e) { e.qol.gameover_keep_xp_pct = 50; }, "enh_qol_die",
       {line("gameover_keep_xp_pct", "Quality of life", 0xCA24)}},
      {"area entry", 0xCB35, [](Enhancements& e) { e.qol.enter_town_from_side = true; }, "enh_qol_area_entry",
       {line("enter_town_from_side", "Quality of life", 0xCB35)}},
      {"body box", 0xE9D8, [](Enhancements& e) { e.fixes.shield_hitbox_symmetry = true; }, "enh_fixes_shield_box",
       {line("shield_hitbox_symmetry", "Fixes", 0xE9D8)}},
      {"lava check", 0xE079, [](Enhancements& e) { e.fixes.crumble_both_feet = true; }, "enh_fixes_crumble_feet",
       {line("crumble_both_feet", "Fixes", 0xE079)}},
      {"shot bounce", 0xE3B9, [](Enhancements& e) { e.abilities.reflect_more = true; },
       "enh_abilities_reflect_more", {line("reflect_more", "Abilities", 0xE3B9)}},
  };
  const auto read = synthetic_body();
  // Finds the name of the trap that a build without enhancements has at the address, or nothing if
  // there is none. It is the yardstick for what must be back in place once a hook is withdrawn.
  auto native_at = [&](uint16_t address) {
    auto plain = build(read);
    const vl_core::traps::TrapInfo* t = plain->game.traps.get(address);
    return t ? std::optional<std::string_view>(t->name) : std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmuFeatures f;
    c.set(f.enhancements);
    // The rest of each group stays.
    f.enhancements.qol.wise_men_restore_mp = true;
    f.enhancements.fixes.xp_drain_fix = true;
    f.enhancements.abilities.mp_regen = true;

    // The control build: its change lies away from the hook, so the hook stays live, nothing is
    // withdrawn and nothing is printed. Without it the checks below could pass with a hook that
    // was not installed at all.
    auto [live, quiet] = build_from(read, changed_at(read, {kChangedRoutine}), f);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(live->game.enh_options, f.enhancements);
    ASSERT_NE(live->game.traps.get(c.address), nullptr);
    EXPECT_EQ(live->game.traps.get(c.address)->name, c.hook);
    EXPECT_TRUE(live->game.traps.is_trapped(c.address));
    EXPECT_TRUE(live->identity.withdrawn.empty());

    auto [emu, err] = build_from(read, changed_at(read, {c.address}), f);
    ASSERT_NE(emu, nullptr);
    std::string want;
    for (const std::string& l : c.lines) want += l + "\n";
    EXPECT_EQ(err, want);
    const vl_core::game::Game& g = emu->game;
    // The expected options come from the library's own withdraw function. The inequality checked
    // next makes sure it removed something, since otherwise the comparison with the game would
    // prove little.
    Enhancements kept = f.enhancements;
    (void)vl_core::enh::withdraw(kept, std::array{c.address});
    EXPECT_NE(kept, f.enhancements);
    EXPECT_EQ(g.enh_options, kept);
    EXPECT_TRUE(g.enh_options.qol.wise_men_restore_mp && g.enh_options.fixes.xp_drain_fix &&
                g.enh_options.abilities.mp_regen);
    // A trap may be switched off only if it reproduces the ROM's own code, because the changed
    // code then runs in its place. A hook that adds behaviour must be removed altogether, not left
    // registered but inactive.
    for (const auto& [address, info] : g.traps.iter()) {
      EXPECT_TRUE(info.reproduces_rom() || !g.traps.is_untrapped(address))
          << fmt::format("hook {} at ${:04X} left switched off", info.name, address);
    }
    const vl_core::traps::TrapInfo* now = g.traps.get(c.address);
    const auto native = native_at(c.address);
    EXPECT_EQ(now ? std::optional(now->name) : std::nullopt, native) << "the routine the hook had replaced";
    if (native) {
      // The routine that was there before the hook is registered again but stays off, because the
      // code it reproduces was changed.
      EXPECT_TRUE(g.traps.is_untrapped(c.address));
    }
    EXPECT_EQ(emu->identity.withdrawn, std::vector<uint16_t>{c.address});
    // The order of the fold matters: first the options that remain, then the untrapped addresses,
    // low byte first. Hashing the requested options instead would identify the game by hooks it
    // does not run.
    vl_base::hash::Fnv1a64 h{emu->trapset_id};
    const auto enh_bytes = kept.identity_bytes();
    h.text("enh");
    h.bytes(enh_bytes);
    h.text("untrap");
    for (uint16_t a : emu->identity.untrapped) {
      h.byte(static_cast<uint8_t>(a));
      h.byte(static_cast<uint8_t>(a >> 8));
    }
    EXPECT_EQ(emu->feature_id, h.value) << "identified as applied";

    // Told once: not again when the same or other options are applied.
    EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, f); }), "");
    EmuFeatures more = f;
    more.enhancements.cheats.infinite_lives = true;
    EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, more); }), "");
    EXPECT_TRUE(emu->game.enh_options.cheats.infinite_lives);
    // The new option joins the reduced set. A later application may add options but must not bring
    // back the withdrawn ones.
    kept.cheats.infinite_lives = true;
    EXPECT_EQ(emu->game.enh_options, kept);
  }
}

// Co-op's routines over fixed-bank code: where the randomizer changed the code under one of them,
// co-op stays off, told once with the routine and its address, and the game runs with one player;
// with the change elsewhere every co-op routine is live.
TEST(EmuRandomized, CoopOverChangedCodeRunsWithOnePlayer) {
  struct Case {
    const char* routine;
    uint16_t address;
  };
  const Case cases[] = {
      {"coop_code21", 0xD5A7},    {"coop_heroes_display", 0xEBF0}, {"coop_le4d9", 0xE4D9},
      {"coop_hero_collision", 0xD6C1}, {"coop_sword_hit", 0xE677},   {"coop_code39", 0xE558},
  };
  const auto read = synthetic_body();
  EmuFeatures f;
  f.coop = true;
  // Lists only the co-op traps that are live, so one that is registered but switched off does not
  // count.
  auto coop_traps = [](const vl_core::game::Game& g) {
    std::vector<std::pair<uint16_t, std::string_view>> out;
    for (const auto& [address, info] : g.traps.iter()) {
      if (info.name.starts_with("coop_") && g.traps.is_trapped(address)) out.emplace_back(address, info.name);
    }
    return out;
  };

  auto [live, quiet] = build_from(read, changed_at(read, {kChangedRoutine}), f);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(quiet, "");
  EXPECT_FALSE(live->identity.coop_off);
  EXPECT_TRUE(live->game.coop_status().has_value());
  std::vector<std::pair<uint16_t, std::string_view>> all;
  for (const Case& c : cases) all.emplace_back(c.address, c.routine);
  // The traps are walked in address order while the table is not, so it is sorted by address
  // before the comparison. Equality means that another co-op routine needs a row here.
  std::ranges::sort(all);
  EXPECT_EQ(coop_traps(live->game), all);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    auto [emu, err] = build_from(read, changed_at(read, {c.address}), f);
    ASSERT_NE(emu, nullptr);
    EXPECT_EQ(err, fmt::format("co-op: turned off, the game runs with one player: the ROM randomizer changed the "
                               "game code under {} at ${:04X}\n",
                               c.routine, c.address));
    EXPECT_TRUE(emu->identity.coop_off);
    EXPECT_FALSE(emu->game.coop_status().has_value());
    // One changed routine takes all of co-op with it, including the routines whose code is intact.
    EXPECT_TRUE(coop_traps(emu->game).empty());
    // Re-applying the features keeps it so, without a word.
    EXPECT_EQ(stderr_of([&] { app::apply_features(*emu, f); }), "");
    EXPECT_FALSE(emu->game.coop_status().has_value());
    // Runs 30 frames with input on the second argument. The co-op state must still hash like that
    // of a new game, so this input has no effect on it.
    for (int i = 0; i < 30; ++i) emu->game.step2(0, 0x01);
    EXPECT_EQ(emu->game.coop_hash(), vl_core::game::Game().coop_hash()) << "no second player";
  }

  // Without co-op asked for, nothing is said.
  auto [solo, silent] = build_from(read, changed_at(read, {0xD5A7}), {});
  EXPECT_EQ(silent, "");
  EXPECT_FALSE(solo->identity.coop_off);
}

TEST(EmuFeatures, UnchangedFeaturesChangeOnlyTheDisplaySettings) {
  const auto body = synthetic_body();
  EmuFeatures f;
  f.wide_gameplay = true;
  f.margin_tiles = 3;
  f.coop = true;
  f.enhancements.qol.lives_from_dolls = true;
  for (bool record : {false, true}) {
    SCOPED_TRACE(record);
    auto emu = build(body, f);
    for (int i = 0; i < 3; ++i) emu->game.step(0);
    // The snapshot is taken after three frames, so re-applying the features would show up if it
    // reset or disturbed a game in progress.
    const auto before = [&] {
      vl_core::state::GameState s;
      emu->game.save_state_into(s);
      return s.to_bytes();
    }();
    const uint64_t id = emu->feature_id;
    // Recomputed from the traps registered now, because the stored value would not show a trap
    // added later. The hash leaves out wide_display_observer, so that one may still appear when
    // recording starts.
    const uint64_t routines = app::trapset_id(emu->game);
    EmuFeatures same = f;
    // These two settings are the only ones that differ from f. In the first pass both are false
    // and the request equals the one built with.
    same.record = record;
    same.margin_sprites = record;
    app::apply_features(*emu, same);
    vl_core::state::GameState after;
    emu->game.save_state_into(after);
    EXPECT_EQ(after.to_bytes(), before);
    EXPECT_EQ(emu->game.ppu.unit.record.has_value(), record);
    EXPECT_EQ(emu->feature_id, id);
    EXPECT_EQ(app::trapset_id(emu->game), routines) << "only the display observer may come";
  }
}

TEST(EmuFeatures, ApplyingFeaturesMatchesBuildingWithThem) {
  const auto body = synthetic_body();
  EmuFeatures wide_enh;
  wide_enh.wide_gameplay = true;
  wide_enh.margin_tiles = 6;
  wide_enh.enhancements.qol.lives_from_dolls = true;
  struct Case {
    const char* name;
    EmuFeatures from, to;
  };
  // Each row goes from one feature set to another. Turning things off is covered as well as
  // turning them on, since leftovers of the old set are the likelier mistake there.
  const Case cases[] = {
      {"wide gameplay and an enhancement on", {}, wide_enh},
      {"both off again", wide_enh, {}},
      {"other margin columns", wide_enh, [&] { auto f = wide_enh; f.margin_tiles = 2; return f; }()},
      {"co-op on", {}, features([](EmuFeatures& f) { f.coop = true; })},
      {"co-op off", features([](EmuFeatures& f) { f.coop = true; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = build(body, c.from);
    // The reference is built with the target features from the start. Changing a running emulator
    // has to end in the same identity, options and margins.
    auto fresh = build(body, c.to);
    app::apply_features(*emu, c.to);
    EXPECT_EQ(emu->feature_id, fresh->feature_id);
    EXPECT_EQ(emu->game.enh_options, fresh->game.enh_options);
    EXPECT_EQ(emu->game.wide_state.enabled, fresh->game.wide_state.enabled);
    EXPECT_EQ(emu->game.wide_state.margin_px, fresh->game.wide_state.margin_px);
    EXPECT_EQ(emu->game.coop_status().has_value(), c.to.coop);
  }
}

// The real game, when VL_ROM names it: a file with and without its header give equal identities.
TEST(EmuRom, HeaderAndHeaderlessFilesGiveEqualIdentities) {
  const char* rom = std::getenv("VL_ROM");
  // The game's ROM is not something the tests can generate, so without the variable this test is
  // skipped and not failed.
  if (rom == nullptr) GTEST_SKIP() << "VL_ROM not set";
  auto body = vl_assets::rom::load_body(rom);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  ScratchDir dir;
  ASSERT_TRUE(vl_base::file::write_file(dir / "body.bin", *body));
  // Without seams the default digests apply, so this also shows that the real ROM passes the gate
  // in both forms.
  auto a = app::emu_from_rom_file_with(rom, 44100, {});
  auto b = app::emu_from_rom_file_with(dir / "body.bin", 44100, {});
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->emu->identity.crc, b->emu->identity.crc);
  EXPECT_EQ(a->emu->trapset_id, b->emu->trapset_id);
  EXPECT_EQ(a->emu->feature_id, b->emu->feature_id);
}

}  // namespace

namespace {

// The body with one byte changed at a CPU address of a bank (none: the fixed bank).
std::vector<uint8_t> changed_in(std::vector<uint8_t> body, std::optional<uint8_t> bank, uint16_t address) {
  // The low 14 bits give the place within a 16 KB bank, whether the address lies in $8000-$BFFF or
  // in $C000-$FFFF. Bank 3 at $B74E gives 49152 + 0x374E = 63310.
  const size_t at = bank ? *bank * 0x4000u + (address & 0x3FFF) : kFixedBank + (address & 0x3FFF);
  body[at] ^= 0x9F;
  return body;
}

}  // namespace

// A guarded patch of each family whose checked bytes differ: the option is turned off and told
// once, listed unavailable with the check's place, and its group's other options stay; so on a
// randomized body and on a body built unrandomized, as a sprite patch alone may leave it. Two
// builds of the same body agree on what they run.
TEST(EmuRandomized, OptionsWhosePatchesAreRefusedAreToldAndOff) {
  using vl_core::enh::Enhancements;
  struct Case {
    const char* name;
    std::optional<uint8_t> bank;
    uint16_t address;
    void (*set)(Enhancements&);
    std::string_view group, option, group_name;
  };
  const Case cases[] = {
      {"dialogue timing", 3, 0xB74E, [](Enhancements& e) { e.text.dialogue_speed = 3; }, "text", "dialogue_speed",
       "Text"},
      {"spell name", 0, 0x9C2A, [](Enhancements& e) { e.text.protect_spell_name = true; }, "text",
       "protect_spell_name", "Text"},
      {"container test", 3, 0xB52B, [](Enhancements& e) { e.qol.no_mp_requirement_for_spells = true; }, "qol",
       "no_mp_requirement_for_spells", "Quality of life"},
      {"drain compare", std::nullopt, 0xD445, [](Enhancements& e) { e.fixes.xp_drain_fix = true; }, "fixes",
       "xp_drain_fix", "Fixes"},
      {"level-up store", 0, 0x969C, [](Enhancements& e) { e.fixes.levelup_softlocks = true; }, "fixes",
       "levelup_softlocks", "Fixes"},
      {"Carock's second compare", 4, 0xAEAA, [](Enhancements& e) { e.enemies.carock_longer_vuln = true; },
       "enemies", "carock_longer_vuln", "Enemies"},
      {"Mago's table read", 4, 0xB7ED, [](Enhancements& e) { e.enemies.mago_balance = true; }, "enemies",
       "mago_balance", "Enemies"},
      {"sword width", std::nullopt, 0xE9B4, [](Enhancements& e) { e.abilities.sword_reach_px = 2; }, "abilities",
       "sword_reach_px", "Abilities"},
      {"dash limits", 0, 0x93B3, [](Enhancements& e) { e.abilities.dash_speed = true; }, "abilities", "dash_speed",
       "Abilities"},
  };
  const auto read = synthetic_body();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmuFeatures f;
    c.set(f.enhancements);
    f.enhancements.qol.wise_men_restore_mp = true;
    f.enhancements.abilities.mp_regen = true;
    // The message names the bank only for switched banks: "$B74E (bank 3)", but plain "$D445" in
    // the fixed bank, where the address alone is enough.
    const std::string where =
        c.bank ? fmt::format("${:04X} (bank {})", c.address, *c.bank) : fmt::format("${:04X}", c.address);
    const std::string line = fmt::format("enhancements: {} ({} group) turned off: the game code that its patch at {} "
                                         "checks differs from the original on this ROM\n",
                                         c.option, c.group_name, where);
    const vl_core::enh::HookedOption entry{c.group, c.option, c.address, vl_core::enh::Refusal::Patch, c.bank};
    const auto body = changed_in(read, c.bank, c.address);

    // The randomized body, an unrandomized one, and the unchanged body with the change elsewhere.
    auto [emu, err] = build_from(read, body, f);
    ASSERT_NE(emu, nullptr);
    std::unique_ptr<app::Emu> plain;
    const std::string plain_err = stderr_of([&] {
      // No body to compare with is passed, so no hook can be withdrawn for changed code. The
      // patch's own check of its bytes is what turns the option off, and its line is the only
      // output expected.
      auto built = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, 44100, f);
      ASSERT_TRUE(built.has_value()) << built.error();
      plain = std::move(*built);
    });
    auto [live, quiet] = build_from(read, changed_at(read, {kChangedRoutine}), f);
    ASSERT_TRUE(plain && live);
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(live->identity.unavailable.empty());
    EXPECT_EQ(live->game.enh_options, f.enhancements);

    Enhancements kept = f.enhancements;
    (void)vl_core::enh::withdraw_refused(kept, std::span(&entry, 1));
    EXPECT_NE(kept, f.enhancements);
    EXPECT_EQ(plain->identity.unavailable, std::vector{entry});
    EXPECT_EQ(plain->game.enh_options, kept);
    EXPECT_EQ(plain_err, line);
    // A change in the fixed bank may also reach under a hook there: its own lines come first.
    EXPECT_EQ(std::ranges::count(emu->identity.unavailable, entry), 1);
    EXPECT_TRUE(err.ends_with(line)) << err;
    // The first place where the line is found is also the end of the text, so it occurs exactly
    // once. Lines about withdrawn hooks may stand before it.
    EXPECT_EQ(err.find(line), err.size() - line.size()) << "told once";
    Enhancements applied = kept;
    (void)vl_core::enh::withdraw(applied, emu->identity.withdrawn);
    EXPECT_EQ(emu->game.enh_options, applied);
    for (app::Emu* e : {emu.get(), plain.get()}) {
      EXPECT_TRUE(e->game.enh_options.qol.wise_men_restore_mp && e->game.enh_options.abilities.mp_regen);
      EXPECT_EQ(e->requested, f.enhancements) << "the choice is kept";
    }

    // Told once: not again when the same options are applied, nor when the option is dropped;
    // again when it is asked for again.
    EmuFeatures off = f;
    // The request without the refused option. Applying it in between clears the memory of the
    // earlier refusal, so the same request printed nothing before it and prints the line after it.
    off.enhancements = kept;
    EXPECT_EQ(stderr_of([&] { app::apply_features(*plain, f); }), "");
    EXPECT_EQ(stderr_of([&] { app::apply_features(*plain, off); }), "");
    EXPECT_EQ(stderr_of([&] { app::apply_features(*plain, f); }), line);
    EXPECT_EQ(plain->game.enh_options, kept);

    // Peers on the same body run the same game.
    auto [twin, twin_err] = build_from(read, body, f);
    EXPECT_EQ(twin->feature_id, emu->feature_id);
    // Patches write into the PRG, so equal identities are not enough here. The patched bytes
    // themselves have to agree.
    EXPECT_EQ(twin->game.prg, emu->game.prg);
  }
}
