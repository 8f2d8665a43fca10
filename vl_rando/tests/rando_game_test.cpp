// Randomized games on the real game (VL_ROM): with every option of the built passes, eight seeds
// randomize without a skipped patch, boot with their untrap list applied and run without an
// interpreter fault, and the trap audit finds every trapped call inside its coverage.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/game.hpp"
#include "vl_core/routines/families.hpp"
#include "vl_rando/driver.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/trap_policy.hpp"
#include "vl_testkit/coverage_audit.hpp"
#include "vl_testkit/rando_options.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace {

using vl_core::game::Game;

// The body is PRG followed by 0x20000 bytes of CHR, so it must be at least that long. The rest is
// counted in 16 KiB banks: (0x40000 - 0x20000) / 0x4000 = 8, or 16 for the expanded size.
std::vector<uint8_t> with_header(const std::vector<uint8_t>& body) {
  const auto header = vl_rando::rom::ines_header(uint8_t((body.size() - 0x20000) / 0x4000), 16);
  std::vector<uint8_t> ines(header.size() + body.size());
  std::ranges::copy(header, ines.begin());
  std::ranges::copy(body, ines.begin() + std::ptrdiff_t(header.size()));
  return ines;
}

// The addresses the game program traps: every family's routine in the fixed bank.
std::vector<uint16_t> trapped_addresses(const std::vector<uint8_t>& ines) {
  auto g = Game::from_ines(ines);
  // A ROM that does not load gives an empty list, which the caller's assertion turns into a
  // failure.
  if (!g) return {};
  vl_core::families::register_native_families(*g);
  std::vector<uint16_t> out;
  for (const auto& [address, info] : g->traps.iter())
    if (address >= 0xC000) out.push_back(address);
  return out;
}

TEST(RandomizedGame, EverySeedBootsAndItsTrapsStayInsideTheirCoverage) {
  auto body = vl_testkit::rando_rom::vl_rom_body();
  if (!body) GTEST_SKIP() << "VL_ROM not set";
  // The outer optional says whether VL_ROM is set and the inner result whether it could be read,
  // so an unset variable skips the test and a bad file fails it.
  ASSERT_TRUE(*body) << body->error();
  // Taken once from the game before randomizing; every seed then works out which of these
  // addresses its own image must untrap.
  const std::vector<uint16_t> trapped = trapped_addresses(with_header(**body));
  ASSERT_FALSE(trapped.empty());
  for (int seed = 0; seed < 8; ++seed) {
    const std::string text = fmt::format("end to end {}", seed);
    SCOPED_TRACE(text);
    const auto out =
        vl_rando::randomize_with(**body, text, vl_testkit::rando_options::every_landed_option(), std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    // The check goes by the wording of the log, so a pass that words these messages differently
    // needs its new phrase added here.
    for (const std::string& line : out->log)
      for (std::string_view bad : {"skipped", "not found", "already changed"})
        EXPECT_EQ(line.find(bad), std::string::npos) << line;

    const std::vector<uint16_t> untrap = vl_rando::trap_policy::untrap_list(trapped, **body, out->rom);
    const auto ines = with_header(out->rom);
    auto game = Game::from_ines(ines);
    ASSERT_TRUE(game);
    vl_core::families::register_native_families(*game);
    // The list is applied after the routines are registered and before the reset, so it is in
    // force from the first frame.
    for (uint16_t a : untrap) game->set_untrapped(a, true);
    game->reset();
    // The button is held in frames 0 to 3 of each 120, which makes five presses in 600 frames.
    for (int frame = 0; frame < 600; ++frame) game->step(frame % 120 < 4 ? 0x10 : 0);  // Start now and then
    EXPECT_EQ(game->fault_count, 0u) << (game->last_fault ? fmt::format("at ${:04X}", game->last_fault->address) : "");

    // The audit runs a game of its own, so the setup function has to repeat the untrap list. Frame
    // count and input match the run above.
    const auto run = vl_testkit::coverage_audit::audit_run(
        ines,
        [&](Game& g) {
          vl_core::bank7_traps::register_bank7_traps(g);
          for (uint16_t a : untrap) g.set_untrapped(a, true);
        },
        600, [](int frame) { return uint8_t(frame % 120 < 4 ? 0x10 : 0); });
    ASSERT_EQ(run.error, "");
    // The message is built only when the check fails, and then the list has a front element.
    EXPECT_TRUE(run.audit.failures.empty()) << run.audit.failures.front();
    EXPECT_TRUE(run.audit.gaps.empty()) << vl_testkit::coverage_audit::gap_text(run.audit);
    EXPECT_TRUE(run.audit.uncovered.empty()) << vl_testkit::coverage_audit::uncovered_text(run.audit);
  }
}

}  // namespace
