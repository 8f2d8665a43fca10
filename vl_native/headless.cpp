/*
 * Turns the command line of the windowless mode into a HeadlessArgs, or into the reason why there
 * is nothing to run. parse_headless_args moves one shared cursor over the arguments and hands each
 * option name to read_option, whose `take` helper pulls the value, checks it and stores it if the
 * check passes. Errors travel up as finished messages, many with the usage text already attached,
 * so the caller just prints them. Two values stay as typed and are decoded later: the widescreen
 * preset by HeadlessArgs::wide_tiles and the per-frame dump list by FrameDumps::parse.
 */
#include "vl_native/headless.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vl_base/text.hpp"
#include "vl_native/args.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_rando/flags.hpp"

namespace vl_native::headless {

namespace {

// The --hd-scale check and its message both use this limit, but the usage text spells out 1-8 by
// hand, so a new limit has to be entered there too.
constexpr uint32_t kMaxHdScale = 8;
constexpr uint8_t kDumpWideTiles = 11;  // the 16:9 preset

// Handed to fmt as an argument and not as a format string, so braces in it would print as they
// stand. The text is not generated from read_option: a new option has to be added in both places.
constexpr std::string_view kUsage =
    R"(usage: vl-native --headless [--snapshot S] [--movie M] [--frames N] [--dump facts.json] [--dump-frame out.png]
  --snapshot S    raw 2048-byte CPU-RAM image as initial state (INTERIM format; WRAM starts zeroed)
  --sram F        8192-byte battery-RAM image (the app's sram.sav) loaded into WRAM before stepping
  --rom PATH      cartridge ROM (else $VL_ROM, else synthetic no-ROM emu)
  --movie M       .fm2/.bk2 input track to play back (oracle-free: bytes feed Game::step, no verification)
  --frames N      frames to emulate (default 0: smoke when no --movie, whole track with --movie)
  --dump PATH     write GameFacts JSON of the final state here
  --dump-frame P  write final framebuffer PNG here (display palette, built-in encoder)
  --dump-at L,P   after each 1-based frame in LIST write PREFIX N .png
                  (`450,472,palace` writes palace450.png + palace472.png)
  --widescreen P  widescreen margins: off | 16:10 | 16:9 | 21:9 | N tiles per side (0-20)
  --dump-wide P   write the composed widescreen PNG here (needs a ROM for CHR;
                  implies --widescreen 16:9 when that flag is absent)
  --margin-sprites on|off
                  side-view enemies, NPCs and items outside the window in the
                  widescreen margins (display only; default on)
  --wide-gameplay on|off
                  enemies spawn and live in the widescreen margins (default off
                  here: it changes gameplay, so movies desync; needs a margin)
  --coop          enable two-Hero co-op (pad 2 drives a second Hero in side-view)
  --p2-hold MASK  hold this pad-2 byte every frame (decimal or 0x..; with --coop)
  --p2-mirror     pad 2 copies pad 1 every frame (with --coop)
  --p2-follow N   pad 2 replays the movie's pad 1 N frames late, minus Start and
                  Select (with --coop and --movie)
  --load-state P  load this .vlsnap save state before the first frame (as F7)
  --dump-coop P   write the co-op status JSON here
  --hd-pack DIR   HD graphics pack directory (the one holding pack.json)
  --hd-scale N    output multiplier 1-8 for --dump-present (default 1)
  --dump-present P
                  write the fully composed RGBA PNG here (widescreen + HD pack +
                  scale: exactly what the windowed frontend presents)
  --surface WxH   draw --dump-present into a WxH screen exactly as the window /
                  fullscreen scales it (e.g. 2560x1600; black borders included)
  --scale-mode M  fit (default) | integer, for --surface
  --seed TEXT     randomizer seed (needs a ROM)
  --rando-flags S randomizer flag string ('1' = no changes)
  --rando-spoiler P
                  write the randomizer spoiler log to P
  --sprite-ips P  your own player-sprite IPS patch, applied by the randomizer
  --no-traps      interpret every routine (no native routines; slow)
  --enh-json J    gameplay enhancements as JSON (inline or @PATH; off by default,
                  applies with --movie too)
  --display-enh-json J
                  display-only enhancements as JSON (inline or @PATH)
  --help          print this text
exit codes: 0 ran/help, 2 usage error, 3 reserved (was: gated on oracle/PPU), 4 I/O error)";

// Puts the message on the first line and the usage text below it. The result converts to any
// std::expected with a string error, which lets the checks in read_option return it directly.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(fmt::format("{}\n{}", text, kUsage));
}

// The next argument verbatim, even one that starts with "--".
std::expected<std::string, std::string> value_of(ArgCursor& at, std::string_view option) {
  // The cursor already stands behind the option name, so reaching the end here means that the
  // option was the last argument. Otherwise the value is used up, and `--dump --coop` writes to a
  // file called "--coop" and does not enable co-op.
  if (at.next >= at.args.size()) return fail(fmt::format("{} expects a value", option));
  return at.args[at.next++];
}

// "0x"/"0X", an optional "+" and hexadecimal digits, at most 255.
std::optional<uint8_t> hex_byte(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches a bare "0x" and "0x+", which would otherwise pass as 0.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + d;
    // Checked after each digit, so `value` is at most 255 before the next multiplication and
    // cannot overflow however long the text is. "1F" goes 1, 31 and is accepted; "100" goes 1, 16,
    // 256 and is refused at the third digit. Leading zeros do no harm.
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

// The prefix decides the base: "10" is ten and "0x10" is sixteen. Hexadecimal digits without the
// prefix go to the decimal parser.
std::optional<uint8_t> pad_byte(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) return hex_byte(text.substr(2));
  const auto n = parse_decimal(text, 255);
  if (!n) return std::nullopt;
  return static_cast<uint8_t>(*n);
}

// Splits "2560x1600" at the first x of either case into 2560 and 1600. Both halves must lie in 1
// to kMaxSurface; zero is turned away here so that the drawing code does not get an empty surface.
std::optional<std::pair<uint32_t, uint32_t>> surface_size(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_decimal(text.substr(0, x), kMaxSurface);
  const auto h = parse_decimal(text.substr(x + 1), kMaxSurface);
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  return std::pair{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)};
}

