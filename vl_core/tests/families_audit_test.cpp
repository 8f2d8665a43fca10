// Every native routine family against the game's own ROM code, call by call:
// the families are registered in the start-up order with each row wrapped,
// the game runs, and each call is replayed as ROM code and compared. Needs
// the game (VL_ROM); VL_AUDIT_MOVIE may name an .fm2 or .bk2 whose pads drive
// a third run. A synthetic game checks the audit itself without the ROM.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/game.hpp"
#include "vl_core/routines/boot_traps.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/routines/title_traps.hpp"
#include "vl_core/tests/sideview_reference.hpp"
#include "vl_testkit/trap_audit.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace {

using vl_core::game::Game;
using vl_testkit::trap_audit::Audit;
using vl_testkit::trap_audit::Report;
namespace ref = vl_core::tests::sideview_ref;

constexpr const char* kRomNote =
    "VL_ROM not set (the game's file; VL_AUDIT_MOVIE may name an .fm2 or .bk2 movie to drive a further run)";

// The families in start-up order, each row wrapped (a later row at the same
// address replaces the earlier one, as at start-up). Attract mode runs the
// title and boot routines; the pads reach the overworld and side view.
void wrap_families(Audit& audit, Game& g) {
  EXPECT_TRUE(audit.wrap<&vl_core::bank7_traps::bank7_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::sideview_traps::sideview_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::sideview_traps::overworld_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::player_traps::player_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::enemy_traps::enemy_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::title_traps::title_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::boot_traps::boot_trap_list>(g));
}

// The synthetic game's stubs stand where later families have routines: it
// runs with the fixed-bank and side-view families only.
void wrap_synthetic(Audit& audit, Game& g) {
  EXPECT_TRUE(audit.wrap<&vl_core::bank7_traps::bank7_trap_list>(g));
  EXPECT_TRUE(audit.wrap<&vl_core::sideview_traps::sideview_trap_list>(g));
}

using Wrap = void (*)(Audit&, Game&);

Report audit_run(std::span<const uint8_t> ines, const std::vector<uint8_t>& pads, Wrap wrap = wrap_families) {
  Audit audit;
  auto loaded = Game::from_ines(ines);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message();
    return {};
  }
  Game g = std::move(*loaded);
  wrap(audit, g);
  g.reset();
  for (uint8_t pad : pads) g.step(pad);
  return audit.report;
}

void expect_clean(const Report& r, const std::string& drive) {
  SCOPED_TRACE(drive);
  EXPECT_GT(r.calls, 0u);
  EXPECT_TRUE(r.failures.empty()) << vl_testkit::trap_bench::joined(r.failures);
  EXPECT_TRUE(r.gaps.empty()) << r.gap_text();
  std::printf("%s: %llu audited calls\n%s\n", drive.c_str(), static_cast<unsigned long long>(r.calls),
              r.summary().c_str());
  ::testing::Test::RecordProperty(drive, r.summary());
}

std::vector<uint8_t> rom_or_skip() {
  const char* path = std::getenv("VL_ROM");
  if (!path || !*path) return {};
  auto bytes = vl_base::file::read_file(path, 1 << 20);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().message();
    return {};
  }
  return std::move(*bytes);
}

TEST(FamiliesAudit, AttractMode) {
  const auto rom = rom_or_skip();
  if (rom.empty()) GTEST_SKIP() << kRomNote;
  expect_clean(audit_run(rom, std::vector<uint8_t>(3000, 0)), "attract mode");
}

TEST(FamiliesAudit, SeededPadWalk) {
  const auto rom = rom_or_skip();
  if (rom.empty()) GTEST_SKIP() << kRomNote;
  expect_clean(audit_run(rom, vl_testkit::trap_audit::pad_walk(0x5EED1234u, 12000)), "pad walk");
}

TEST(FamiliesAudit, MoviePads) {
  const auto rom = rom_or_skip();
  if (rom.empty()) GTEST_SKIP() << kRomNote;
  const char* movie = std::getenv("VL_AUDIT_MOVIE");
  if (!movie || !*movie) GTEST_SKIP() << "VL_AUDIT_MOVIE not set (an .fm2 or .bk2 movie whose pads drive the run)";
  auto pads = vl_testkit::trap_audit::movie_pads(movie);
  ASSERT_TRUE(pads) << pads.error();
  expect_clean(audit_run(rom, *pads), fmt::format("movie {}", movie));
}

// --- the audit itself, on a synthetic game ---------------------------------------------

// Every family list fits its wrappers, and the wrapped table has every address
// the families register (a later family's row over an earlier one).
TEST(FamiliesAuditSynthetic, EveryFamilyListIsWrapped) {
  Game audited;
  Audit audit;
  wrap_families(audit, audited);
  Game plain;
  vl_core::families::register_native_families(plain);
  EXPECT_EQ(audit.report.names.size(), plain.traps.size());
  for (const auto& [address, info] : plain.traps.iter()) {
    SCOPED_TRACE(info.name);
    const auto* wrapped = audited.traps.get(address);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->name, info.name);
    EXPECT_EQ(wrapped->cycles, info.cycles);
  }
}

// The NMI handler sets up and calls side-view routines of every kind: ones
// that return, ones that hand over (ContinueAt), and ones whose callees are
// themselves trapped (nested audited calls on the next replay machine).
constexpr const char* kGame = R"(
.org $C100
reset:
  SEI
  LDX #$FF
  TXS
  LDA #$03
  STA $0769
  JSR SwapToSavedPRG
  LDA #$80
  STA $2000
idle:
  JMP idle
