/*
 * Turns the argument list into a NativeArgs, or into an error string ready to print.
 * parse_native_args walks the list with one ArgCursor; read_option matches a name, pulls its value
 * through that cursor, checks it and stores it. Checks on a single value run as it is read, while
 * those that depend on several options wait for end_checks, so the order on the command line does
 * not matter to them. json_arg_text and the two enhancement parsers return bare messages, but
 * errors from read_option and end_checks already carry the usage text, so know which kind you hold
 * before adding it.
 */
#include "vl_native/args.hpp"

#include <fmt/format.h>

#include <limits>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/netplay.hpp"
#include "vl_net/ice.hpp"
#include "vl_net/signal.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_rando/flags.hpp"

namespace vl_native {

namespace {

// Shared by --hd-scale and --scale through scale_value, so changing it moves both limits; the
// usage text spells out its 1-8 by hand.
constexpr uint32_t kMaxScale = 8;
// The widest delay of either mode, and the one checked while --net-delay is read, since --net-mode
// may still follow. The tighter rollback bound is applied in end_checks, when both options were
// given.
constexpr uint8_t kMaxNetDelay = 8;
constexpr uint8_t kMaxRollbackDelay = 3;
constexpr uint64_t kMaxFollow = 600;

// Synopsis continuations start under the first group (17 blanks); entries put their help in
// column 20, or on the next line 19 blanks in when the option and its value take more than 16.
constexpr std::string_view kUsage =
    R"(usage: vl-native [--rom PATH] [--movie M.fm2|.bk2] [--config PATH]
                 [--widescreen off|16:10|16:9|21:9|N]
                 [--fill-left-clip on|off] [--fill-right-clip on|off]
                 [--margin-sprites on|off]
                 [--wide-gameplay on|off]
                 [--hd-pack DIR] [--hd-scale N] [--hd-record DIR]
                 [--scale N] [--fullscreen | --windowed] [--scale-mode fit|integer]
                 [--coop-local] [--coop-host ROOM | --coop-join ROOM]
                 [--signal URL] [--net-mode rollback|lockstep] [--net-delay N]
                 [--ice SPEC|@PATH] [--p2-pad INDEX] [--p2-follow N]
                 [--seed TEXT] [--rando-flags STRING] [--rando-spoiler PATH]
                 [--sprite-ips PATH] [--no-traps] [--no-discord]
                 [--enh-json JSON|@PATH] [--display-enh-json JSON|@PATH] [--headless ...]
  --rom PATH       Game .nes ROM (else config rom_path / $VL_ROM).
  --movie PATH     .fm2/.bk2 demo playback (oracle-free: steps Game, no verify).
  --config PATH    JSON config override (default: <data-dir>/vl-native.json).
  --widescreen P   widescreen margins: off | 16:10 (8 tiles/side) | 16:9 (11) | 21:9 (19) | N (0-20).
                   The margins show the game's own maps (README.md, Game program).
  --fill-left-clip on|off
                   paint the 8 columns the overworld blanks at x0-7 (default on).
  --fill-right-clip on|off
                   paint the 8 columns the overworld masks at x248-255 (default on).
  --margin-sprites on|off
                   draw side-view enemies, NPCs and items outside the window into
                   the margins (display only; default on).
  --wide-gameplay on|off
                   with widescreen, enemies spawn and live out in the margins
                   (default on, off with --movie; changes gameplay, both netplay
                   peers must agree).
  --hd-pack DIR    HD graphics pack directory (the one with pack.json); '' = off.
                   Start one from a template: scripts/run --rom PATH --hd-record DIR
                   (README.md, Game program).
  --hd-scale N     output multiplier 1-8 (default 1). A pack whose scale N does
                   not divide is presented at the pack's own scale.
  --scale N        initial window size: N x the frame (1-8; default: largest of
                   3x/2x/1x that fits the screen). Config key window_scale.
  --fullscreen     start in borderless fullscreen (config key fullscreen).
                   F11 or Alt+Enter (Cmd+Ctrl+F on macOS) toggles it.
  --windowed       start in a window, whatever the config key fullscreen says.
  --scale-mode M   fit (default: fill the window/screen height, any size) or
                   integer (whole multiples only; sharper, may leave borders).
                   Config key scale_mode.
  --hd-record DIR  on exit, write a template pack of the tiles this session drew.
                   ROM-derived output: DIR must be outside any git work tree.
  --coop-local     two players on this machine (P2: keys_p2 / second gamepad).
  --coop-host ROOM host an online 2-player session (you are player 1).
  --coop-join ROOM join an online session in ROOM as player 2.
  --signal URL     signalling server, ws://host[:port] (default ws://127.0.0.1:3536;
                   run one with: cmake --build build --target vl-signal && build/vl_signal/vl-signal).
  --net-mode M     online sync: rollback (default; local input is instant, the remote
                   player is predicted and corrected) | lockstep (waits for both pads).
  --net-delay N    netplay input delay in frames (default 2): rollback 0-3,
                   lockstep 0-8 (try ceil(RTT_ms/16)+1).
  --ice SPEC|@PATH ICE servers: space-separated stun:/turn: URLs, plus username=...
                   credential=... for TURN; 'none' = same machine / LAN only;
                   default: stun:stun.l.google.com:19302 stun:stun1.l.google.com:19302
                   (README.md, Online co-op). @PATH reads SPEC from that file, which
                   keeps a TURN credential off the command line.
  --p2-pad INDEX   pin player 2 to gamepad INDEX (0-based, connection order).
  --p2-follow N    with --movie and --coop-local: player 2 replays player 1's
                   movie input N frames late (0-600; 0 = exact mirror; Start
                   and Select are dropped). For demo and trailer captures.
  --load-state P   load this .vlsnap save state before the first frame (as F7
                   does), so a --movie plays from there.
  --seed TEXT      randomizer seed (any text): plays a randomized game generated from
                   your ROM, with --rando-flags or else the default flags; the window
                   title shows its hash code.
  --rando-flags S  randomizer flag string (README.md, Randomizer); '1' = no changes.
  --rando-spoiler P
                   write the randomizer spoiler log to P.
  --sprite-ips P   your own player-sprite IPS patch, applied by the randomizer.
  --no-traps       run every routine as interpreted ROM code (slow; for testing).
  --enh-json J     gameplay enhancements as JSON (inline, or @PATH for a
                   file); missing keys stay off. Overrides the config key enhancements;
                   the config value is ignored with --movie. Changes gameplay, so both
                   netplay peers must agree. Groups and keys: README.md, Game program.
  --display-enh-json J
                   display-only enhancements (screen shake, flash colour, effects,
                   volumes, dev overlays) as JSON or @PATH. Config key display_enh.
  --no-discord     do not show game status on your Discord profile (config key
                   discord_presence).
  --headless ...   windowless mode: movie playback and dumps for verification
                   (see --headless --help)
keys P1: Z=A X=B Enter=Start RightShift=Select arrows=dpad
keys P2: G=A F=B T=Start R=Select W/A/S/D=dpad (local co-op only; see keys_p2)
Tab=fast-forward F5=save F7=load F6/digits=slot (1-9,0; shown in title) P=pause .=step
M=mute music N=mute sound O=options menu (or LB+RB+Y on a gamepad)
F11/Alt+Enter=fullscreen Esc=leave fullscreen, or quit when windowed; drop a .nes ROM/movie file onto the window (a dropped or --rom ROM is remembered in the config for next time). Save states, movies, pause and fast-forward are disabled during netplay.)";

