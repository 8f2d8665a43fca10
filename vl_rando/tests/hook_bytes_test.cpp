// The free fixed-bank bytes the game program hooks ($D3BB, $D3BE): no pass of the whole pass table
// writes them, with every option of the built passes, on the invented game body.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vl_rando/driver.hpp"
#include "vl_rando/rom.hpp"
#include "vl_testkit/rando_options.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando {
namespace {

namespace fx = vl_testkit::rando_rom;

TEST(HookBytes, NoPassWritesThem) {
  const auto reserved = rom::claimed_ranges(rom::Owner::reserved(std::string(rom::kHookBytesOwner)));
  ASSERT_EQ(reserved.size(), 2u);
  const auto body = fx::body(fx::build());
  const size_t fixed = body.size() - 0x20000 - rom::kBankSize;
  for (int seed = 0; seed < 4; ++seed) {
    const std::string text = fmt::format("hook bytes {}", seed);
    SCOPED_TRACE(text);
    const auto out = randomize_unverified(body, text, vl_testkit::rando_options::every_landed_option(), std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    bool fixed_bank_written = false;
    for (const rom::WriteRun& run : out->write_runs) {
      if (run.chr) continue;
      fixed_bank_written |= run.offset + run.len > fixed;
      for (const rom::ClaimedRange& r : reserved) {
        for (uint32_t o = run.offset; o < run.offset + run.len; ++o)
          EXPECT_FALSE(rom::prg_range_covers(r.bank, r.start, r.end, o))
              << fmt::format("{} wrote ${:04X}", run.writer, r.start);
      }
    }
    EXPECT_TRUE(fixed_bank_written) << "the passes put code into the fixed bank";
    for (const rom::ClaimedRange& r : reserved) {
      const size_t at = fixed + (r.start - 0xC000);
      EXPECT_EQ(out->rom[at], body[at]) << fmt::format("${:04X}", r.start);
    }
  }
}

}  // namespace
}  // namespace vl_rando
