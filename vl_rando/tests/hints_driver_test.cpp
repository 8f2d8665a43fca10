// The pass "hints" from the pass table, with every option of the built passes, on the invented
// game body.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "vl_rando/driver.hpp"
#include "vl_rando/tests/hints_fixture.hpp"
#include "vl_testkit/rando_options.hpp"

namespace vl_rando::hints {
namespace {

using namespace testing;

// Runs the whole randomizer for four seed texts and looks for the work of the hints pass in the
// spoiler, the write runs and the log.
TEST(HintsDriver, RunsFromThePassTableWithEveryOption) {
  const auto body = fx::body(fx::build());
  for (int seed = 0; seed < 4; ++seed) {
    const std::string text = fmt::format("hints {}", seed);
    const auto out = randomize_unverified(body, text, vl_testkit::rando_options::every_landed_option(), std::nullopt);
    ASSERT_TRUE(out) << text << ": " << out.error().message();
    EXPECT_NE(out->spoiler.find("\nOld Kasuto, writing on a wall: "), std::string::npos) << out->spoiler;
    EXPECT_NE(out->spoiler.find(" sign: "), std::string::npos);
    // One writer may own many runs; the set reduces them to names.
    std::set<std::string> writers;
    for (const rom::WriteRun& r : out->write_runs) writers.insert(r.writer);
    EXPECT_TRUE(writers.contains("hints"));
    EXPECT_TRUE(writers.contains("text"));
    // A pass can leave out an option and still succeed, with only a log line to tell, so success
    // alone proves too little.
    for (const std::string& line : out->log)
      for (std::string_view bad : {"skipped", "not found", "already changed"})
        EXPECT_EQ(line.find(bad), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vl_rando::hints
