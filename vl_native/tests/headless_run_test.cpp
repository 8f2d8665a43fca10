// Headless jobs on synthetic cartridges: stepping with both pads, movie lengths against --frames,
// the dumps (frames, per-frame list, widescreen, presented picture on a surface, co-op status),
// and the failures with their kinds.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"
#include "vl_core/facts.hpp"
#include "vl_core/ram.hpp"
#include "vl_core/tests/wide_sprite_cart.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/headless.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_ppu/png.hpp"
#include "vl_rando/asm.hpp"
#include "vl_render/png_io.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/sync_fault.hpp"

namespace {

using vl_base::file::quoted_path;

namespace app = vl_native::app;
using namespace vl_native::headless;
using vl_native::scratch::ScratchDir;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// With the 128 KiB of program in front of it, this makes the 262144 bytes of a whole cartridge
// body.
constexpr size_t kChrBytes = 128 * 1024;
constexpr uint16_t kPad1Log = 0x0300;  // pad bytes of each frame's NMI, in order
constexpr uint16_t kPad2Log = 0x0400;
// These three addresses are also written into the machine code of pad_log_body() as operand bytes,
// so both must change together. The count is one byte and the logs lie 256 bytes apart, so a run
// may log at most 255 frames before the count wraps to 0.
constexpr uint16_t kLogCount = 0x22;

// A console whose NMI reads both pads and appends them to two logs in RAM.
Bytes pad_log_body() {
  // Reset switches the vertical-blank NMI on and then jumps to itself at $C00A, so all the work
  // happens in the NMI handler. The handler saves no registers, which is fine only because that
  // idle loop uses none.
  vl_testkit::cart::Cart c(8, 16);
  c.put_fixed(0xC000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI CLD LDX #$FF TXS
                       0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80 STA $2000: NMI on
                       0x4C, 0x0A, 0xC0});            // JMP *
  // Writing 1 and then 0 to $4016 latches both pads, after which each read gives one button in bit
  // 0. LSR moves it to the carry and ROR pushes it in at bit 7, so after eight rounds the first
  // button read, A, is in bit 0 and the last, Right, is in bit 7. The branch offset $F1 is -15 and
  // leads back to LDA $4016.
  c.put_fixed(0xC020, {0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40,  // strobe
                       0xA2, 0x08,                                                    // LDX #8
                       0xAD, 0x16, 0x40, 0x4A, 0x66, 0x20,                            // LDA $4016 LSR ROR $20
                       0xAD, 0x17, 0x40, 0x4A, 0x66, 0x21,                            // LDA $4017 LSR ROR $21
                       0xCA, 0xD0, 0xF1,                                              // DEX BNE
                       0xA4, 0x22, 0xA5, 0x20, 0x99, 0x00, 0x03,                      // LDY $22 LDA $20 STA $0300,Y
                       0xA5, 0x21, 0x99, 0x00, 0x04, 0xE6, 0x22,                      // LDA $21 STA $0400,Y INC $22
                       0x40});                                                        // RTI
  // The order is NMI, reset, IRQ. The IRQ entry is only a filler, as SEI keeps interrupts masked.
  c.vectors(0xC020, 0xC000, 0xC000);
  Bytes body = c.prg();
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  return body;
}

// The picture cartridge as a 262144-byte body: its 8 KiB of CHR at the start of the CHR banks.
Bytes picture_body() {
  // The 16 bytes dropped on the next line are the iNES header; the body is what follows it.
  Bytes ines = vl_testkit::picture_cart::split_scroll_rom();
  Bytes body(ines.begin() + 16, ines.end());
  // Growing fills with zeros at the end, so the program and the first CHR bank stay where they are
  // and the other banks are blank.
  body.resize(128 * 1024 + kChrBytes, 0);
  return body;
}

// Keeps the gate's digests of one body alive.
struct Gate {
  // Members are built in the order they are declared, not in the order of this list, so sha1 has
  // to stay declared ahead of want, which is made from it.
  explicit Gate(const Bytes& body) : sha1(vl_assets::rom::sha1_hex(body)), want{vl_base::hash::crc32(body), sha1} {}
  std::string sha1;
  vl_assets::rom::Identity want;
};

// The status starts at -1 so that an Outcome nobody filled in cannot pass for a success.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Flushes and goes back to the start, since the stream was just written to. The loop variable is
// an int, so the byte 0xFF is not mistaken for EOF.
std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(char(c));
  return s;
}