// "{text}\n{usage}": every parse error but the help request.
std::string with_usage(std::string_view text) { return fmt::format("{}\n{}", text, kUsage); }

// The unexpected string converts to an expected of whatever value type the caller returns, so
// functions with different results can share this. Pass it a bare message: an error that already
// went through here would show the usage twice.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(with_usage(text)); }

// 1 to kMaxScale: "--scale expects 1-8, got '{}'".
std::expected<uint32_t, std::string> scale_value(std::string_view option, const std::string& v) {
  // The bound given here makes the cast below lossless; the real range is tested next. "0" and "9"
  // parse but are refused, and "+4" gives 4.
  const auto n = parse_decimal(v, std::numeric_limits<uint32_t>::max());
  if (!n || *n < 1 || *n > kMaxScale)
    return fail(fmt::format("{} expects 1-{}, got {}", option, kMaxScale, quoted_arg(v)));
  return static_cast<uint32_t>(*n);
}

// The option is passed in because --coop-host and --coop-join share this check and the message has
// to name the one typed.
std::expected<std::string, std::string> room_value(std::string_view option, const std::string& v) {
  if (!vl_net::room_name_valid(v)) {
    return fail(fmt::format("{}: room name must be 1-32 characters of A-Z a-z 0-9 _ -, got {}", option, quoted_arg(v)));
  }
  return v;
}