// Reads one option (the name at at.next - 1) into `a`; false when `name` is no option.
std::expected<bool, std::string> read_option(const std::string& name, ArgCursor& at, HeadlessArgs& a) {
  // The value checked by `check` (which gives the stored value or the message before the usage).
  auto take = [&](auto& field, auto check) -> std::expected<bool, std::string> {
    // `name` is the option as typed, so a missing value is reported under that name.
    auto v = value_of(at, name);
    if (!v) return std::unexpected(v.error());
    auto checked = check(*v);
    if (!checked) return std::unexpected(checked.error());
    // Reached when the check has passed, so a refused value leaves the field as it was. An option
    // given twice overwrites the first value: the last one wins.
    field = std::move(*checked);
    return true;
  };
  // For values that need no check while parsing. Paths are not looked at here; a wrong one shows
  // up when run_headless uses it.
  auto text = [](std::string& v) -> std::expected<std::string, std::string> { return std::move(v); };
  // Switches take no value, so the cursor stays where it is and the next argument is read as an
  // option.
  auto flag = [](bool& f) -> std::expected<bool, std::string> {
    f = true;
    return true;
  };

  if (name == "--snapshot") return take(a.snapshot, text);
  if (name == "--sram") return take(a.sram, text);
  if (name == "--rom") return take(a.rom, text);
  if (name == "--movie") return take(a.movie, text);
  if (name == "--frames") {
    return take(a.frames, [](std::string& v) -> std::expected<uint64_t, std::string> {
      const auto n = parse_decimal(v, std::numeric_limits<uint64_t>::max());
      // Built without `fail`, so this message comes without the usage text below it.
      if (!n) return std::unexpected(fmt::format("--frames expects a non-negative integer, got {}", quoted_arg(v)));
      return *n;
    });
  }
  if (name == "--dump") return take(a.dump, text);
  if (name == "--dump-frame") return take(a.dump_frame, text);
  if (name == "--dump-at") return take(a.dump_at, text);
  if (name == "--widescreen") {
    return take(a.widescreen, [](std::string& v) -> std::expected<std::string, std::string> {
      // The preset is decoded just to check it. The typed text is what gets stored, and wide_tiles
      // decodes it again when the number of columns is needed.
      if (!vl_ppu::wide::preset_tiles(v)) {
        return fail(
            fmt::format("--widescreen expects off | 16:10 | 16:9 | 21:9 | a number 0-20, got {}", quoted_arg(v)));
      }
      return std::move(v);
    });
  }
  if (name == "--dump-wide") return take(a.dump_wide, text);
  if (name == "--margin-sprites") {
    // The field is an optional bool, which keeps "not given" apart from "off"; run_headless treats
    // an absent value as on.
    return take(a.margin_sprites, [](std::string& v) -> std::expected<bool, std::string> {
      if (v == "on") return true;
      if (v == "off") return false;
      return fail(fmt::format("--margin-sprites expects on | off, got {}", quoted_arg(v)));
    });
  }
  if (name == "--wide-gameplay") {
    return take(a.wide_gameplay, [](std::string& v) -> std::expected<bool, std::string> {
      // Takes more spellings than --margin-sprites does, and the field is a plain bool, so an
      // absent option means off.
      if (v == "on" || v == "true" || v == "1") return true;
      if (v == "off" || v == "false" || v == "0") return false;
      return fail(fmt::format("--wide-gameplay expects on|off, got {}", quoted_arg(v)));
    });
  }
  if (name == "--coop") return flag(a.coop);
  if (name == "--p2-hold") {
    return take(a.p2_hold, [](std::string& v) -> std::expected<uint8_t, std::string> {
      const auto b = pad_byte(v);
      if (!b) return fail(fmt::format("--p2-hold expects a byte 0-255 (decimal or 0x..), got {}", quoted_arg(v)));
      return *b;
    });
  }
  if (name == "--p2-mirror") return flag(a.p2_mirror);
  if (name == "--p2-follow") {
    return take(a.p2_follow, [](std::string& v) -> std::expected<uint64_t, std::string> {
      const auto n = parse_decimal(v, std::numeric_limits<uint64_t>::max());
      if (!n) return fail(fmt::format("--p2-follow expects a frame delay, got {}", quoted_arg(v)));
      return *n;
    });
  }
  if (name == "--load-state") return take(a.load_state, text);
  if (name == "--dump-coop") return take(a.dump_coop, text);
  if (name == "--hd-pack") return take(a.hd_pack, text);
  if (name == "--hd-scale") {
    return take(a.hd_scale, [](std::string& v) -> std::expected<uint32_t, std::string> {
      // Parsed against the full 32-bit range first, so that 0, 9 and text that is no number all
      // end in the same message with the allowed range.
      const auto n = parse_decimal(v, std::numeric_limits<uint32_t>::max());
      if (!n || *n < 1 || *n > kMaxHdScale)
        return fail(fmt::format("--hd-scale expects 1-{}, got {}", kMaxHdScale, quoted_arg(v)));
      return static_cast<uint32_t>(*n);
    });
  }
  if (name == "--dump-present") return take(a.dump_present, text);
  if (name == "--surface") {
    return take(a.surface, [](std::string& v) -> std::expected<std::pair<uint32_t, uint32_t>, std::string> {
      const auto s = surface_size(v);
      if (!s) return fail(fmt::format("--surface expects WxH (1-{} each), got {}", kMaxSurface, quoted_arg(v)));
      return *s;
    });
  }
  if (name == "--scale-mode") {
    return take(a.scale_mode, [](std::string& v) -> std::expected<app::ScaleMode, std::string> {
      const auto m = app::ScaleMode::parse(v);
      if (!m) return fail(fmt::format("--scale-mode expects fit | integer, got {}", quoted_arg(v)));
      return *m;
    });
  }
  if (name == "--seed") return take(a.seed, text);
  if (name == "--rando-flags") {
    return take(a.rando_flags, [](std::string& v) -> std::expected<std::string, std::string> {
      // Parsed for its error alone. The typed string is kept, because run_headless passes it on to
      // rando::RandoSpec::from_cli.
      auto flags = vl_rando::flags::Flags::from_flag_string(v);
      if (!flags) return fail(fmt::format("--rando-flags: {}", flags.error().message()));
      return std::move(v);
    });
  }
  if (name == "--rando-spoiler") return take(a.rando_spoiler, text);
  if (name == "--sprite-ips") return take(a.sprite_ips, text);
  if (name == "--no-traps") return flag(a.no_traps);
  if (name == "--enh-json") {
    // Asked before `take`, which moves the cursor past the value; afterwards the cursor would
    // point at the next option. The names are collected so that run_headless can refuse to write
    // an output over one of these files.
    if (auto file = value_file(at)) a.enh_json_files.push_back(std::move(*file));  // each "@PATH" read
    return take(a.enh_json, [](std::string& v) -> std::expected<vl_core::enh::Enhancements, std::string> {
      auto e = parse_enh_arg(v);
      if (!e) return fail(e.error());
      return *e;
    });
  }
  if (name == "--display-enh-json") {
    if (auto file = value_file(at)) a.display_enh_json_files.push_back(std::move(*file));
    return take(a.display_enh_json, [](std::string& v) -> std::expected<std::string, std::string> {
      auto d = parse_display_enh_arg(v);
      if (!d) return fail(d.error());
      // Stores the parsed options written out again, not the typed text, so an "@PATH" value is
      // replaced by its content and run_headless need not open the file.
      return d->to_json();
    });
  }
  // Nothing but the name has been consumed at this point, and the caller turns this into the
  // "unknown flag" message.
  return false;
}

}  // namespace

