// The randomizer request: building it from the command line, running it with its spoiler, and
// the battery-save names.
#include "vl_native/rando.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace {

using vl_base::file::quoted_path;

namespace fs = std::filesystem;
using vl_native::rando::RandoSpec;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;
using vl_rando::flags::Flags;

using Opt = std::optional<std::string>;
using OptPath = std::optional<fs::path>;

// from_cli answers in two layers: the outer result carries an error text, and the optional inside
// it is empty when the options ask for no randomizer run. Each row therefore checks the outer
// layer first, then the inner one, and only then the fields of the spec.
TEST(RandoSpec, FromCommandLine) {
  ScratchDir dir;
  const fs::path patch = dir / "hero.ips";
  ASSERT_TRUE(vl_base::file::write_file(patch, std::string_view("PATCHEOF")));
  Flags changed;
  // One flag is moved off its default so that a parsed flag string can be told apart from a plain
  // Flags{}, which the other rows expect.
  changed.start.start_with_candle = true;
  const std::string flag_string = changed.to_flag_string();

  struct Case {
    const char* name;
    Opt seed, flags;
    OptPath spoiler, sprite;
    // When false, the row expects an empty inner optional and the expected values below it go
    // unchecked.
    bool request;
    std::string seed_used;
    Flags flags_used;
    bool has_patch;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, false, "", {}, false},
      {"seed alone, default flags, blanks kept", " 42 ", {}, {}, {}, true, " 42 ", {}, false},
      {"flags alone, empty seed", {}, flag_string, dir / "spoiler.txt", {}, true, "", changed, false},
      {"sprite patch alone", {}, {}, {}, patch, true, "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RandoSpec::from_cli(c.seed, c.flags, c.spoiler, c.sprite);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->has_value(), c.request);
    // The inner optional is empty here, so the (*r)-> reads below would be undefined behaviour
    // without this skip.
    if (!c.request) continue;
    EXPECT_EQ((*r)->seed, c.seed_used);
    EXPECT_EQ((*r)->flags, c.flags_used);
    EXPECT_EQ((*r)->spoiler, c.spoiler);
    EXPECT_EQ((*r)->sprite_patch.has_value(), c.has_patch);
    if (c.has_patch) {
      EXPECT_EQ(*(*r)->sprite_patch, (std::vector<uint8_t>{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}));
    }
  }
}

// Each row must fail with exactly the given text, so a rewording of any message in from_cli has to
// be matched here.
TEST(RandoSpec, FromCommandLineErrors) {
  ScratchDir dir;
  // A patch past the cap is refused by its size, unread (a sparse file).
  const fs::path big = dir / "big.ips";
  ASSERT_TRUE(vl_base::file::write_file(big, std::string_view("PATCH")));
  // The cap is 1 << 20 = 1048576 bytes; one more gives the 1048577 that the error text below
  // reports.
  fs::resize_file(big, (uint64_t{1} << 20) + 1);
  const fs::path missing = dir / "missing.ips";
  struct Case {
    Opt seed, flags;
    OptPath spoiler, sprite;
    std::string error;
  };
  const Case cases[] = {
      {{}, {}, dir / "s.txt", {}, "--rando-spoiler needs --seed and/or --rando-flags"},
      {"1", "", {}, {}, "--rando-flags: the flag string is empty"},
      {"1", {}, {}, missing, fmt::format("--sprite-ips {}: No such file or directory", quoted_path(missing))},
      // A flag-string character that would act on the terminal shows escaped.
      {"1", "\x1b", {}, {}, "--rando-flags: flag string version '\\u{1b}' is not supported (this build reads '1')"},
      {"1", "1\u202e", {}, {}, "--rando-flags: '\\u{202e}' is not a flag-string character"},
      {"1", {}, {}, big,
       fmt::format("--sprite-ips {}: file too large (1048577 bytes, at most 1048576)", quoted_path(big))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = RandoSpec::from_cli(c.seed, c.flags, c.spoiler, c.sprite);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Takes the randomizer's place in run(). It echoes the seed and patch size into the spoiler text,
// so the tests can see which arguments run() handed over, and the seed "fail" selects the error
// path.
vl_rando::Result<vl_rando::Output> fake_randomizer(std::span<const uint8_t> body, std::string_view seed,
                                                   const Flags&, std::optional<std::span<const uint8_t>> patch) {
  if (seed == "fail") return std::unexpected(vl_rando::RandoError::plain("no layout"));
  vl_rando::Output out;
  out.rom.assign(body.begin(), body.end());
  out.hash = "ABC123";
  out.spoiler = fmt::format("seed '{}', patch {}", seed, patch ? patch->size() : 0);
  return out;
}

// Three patch bytes and seed "7" must come out as "seed '7', patch 3" in the file, with one notice
// on stderr per run.
TEST(RandoSpec, RunWritesTheSpoilerEachTime) {
  ScratchDir dir;
  RandoSpec spec;
  spec.seed = "7";
  spec.sprite_patch = std::vector<uint8_t>(3, 0);
  spec.spoiler = dir / "spoiler.txt";
  const std::vector<uint8_t> body(16, 0x11);
  for (int run = 0; run < 2; ++run) {
    // Declared outside the lambda because stderr_of returns the captured text, leaving the run's
    // own result to be passed out by reference.
    std::expected<vl_rando::Output, std::string> out;
    const std::string err = stderr_of([&] { out = spec.run(body, fake_randomizer); });
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->hash, "ABC123");
    EXPECT_EQ(err, fmt::format("randomizer: spoiler written to {}\n", quoted_path(*spec.spoiler)));
    EXPECT_EQ(vl_base::file::read_text(*spec.spoiler).value_or(""), "seed '7', patch 3");
    // Without the removal, the second pass could read the first pass's file and succeed even if
    // run() had written nothing.
    fs::remove(*spec.spoiler);
  }
}

// The two failures differ in weight: an unwritable spoiler only puts a line on stderr and the
// output is still returned, while an error from the randomizer becomes the result, prefixed with
// "randomizer: ".
TEST(RandoSpec, RunFailures) {
  ScratchDir dir;
  RandoSpec spec;
  spec.seed = "7";
  // The parent folder is never created, which is what makes the write fail with "No such file or
  // directory".
  const fs::path nowhere = dir / "no-such-folder" / "spoiler.txt";
  spec.spoiler = nowhere;
  const std::vector<uint8_t> body(16, 0x11);
  std::expected<vl_rando::Output, std::string> out;
  const std::string err = stderr_of([&] { out = spec.run(body, fake_randomizer); });
  ASSERT_TRUE(out.has_value()) << "a spoiler that cannot be written is no failure of the run";
  EXPECT_EQ(err,
            fmt::format("randomizer: could not write spoiler {}: No such file or directory\n", quoted_path(nowhere)));

  spec.seed = "fail";
  out = spec.run(body, fake_randomizer);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "randomizer: no layout");
}

// The name is built from two independent parts: joined adds "-coop", and a hash adds a dash and
// its text. Without a hash its dash goes too, giving "sram.sav".
TEST(RandoSpec, BatterySaveNames) {
  struct Case {
    std::optional<std::string_view> hash;
    bool joined;
    const char* name;
  };
  const Case cases[] = {
      {"ABC123", false, "sram-ABC123.sav"},
      {"ABC123", true, "sram-coop-ABC123.sav"},
      {{}, false, "sram.sav"},
      {{}, true, "sram-coop.sav"},
  };
  for (const Case& c : cases) EXPECT_EQ(vl_native::rando::sram_file_name(c.hash, c.joined), c.name);
}

}  // namespace