// "--ice: {}{after}", or "--ice {file}: {}{after}" for "@PATH". The refusal names the entry by its
// place: the text may hold a credential.
std::unexpected<std::string> ice_refused(const std::optional<std::string>& file, const vl_net::ice::IceParseError& e,
                                         std::string_view after = {}) {
  const std::string source = file ? fmt::format("--ice {}", vl_base::file::quoted_path(*file)) : "--ice";
  return fail(fmt::format("{}: {}{}", source, e.message(), after));
}

// The ICE text as typed, or the file's text for "@PATH" (no valid ICE text begins with "@"). A
// turn: URL without its login passes here: the configuration may hold it (see ice_with_config).
std::expected<std::string, std::string> ice_value(const std::string& v) {
  // Errors from json_arg_text name the option and the cause but lack the usage text, so fail adds
  // it.
  auto text = json_arg_text("--ice", v);
  if (!text) return fail(text.error());
  // The parse is only a check: its result is dropped and the text itself is kept, to be parsed
  // again in ice_with_config.
  auto parsed = vl_net::ice::IceConfig::parse(*text);
  if (!parsed && !parsed.error().login_missing)
    return ice_refused(v.starts_with('@') ? std::optional(v.substr(1)) : std::nullopt, parsed.error());
  return std::move(*text);
}

// A turn: URL without its login takes the user name and credential of the configuration this run
// reads, as the online link will (--config, which may come later, names that file). A refusal says
// when that file did not read: the start-up, which would say so, never comes.
std::expected<void, std::string> ice_with_config(const NativeArgs& a) {
  // Text that parses on its own needs nothing from the configuration, which is therefore loaded
  // only for text that ice_value let through with its login missing.
  if (!a.ice || vl_net::ice::IceConfig::parse(*a.ice)) return {};
  // A load problem is not refused by itself; it is only added to the message when the ICE setting
  // fails as well.
  auto [cfg, problem] = config::NativeConfig::load_checked(config_file(a));
  auto whole = netplay::ice_setting(a.ice, cfg.netplay);
  if (whole) return {};
  return ice_refused(a.ice_file, whole.error(),
                     problem ? fmt::format("; could not read the configuration ({})", *problem) : std::string());
}

