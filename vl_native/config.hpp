#pragma once
// The game program's configuration file `vl-native.json` and the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/display.hpp"

namespace vl_native::config {

std::string default_widescreen();   // "off"
std::string default_scale_mode();   // "fit"
std::string default_gpu_backend();  // "auto"
std::string default_signal_url();   // "ws://127.0.0.1:3536"

enum class NetMode : uint8_t { Rollback, Lockstep };

struct NetplayConfig {
  NetMode mode = NetMode::Rollback;
  std::string signal_url = default_signal_url();
  uint8_t input_delay = 2;
  uint64_t stall_timeout_ms = 60000;
  std::optional<std::string> ice_url;
  std::optional<std::string> ice_username;
  std::optional<std::string> ice_credential;

  bool operator==(const NetplayConfig&) const = default;
};

// Name -> pad bit (0 A, 1 B, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right). The default is
// player 1's keyboard.
struct KeyBindings {
  std::map<std::string, uint8_t> map = {{"KeyZ", 0},      {"KeyX", 1},      {"ShiftLeft", 2},
                                        {"ShiftRight", 2}, {"Enter", 3},     {"ArrowUp", 4},
                                        {"ArrowDown", 5},  {"ArrowLeft", 6}, {"ArrowRight", 7}};
  static KeyBindings default_p2();
  bool operator==(const KeyBindings&) const = default;
};

struct GamepadBindings {
  std::map<std::string, uint8_t> map = {{"East", 0},   {"South", 1},    {"Select", 2},   {"Start", 3},
                                        {"DPadUp", 4}, {"DPadDown", 5}, {"DPadLeft", 6}, {"DPadRight", 7}};
  bool operator==(const GamepadBindings&) const = default;
};

struct ConfigError {
  std::string text;
  // The file was written and only its folder's sync failed (`text` is "sync {folder}: {cause}").
  bool landed = false;
  const std::string& message() const { return text; }
};

struct NativeConfig {
  std::optional<std::string> rom_path;
  std::optional<std::string> data_dir_override;
  uint32_t audio_rate = 44100;
  bool integer_scaling = true;
  bool aspect_correction = true;
  bool pause_on_focus_loss = true;
  uint32_t fast_forward_multiplier = 4;
  uint32_t audio_buffer_frames = 2;
  KeyBindings keys;
  GamepadBindings gamepad;
  std::string widescreen = default_widescreen();
  bool widescreen_fill_left_clip = true;
  bool widescreen_fill_right_clip = true;
  bool widescreen_margin_sprites = true;
  bool widescreen_gameplay = true;
  std::optional<std::string> hd_pack;
  uint32_t hd_scale = 1;
  std::optional<std::string> hd_record;
  bool coop_local = false;
  std::optional<uint64_t> gamepad_p2_index;
  KeyBindings keys_p2 = KeyBindings::default_p2();
  GamepadBindings gamepad_p2;
  NetplayConfig netplay;
  std::optional<uint32_t> window_scale;
  bool fullscreen = false;
  std::string scale_mode = default_scale_mode();
  bool discord_presence = true;
  vl_core::enh::Enhancements enhancements;
  vl_core::enh::display::DisplayEnh display_enh;
  std::string gpu_backend = default_gpu_backend();
  bool gamepads_enabled = true;
  bool allow_opposing_directions = false;

  // `vl-native.json` in the data folder.
  static NativeConfig load();
  // Never fails: a missing, unreadable or malformed file gives the defaults.
  static NativeConfig load_from(const std::filesystem::path& path);
  struct Loaded;
  // `load_from`, with the reason what is at `path` gave the defaults: "read {path}: {cause}" (a
  // folder in its place included) or "{path}: {the reader's error at line and column}". A missing
  // file is no problem.
  static Loaded load_checked(const std::filesystem::path& path);
  // The record from the file's text, or the reader's error (the loaders turn any error into defaults).
  static std::expected<NativeConfig, ConfigError> parse(std::string_view text);

  std::expected<void, ConfigError> save() const;
  // Creates missing parent folders and writes the file whole (temporary file + rename). A file that
  // holds an ICE credential is created readable by its owner only. A write whose folder could not
  // be synced has landed: its error is `landed`.
  std::expected<void, ConfigError> save_to(const std::filesystem::path& path) const;
  // The pretty JSON text, all keys in order, no line break after the final brace.
  std::string to_text() const;

  bool operator==(const NativeConfig&) const = default;
};

struct NativeConfig::Loaded {
  NativeConfig config;
  std::optional<std::string> problem;
};

// The data folder shared with the launcher (`vl_base::file::data_dir`).
inline std::filesystem::path data_dir() { return vl_base::file::data_dir(); }
// The game program's own configuration: `vl-native.json` in `data_dir()`.
inline std::filesystem::path default_file() { return data_dir() / "vl-native.json"; }
// `data_dir_override` exactly as written when set (empty = the working directory), else `data_dir()`.
std::filesystem::path effective_data_dir(const NativeConfig& cfg);

vl_base::json::Result read(const vl_base::json::Value& v, NetMode& m);
vl_base::json::Result read(const vl_base::json::Value& v, NetplayConfig& n);
vl_base::json::Result read(const vl_base::json::Value& v, KeyBindings& k);
vl_base::json::Result read(const vl_base::json::Value& v, GamepadBindings& g);
vl_base::json::Result read(const vl_base::json::Value& v, NativeConfig& c);
void write(vl_base::json::Writer& w, NetMode m);
void write(vl_base::json::Writer& w, const NetplayConfig& n);
void write(vl_base::json::Writer& w, const KeyBindings& k);
void write(vl_base::json::Writer& w, const GamepadBindings& g);

}  // namespace vl_native::config