nmi:
  ; Hero collision (hands over to $E2EF when touching) for slot 1.
  LDA $F7
  STA $A9
  LDX #$01
  JSR bank7_Hero_Collision_Detection
  ; Spawn gate and enemy spawn: an empty list.
  LDA #$00
  STA $0759
  STA $D6
  LDA #$03
  STA $D7
  LDA #$01
  STA $0300
  LDA $F7
  STA $071F
  JSR bank7_code22
  ; The elevator in slot 2, Hero on it, no input: stays, hands over to $DE40.
  LDX #$02
  LDA #$10
  STA $AA
  LDA #$00
  STA $0743
  LDA #$40
  STA $2C
  JSR bank7_Enemy_Routines1_Elevator
  ; Key entry for location 0 (calls the bank swap through the table).
  LDA #$00
  STA $0748
  STA $0706
  STA $0707
  JSR bank7_code17
  ; The item spawn (calls $C2A6 through the table).
  LDA #$02
  STA $B6
  STA $B7
  LDA #$00
  STA $BB
  JSR LC9A5
  LDA #$00
  STA $BB
  STA $B6
  STA $B7
  RTI
.org $FFFA
  .word nmi, reset, reset
)";

TEST(FamiliesAuditSynthetic, EveryCallOfASyntheticGameMatches) {
  const std::vector<vl_testkit::trap_bench::BankSource> banks{{ref::kAreaBank, ref::area_bank()}};
  auto bench = vl_testkit::trap_bench::Bench::make(ref::fixed_image() + kGame, banks);
  ASSERT_TRUE(bench) << bench.error();
  std::vector<uint8_t> pads;
  for (int frame = 0; frame < 60; ++frame) pads.push_back(static_cast<uint8_t>(frame / 5 * 0x13));
  const Report r = audit_run(bench->ines(), pads, wrap_synthetic);
  EXPECT_TRUE(r.failures.empty()) << vl_testkit::trap_bench::joined(r.failures);
  EXPECT_TRUE(r.gaps.empty()) << r.gap_text();
  // Calls by JSR from the game; the spawn ($D625) and the area code ($CC97)
  // are called directly by the native routines, so only their callers' ROM
  // replays cover them.
  for (uint16_t address : {0xD6C1, 0xD603, 0xD8C2, 0xCB35, 0xC9A5}) {
    EXPECT_GE(r.per_routine.count(address) ? r.per_routine.at(address) : 0, 50u) << fmt::format("${:04X}", address);
  }
  EXPECT_FALSE(r.per_routine.contains(0xD625));
  // The key entry's bank swap goes through the trap table: a nested call,
  // audited on the second replay machine, once per key entry (and once at reset).
  EXPECT_EQ(r.per_routine.at(0xFFC9), r.per_routine.at(0xCB35) + 1);
  // Routines that nothing here calls are reported as never reached.
  const auto missing = r.never_reached();
  EXPECT_NE(std::find(missing.begin(), missing.end(), std::string_view("LE1BE")), missing.end());
  EXPECT_EQ(missing.size() + r.per_routine.size(), r.names.size());
}

// The audit sees a native routine that differs from its ROM code.
void wrong_item_spawn(Game& g) {
  vl_core::sideview_traps::sv_item_spawn(g);
  g.ram[0x07F0] ^= 0x01;
}

std::span<const vl_core::routine_common::FamilyTrap> wrong_list() {
  static const vl_core::routine_common::FamilyTrap rows[] = {{"LC9A5", 0xC9A5, wrong_item_spawn, 0}};
  return rows;
}

TEST(FamiliesAuditSynthetic, ADifferingRoutineIsReported) {
  const std::vector<vl_testkit::trap_bench::BankSource> banks{{ref::kAreaBank, ref::area_bank()}};
  auto bench = vl_testkit::trap_bench::Bench::make(ref::fixed_image() + kGame, banks);
  ASSERT_TRUE(bench) << bench.error();
  auto loaded = Game::from_ines(bench->ines());
  ASSERT_TRUE(loaded);
  Game g = std::move(*loaded);
  Audit audit;
  wrap_synthetic(audit, g);
  ASSERT_TRUE(audit.wrap<&wrong_list>(g));
  g.reset();
  for (int frame = 0; frame < 10; ++frame) g.step(0);
  ASSERT_FALSE(audit.report.failures.empty());
  EXPECT_NE(audit.report.failures.front().find("LC9A5"), std::string::npos) << audit.report.failures.front();
}

TEST(FamiliesAuditSynthetic, PadWalkIsSeededAndPressesStart) {
  const auto a = vl_testkit::trap_audit::pad_walk(7, 2000);
  EXPECT_EQ(a, vl_testkit::trap_audit::pad_walk(7, 2000));
  EXPECT_NE(a, vl_testkit::trap_audit::pad_walk(8, 2000));
  EXPECT_EQ(a.size(), 2000u);
  EXPECT_NE(std::find(a.begin(), a.end(), uint8_t{0x08}), a.end());
}

TEST(FamiliesAuditSynthetic, MoviePadsOfBothFormats) {
  const std::string dir = ::testing::TempDir();
  const std::string fm2 = dir + "audit_pads.fm2";
  ASSERT_TRUE(vl_base::file::write_file(fm2, std::string_view("version 3\n|0|R......A|\n|0|....T...|\n")));
  auto pads = vl_testkit::trap_audit::movie_pads(fm2);
  ASSERT_TRUE(pads) << pads.error();
  EXPECT_EQ(*pads, (std::vector<uint8_t>{0x81, 0x08}));
  EXPECT_FALSE(vl_testkit::trap_audit::movie_pads(dir + "audit_pads.txt"));
  EXPECT_FALSE(vl_testkit::trap_audit::movie_pads(dir + "no_such_movie.bk2"));
}

}  // namespace
