#pragma once
// The launcher's settings record and its file, `launcher.json` in the data folder.
//
// Reading keeps values as written (ranges, files and names are checked before a start, never
// here); any error anywhere in the file gives `Settings{}`. Saving writes the whole file through a
// temporary file and a rename; a file whose ICE text holds a TURN credential is made 0600.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_core/enh/display.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/presets.hpp"

namespace vl_launcher::settings {

namespace json = vl_base::json;

enum class Widescreen : uint8_t { Off, W16x10, W16x9, W21x9 };
enum class Multiplayer : uint8_t { Single, Local, Host, Join };
enum class NetMode : uint8_t { Rollback, Lockstep };

// The build's public signalling endpoint (a wss:// address with a host, no port or path).
std::string_view public_signal_url();

struct RandoSettings {
  bool enabled = false;
  std::string seed;
  vl_rando::flags::Flags flags = vl_rando::presets::preset_flags(vl_rando::presets::Preset::Beginner);
  std::optional<vl_rando::presets::Preset> preset = vl_rando::presets::Preset::Beginner;  // none: Custom
  std::string spoiler_path;
  std::string sprite_ips;

  bool operator==(const RandoSettings&) const = default;
};

struct Settings {
  std::string rom_path;
  uint32_t scale = 3;
  bool fullscreen = false;
  bool integer_scale = false;
  Widescreen widescreen = Widescreen::Off;
  bool wide_gameplay = true;
  bool margin_sprites = true;
  std::string hd_pack;
  uint32_t hd_scale = 4;
  Multiplayer multiplayer = Multiplayer::Single;
  std::optional<uint32_t> p2_pad;
  std::string room;
  std::string signal_url = std::string(public_signal_url());
  NetMode net_mode = NetMode::Rollback;
  uint8_t net_delay = 2;
  std::string ice;
  std::string game_bin_override;
  bool close_on_start = false;
  RandoSettings rando;
  vl_core::enh::Enhancements enhancements;
  vl_core::enh::display::DisplayEnh display_enh;

  bool operator==(const Settings&) const = default;

  // The record in the file at `path`; `Settings{}` when it cannot be read or holds any error.
  static Settings load(const std::filesystem::path& path);
  struct Loaded;
  // `load`, with the reason what is at `path` gave the defaults: "read {path}: {cause}" (a folder
  // in its place included) or "{path}: {the reader's error}". A missing file is no problem.
  static Loaded load_checked(const std::filesystem::path& path);
  // Creates the parent folders (0777 before the umask), then writes the file whole. The error
  // carries the failed step's system text in `cause`.
  std::expected<void, vl_base::file::Error> save(const std::filesystem::path& path) const;

  // The strict reader behind `load`, with the reader's error.
  static std::expected<Settings, json::Error> from_text(std::string_view text);
  // The file's text: pretty, two-space indent, every key in order, no final line break.
  std::string to_text() const;
};

struct Settings::Loaded {
  Settings settings;
  std::optional<std::string> problem;
  bool missing = false;  // nothing at the path
};

// `theirs` with the changes `live` made to `base`: the values where the two differ, key by key
// through the nested records (vl_base::json::merge_changes).
std::expected<Settings, std::string> with_changes(const Settings& theirs, const Settings& live, const Settings& base);

// Whether ICE text may hold a TURN credential (which must stay away from other local users): any
// "key=value" entry, since a mistyped key holds the secret all the same.
inline bool ice_may_hold_secret(std::string_view ice) { return ice.find('=') != std::string_view::npos; }

// The data folder shared with the game program (`vl_base::file::data_dir`), and the file in it.
inline std::filesystem::path data_dir() { return vl_base::file::data_dir(); }
inline constexpr std::string_view kFileName = "launcher.json";
inline std::filesystem::path settings_path() { return data_dir() / kFileName; }

json::Result read(const json::Value& v, Widescreen& out);
json::Result read(const json::Value& v, Multiplayer& out);
json::Result read(const json::Value& v, NetMode& out);
json::Result read(const json::Value& v, RandoSettings& out);
json::Result read(const json::Value& v, Settings& out);
void write(json::Writer& w, Widescreen e);
void write(json::Writer& w, Multiplayer e);
void write(json::Writer& w, NetMode e);
void write(json::Writer& w, const RandoSettings& r);
void write(json::Writer& w, const Settings& s);

}  // namespace vl_launcher::settings