// Applies one option (the name at at.next - 1); false when `name` is no option.
std::expected<bool, std::string> read_option(const std::string& name, ArgCursor& at, NativeArgs& a, int& coop_count) {
  // Moves the cursor past the value, so it must run no more than once for an option.
  auto value = [&]() { return native_arg_value(at, name); };
  // Reads the value into `field` through `check`, passing errors on.
  auto take = [&](auto& field, auto check) -> std::expected<bool, std::string> {
    // `check` gets the string by reference so that it can move it out instead of copying it. The
    // field is written only after the check has passed, and a repeated option overwrites it, so
    // the last one wins.
    auto v = value();
    if (!v) return std::unexpected(v.error());
    auto checked = check(*v);
    if (!checked) return std::unexpected(checked.error());
    field = std::move(*checked);
    return true;
  };
  // The same for a value that may be "@PATH": the file it names joins the files read, and is
  // `source`, which an inline value drops.
  auto take_from_file = [&](auto& field, std::vector<std::string>& files, auto check,
                            std::optional<std::string>* source = nullptr) {
    // Looked up before take, which moves the cursor past the value; afterwards at.next would point
    // at the following argument.
    std::optional<std::string> named = value_file(at);
    auto taken = take(field, check);
    // `source` is copied before the next line moves the name away. An inline value has no name, so
    // after "--ice @a --ice none" the source is empty while ice_files still lists "a".
    if (taken && source) *source = named;
    if (taken && named) files.push_back(std::move(*named));
    return taken;
  };
  // Accepts whatever follows, including an empty string or another option's name: "--rom --movie"
  // stores "--movie" as the ROM path.
  auto any_text = [](std::string& v) -> std::expected<std::string, std::string> { return std::move(v); };
  auto on_off = [&](std::optional<bool>& field) -> std::expected<bool, std::string> {
    auto v = native_on_off(at, name);
    if (!v) return std::unexpected(v.error());
    field = *v;
    return true;
  };

  if (name == "--rom") return take(a.rom, any_text);
  if (name == "--movie") return take(a.movie, any_text);
  if (name == "--config") return take(a.config, any_text);
  if (name == "--widescreen") {
    // preset_tiles serves only as the test; the text is stored as typed, so whoever uses it has to
    // convert it again.
    return take(a.display.widescreen, [](std::string& v) -> std::expected<std::string, std::string> {
      if (!vl_ppu::wide::preset_tiles(v)) {
        return fail(
            fmt::format("--widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got {}", quoted_arg(v)));
      }
      return std::move(v);
    });
  }
  if (name == "--fill-left-clip") return on_off(a.display.fill_left_clip);
  if (name == "--fill-right-clip") return on_off(a.display.fill_right_clip);
  if (name == "--margin-sprites") return on_off(a.display.margin_sprites);
  if (name == "--wide-gameplay") return on_off(a.wide_gameplay);
  if (name == "--hd-pack") return take(a.display.hd_pack, any_text);
  if (name == "--hd-scale") return take(a.display.hd_scale, [&](std::string& v) { return scale_value(name, v); });
  if (name == "--hd-record") return take(a.display.hd_record, any_text);
  if (name == "--scale") return take(a.scale, [&](std::string& v) { return scale_value(name, v); });
  // Both names write one field, so the later one wins: "--fullscreen --windowed" leaves false, and
  // giving neither leaves it empty.
  if (name == "--fullscreen" || name == "--windowed") {
    a.fullscreen = name == "--fullscreen";
    return true;
  }
  if (name == "--scale-mode") {
    return take(a.scale_mode, [](std::string& v) -> std::expected<app::ScaleMode, std::string> {
      const auto m = app::ScaleMode::parse(v);
      if (!m) return fail(fmt::format("--scale-mode expects fit | integer, got {}", quoted_arg(v)));
      return *m;
    });
  }
  if (name == "--coop-local") {
    // Counts occurrences, not kinds: the same co-op option given twice also reaches 2 and is
    // refused by end_checks.
    ++coop_count;
    a.coop = CoopArg{CoopKind::Local, {}};
    return true;
  }
  if (name == "--coop-host" || name == "--coop-join") {
    ++coop_count;
    // A local holds the room until it has been checked, so a bad name leaves a.coop as it was, and
    // kind and room are set together.
    std::optional<std::string> room;
    auto r = take(room, [&](std::string& v) { return room_value(name, v); });
    if (!r) return r;
    a.coop = CoopArg{name == "--coop-host" ? CoopKind::Host : CoopKind::Join, std::move(*room)};
    return true;
  }
  if (name == "--signal") {
    return take(a.signal, [](std::string& v) -> std::expected<std::string, std::string> {
      // A URL is accepted when a room URL can be made from it. "probe" is just a room name to try
      // it with, and the result is thrown away.
      if (!vl_net::room_url(v, "probe")) {
        return fail(fmt::format("--signal: expected ws://host[:port] or wss://host[:port], got {}", quoted_arg(v)));
      }
      return std::move(v);
    });
  }
  if (name == "--net-mode") {
    return take(a.net_mode, [](std::string& v) -> std::expected<config::NetMode, std::string> {
      if (v == "rollback") return config::NetMode::Rollback;
      if (v == "lockstep") return config::NetMode::Lockstep;
      return fail(fmt::format("--net-mode expects rollback or lockstep, got {}", quoted_arg(v)));
    });
  }
  if (name == "--net-delay") {
    return take(a.net_delay, [](std::string& v) -> std::expected<uint8_t, std::string> {
      // The bound of 255 is wider than the option allows, which splits the errors in two: 9 parses
      // and is reported as a number out of range, while 300 does not parse and is quoted as typed.
      const auto n = parse_decimal(v, 255);
      if (!n) return fail(fmt::format("--net-delay expects a number 0-{}, got {}", kMaxNetDelay, quoted_arg(v)));
      if (*n > kMaxNetDelay) return fail(fmt::format("--net-delay expects 0-{}, got {}", kMaxNetDelay, *n));
      return static_cast<uint8_t>(*n);
    });
  }
  if (name == "--ice") return take_from_file(a.ice, a.ice_files, ice_value, &a.ice_file);
  if (name == "--p2-pad") {
    return take(a.p2_pad, [](std::string& v) -> std::expected<size_t, std::string> {
      // Bounded by size_t, so the cast keeps the value. Whether such a gamepad is connected is not
      // checked here.
      const auto n = parse_decimal(v, std::numeric_limits<size_t>::max());
      if (!n) return fail(fmt::format("--p2-pad expects a gamepad index (0-based), got {}", quoted_arg(v)));
      return static_cast<size_t>(*n);
    });
  }
  if (name == "--p2-follow") {
    return take(a.p2_follow, [](std::string& v) -> std::expected<uint64_t, std::string> {
      const auto n = parse_decimal(v, std::numeric_limits<uint64_t>::max());
      if (!n) return fail(fmt::format("--p2-follow expects a frame delay, got {}", quoted_arg(v)));
      // Tested apart from the parse so that the message can give the number: 600 passes and 601 is
      // refused.
      if (*n > kMaxFollow) return fail(fmt::format("--p2-follow {} is out of range (0-{})", *n, kMaxFollow));
      return *n;
    });
  }
  if (name == "--load-state") return take(a.load_state, any_text);
  if (name == "--seed") return take(a.seed, any_text);
  if (name == "--rando-flags") {
    return take(a.rando_flags, [](std::string& v) -> std::expected<std::string, std::string> {
      // The flags are parsed only to refuse a bad string early; a.rando_flags keeps the text, not
      // the parsed result.
      auto flags = vl_rando::flags::Flags::from_flag_string(v);
      if (!flags) return fail(fmt::format("--rando-flags: {}", flags.error().message()));
      return std::move(v);
    });
  }
  if (name == "--rando-spoiler") return take(a.rando_spoiler, any_text);
  if (name == "--sprite-ips") return take(a.sprite_ips, any_text);
  if (name == "--no-traps") {
    a.no_traps = true;
    return true;
  }
  if (name == "--no-discord") {
    a.no_discord = true;
    return true;
  }
  if (name == "--enh-json") {
    return take_from_file(a.enhancements, a.enh_json_files,
                          [](std::string& v) -> std::expected<vl_core::enh::Enhancements, std::string> {
                            // parse_enh_arg has already put the option name in front of its
                            // message, so fail only has to add the usage text.
                            auto e = parse_enh_arg(v);
                            if (!e) return fail(e.error());
                            return *e;
                          });
  }
  if (name == "--display-enh-json") {
    return take_from_file(a.display.display_enh, a.display_enh_json_files,
                          [](std::string& v) -> std::expected<vl_core::enh::display::DisplayEnh, std::string> {
                            auto d = parse_display_enh_arg(v);
                            if (!d) return fail(d.error());
                            return *d;
                          });
  }
  // Not an error at this level: the cursor has moved past the name alone, and parse_native_args
  // turns false into the "unknown flag" message.
  return false;
}

