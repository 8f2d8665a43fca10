#include "vl_launcher/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <type_traits>

#include "vl_base/text.hpp"
#include "vl_rando/flags_json.hpp"

#ifndef VL_PUBLIC_SIGNAL_URL
#error "VL_PUBLIC_SIGNAL_URL is set by the build"
#endif

namespace vl_launcher::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kWidescreenNames{"Off", "W16x10", "W16x9", "W21x9"};
constexpr std::array<std::string_view, 4> kMultiplayerNames{"Single", "Local", "Host", "Join"};
constexpr std::array<std::string_view, 2> kNetModeNames{"Rollback", "Lockstep"};
// A settings file of a few kilobytes; far larger is no settings file.
constexpr uint64_t kSettingsCap = 1ull << 20;

// Keys in file order; the JSON key of each field is its name.
template <class Self, class F>
void visit(Self& s, F&& f) {
  f("rom_path", s.rom_path);
  f("scale", s.scale);
  f("fullscreen", s.fullscreen);
  f("integer_scale", s.integer_scale);
  f("widescreen", s.widescreen);
  f("wide_gameplay", s.wide_gameplay);
  f("margin_sprites", s.margin_sprites);
  f("hd_pack", s.hd_pack);
  f("hd_scale", s.hd_scale);
  f("multiplayer", s.multiplayer);
  f("p2_pad", s.p2_pad);
  f("room", s.room);
  f("signal_url", s.signal_url);
  f("net_mode", s.net_mode);
  f("net_delay", s.net_delay);
  f("ice", s.ice);
  f("game_bin_override", s.game_bin_override);
  f("close_on_start", s.close_on_start);
  f("rando", s.rando);
  f("enhancements", s.enhancements);
  f("display_enh", s.display_enh);
}

template <class Self, class F>
void visit_rando(Self& r, F&& f) {
  f("enabled", r.enabled);
  f("seed", r.seed);
  f("flags", r.flags);
  f("preset", r.preset);
  f("spoiler_path", r.spoiler_path);
  f("sprite_ips", r.sprite_ips);
}

// Reads a record from its defaults, so a missing key (or a missing trailing array value) is the
// record's default, never what `out` held.
template <class R, class Visit>
json::Result read_from_defaults(const json::Value& v, std::string_view name, R& out, Visit visit_fields) {
  R r{};
  json::Fields fields;
  visit_fields(r, [&fields](std::string_view key, auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<F, vl_rando::flags::Flags>)
      fields.custom(key, false, [&field](const json::Value& fv) { return vl_rando::flags_json::read(fv, field); });
    else if constexpr (std::is_same_v<F, vl_core::enh::Enhancements> ||
                       std::is_same_v<F, vl_core::enh::display::DisplayEnh>)
      // The settings file's rule holds inside the option records too: only a known key twice fails.
      fields.custom(key, false, [&field](const json::Value& fv) { return read(fv, field, json::Repeats::Known); });
    else if constexpr (std::is_same_v<F, std::string>)
      // The ICE text may hold a TURN credential: never shown in a refusal.
      if (key == "ice")
        fields.custom(key, false, [&field](const json::Value& fv) { return json::read_secret(fv, field); });
      else
        fields(key, field);
    else
      fields(key, field);
  });
  if (auto res = json::read_fields(v, name, fields); !res) return res;
  out = std::move(r);
  return {};
}

template <class R, class Visit>
void write_record(json::Writer& w, const R& r, Visit visit_fields) {
  w.begin_object();
  visit_fields(r, [&w](std::string_view key, const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, vl_rando::flags::Flags>) {
      w.key(key);
      vl_rando::flags_json::write(w, field);
    } else {
      w.field(key, field);
    }
  });
  w.end_object();
}

// The reader's position (line, byte column) of the first byte that starts no UTF-8 sequence.
json::Pos first_invalid_utf8(std::string_view text) {
  json::Pos pos;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t cp = vl_base::text::utf8_next(text, i);
    if (cp == 0xFFFD && i == at + 1) {
      ++pos.column;
      break;
    }
    if (cp == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      pos.column += uint32_t(i - at);
    }
  }
  return pos;
}

}  // namespace

std::string_view public_signal_url() { return VL_PUBLIC_SIGNAL_URL; }

json::Result read(const json::Value& v, Widescreen& out) {
  return json::read_enum(v, "Widescreen", kWidescreenNames, out);
}
json::Result read(const json::Value& v, Multiplayer& out) {
  return json::read_enum(v, "Multiplayer", kMultiplayerNames, out);
}
json::Result read(const json::Value& v, NetMode& out) { return json::read_enum(v, "NetMode", kNetModeNames, out); }
void write(json::Writer& w, Widescreen e) { w.string(kWidescreenNames[size_t(e)]); }
void write(json::Writer& w, Multiplayer e) { w.string(kMultiplayerNames[size_t(e)]); }
void write(json::Writer& w, NetMode e) { w.string(kNetModeNames[size_t(e)]); }

json::Result read(const json::Value& v, RandoSettings& out) {
  return read_from_defaults(v, "RandoSettings", out, [](auto& r, auto&& f) { visit_rando(r, f); });
}
void write(json::Writer& w, const RandoSettings& r) {
  write_record(w, r, [](const auto& x, auto&& f) { visit_rando(x, f); });
}

json::Result read(const json::Value& v, Settings& out) {
  return read_from_defaults(v, "Settings", out, [](auto& s, auto&& f) { visit(s, f); });
}
void write(json::Writer& w, const Settings& s) {
  write_record(w, s, [](const auto& x, auto&& f) { visit(x, f); });
}

std::expected<Settings, json::Error> Settings::from_text(std::string_view text) {
  if (!vl_base::text::utf8_valid(text)) return std::unexpected(json::Error{"invalid UTF-8", first_invalid_utf8(text)});
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  Settings s;
  if (auto r = read(v->root(), s); !r) return std::unexpected(r.error());
  return s;
}

std::string Settings::to_text() const {
  json::Writer w(true);
  write(w, *this);
  return w.take();
}

Settings Settings::load(const fs::path& path) { return load_checked(path).settings; }

Settings::Loaded Settings::load_checked(const fs::path& path) {
  auto text = vl_base::file::read_text(path, kSettingsCap);
  if (!text) {
    // Only a missing file is quiet: a folder or other thing in its place cannot be read.
    if (text.error().not_found()) return {Settings{}, std::nullopt, true};
    return {Settings{}, text.error().message()};
  }
  auto s = from_text(*text);
  if (!s) return {Settings{}, fmt::format("{}: {}", vl_base::file::quoted_path(path), s.error().message())};
  return {std::move(*s), std::nullopt};
}

std::expected<Settings, std::string> with_changes(const Settings& theirs, const Settings& live, const Settings& base) {
  auto merged = json::merge_changes(base.to_text(), live.to_text(), theirs.to_text());
  if (!merged) return std::unexpected(std::string("the settings' own text does not parse"));
  auto out = Settings::from_text(*merged);
  if (!out) return std::unexpected(out.error().message());
  return std::move(*out);
}

std::expected<void, vl_base::file::Error> Settings::save(const fs::path& path) const {
  // A TURN credential in the ICE text keeps the file from other local users (trimming the text,
  // as it goes to the game, cannot change whether it holds one).
  bool secret = ice_may_hold_secret(ice);
  return vl_base::file::write_with_folders(path, to_text(), secret ? 0600 : 0666);
}

}  // namespace vl_launcher::settings