// Runs a job as the program would, but with temporary files as its two output streams, so a test
// can compare both texts exactly. Tests that load a synthetic ROM pass the digests of that body as
// want; with the default, only the body known as kUsaBody would match.
Outcome headless_run(Args rest, const vl_assets::rom::Identity& want = vl_assets::rom::kUsaBody) {
  rest.insert(rest.begin(), {"vl-native", "--headless"});
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome r;
  r.status = run_argv(rest, out, err, want);
  // Both streams are read before they are closed, because a tmpfile is gone once it is closed.
  r.out = read_all(out);
  r.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// A missing or unreadable file comes back as no bytes. Comparing with known content therefore
// fails on a missing file, but two missing files would compare equal.
Bytes file_bytes(const std::filesystem::path& p) { return vl_base::file::read_file(p).value_or(Bytes{}); }
// The ASSERT leaves only this helper; the calling test is marked as failed but carries on.
void write(const std::filesystem::path& p, const Bytes& b) { ASSERT_TRUE(vl_base::file::write_file(p, b)); }
void write(const std::filesystem::path& p, const std::string& t) { ASSERT_TRUE(vl_base::file::write_file(p, t)); }

// VL_ROM unset for the life of the guard (and put back after).
class NoRomEnv {
 public:
  NoRomEnv() {
    // The value is copied before the variable is removed, since the pointer from getenv is not
    // valid for longer than that.
    if (const char* v = std::getenv("VL_ROM")) saved_ = v;
    ::unsetenv("VL_ROM");
  }
  ~NoRomEnv() {
    // Restores only what was there: a variable that was unset before the guard stays unset.
    if (saved_) ::setenv("VL_ROM", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

// An .fm2 movie of the given player-1 bytes.
std::string fm2_of(const Bytes& pads) {
  std::string text = "version 3\nemuVersion 22020\nport0 1\nport1 0\nport2 0\n";
  const char letters[] = "RLDUTSBA";
  for (uint8_t p : pads) {
    std::string buttons;
    // Runs from bit 7 to bit 0 so that the letters come out in the column order of the format. The
    // byte 0x81 becomes "R......A": bit 7 picks letters[0] and bit 0 picks letters[7].
    for (int bit = 7; bit >= 0; --bit) buttons.push_back((p >> bit) & 1 ? letters[7 - bit] : '.');
    text += "|0|" + buttons + "|||\n";
  }
  return text;
}

// Returns null when the emulator cannot be built. ASSERT cannot be used in a function that returns
// a value, so the failure is recorded here and callers must check the pointer before they use it.
std::unique_ptr<app::Emu> pad_log_emu(bool coop) {
  app::EmuFeatures f;
  f.coop = coop;
  auto emu = app::emu_from_trusted_body_with(pad_log_body(), std::nullopt, std::nullopt, kSampleRate, f);
  EXPECT_TRUE(emu) << emu.error();
  return emu ? std::move(*emu) : nullptr;
}

// Each logged frame's (pad 1, pad 2).
std::vector<std::pair<uint8_t, uint8_t>> pad_log(const app::Emu& emu) {
  // Reads back what the NMI handler stored: the count at $22 says how many entries of the two logs
  // are filled.
  std::vector<std::pair<uint8_t, uint8_t>> log;
  for (unsigned i = 0; i < emu.game.ram[kLogCount]; ++i) log.emplace_back(emu.game.ram[kPad1Log + i], emu.game.ram[kPad2Log + i]);
  return log;
}

// Steps the logging cartridge through a track and some blank frames, then compares what the
// console itself read from both ports with what the player 2 options should have given.
TEST(HeadlessStep, PadTwoRules) {
  Bytes track;
  // Start and Select always held, other buttons from the first frame on; never Up+A, which co-op
  // reads from player 2 as A alone.
  for (int i = 1; i <= 40; ++i) track.push_back(uint8_t(0x0C | ((i * 32) & 0xE0) | (i & 3)));
  struct Case {
    const char* name;
    void (*set)(HeadlessArgs&);
    // Here i counts track frames from 0, while the messages below count them from 1.
    uint8_t (*pad2)(const Bytes& track, size_t i);  // on a track frame
  };
  // The rows also fix which option wins: follow over hold and mirror, and hold over mirror. Follow
  // takes Start and Select (mask 0xF3) out of the copied byte, so with a delay of 3 the fourth
  // frame gets 0x2D & 0xF3 = 0x21 and the first three get nothing. Mirror copies the byte whole.
  const Case cases[] = {
      {"follow 3", [](HeadlessArgs& a) { a.p2_follow = 3, a.p2_hold = 0x55, a.p2_mirror = true; },
       [](const Bytes& t, size_t i) { return i < 3 ? uint8_t(0) : uint8_t(t[i - 3] & 0xF3); }},
      {"follow 0", [](HeadlessArgs& a) { a.p2_follow = 0; },
       [](const Bytes& t, size_t i) { return uint8_t(t[i] & 0xF3); }},
      {"hold", [](HeadlessArgs& a) { a.p2_hold = 0x81, a.p2_mirror = true; },
       [](const Bytes&, size_t) { return uint8_t(0x81); }},
      {"mirror", [](HeadlessArgs& a) { a.p2_mirror = true; }, [](const Bytes& t, size_t i) { return t[i]; }},
      {"none", [](HeadlessArgs&) {}, [](const Bytes&, size_t) { return uint8_t(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = pad_log_emu(true);
    ASSERT_TRUE(emu);
    HeadlessArgs args;
    args.coop = true;
    c.set(args);
    FrameDumps dumps;
    StepState state;
    // The limit of 100 is more than the track holds, so the track's own 40 frames decide the
    // count.
    ASSERT_EQ(step_track(*emu, track, 100, args, dumps, state).value(), track.size());
    // The numbering goes on at 41 after the 40 track frames, and the same StepState is handed on
    // from the first call.
    ASSERT_EQ(step_blank(*emu, 5, args, dumps, 41, state).value(), 5u);
    const auto log = pad_log(*emu);
    // Must come before log[0] is read. 45 frames were stepped, which leaves room for the few that
    // are not logged at the start.
    ASSERT_GE(log.size(), 40u);
    // The console's first frames end before its first vertical blank: find where the log starts.
    const size_t offset = std::find(track.begin(), track.end(), log[0].first) - track.begin();
    // When the first logged byte is nowhere in the track, find returns the end, the offset becomes
    // 40 and this fails. The lambda that prints the whole log runs only in that case.
    ASSERT_LE(offset, 2u) << [&] {
      std::string t;
      for (auto [a, b] : log) t += fmt::format("{:02X}/{:02X} ", a, b);
      return t;
    }();
    // Entry j of the log belongs to track frame j + offset. The bound stops at the end of the
    // track, because the entries after it come from the blank frames.
    for (size_t j = 0; j + offset < track.size(); ++j) {
      EXPECT_EQ(log[j].first, track[j + offset]) << j;
      EXPECT_EQ(log[j].second, c.pad2(track, j + offset)) << "frame " << j + offset + 1;
    }
    // Blank frames: player 1 released, player 2 only the held byte.
    EXPECT_EQ(log.back(), std::pair(uint8_t(0), args.p2_hold.value_or(0)));
  }
  // Without co-op the second port stays released whatever the options say.
  auto single = pad_log_emu(false);
  ASSERT_TRUE(single);
  HeadlessArgs held;
  held.p2_hold = 0xFF;
  FrameDumps dumps;
  StepState state;
  ASSERT_TRUE(step_track(*single, track, 10, held, dumps, state));
  for (const auto& [p1, p2] : pad_log(*single)) EXPECT_EQ(p2, 0);
}

// Sets --frames against a movie of 100 frames: a smaller number cuts the movie short, a larger one
// adds blank frames, and 0 plays the movie to its end.
TEST(HeadlessRun, MovieLengthAgainstFrames) {
  NoRomEnv no_rom;
  ScratchDir dir;
  Bytes pads(100);
  for (size_t i = 0; i < pads.size(); ++i) pads[i] = uint8_t(i);
  const auto movie = dir / "m.fm2";
  write(movie, fm2_of(pads));
  const std::string prefix = (dir / "f").string();
  struct Case {
    std::string frames;
    uint64_t stepped;
    std::string dump_at;
    std::vector<std::string> files;
  };
  // The dumped frames sit on the edges of the run: the first and last of a cut movie, and for 150
  // the last movie frame (100), the first blank one (101) and the last of all.
  const Case cases[] = {
      {"40", 40, "1,40", {"1", "40"}},
      {"150", 150, "100,101,150", {"100", "101", "150"}},
      {"0", 100, "100", {"100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const Outcome r = headless_run({"--movie", movie.string(), "--frames", c.frames, "--dump-at", c.dump_at + "," + prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as a whole, so the wording and the order are both fixed: one summary line, then a
    // line per dumped frame in the order of the list. The text says "no ROM" because the run has
    // no --rom and the guard above has removed VL_ROM.
    std::string want = fmt::format(
        "headless ok: frames={} note: stepped {} frame(s) via shared app::step_frames (movie {}; power-on RAM; no ROM "
        "(synthetic emu))\n",
        c.stepped, c.stepped, quoted_path(movie));
    for (const auto& f : c.files) want += fmt::format("headless ok: frame -> {}\n", quoted_path(prefix + f + ".png"));
    EXPECT_EQ(r.out, want);
    // The fault count goes to standard error even when it is 0, so a successful run does not leave
    // that stream empty.
    EXPECT_EQ(r.err, "headless: interpreter faults: 0\n");
  }
}

// Every frame asked for is one the run steps; a frame past the end is refused before anything
// runs, once --frames and the movie are read.
TEST(HeadlessRun, FramesPastTheRunAreRefused) {
  NoRomEnv no_rom;
  ScratchDir dir;
  const auto movie = dir / "m.fm2";
  write(movie, fm2_of(Bytes(100, 0)));
  const std::string prefix = (dir / "beyond").string();
  struct Case {
    Args args;
    std::string dump_at;
    uint64_t past, frames;
  };
  // The second row has neither a movie nor --frames, so its run is 0 frames long and even frame 1
  // is too far. In "40,41,2" the frame named is 41, the one that does not fit, and not the first
  // in the list.
  const Case cases[] = {
      {{"--frames", "5"}, "3,10", 10, 5},
      {{}, "1", 1, 0},
      {{"--movie", movie.string()}, "100,101", 101, 100},
      {{"--movie", movie.string(), "--frames", "40"}, "40,41,2", 41, 40},
      {{"--movie", movie.string(), "--frames", "150"}, "151", 151, 150},
  };
  for (const Case& c : cases) {
    const std::string dump_at = c.dump_at + "," + prefix;
    SCOPED_TRACE(dump_at);
    Args args = c.args;
    // The --dump file is asked for as well, so that a refusal that came too late would leave
    // something behind for the count below to find.
    args.insert(args.end(), {"--dump-at", dump_at, "--dump", (dir / "facts.json").string()});
    const Outcome r = headless_run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fmt::format("--dump-at: frame {} is past the run's {} frame(s) in '{}'\n", c.past, c.frames,
                                 dump_at));
    EXPECT_EQ(r.out, "");
    // The one entry is the movie that the test wrote itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing written";
  }
}

// Two outputs that land in one file would leave one of them missing and both named.
TEST(HeadlessRun, TwoOutputsInOneFileAreRefused) {
  NoRomEnv no_rom;
  ScratchDir dir;
  // Both strings lead to one file although they differ by a "." part, so comparing the text of the
  // paths would not be enough.
  const std::string out = (dir / "out.png").string(), same = (dir / "." / "out.png").string();
  const std::string target = (dir / "target.json").string(), link = (dir / "link.json").string();
  // The link's target does not exist yet, so the clash must be found without a file to look at.
  std::filesystem::create_symlink(target, link);
  const std::string shot = (dir / "shot").string();
  struct Case {
    Args args;
    std::string err;
  };
  // The options are named in a fixed order and not in the order typed: in the second row
  // --dump-coop comes first on the command line, but the message starts with --dump. A per-frame
  // file is compared by its full name, the prefix "shot" plus "9" plus ".png".
  const Case cases[] = {
      {{"--dump", out, "--dump-frame", out},
       fmt::format("--dump {} and --dump-frame {} name the same file", quoted_path(out), quoted_path(out))},
      {{"--dump-coop", out, "--dump", same},
       fmt::format("--dump {} and --dump-coop {} name the same file", quoted_path(same), quoted_path(out))},
      {{"--dump", link, "--dump-coop", target},
       fmt::format("--dump {} and --dump-coop {} name the same file", quoted_path(link), quoted_path(target))},
      {{"--frames", "9", "--dump-at", "9,2," + shot, "--dump-frame", shot + "9.png"},
       fmt::format("--dump-frame {} and --dump-at frame 9 ({}) name the same file", quoted_path(shot + "9.png"),
                   quoted_path(shot + "9.png"))},
      {{"--dump-present", out, "--seed", "x", "--rando-spoiler", out},
       fmt::format("--dump-present {} and --rando-spoiler {} name the same file", quoted_path(out), quoted_path(out))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = headless_run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "only the link is there";
  }
  // One file per output, and a frame listed twice is one output.
  const Outcome r = headless_run({"--frames", "2", "--dump-at", "2,2," + shot, "--dump-frame", out, "--dump", link});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(out));
  // The facts were written through the link: they must arrive at its target, not take the link's
  // place.
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(shot + "2.png"));
}

// No output goes over a file the job reads, nor through a link to one: each is refused before
// anything runs, with the file it would replace named, and the file stays as it was.
TEST(HeadlessRun, AnOutputOverAFileTheJobReadsIsRefused) {
  NoRomEnv no_rom;
  ScratchDir dir;
  const std::string movie = (dir / "keep.fm2").string(), sram = (dir / "s.sav").string(),
                    ram = (dir / "ram.bin").string(), rom = (dir / "game.nes").string(),
                    enh = (dir / "enh.json").string();
  // Each input has valid content of the right size, so the only thing wrong with a job below is
  // where its output goes.
  write(movie, std::string("version 3\n|0|R.......|||\n"));
  write(sram, Bytes(vl_core::ram::kBatteryRamBytes, 0x5A));
  write(ram, Bytes(vl_core::ram::kRamBytes, 0x11));
  write(rom, picture_body());
  write(enh, std::string(R"({"qol": {}})"));
  struct Input {
    std::string what;
    Args options;
    std::string file;
  };
  // Covers the options that read a file, including the "@" form of --enh-json, where the path is
  // part of the value.
  const Input inputs[] = {
      {"the movie", {"--movie", movie}, movie},
      {"the battery save", {"--sram", sram}, sram},
      {"the RAM snapshot", {"--snapshot", ram}, ram},
      {"the ROM", {"--rom", rom}, rom},
      {"the --enh-json file", {"--enh-json", "@" + enh}, enh},
  };
  // The name is chosen for --dump-at: the prefix "shot" and frame 1 give exactly "shot1.png",
  // which is this link.
  const std::string link = (dir / "shot1.png").string();
  for (const Input& in : inputs) {
    const Bytes before = file_bytes(in.file);
    // Points to the current input and is removed at the end of the round; create_symlink would
    // throw if the name were still taken.
    std::filesystem::create_symlink(in.file, link);
    // Each output at the file itself and at a link to it; --dump-at's files end in ".png".
    std::vector<std::pair<Args, std::string>> outputs;
    // Five options with two paths each make ten outputs, and --dump-at adds one more that can only
    // reach the input through the link.
    for (const char* option : {"--dump", "--dump-frame", "--dump-wide", "--dump-present", "--dump-coop"})
      for (const std::string& at : {in.file, link})
        outputs.push_back({{option, at}, fmt::format("{} {}", option, quoted_path(at))});
    outputs.push_back({{"--frames", "1", "--dump-at", "1," + (dir / "shot").string()},
                       fmt::format("--dump-at frame 1 ({})", quoted_path(link))});
    for (const auto& [output, named] : outputs) {
      SCOPED_TRACE(in.what + ": " + named);
      Args args = in.options;
      args.insert(args.end(), output.begin(), output.end());
      // The default digests are used even for the ROM input, which does not match them, so the
      // refusal has to come before the ROM's content is judged.
      const Outcome r = headless_run(args);
      EXPECT_EQ(r.status, 2);
      // The message names the path as the user gave it, which may be the link, and in brackets the
      // input file itself.
      EXPECT_EQ(r.err, fmt::format("{}: that is {} of this run ({}); a dump never replaces it\n", named, in.what,
                                   quoted_path(in.file)));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(file_bytes(in.file), before);
      // Six entries: the five input files and the link.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6) << "nothing written";
    }
    std::filesystem::remove(link);
  }
}

// Runs in a folder of its own for the life of the guard, as a player types relative paths.
class InFolder {
 public:
  // The old folder is stored by the initialiser, before the body changes it. The current folder
  // belongs to the whole process, so other threads would see the change too.
  explicit InFolder(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// A failure's status comes from what failed, whatever the file is called: a file that cannot be
// read is an I/O error, a file that holds the wrong thing a usage error.
TEST(HeadlessRun, StatusByWhatFailedNotByName) {
  NoRomEnv no_rom;
  ScratchDir dir;
  // Declared after dir and therefore destroyed before it, so the process has left the folder by
  // the time dir goes away.
  InFolder here(dir.path());
  const std::string bad_line = "version 3\n|0|A.......|||\n";
  // Half of the names start with "read ", the word that also starts the text of a read error, so a
  // status worked out from the message text would be wrong for them.
  for (const char* name : {"read bad.fm2", "bad.fm2", "read notes.txt", "notes.txt"}) write(name, bad_line);
  ASSERT_TRUE(std::filesystem::create_directory("read dir.fm2"));
  // One byte short of the 2048 a RAM image needs; the save on the next line is one byte over its
  // 8192.
  write("read short.ram", Bytes(2047));
  write("read long.sav", Bytes(8193));
  const std::string glyph = "fm2 line 2: bad glyph 'A' in column 0 (want 'R', '.' or space)";
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  // The extension is checked before the file is opened: "read missing.txt" does not exist, yet it
  // is a usage error (2) about ".txt", while "read missing.fm2" gets as far as the read and gives
  // an I/O error (4). A folder with a good extension fails at the read too.
  const Case cases[] = {
      {{"--movie", "read bad.fm2"}, 2, R"(--movie "read bad.fm2": "read bad.fm2": )" + glyph},
      {{"--movie", "bad.fm2"}, 2, R"(--movie "bad.fm2": "bad.fm2": )" + glyph},
      {{"--movie", "read notes.txt"}, 2,
       R"(--movie "read notes.txt": "read notes.txt": unknown movie extension '.txt' (want .fm2/.bk2))"},
      {{"--movie", "notes.txt"}, 2,
       R"(--movie "notes.txt": "notes.txt": unknown movie extension '.txt' (want .fm2/.bk2))"},
      {{"--movie", "read missing.txt"}, 2,
       R"(--movie "read missing.txt": "read missing.txt": unknown movie extension '.txt' (want .fm2/.bk2))"},
      {{"--movie", "read missing.fm2"}, 4, R"(headless I/O error: read "read missing.fm2": No such file or directory)"},
      {{"--movie", "missing.bk2"}, 4, R"(headless I/O error: read "missing.bk2": No such file or directory)"},
      {{"--movie", "read dir.fm2"}, 4, R"(headless I/O error: read "read dir.fm2": Is a directory)"},
      {{"--snapshot", "read short.ram"}, 2,
       R"("read short.ram": RAM image must be 2048 bytes, got 2047 (INTERIM snapshot format = raw 2048-byte )"
       "CPU-RAM image)"},
      {{"--snapshot", "read none.ram"}, 4, R"(headless I/O error: read "read none.ram": No such file or directory)"},
      {{"--sram", "read long.sav"}, 2, R"("read long.sav": 8193 bytes, want 8192)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = headless_run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err + "\n");
  }
}

// Gives the tests below a scratch folder that holds the picture cartridge, and the digests that
// let a run accept it. A run that uses with_rom() must also be given gate.want.
class PictureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    write(rom, body);
  }
  Args with_rom(Args rest) const {
    rest.insert(rest.begin(), {"--rom", rom.string()});
    return rest;
  }

  // The order of these members matters: gate takes its digests from body, and rom is a path inside
  // dir, so body and dir have to be built first.
  ScratchDir dir;
  Bytes body = picture_body();
  Gate gate{body};
  std::filesystem::path rom = dir / "picture.nes";
};

TEST_F(PictureRun, FrameAndPerFrameDumps) {
  const auto final_png = dir / "final.png";
  const std::string prefix = (dir / "p").string();
  const Outcome r = headless_run(with_rom({"--frames", "12", "--dump-frame", final_png.string(), "--dump-at", "5,5," + prefix}),
                    gate.want);
  ASSERT_EQ(r.status, 0) << r.err;
  // The final frame is listed before the per-frame files, and frame 5, asked for twice, is listed
  // once.
  EXPECT_EQ(r.out, fmt::format("headless ok: frames=12 note: stepped 12 frame(s) via shared app::step_frames (blank "
                               "input; power-on RAM; ROM {})\nheadless ok: frame -> {}\nheadless ok: frame -> {}\n",
                               quoted_path(rom), quoted_path(final_png), quoted_path(prefix + "5.png")));
  // The same console stepped alike, frame 5 and frame 12.
  auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, kSampleRate, {});
  ASSERT_TRUE(emu);
  // A second console is stepped here with no buttons pressed, directly and not through the command
  // line, to give the pictures to compare with.
  for (int i = 0; i < 5; ++i) (*emu)->game.step(0);
  EXPECT_EQ(file_bytes(prefix + "5.png"), vl_ppu::png::encode_indexed_png((*emu)->game.frame));
  for (int i = 5; i < 12; ++i) (*emu)->game.step(0);
  const auto& frame = (*emu)->game.frame;
  // Guards the comparisons: two blank pictures would be equal as well and prove nothing.
  EXPECT_NE(std::ranges::count(frame, frame[0]), long(frame.size())) << "the picture is drawn";
  EXPECT_EQ(file_bytes(final_png), vl_ppu::png::encode_indexed_png(frame));
}

// Dumps whose folder cannot be synced after the rename have landed: each is said so on standard
// error, listed as written, and the run ends with status 0.
TEST_F(PictureRun, DumpsWhoseFolderCannotBeSyncedAreSaidAsWritten) {
  const auto facts = dir / "facts.json";
  const auto final_png = dir / "final.png";
  const std::string prefix = (dir / "p").string();
  Outcome r;
  {
    // The inner block ends this guard right after the run, so the faults apply to the run alone
    // and not to the checks that follow.
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    r = headless_run(with_rom({"--frames", "6", "--dump", facts.string(), "--dump-frame", final_png.string(),
                               "--dump-at", "5," + prefix}),
                     gate.want);
  }
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& file : {prefix + "5.png", facts.string(), final_png.string()}) {
    // Searched for and not compared as a whole, since standard error holds one such line per file
    // beside the fault count.
    EXPECT_NE(r.err.find("headless: " + quoted_path(file) + " written, but sync " + quoted_path(dir.path()) +
                         ": Input/output error\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_bytes(file).empty()) << file;
  }
  EXPECT_NE(r.out.find("headless ok: facts -> " + quoted_path(facts) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("headless ok: frame -> " + quoted_path(prefix + "5.png") + "\n"), std::string::npos) << r.out;
}

TEST_F(PictureRun, WidescreenDump) {
  const auto wide = dir / "wide.png";
  const Outcome r = headless_run(with_rom({"--frames", "3", "--dump-wide", wide.string()}), gate.want);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("wide.png"), std::string::npos) << "the widescreen file is not listed";
  auto png = vl_render::png_io::decode_png_rgba(file_bytes(wide));
  ASSERT_TRUE(png);
  // No --widescreen is given, so the margin is the 11 tiles that --dump-wide brings with it: 8
  // pixels per tile on two sides, 256 + 176 = 432.
  EXPECT_EQ(png->width, 256u + 16 * 11);
  EXPECT_EQ(png->height, 240u);

  // An explicit "off" is kept and leaves a margin of 0, so the dump has nothing to widen and the
  // job is refused.
  const Outcome off = headless_run(with_rom({"--widescreen", "off", "--dump-wide", wide.string()}), gate.want);
  EXPECT_EQ(off.status, 2);
  EXPECT_EQ(off.err, "--dump-wide needs a widescreen margin > 0 (got --widescreen off)\n");
}

TEST_F(PictureRun, PresentedOnAnIntegerSurface) {
  const auto out = dir / "present.png";
  const Outcome r = headless_run(with_rom({"--frames", "4", "--dump-present", out.string(), "--surface", "700x500", "--scale-mode",
                              "integer"}),
                    gate.want);
  ASSERT_EQ(r.status, 0) << r.err;
  // 700 / 256 is about 2.7 and 500 / 240 about 2.1, so the largest whole scale that fits both ways
  // is 2. The picture is then 512x480, and the rest is split evenly: (700 - 512) / 2 = 94 and (500
  // - 480) / 2 = 10.
  EXPECT_EQ(r.err,
            "headless: surface 700x500: picture 512x480 at (94, 10), scale 2.000, texture columns 0.00..256.00 of 256\n"
            "headless: interpreter faults: 0\n");
  auto png = vl_render::png_io::decode_png_rgba(file_bytes(out));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 700u);
  ASSERT_EQ(png->height, 500u);
  const std::array<uint8_t, 4> black{0, 0, 0, 255};
  // Two corners, and the pixels just outside the four edges: the picture covers columns 94 to 605
  // and rows 10 to 489, so 93, 606, 9 and 490 must be black.
  for (auto [x, y] : {std::pair{0u, 0u}, {93u, 250u}, {606u, 250u}, {350u, 9u}, {350u, 490u}, {699u, 499u}}) {
    EXPECT_EQ(png->pixel(x, y), black) << x << "," << y;
  }
  // Inside, the picture without a surface, each pixel doubled.
  const auto plain = dir / "plain.png";
  ASSERT_EQ(headless_run(with_rom({"--frames", "4", "--dump-present", plain.string()}), gate.want).status, 0);
  auto picture = vl_render::png_io::decode_png_rgba(file_bytes(plain));
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 256u);
  for (uint32_t y = 0; y < 240; y += 7) {
    for (uint32_t x = 0; x < 256; x += 5) {
      // The + 1 picks the lower right pixel of each 2x2 block, which would show a picture that is
      // shifted or scaled by a pixel.
      ASSERT_EQ(png->pixel(94 + 2 * x + 1, 10 + 2 * y + 1), picture->pixel(x, y)) << x << "," << y;
    }
  }
}

// A side-view scene whose enemy (slot 1, at room x `enemy_x`, the camera at `camera_x`) is drawn
// each frame by the enemy-drawing routine, one sprite of tile $11 at OAM x $80, then sent to OAM:
// the margin-sprite observer places it at enemy_x - camera_x on the wide screen (300, the right
// margin, by default).
Bytes margin_sprite_body(uint16_t enemy_x = 300, uint8_t camera_x = 0) {
  // A format string as well as assembly: the three names in braces are filled in below, so a brace
  // of any other kind in this text would break the formatting. The program waits for two vertical
  // blanks before it writes the palette, as the picture unit needs that time after reset. The NMI
  // handler calls the routine at $EF11 with X = 1 and then copies page 2 to OAM.
  constexpr const char* kScene = R"(
.org $C000
  SEI
  CLD
  LDX #$FF
  TXS
  LDA #$00
  STA $2000
  STA $2001
wait1:
  BIT $2002
  BPL wait1
wait2:
  BIT $2002
  BPL wait2
  LDA #$3F
  STA $2006
  LDA #$00
  STA $2006
  LDX #$00
palette:
  LDA colours,X
  STA $2007
  INX
  CPX #$20
  BNE palette
  LDA #11
  STA $0736
  LDA #${page:02X}
  STA $003D
  LDA #${low:02X}
  STA $004F
  LDA #$80
  STA $00CD
  LDA #$40
  STA $0630
  LDA #$80
  STA $0633
  LDA #$04
  STA $0621
  LDA #$00
  STA $0632
  STA $0620
  STA $072A
  STA $0524
  STA $2005
  STA $2005
  LDA #${camera:02X}
  STA $072C
  LDA #$80
  STA $2000
  LDA #$1E
  STA $2001
idle:
  JMP idle
nmi:
  LDX #$01
  JSR $EF11
  LDA #$00
  STA $2003
  LDA #$02
  STA $4014
  LDA #$00
  STA $2005
  STA $2005
  RTI
colours:
  .db $0F, $00, $10, $20, $0F, $00, $10, $20, $0F, $00, $10, $20, $0F, $00, $10, $20
  .db $0F, $16, $27, $30, $0F, $16, $27, $30, $0F, $16, $27, $30, $0F, $16, $27, $30
)";
  vl_testkit::cart::Cart c(8, 16);
  uint16_t nmi = 0xC000;
  // The enemy's position is split into two bytes: 300 is $012C, so page becomes 01 and low becomes
  // 2C.
  const std::string scene = fmt::format(fmt::runtime(kScene), fmt::arg("page", enemy_x >> 8),
                                        fmt::arg("low", enemy_x & 0xFF), fmt::arg("camera", camera_x));
  // The scene and the drawing routine are assembled one by one and put into the same cartridge,
  // each chunk at its own address. The entry point of the NMI is taken from the label "nmi".
  for (const char* source : {scene.c_str(), vl_core::tests::wide_sprite_cart::kDrawRoutine}) {
    auto code = vl_rando::asm_::assemble(source);
    EXPECT_TRUE(code) << code.error().text();
    // A source that does not assemble has been reported by the EXPECT above and has no chunks to
    // read, so it is skipped.
    if (!code) continue;
    for (const auto& chunk : code->chunks) c.put_fixed(chunk.start, chunk.bytes);
    if (auto at = code->symbols.find("nmi"); at != code->symbols.end()) nmi = at->second;
  }
  c.vectors(nmi, 0xC000, 0xC000);
  // A tile takes 16 bytes, its low bit plane first, so tile $11 starts at byte 0x110. Setting only
  // the first eight bytes gives the value 1 to all of its pixels.
  std::fill_n(c.chr().begin() + 0x11 * 16, 8, 0xFF);  // tile $11: colour 1 all over
  Bytes body = c.prg();
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  return body;
}

// The margin-sprite switch of a headless run, in the widescreen dump and in the presented
// picture: on unless --margin-sprites off, and off means the enemy in the margin is not drawn
// there. An enemy across the left edge (at -4) is drawn into the picture's first columns too
// while the switch is on. The same sprite in the picture itself is drawn either way.
TEST(HeadlessRun, MarginSpritesFollowTheirSwitch) {
  ScratchDir dir;
  struct Scene {
    Bytes body;
    Gate gate;
    std::filesystem::path rom;
  };
  // The second body has the enemy at 0 and the camera at 4, which puts the enemy at -4, across the
  // left edge of the picture.
  const Bytes right_body = margin_sprite_body(), left_body = margin_sprite_body(0, 4);
  const Scene right{right_body, Gate(right_body), dir / "right.nes"};
  const Scene left{left_body, Gate(left_body), dir / "left.nes"};
  write(right.rom, right.body);
  write(left.rom, left.body);
  struct Case {
    Args args;
    const Scene* scene;
    std::vector<int> columns;  // on the wide screen, where the enemy is drawn
    bool shown;
  };
  // The columns are measured from the picture's left edge and lie inside the enemy's eight pixels:
  // 303 is in the right margin, 300 + 3. At the left edge the enemy covers -4 to 3, so -3 checks
  // the margin and 1 checks the picture's own first columns.
  const Case cases[] = {
      {{}, &right, {303}, true},
      {{"--margin-sprites", "on"}, &right, {303}, true},
      {{"--margin-sprites", "off"}, &right, {303}, false},
      {{}, &left, {-3, 1}, true},
      {{"--margin-sprites", "off"}, &left, {-3, 1}, false},
  };
  for (const char* dump : {"--dump-wide", "--dump-present"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dump) + ", " + (c.args.empty() ? "no switch" : c.args.back()) +
                   (c.scene == &left ? ", left edge" : ""));
      const auto shot = dir / "shot.png";
      Args args = {"--rom", c.scene->rom.string(), "--frames", "8", "--widescreen", "16:9", dump, shot.string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Outcome r = headless_run(args, c.scene->gate.want);
      ASSERT_EQ(r.status, 0) << r.err;
      auto png = vl_render::png_io::decode_png_rgba(file_bytes(shot));
      ASSERT_TRUE(png);
      // 16:9 gives 11 tiles, which is 88 pixels, on either side.
      ASSERT_EQ(png->width, 256u + 2 * 88);
      // A reference for the sprite's colour: column 88 + 128 + 3 = 219 lies in the picture itself,
      // where the sprite is drawn whatever the switch says.
      const auto in_picture = png->pixel(88 + 0x80 + 3, 68);  // the OAM sprite, lines 65-72
      for (int x : c.columns) {
        SCOPED_TRACE(x);
        const auto at = png->pixel(uint32_t(88 + x), 68);
        // The same column further down, outside the sprite's lines, shows the plain background.
        const auto below = png->pixel(uint32_t(88 + x), 100);
        // The sprite's colour must differ from the background, or the comparison on the next line
        // could not tell a drawn enemy from a missing one.
        EXPECT_NE(in_picture, below) << "the sprite is drawn in the picture";
        EXPECT_EQ(at, c.shown ? in_picture : below);
      }
    }
  }
}

TEST(HeadlessRun, CoopStatusDump) {
  ScratchDir dir;
  const Bytes body = pad_log_body();
  const Gate gate(body);
  const auto rom = dir / "pads.nes";
  write(rom, body);
  const auto coop = dir / "coop.json";
  ASSERT_EQ(headless_run({"--rom", rom.string(), "--frames", "3", "--dump-coop", coop.string()}, gate.want).status, 0);
  // Without --coop the file is still written, with the JSON value null in it.
  EXPECT_EQ(vl_base::file::read_text(coop).value_or(""), "null");
  // This run has no --frames, so the status describes a co-op game that has not been stepped yet.
  ASSERT_EQ(headless_run({"--rom", rom.string(), "--coop", "--dump-coop", coop.string()}, gate.want).status, 0);
  const std::string text = vl_base::file::read_text(coop).value_or("");
  EXPECT_TRUE(text.starts_with("{\n  \"active\": false,\n  \"p2_alive\": false,")) << text;
  EXPECT_TRUE(text.ends_with("\"p2_screen_x\": 0\n}")) << text;
}

TEST(HeadlessRun, Failures) {
  NoRomEnv no_rom;
  ScratchDir dir;
  const auto short_ram = dir / "short.ram";
  write(short_ram, Bytes(2047));
  const auto long_sram = dir / "long.sav";
  write(long_sram, Bytes(8193));
  const auto movie = dir / "m.txt";
  write(movie, std::string("x"));
  const auto missing = (dir / "missing").string();
  const auto no_folder = (dir / "none" / "f.json").string();
  struct Case {
    Args args;
    int status;
    std::string err;  // the last line
  };
  // The rows also show the order of the checks: a bad --dump-at is reported although the file
  // named by --sram or --snapshot is missing, so it is read before those files are. A missing ROM
  // or saved state ends with status 2, unlike a missing snapshot, save or movie, which ends with
  // 4.
  const std::vector<Case> cases = {
      {{"--snapshot", short_ram.string()}, 2,
       quoted_path(short_ram) +
           ": RAM image must be 2048 bytes, got 2047 (INTERIM snapshot format = raw 2048-byte CPU-RAM image)"},
      {{"--snapshot", missing}, 4, "headless I/O error: read " + quoted_path(missing) + ": No such file or directory"},
      {{"--sram", long_sram.string()}, 2, quoted_path(long_sram) + ": 8193 bytes, want 8192"},
      {{"--sram", missing}, 4, "headless I/O error: read " + quoted_path(missing) + ": No such file or directory"},
      {{"--sram", missing, "--dump-at", "0,p"}, 2, "--dump-at: frame numbers are 1-based, got '0' in '0,p'"},
      {{"--snapshot", missing, "--dump-at", "p"}, 2,
       "--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got 'p'"},
      {{"--movie", missing + ".fm2"}, 4,
       "headless I/O error: read " + quoted_path(missing + ".fm2") + ": No such file or directory"},
      {{"--movie", movie.string()}, 2,
       "--movie " + quoted_path(movie) + ": " + quoted_path(movie) + ": unknown movie extension '.txt' (want .fm2/.bk2)"},
      {{"--rom", missing}, 2, "read " + quoted_path(missing) + ": No such file or directory"},
      {{"--load-state", missing}, 2, "read " + quoted_path(missing) + ": No such file or directory"},
      {{"--wide-gameplay", "on"}, 2, "--wide-gameplay on needs a widescreen margin (--widescreen P or --dump-wide)"},
      {{"--seed", "x"}, 2, "the randomizer needs a ROM (--rom PATH or $VL_ROM)"},
      {{"--rando-spoiler", "s.txt"}, 2, "--rando-spoiler needs --seed and/or --rando-flags"},
      {{"--dump-wide", "w.png"}, 2, "--dump-wide needs a ROM (--rom PATH or $VL_ROM): margins are decoded from cartridge CHR"},
      {{"--dump", no_folder}, 4, "headless I/O error: write " + quoted_path(no_folder) + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = headless_run(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    // This holds for the --dump row as well, where it is a write that fails: no line that starts
    // with "headless ok" may appear for a job that did not finish.
    EXPECT_EQ(r.out, "");
  }
  // The missing folder of the --dump row is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(HeadlessRun, SeededMemory) {
  NoRomEnv no_rom;
  ScratchDir dir;
  Bytes ram(2048);
  // A pattern that takes all 256 byte values, so that facts read from a wrong address are likely
  // to differ.
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7 + 3);
  const auto ram_file = dir / "ram.bin";
  write(ram_file, ram);
  const auto facts = dir / "facts.json";
  // No --frames here, so nothing is stepped and the dumped facts come from the snapshot exactly as
  // it was loaded.
  const Outcome r = headless_run({"--snapshot", ram_file.string(), "--dump", facts.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RAM seeded from snapshot " + quoted_path(ram_file)), std::string::npos) << r.out;
  vl_core::facts::Game view;
  // The expected text is made by putting the same bytes into a fresh view, without any emulator.
  std::ranges::copy(ram, view.ram.begin());
  EXPECT_EQ(vl_base::file::read_text(facts).value_or(""), view.facts().to_json_pretty());
  // Makes sure the pattern matters: if it gave the same facts as a default view, the check above
  // would pass even with the snapshot ignored.
  EXPECT_NE(view.facts().to_json_pretty(), vl_core::facts::Game{}.facts().to_json_pretty());
}

TEST(HeadlessRun, RealGameDrawsAPicture) {
  const char* rom = std::getenv("VL_ROM");
  // Needs a real ROM and is skipped where there is none. There is no NoRomEnv guard here, because
  // the run is meant to find the ROM through the variable.
  if (!rom || !*rom) GTEST_SKIP() << "VL_ROM is not set";
  ScratchDir dir;
  const auto out = dir / "frame.png";
  const Outcome r = headless_run({"--frames", "300", "--dump-frame", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The doubled braces are fmt's way to write single ones, so the text looked for is "ROM
  // ${VL_ROM}=" and the path.
  EXPECT_NE(r.out.find(fmt::format("ROM ${{VL_ROM}}={}", quoted_path(rom))), std::string::npos) << r.out;
  auto png = vl_render::png_io::decode_png_rgba(file_bytes(out));
  ASSERT_TRUE(png);
  // This counts bytes, not pixels, so a picture that is all opaque black would pass it: its alpha
  // bytes differ from its colour bytes. The loop below therefore compares whole pixels.
  EXPECT_NE(std::ranges::count(png->rgba, png->rgba[0]), long(png->rgba.size()));
  bool varied = false;
  for (uint32_t y = 0; y < png->height && !varied; ++y)
    for (uint32_t x = 0; x < png->width && !varied; ++x) varied = png->pixel(x, y) != png->pixel(0, 0);
  EXPECT_TRUE(varied);
}

// A console whose NMI counts in $10 and meets an illegal opcode once, when the count reaches 5.
Bytes fault_once_body() {
  vl_testkit::cart::Cart c(8, 16);
  c.put_fixed(0xC000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI CLD LDX #$FF TXS
                       0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80 STA $2000: NMI on
                       0x4C, 0x0A, 0xC0});            // JMP *
  // BNE jumps over the single illegal byte straight to RTI unless the count is 5, so the fifth NMI
  // is the one that meets it.
  c.put_fixed(0xC020, {0xE6, 0x10, 0xA5, 0x10,        // INC $10 LDA $10
                       0xC9, 0x05, 0xD0, 0x01,        // CMP #5 BNE +1
                       0x02,                          // illegal
                       0x40});                        // RTI
  c.vectors(0xC020, 0xC000, 0xC000);
  Bytes body = c.prg();
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  return body;
}

// The fault line names the frame of the fault: a frame of the run, or one of the uncounted
// warm-up frames before a loaded state (whose count in $10 never reaches 5 again).
TEST(HeadlessRun, FaultLineNamesTheFaultsFrame) {
  ScratchDir dir;
  const Bytes body = fault_once_body();
  const Gate gate{body};
  const auto rom = dir / "fault.nes";
  write(rom, body);
  auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, kSampleRate, {});
  ASSERT_TRUE(emu);
  // The loop below finds the frame of the fault by stepping, and gives up after 20 frames so that
  // a cartridge without a fault cannot hang the test.
  vl_core::game::Game& game = (*emu)->game;
  while (game.fault_count == 0 && game.frame_counter < 20) game.step(0);
  ASSERT_EQ(game.fault_count, 1u);
  const uint64_t fault_frame = game.frame_counter;
  // A loaded state is preceded by kBootFrames warm-up frames. The fault has to fall within them,
  // or the second run below would not meet it at all.
  ASSERT_LT(fault_frame, uint64_t(app::kBootFrames));
  // Taken now, as the expected text for both runs; the game object is changed and saved next.
  const std::string fault = game.last_fault->message();
  // From 0x80 the count needs 133 more NMIs to wrap round to 5, far more than the 20 frames run
  // after loading, so the saved state adds no second fault.
  game.ram[0x10] = 0x80;
  ASSERT_TRUE(app::save_savestate_for(game, dir.path(), 1, std::nullopt));

  // The first run meets the fault within its own 20 frames, the second during the warm-up before
  // the state is loaded. Both must report one fault with the same frame number. Slot 1 of the save
  // above is the file savestate1.vlsnap.
  const std::vector<Args> runs = {{"--frames", "20"},
                                  {"--frames", "20", "--load-state", (dir / "savestate1.vlsnap").string()}};
  for (const Args& args : runs) {
    // The number of arguments, 2 or 4, is enough to tell the two runs apart in a failure message.
    SCOPED_TRACE(args.size());
    Args all = {"--rom", rom.string()};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome r = headless_run(all, gate.want);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fmt::format("headless: interpreter faults: 1 (last: {} at frame {})\n", fault, fault_frame));
  }
}

}  // namespace
