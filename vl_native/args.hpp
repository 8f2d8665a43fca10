#pragma once
// The windowed game's command line: every option as typed (absent distinct from every value),
// checked while it is read, and the usage text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_core/enh/display.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_native/app/display_args.hpp"
#include "vl_native/config.hpp"

namespace vl_native {

// Largest file an "@PATH" option value may name.
inline constexpr uint64_t kArgFileCap = uint64_t{1} << 20;

enum class CoopKind : uint8_t { None, Local, Host, Join };

struct CoopArg {
  CoopKind kind = CoopKind::None;
  std::string room;  // Host and Join
  bool operator==(const CoopArg&) const = default;
};

struct NativeArgs {
  std::optional<std::string> rom;
  std::optional<std::string> movie;
  std::optional<std::string> config;
  app::DisplayArgs display;  // --widescreen, --fill-*-clip, --margin-sprites, --hd-*, --display-enh-json
  std::optional<bool> wide_gameplay;
  std::optional<uint32_t> scale;                 // 1 to 8
  std::optional<bool> fullscreen;                // --fullscreen true, --windowed false
  std::optional<app::ScaleMode> scale_mode;
  CoopArg coop;
  std::optional<std::string> signal;             // as typed, a usable signal URL
  std::optional<config::NetMode> net_mode;
  std::optional<uint8_t> net_delay;              // 0 to 8
  std::optional<std::string> ice;                // the ICE text (read from the file for "@PATH")
  std::optional<size_t> p2_pad;
  std::optional<uint64_t> p2_follow;             // 0 to 600 frames
  std::optional<std::string> load_state;
  std::optional<std::string> seed;
  std::optional<std::string> rando_flags;        // as typed, a valid flag string
  std::optional<std::string> rando_spoiler;
  std::optional<std::string> sprite_ips;
  bool no_traps = false;
  bool no_discord = false;
  std::optional<vl_core::enh::Enhancements> enhancements;
  // The files the "@PATH" values of --enh-json, --display-enh-json and --ice named, each one read
  // (an option given twice included), in order.
  std::vector<std::string> enh_json_files, display_enh_json_files, ice_files;
  std::optional<std::string> ice_file;  // the one the ICE text came from; none for text typed inline

  bool operator==(const NativeArgs&) const = default;
};

// The arguments after the program name. The error is the usage text alone for -h/--help (it
// begins "usage:"), else one message, a line feed and the usage text.
std::expected<NativeArgs, std::string> parse_native_args(std::span<const std::string> args);

// The windowed usage text, without a final line feed.
std::string_view usage();

// The configuration this run reads and saves: `--config`, else the data folder's.
std::filesystem::path config_file(const NativeArgs& args);

// The next argument of a list being read.
struct ArgCursor {
  std::span<const std::string> args;
  size_t next = 0;
};
// The file the next argument names when it is "@PATH"; none for another value or none at all.
std::optional<std::string> value_file(const ArgCursor& at);
// The next argument whatever it looks like; "{option} expects a value\n{usage}" at the end.
std::expected<std::string, std::string> native_arg_value(ArgCursor& at, std::string_view option);
// The next argument as "on"/"1"/"true" or "off"/"0"/"false", case-sensitive.
std::expected<bool, std::string> native_on_off(ArgCursor& at, std::string_view option);

// An argument in a message: between single quotes, whatever would act on a terminal escaped, cut
// as a path is.
std::string quoted_arg(std::string_view text);

// Unsigned decimal digits with an optional leading "+", at most `max`; none otherwise.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max);

// The text itself, or for "@PATH" the whole file (UTF-8, at most kArgFileCap bytes):
// "{option} {path}: {cause}" when it cannot be read.
std::expected<std::string, std::string> json_arg_text(std::string_view option, std::string_view text);
// "--enh-json: {}" with the reader's message (or json_arg_text's error).
std::expected<vl_core::enh::Enhancements, std::string> parse_enh_arg(std::string_view text);
// The clamped options; "--display-enh-json: {}" with the reader's message.
std::expected<vl_core::enh::display::DisplayEnh, std::string> parse_display_enh_arg(std::string_view text);

}  // namespace vl_native