std::string_view usage() { return kUsage; }

// An explicit --widescreen wins even when it gives 0 columns, and run_headless then refuses
// --dump-wide. The fallback to 0 covers a HeadlessArgs whose text was set by other code than the
// parser.
uint8_t HeadlessArgs::wide_tiles() const {
  if (widescreen) return vl_ppu::wide::preset_tiles(*widescreen).value_or(0);
  return dump_wide ? kDumpWideTiles : 0;
}

bool is_headless(std::span<const std::string> args) {
  return std::ranges::find(args, std::string_view("--headless")) != args.end();
}

HeadlessParse parse_headless_args(std::span<const std::string> args) {
  if (!is_headless(args)) return NotHeadless{};
  const auto rest = args.empty() ? args : args.subspan(1);
  // Help is looked for before any option is read, so it wins over errors elsewhere on the line. It
  // also wins where it stands as another option's value, as in `--dump --help`.
  if (std::ranges::any_of(rest, [](const std::string& s) { return s == "-h" || s == "--help"; })) {
    return HelpRequested{};
  }
  HeadlessArgs a;
  ArgCursor at{rest, 0};
  while (at.next < rest.size()) {
    const std::string& name = rest[at.next++];
    // The mode switch may stand anywhere and may be repeated. Directly behind an option that takes
    // a value it is that value, since value_of takes arguments verbatim.
    if (name == "--headless") continue;
    auto known = read_option(name, at, a);
    // The first error ends the parsing; options read so far are dropped with `a`.
    if (!known) return ParseError{std::move(known.error())};
    if (!*known) return ParseError{fmt::format("unknown flag {}\n{}", quoted_arg(name), kUsage)};
  }
  return a;
}

