#pragma once
// The windowed game's start-up: the configuration, the data folder and its log, the display, the
// randomizer request, the ROM and the emulator, the battery save, a save state and a movie; then
// the event loop that takes everything over.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_native/app/display.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/app/handler.hpp"
#include "vl_native/args.hpp"
#include "vl_native/config.hpp"
#include "vl_native/player_files.hpp"
#include "vl_native/rando.hpp"
#include "vl_native/window_layer.hpp"
#include "vl_verify/movie_track.hpp"

namespace vl_native::app {

// What the start-up hands to the event loop.
struct StartUp {
  config::NativeConfig config;
  std::filesystem::path data_dir;
  NativeArgs args;
  Display display;
  std::unique_ptr<Emu> emu;
  std::optional<vl_verify::MovieTrack> movie;
  std::optional<std::vector<uint8_t>> rom_body;  // as read; none for the bare console
  EmuFeatures features;
  std::shared_ptr<const rando::RandoSpec> rando;  // what features.rando points at
  bool has_rom = false;
  bool coop_local = false;
  BuildSeams seams;  // what ROMs are checked against (a dropped one too)
  vl_base::file::Unreadable unreadable;  // the configuration or battery file this run could not read
  ConfigSync config_sync;  // the configuration as the start read or wrote it
  bool battery_failing = false;  // a folder is where the battery save goes
  player_files::RunFiles run_files;  // what the spoiler log never replaces
};

// The window scale: `--scale`, else the configuration's limited to 1..8 (0 as 1).
std::optional<uint32_t> resolve_window_scale(const NativeArgs& args, const config::NativeConfig& cfg);
// Integer scaling: `--scale-mode`, else the configuration's `scale_mode` (other texts: fit).
bool resolve_integer_scale(const NativeArgs& args, const config::NativeConfig& cfg);

// Opens the audio output, the gamepads, the online link and the presence worker, builds the
// handler and runs the loop with it. Errors: "event loop: {}", the online link's, and a window
// or surface that could not be made.
std::expected<void, std::string> run_event_loop(StartUp start, window_layer::EventLoop& loop, Platform platform);

// Everything after the event loop's creation; `raw_args` (after the program name) go into the log.
std::expected<void, std::string> run_windowed_with(const NativeArgs& args, std::span<const std::string> raw_args,
                                                   window_layer::EventLoop& loop, Platform platform,
                                                   const BuildSeams& seams = {});

}  // namespace vl_native::app
