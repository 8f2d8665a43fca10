#pragma once
// The windowless mode of vl-native: its own command line, one job on the calling thread (build the
// emulator as the game does, seed memory, play a movie or blank input) and the dumps it writes.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vl_assets/rom.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_native/app/display_args.hpp"

namespace vl_native::app {
struct Emu;
}

namespace vl_native::headless {

inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint32_t kMaxSurface = 8192;

struct HeadlessArgs {
  std::optional<std::string> snapshot;
  std::optional<std::string> sram;
  std::optional<std::string> rom;
  std::optional<std::string> movie;
  uint64_t frames = 0;
  std::optional<std::string> dump;
  std::optional<std::string> dump_frame;
  std::optional<std::string> dump_at;     // parsed by FrameDumps::parse
  std::optional<std::string> widescreen;  // as typed, a valid preset
  std::optional<std::string> dump_wide;
  std::optional<bool> margin_sprites;  // on when absent
  bool wide_gameplay = false;
  bool coop = false;
  std::optional<uint8_t> p2_hold;
  bool p2_mirror = false;
  std::optional<uint64_t> p2_follow;
  std::optional<std::string> load_state;
  std::optional<std::string> dump_coop;
  std::optional<std::string> hd_pack;
  std::optional<uint32_t> hd_scale;  // 1 to 8
  std::optional<std::string> dump_present;
  std::optional<std::pair<uint32_t, uint32_t>> surface;  // each 1 to 8192
  std::optional<app::ScaleMode> scale_mode;
  std::optional<std::string> seed;
  std::optional<std::string> rando_flags;  // as typed, a valid flag string
  std::optional<std::string> rando_spoiler;
  std::optional<std::string> sprite_ips;
  bool no_traps = false;
  std::optional<vl_core::enh::Enhancements> enh_json;
  std::optional<std::string> display_enh_json;  // the clamped options written back as JSON
  // The files the "@PATH" values of --enh-json and --display-enh-json named, each one read (an
  // option given twice included), in order.
  std::vector<std::string> enh_json_files, display_enh_json_files;

  // Margin tile columns per side: --widescreen, else 11 with --dump-wide, else 0.
  uint8_t wide_tiles() const;

  bool operator==(const HeadlessArgs&) const = default;
};

struct NotHeadless {};
struct HelpRequested {};
struct ParseError {
  std::string text;
};
using HeadlessParse = std::variant<NotHeadless, HelpRequested, ParseError, HeadlessArgs>;

// True when an argument is exactly "--headless".
bool is_headless(std::span<const std::string> args);
// The whole argument list, program name first.
HeadlessParse parse_headless_args(std::span<const std::string> args);

// The headless usage text, 46 lines without a final line feed.
std::string_view usage();

// Frame numbers (from 1, repeats kept) and the file-name prefix of the per-frame dumps.
std::expected<std::pair<std::vector<uint64_t>, std::string>, std::string> parse_dump_at(std::string_view text);

struct HeadlessError {
  enum class Kind : uint8_t { Usage, Io };
  Kind kind = Kind::Usage;
  std::string text;

  static HeadlessError usage(std::string t) { return {Kind::Usage, std::move(t)}; }
  static HeadlessError io(std::string t) { return {Kind::Io, std::move(t)}; }
};

struct FrameDumps {
  std::vector<uint64_t> frames;
  std::string prefix;
  std::vector<std::string> written;  // file names in the order written
  std::FILE* err = stderr;           // where a file whose folder could not be synced is said

  // No text: nothing to dump.
  static std::expected<FrameDumps, std::string> parse(const std::optional<std::string>& text);
  // "{prefix}{frame}.png"
  std::string file_name(uint64_t frame) const;
  // The first listed frame after `last`, the last frame of the run: its file would never come.
  std::optional<uint64_t> first_past(uint64_t last) const;
  // Writes "{prefix}{frame}.png" when the frame is listed (once, however often it is listed).
  std::expected<void, HeadlessError> observe(uint64_t frame, std::span<const uint8_t> picture);
};

struct HeadlessReport {
  uint64_t frames = 0;
  std::string note;
  std::optional<std::string> facts;
  std::optional<std::string> frame;
  std::optional<std::string> wide;
  std::optional<std::string> coop;
  std::optional<std::string> present;
  std::vector<std::string> frame_dumps;
};

// What the stepping keeps across frames: the discarded sound and where the last fault happened.
struct StepState {
  std::vector<int16_t> samples;
  uint64_t faults_seen = 0;
  uint64_t last_fault_frame = 0;
};

// `count` frames with no player-1 input, numbered from `first`.
std::expected<uint64_t, HeadlessError> step_blank(app::Emu& emu, uint64_t count, const HeadlessArgs& args,
                                                  FrameDumps& dumps, uint64_t first, StepState& state);
// The first `count` bytes of the track as player-1 input, numbered from 1.
std::expected<uint64_t, HeadlessError> step_track(app::Emu& emu, std::span<const uint8_t> track, uint64_t count,
                                                  const HeadlessArgs& args, FrameDumps& dumps, StepState& state);

// One job. Status lines go to `err`; `want` is the ROM body the gate accepts.
std::expected<HeadlessReport, HeadlessError> run_headless(const HeadlessArgs& args, std::FILE* err = stderr,
                                                          const vl_assets::rom::Identity& want =
                                                              vl_assets::rom::kUsaBody);

// Parse, run, print; the exit status (0 ran or help, 2 usage error, 4 I/O error).
int run_argv(std::span<const std::string> args, std::FILE* out, std::FILE* err,
             const vl_assets::rom::Identity& want = vl_assets::rom::kUsaBody);

}  // namespace vl_native::headless