std::expected<std::pair<std::vector<uint64_t>, std::string>, std::string> parse_dump_at(std::string_view text) {
  // Splitting at the last comma means that the prefix itself cannot contain one. In
  // "450,472,palace" the comma at index 7 leaves the list "450,472" and the prefix "palace".
  const size_t comma = text.rfind(',');
  // Refuses text without a comma, with an empty list or with an empty prefix.
  if (comma == std::string_view::npos || comma == 0 || comma + 1 == text.size()) {
    return std::unexpected(
        fmt::format("--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got {}", quoted_arg(text)));
  }
  std::vector<uint64_t> frames;
  const std::string_view list = text.substr(0, comma);
  for (size_t start = 0;;) {
    // For the last piece `find` gives npos, which min turns into the list's length. With "450,472"
    // the pieces are [0, 3) and [4, 7), and the loop ends when `end` reaches 7.
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string_view piece = list.substr(start, end - start);
    const auto n = parse_decimal(piece, std::numeric_limits<uint64_t>::max());
    if (!n) return std::unexpected(fmt::format("--dump-at: bad frame {} in {}", quoted_arg(piece), quoted_arg(text)));
    // The stepping functions number frames from 1, so a 0 would match no frame.
    if (*n == 0)
      return std::unexpected(
          fmt::format("--dump-at: frame numbers are 1-based, got {} in {}", quoted_arg(piece), quoted_arg(text)));
    // Order and repeats are kept as typed; `observe` and `outputs` cope with both.
    frames.push_back(*n);
    if (end == list.size()) break;
    start = end + 1;
  }
  return std::pair{std::move(frames), std::string(text.substr(comma + 1))};
}

std::expected<FrameDumps, std::string> FrameDumps::parse(const std::optional<std::string>& text) {
  // An empty list matches no frame, so the stepping code can call `observe` without asking whether
  // dumps were requested.
  if (!text) return FrameDumps{};
  auto parsed = parse_dump_at(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  FrameDumps d;
  d.frames = std::move(parsed->first);
  d.prefix = std::move(parsed->second);
  return d;
}

}  // namespace vl_native::headless
