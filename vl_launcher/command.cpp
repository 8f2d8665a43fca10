/*
 * Builds the game's argument list from the settings, and a quoted form of it for showing.
 * `build_args` is the one source for both, so what is shown can't drift from what the list holds.
 * Text settings are trimmed on the way in, and an option that doesn't apply to the chosen mode is
 * left out. ICE text that may hold a secret is replaced by a file reference, and `write_ice_file`
 * has to run before a game is started with such a list.
 */
#include "vl_launcher/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "vl_base/text.hpp"
#include "vl_launcher/game.hpp"

namespace vl_launcher::settings {

namespace fs = std::filesystem;
using vl_base::text::trim;

namespace {

// Lexically absolute: joined to `base` when relative, links and ".." left alone.
std::string absolute_text(std::string_view path, const fs::path& base) {
  fs::path p{std::string(path)};
  // An empty `base` leaves a relative path as it is.
  if (p.is_absolute() || base.empty()) return p.native();
  return (base / p).native();
}

std::string_view on_off(bool b) { return b ? "on" : "off"; }

std::string_view widescreen_value(Widescreen w) {
  switch (w) {
    case Widescreen::Off: return "off";
    case Widescreen::W16x10: return "16:10";
    case Widescreen::W16x9: return "16:9";
    case Widescreen::W21x9: return "21:9";
  }
  return "off";
}

// Empty on failure, which `absolute_text` takes as having no base to join to.
fs::path working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

}  // namespace

// Tests the trimmed text, the same bytes that `write_ice_file` stores and `build_args` would pass.
bool ice_goes_to_file(const Settings& s) { return ice_may_hold_secret(trim(s.ice)); }

fs::path ice_file_path(const fs::path& data_folder, const fs::path& base) {
  return fs::path(absolute_text(data_folder.native(), base)) / kIceFileName;
}

// Uses `data_folder` as given, so a relative one is resolved by the system against the working
// folder. `ice_file_path` names the same file only when its `base` is that folder.
std::expected<void, vl_base::file::Error> write_ice_file(const Settings& s, const fs::path& data_folder) {
  return vl_base::file::write_with_folders(data_folder / kIceFileName, trim(s.ice), 0600);
}

std::vector<std::string> build_args(const Settings& s, const fs::path& data_folder, const fs::path& base) {
  std::vector<std::string> a;
  // Each part becomes its own element, so an option and its value are two arguments and a value
  // with blanks needs no quoting here.
  auto add = [&a](auto&&... parts) { (a.emplace_back(parts), ...); };
  auto add_path = [&](std::string_view option, std::string_view path) {
    // Empty must stay empty: joined to a base of /home/p it would turn into "/home/p/", a real
    // folder.
    add(option, path.empty() ? std::string() : absolute_text(path, base));
  };

  std::string_view rom = trim(s.rom_path);
  if (!rom.empty()) add_path("--rom", rom);
  add("--scale", fmt::to_string(s.scale));
  // The game's own settings may remember full screen, so "off for this run" is said outright.
  add(s.fullscreen ? "--fullscreen" : "--windowed");
  add("--scale-mode", s.integer_scale ? "integer" : "fit");
  add("--widescreen", widescreen_value(s.widescreen));
  if (s.widescreen != Widescreen::Off) {
    add("--wide-gameplay", on_off(s.wide_gameplay));
    add("--margin-sprites", on_off(s.margin_sprites));
  }
  std::string_view hd = trim(s.hd_pack);
  add_path("--hd-pack", hd);  // an empty folder means no pack
  if (!hd.empty()) add("--hd-scale", fmt::to_string(s.hd_scale));

  switch (s.multiplayer) {
    case Multiplayer::Host:
    case Multiplayer::Join: {
      add(s.multiplayer == Multiplayer::Host ? "--coop-host" : "--coop-join", trim(s.room));
      add("--signal", trim(s.signal_url));
      add("--net-mode", s.net_mode == NetMode::Rollback ? "rollback" : "lockstep");
      add("--net-delay", fmt::to_string(s.net_delay));
      std::string_view ice = trim(s.ice);
      // This test comes first, so text that may hold a secret never reaches the plain `--ice`
      // below. Empty text that needs no file adds no option at all.
      if (ice_goes_to_file(s))
        add("--ice", "@" + ice_file_path(data_folder, base).native());
      else if (!ice.empty())
        add("--ice", ice);
      break;
    }
    case Multiplayer::Local:
      add("--coop-local");
      if (s.p2_pad) add("--p2-pad", fmt::to_string(*s.p2_pad));
      break;
    case Multiplayer::Single:
      break;
  }

  if (s.rando.enabled) {
    // The seed is passed even when it is empty, unlike the two paths below, which are dropped.
    add("--seed", trim(s.rando.seed));
    add("--rando-flags", s.rando.flags.to_flag_string());
    if (std::string_view p = trim(s.rando.spoiler_path); !p.empty()) add_path("--rando-spoiler", p);
    if (std::string_view p = trim(s.rando.sprite_ips); !p.empty()) add_path("--sprite-ips", p);
  }

  // Any field away from zero counts, the shuffle seed alone included.
  if (s.enhancements != vl_core::enh::Enhancements{}) add("--enh-json", s.enhancements.to_json());
  if (!s.display_enh.is_default()) add("--display-enh-json", s.display_enh.to_json());
  return a;
}

std::vector<std::string> build_args(const Settings& s) { return build_args(s, data_dir(), working_folder()); }

std::string quote_arg(std::string_view arg) {
  // Without the quotes an empty argument would vanish when the line is pasted into a shell, and
  // the next word would be taken as the option's value.
  if (arg.empty()) return "''";
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:=,+@%").find(c) != std::string_view::npos;
  };
  if (std::ranges::all_of(arg, plain)) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string format_command(std::string_view program, std::span<const std::string> args) {
  std::string out = quote_arg(program);
  for (const std::string& a : args) {
    out += ' ';
    out += quote_arg(a);
  }
  return out;
}

}  // namespace vl_launcher::settings

namespace vl_launcher::ui {

// Makes text only and writes no ICE file, so an "@" argument shown here names a file that may not
// exist yet.
std::string command_line(const settings::Settings& s) {
  auto program = game::resolve_game_binary_here(s.game_bin_override);
  std::string text = program ? game::decode_lossy(program->native()) : std::string("vl-native");
  return settings::format_command(text, settings::build_args(s));
}

}  // namespace vl_launcher::ui
