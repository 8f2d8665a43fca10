/*
 * Turns the program's settings into JSON text and back, and loads and saves them as a file. The
 * functions visit_config and visit_netplay hold the key names and their fields once, and both the
 * readers and the writers run through them, so the two directions agree. Loading goes from the
 * file's text through parse to the read overloads, and a failure yields default settings with a
 * message beside them. Saving builds the text first and picks the file's permissions by whether
 * the settings hold a credential.
 */
#include "vl_native/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <type_traits>

#include "vl_base/file.hpp"

namespace vl_native::config {

namespace json = vl_base::json;
namespace fs = std::filesystem;

namespace {

// The writer uses the enumerator's value as the index into this table, so the order here must
// follow that of NetMode.
constexpr std::string_view kNetModeNames[] = {"rollback", "lockstep"};
// A settings file of a few kilobytes; far larger is no configuration.
constexpr uint64_t kConfigCap = 1ull << 20;

// Self is const when writing and mutable when reading, so one list serves both. A setting missing
// from it is neither saved nor loaded, and the order here is the order in the file.
template <class Self, class F>
void visit_config(Self& c, F&& f) {
  f("rom_path", c.rom_path);
  f("data_dir_override", c.data_dir_override);
  f("audio_rate", c.audio_rate);
  f("integer_scaling", c.integer_scaling);
  f("aspect_correction", c.aspect_correction);
  f("pause_on_focus_loss", c.pause_on_focus_loss);
  f("fast_forward_multiplier", c.fast_forward_multiplier);
  f("audio_buffer_frames", c.audio_buffer_frames);
  f("keys", c.keys);
  f("gamepad", c.gamepad);
  f("widescreen", c.widescreen);
  f("widescreen_fill_left_clip", c.widescreen_fill_left_clip);
  f("widescreen_fill_right_clip", c.widescreen_fill_right_clip);
  f("widescreen_margin_sprites", c.widescreen_margin_sprites);
  f("widescreen_gameplay", c.widescreen_gameplay);
  f("hd_pack", c.hd_pack);
  f("hd_scale", c.hd_scale);
  f("hd_record", c.hd_record);
  f("coop_local", c.coop_local);
  f("gamepad_p2_index", c.gamepad_p2_index);
  f("keys_p2", c.keys_p2);
  f("gamepad_p2", c.gamepad_p2);
  f("netplay", c.netplay);
  f("window_scale", c.window_scale);
  f("fullscreen", c.fullscreen);
  f("scale_mode", c.scale_mode);
  f("discord_presence", c.discord_presence);
  f("enhancements", c.enhancements);
  f("display_enh", c.display_enh);
  f("gpu_backend", c.gpu_backend);
  f("gamepads_enabled", c.gamepads_enabled);
  f("allow_opposing_directions", c.allow_opposing_directions);
}

// Works like visit_config for the nested netplay object. The type of a field decides how the
// reader treats it.
template <class Self, class F>
void visit_netplay(Self& n, F&& f) {
  f("mode", n.mode);
  f("signal_url", n.signal_url);
  f("input_delay", n.input_delay);
  f("stall_timeout_ms", n.stall_timeout_ms);
  f("ice_url", n.ice_url);
  f("ice_username", n.ice_username);
  f("ice_credential", n.ice_credential);
}

}  // namespace

// The value must be one of the named modes, since the index is not checked.
void write(json::Writer& w, NetMode m) { w.string(kNetModeNames[size_t(m)]); }

void write(json::Writer& w, const NetplayConfig& n) {
  w.begin_object();
  visit_netplay(n, [&](std::string_view k, const auto& v) { w.field(k, v); });
  w.end_object();
}

// The bindings sit one level down under "map", the same shape that the reader below requires.
void write(json::Writer& w, const KeyBindings& k) {
  w.begin_object();
  w.field("map", k.map);
  w.end_object();
}

void write(json::Writer& w, const GamepadBindings& g) {
  w.begin_object();
  w.field("map", g.map);
  w.end_object();
}

std::string default_widescreen() { return "off"; }
std::string default_scale_mode() { return "fit"; }
std::string default_gpu_backend() { return "auto"; }
std::string default_signal_url() { return "ws://127.0.0.1:3536"; }

// Eight keys with the distinct numbers 0 to 7, so no two keys share one.
KeyBindings KeyBindings::default_p2() {
  KeyBindings k;
  k.map = {{"KeyG", 0}, {"KeyF", 1}, {"KeyR", 2}, {"KeyT", 3}, {"KeyW", 4}, {"KeyS", 5}, {"KeyA", 6}, {"KeyD", 7}};
  return k;
}

// Exactly the strings "rollback" and "lockstep": the one-key object form of the other
// enumerations is no NetMode.
json::Result read(const json::Value& v, NetMode& m) {
  if (v.kind() != json::Kind::String) return std::unexpected(json::invalid_type(v, "enum NetMode"));
  return json::read_enum(v, "NetMode", kNetModeNames, m);
}

json::Result read(const json::Value& v, NetplayConfig& n) {
  return json::read_record(v, "NetplayConfig", [&](json::Fields& f) {
    f.repeats(json::Repeats::Any);
    // The branch goes by type alone: a new optional string in visit_netplay is read as a secret
    // without further work, but a secret held in a plain std::string would take the ordinary path.
    visit_netplay(n, [&](std::string_view k, auto& field) {
      // The optional texts are the ICE keys, which may hold a TURN credential.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<std::string>>)
        f.custom(k, false, [&field](const json::Value& x) { return json::read_secret(x, field); });
      else
        f(k, field);
    });
  });
}

json::Result read(const json::Value& v, KeyBindings& k) {
  return json::read_record(v, "KeyBindings",
                           [&](json::Fields& f) { f.repeats(json::Repeats::Any).required("map", k.map); });
}

json::Result read(const json::Value& v, GamepadBindings& g) {
  return json::read_record(v, "GamepadBindings",
                           [&](json::Fields& f) { f.repeats(json::Repeats::Any).required("map", g.map); });
}

json::Result read(const json::Value& v, NativeConfig& c) {
  // Any key given twice fails the file, known or not; a name twice in a binding map keeps the later.
  return json::read_record(v, "NativeConfig", [&](json::Fields& f) {
    f.repeats(json::Repeats::Any);
    visit_config(c, [&](std::string_view k, auto& field) { f(k, field); });
  });
}

// Only the message of the JSON error is kept. The file's name is unknown here, and load_checked
// puts it in front.
std::expected<NativeConfig, ConfigError> NativeConfig::parse(std::string_view text) {
  auto r = json::from_text<NativeConfig>(text);
  if (!r) return std::unexpected(ConfigError{r.error().message()});
  return *r;
}

// Drops the error text, so an unreadable file looks the same as a missing one; load_checked tells
// them apart.
NativeConfig NativeConfig::load() { return load_from(default_file()); }

NativeConfig NativeConfig::load_from(const fs::path& path) { return load_checked(path).config; }

// Three outcomes: the file's settings without an error, defaults without an error when there is no
// file, and defaults with an error when the file cannot be read or parsed. A bad file is never
// used in part.
NativeConfig::Loaded NativeConfig::load_checked(const fs::path& path) {
  // The cap is 1048576 bytes.
  auto text = vl_base::file::read_text(path, kConfigCap);
  if (!text) {
    // Only a missing file is quiet: a folder or other thing in its place cannot be read.
    if (text.error().not_found()) return {};
    return {NativeConfig{}, text.error().message()};
  }
  auto cfg = parse(*text);
  if (!cfg) return {NativeConfig{}, fmt::format("{}: {}", vl_base::file::quoted_path(path), cfg.error().message())};
  return {std::move(*cfg), std::nullopt};
}

std::string NativeConfig::to_text() const {
  json::Writer w(true);
  w.begin_object();
  // Takes the names from the same list as the reader, so a new field needs no change here.
  visit_config(*this, [&](std::string_view k, const auto& v) { w.field(k, v); });
  w.end_object();
  return w.take();
}

std::expected<void, ConfigError> NativeConfig::save() const { return save_to(default_file()); }

std::expected<void, ConfigError> NativeConfig::save_to(const fs::path& path) const {
  // A TURN credential, given apart or inside the URL text, keeps the file from other local users.
  const bool secret = netplay.ice_credential || (netplay.ice_url && netplay.ice_url->find('=') != std::string::npos);
  // Mode 0600 gives access to the owner alone. An equals sign anywhere in the URL counts as a
  // credential, so one ending in "?transport=udp" also gets the private mode. An ice_credential
  // that is set but empty counts too, while a user name alone does not.
  unsigned mode = secret ? 0600 : 0666;
  if (auto r = vl_base::file::write_with_folders(path, to_text(), mode); !r)
    return std::unexpected(ConfigError{r.error().message(), r.error().landed()});
  return {};
}

fs::path effective_data_dir(const NativeConfig& cfg) {
  // An override that is set but empty means the current folder, not the default one; only an
  // override that is not set leads to data_dir.
  if (cfg.data_dir_override) return cfg.data_dir_override->empty() ? fs::path(".") : fs::path(*cfg.data_dir_override);
  return data_dir();
}

}  // namespace vl_native::config