// The combinations refused once every argument is read, in order.
std::expected<void, std::string> end_checks(const NativeArgs& a, int coop_count) {
  if (coop_count > 1) return fail("pick one of --coop-local / --coop-host / --coop-join");
  // Needs both options, as a delay given alone is only held to kMaxNetDelay. For example,
  // --net-delay 5 passes with --net-mode lockstep (maximum 8) and is refused with rollback
  // (maximum 3), in whichever order the two were typed.
  if (a.net_mode && a.net_delay) {
    const bool lockstep = *a.net_mode == config::NetMode::Lockstep;
    const uint8_t max = lockstep ? kMaxNetDelay : kMaxRollbackDelay;
    if (*a.net_delay > max) {
      return fail(fmt::format("--net-delay {} is above the {} maximum of {}", *a.net_delay,
                              lockstep ? "lockstep" : "rollback", max));
    }
  }
  // Local co-op does not count as online, so it may be combined with a movie; --p2-follow is meant
  // for just that pair.
  const bool online = a.coop.kind == CoopKind::Host || a.coop.kind == CoopKind::Join;
  if (online && a.movie) {
    return fail(
        "netplay and movie playback are mutually exclusive: a movie would override the pads the session confirms");
  }
  // One of the three inputs is enough, --sprite-ips alone included.
  if (a.rando_spoiler && !a.seed && !a.rando_flags && !a.sprite_ips) {
    return fail("--rando-spoiler needs --seed and/or --rando-flags");
  }
  // Comes last because it may have to load the configuration; the checks above need only the
  // arguments.
  return ice_with_config(a);
}

}  // namespace

std::string_view usage() { return kUsage; }

// An empty --config value still counts as given and is used as the path; only an absent option
// falls back to the default file.
std::filesystem::path config_file(const NativeArgs& args) {
  return args.config ? std::filesystem::path(*args.config) : config::default_file();
}

std::string quoted_arg(std::string_view text) {
  return vl_base::text::quote_bounded(text, "'", vl_base::text::kPathChars);
}

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max) {
  // One sign is dropped. A lone "+" is then empty and refused like an empty argument, and "++1"
  // fails at its second plus. Leading zeros are accepted: "007" gives 7.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    // Tests whether value * 10 + digit would exceed max without computing it, so nothing wraps.
    // With max 255 and value 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives
    // 24 and is refused. `max` must be at least 9, or max - digit could itself wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Only looks: the cursor stays put, so call this before native_arg_value takes the same argument.
// A bare "@" yields an empty name, not none.
std::optional<std::string> value_file(const ArgCursor& at) {
  if (at.next >= at.args.size() || !at.args[at.next].starts_with('@')) return std::nullopt;
  return at.args[at.next].substr(1);
}

std::expected<std::string, std::string> native_arg_value(ArgCursor& at, std::string_view option) {
  if (at.next >= at.args.size()) return fail(fmt::format("{} expects a value", option));
  // Steps past the value, which is how parse_native_args finds the next option name at at.next.
  return at.args[at.next++];
}

std::expected<bool, std::string> native_on_off(ArgCursor& at, std::string_view option) {
  auto v = native_arg_value(at, option);
  if (!v) return std::unexpected(v.error());
  if (*v == "on" || *v == "1" || *v == "true") return true;
  if (*v == "off" || *v == "0" || *v == "false") return false;
  return fail(fmt::format("{} expects on|off, got {}", option, quoted_arg(*v)));
}

std::expected<std::string, std::string> json_arg_text(std::string_view option, std::string_view text) {
  // Inline text is returned as it stands; the size cap and the UTF-8 test below apply to file
  // content only. Text that itself begins with "@" cannot be given inline, as it is taken for a
  // path.
  if (!text.starts_with('@')) return std::string(text);
  const std::string path(text.substr(1));
  auto content = vl_base::file::read_text(path, kArgFileCap);
  if (!content)
    return std::unexpected(fmt::format("{} {}: {}", option, vl_base::file::quoted_path(path), content.error().cause));
  if (!vl_base::text::utf8_valid(*content)) {
    return std::unexpected(
        fmt::format("{} {}: stream did not contain valid UTF-8", option, vl_base::file::quoted_path(path)));
  }
  return std::move(*content);
}

std::expected<vl_core::enh::Enhancements, std::string> parse_enh_arg(std::string_view text) {
  auto json = json_arg_text("--enh-json", text);
  // This error already begins with the option and, for a file, its path, so it is passed on
  // unchanged; only the JSON reader's own messages get the prefix here.
  if (!json) return std::unexpected(json.error());
  auto e = vl_core::enh::Enhancements::from_json(*json);
  if (!e) return std::unexpected(fmt::format("--enh-json: {}", e.error().message()));
  return *e;
}

std::expected<vl_core::enh::display::DisplayEnh, std::string> parse_display_enh_arg(std::string_view text) {
  auto json = json_arg_text("--display-enh-json", text);
  if (!json) return std::unexpected(json.error());
  auto d = vl_core::enh::display::DisplayEnh::from_json(*json);
  if (!d) return std::unexpected(fmt::format("--display-enh-json: {}", d.error().message()));
  // Unlike parse_enh_arg, this does not return the options just as read, so the result may differ
  // from the numbers in the JSON.
  return d->clamped();
}

std::expected<NativeArgs, std::string> parse_native_args(std::span<const std::string> args) {
  NativeArgs a;
  // Kept outside NativeArgs because it counts the co-op options read, which a.coop, holding just
  // the last one, cannot show.
  int coop_count = 0;
  ArgCursor at{args, 0};
  while (at.next < args.size()) {
    // The cursor moves past the name first, so read_option finds it at the value.
    const std::string& name = args[at.next++];
    // Help is recognised only where an option name is expected, and it ends the parse at once: an
    // error before it wins, one after it goes unnoticed, and in "--rom -h" it is just the ROM
    // path.
    if (name == "-h" || name == "--help") return std::unexpected(std::string(kUsage));
    auto known = read_option(name, at, a, coop_count);
    if (!known) return std::unexpected(known.error());
    if (!*known) return fail(fmt::format("unknown flag {}", quoted_arg(name)));
  }
  // Runs only after the whole list has been read without error, so these checks see the final
  // value of repeated options.
  if (auto ok = end_checks(a, coop_count); !ok) return std::unexpected(ok.error());
  return a;
}

}  // namespace vl_native
