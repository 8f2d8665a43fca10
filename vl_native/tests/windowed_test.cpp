// The windowed start-up on a fake window layer: the first-run configuration, the ROM lookup and
// its messages, remembering a ROM, and the start-up's refusals.
#include "vl_native/app/startup.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"
#include "vl_base/text.hpp"
#include "vl_enh_ui/groups.hpp"
#include "vl_native/app/handler.hpp"
#include "vl_native/app/overlay_step.hpp"
#include "vl_native/app/rom_path.hpp"
#include "vl_native/headless.hpp"
#include "vl_native/tests/fake_audio.hpp"
#include "vl_native/tests/fake_layer.hpp"
#include "vl_native/tests/frameless_movies.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_native/tests/spoiling_randomizer.hpp"
#include "vl_native/title.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/not_files.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/sync_fault.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = vl_native::app;
namespace fl = vl_native::fake_layer;
namespace wl = vl_native::window_layer;
using vl_base::file::quoted_path;
using vl_native::NativeArgs;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;

// The first kept copy of an unreadable file, and the names a line before the set-aside gives.
std::string first_kept(const fs::path& p) { return quoted_path(p.string() + ".bad"); }
std::string kept_names(const fs::path& p) {
  return first_kept(p) + " or the next free " + quoted_path(p.string() + ".N.bad");
}

// Runs the application: resumed, one tick and a redraw, then a close request.
struct FakeEventLoop final : wl::EventLoop {
  void set_control_flow(wl::ControlFlow f) override { active.flow = f; }
  std::expected<void, std::string> run(wl::Application& a) override {
    ran = true;
    a.resumed(active);
    if (active.exited) return {};
    a.about_to_wait(active);
    a.window_event(active, 1, fl::event(fl::Kind::RedrawRequested));
    if (active.window) title = active.window->title;
    if (mid_run) mid_run(a, active);
    a.window_event(active, 1, fl::event(fl::Kind::CloseRequested));
    return {};
  }
  fl::FakeLoop active;
  bool ran = false;
  std::string title;  // the window's after the redraw
  std::function<void(wl::Application&, fl::FakeLoop&)> mid_run;  // after the redraw, before the close
};

struct Start {
  Start() {
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ::unsetenv("VL_ROM");
  }
  ~Start() { ::unsetenv("XDG_DATA_HOME"); }

  std::expected<void, std::string> run(const NativeArgs& args, std::string& err, const app::BuildSeams& seams = {}) {
    std::vector<std::string> raw = {"--rom", "x"};
    err = stderr_of([&] { result = app::run_windowed_with(args, raw, loop, fl::platform(clock), seams); });
    return result;
  }
  fs::path default_config() const { return dir / "xdg" / "vorlen" / "vl-native.json"; }

  ScratchDir dir;
  fl::FakeClock clock;
  FakeEventLoop loop;
  std::expected<void, std::string> result;
};

// A body the injected digests accept, as an iNES file.
struct GoodRom {
  explicit GoodRom(const fs::path& at) : path(at) {
    vl_testkit::cart::Cart c(8, 16);
    c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
    c.vectors(0xC000, 0xC000, 0xC000);
    std::vector<uint8_t> body = c.prg();
    body.insert(body.end(), c.chr().begin(), c.chr().end());
    EXPECT_TRUE(vl_base::file::write_file(path, body));
    sha1 = vl_assets::rom::sha1_hex(body);
    seams.want = {vl_base::hash::crc32(body), sha1};
  }
  fs::path path;
  std::string sha1;
  app::BuildSeams seams;
};

// How often `line` is in `text`.
size_t occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::string help(std::string_view first) {
  return app::no_rom_message(std::nullopt, {}).replace(0, std::string_view("No game ROM found yet.").size(), first);
}

TEST(StartUp, AFirstStartWritesTheDefaultConfigurationAndAStartWithConfigNever) {
  {
    Start s;
    std::string err;
    ASSERT_TRUE(s.run(NativeArgs{}, err)) << s.result.error();
    EXPECT_EQ(*vl_base::file::read_text(s.default_config()), vl_native::config::NativeConfig{}.to_text());
    EXPECT_NE(err.find("No game ROM found yet.\nTo play"), std::string::npos) << err;
    EXPECT_NE(err.find("Opening the game window without a ROM.\n"), std::string::npos);
    EXPECT_EQ(s.loop.active.created.at(0).title, app::kNoRomTitle);
  }
  {
    Start s;
    NativeArgs args;
    args.config = (s.dir / "mine.json").string();
    std::string err;
    ASSERT_TRUE(s.run(args, err));
    EXPECT_FALSE(fs::exists(s.default_config()));
    EXPECT_FALSE(fs::exists(s.dir / "mine.json"));
  }
}

TEST(StartUp, AMissingRomOpensTheNoRomWindowAndIsNotRemembered) {
  Start s;
  NativeArgs args;
  args.rom = (s.dir / "gone.nes").string();
  std::string err;
  ASSERT_TRUE(s.run(args, err));
  EXPECT_NE(err.find(fmt::format("ROM load failed (read {}: ", quoted_path(*args.rom))), std::string::npos) << err;
  EXPECT_NE(err.find("); showing no-ROM window.\n"), std::string::npos);
  EXPECT_EQ(s.loop.active.created.size(), 1u);
  EXPECT_FALSE(vl_native::config::NativeConfig::load().rom_path.has_value());
}

// The help names the configuration the run reads: the data folder's, or the file --config names.
TEST(StartUp, AGoneRememberedRomIsNamedInTheHelp) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "--config" : "the data folder's configuration");
    Start s;
    const fs::path file = given ? s.dir / "cfg.json" : s.default_config();
    vl_native::config::NativeConfig cfg;
    cfg.rom_path = (s.dir / "moved.nes").string();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(cfg.save_to(file));
    NativeArgs args;
    if (given) args.config = file.string();
    std::string err;
    ASSERT_TRUE(s.run(args, err));
    std::string first = fmt::format("The game ROM remembered in {} is no longer at {} (moved or deleted?).",
                                    quoted_path(file), quoted_path(*cfg.rom_path));
    size_t from = err.find("The game ROM");
    ASSERT_NE(from, std::string::npos) << err;
    EXPECT_EQ(err.substr(from, err.find("present: ") - from),
              help(first) + "\nOpening the game window without a ROM.\n");
  }
}

// A save state named at the start goes into no bare console, as F7 in its window does not.
TEST(StartUp, ASaveStateAtTheStartIsSkippedWithoutARom) {
  Start s;
  ScratchDir states;
  auto bare = app::new_emu_with(44100, {});
  ASSERT_TRUE(app::save_savestate_for(bare->game, states.path(), 0, std::nullopt));
  NativeArgs args;
  args.load_state = (states / "savestate0.vlsnap").string();
  std::string err;
  ASSERT_TRUE(s.run(args, err)) << s.result.error();
  EXPECT_NE(err.find("load state skipped: no game ROM is loaded\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("loaded save state"), std::string::npos) << err;
}

TEST(StartUp, RomLookupOrder) {
  ScratchDir dir;
  GoodRom rom(dir / "game.nes");
  fs::create_directories(dir / "folder");
  vl_native::config::NativeConfig remembered;
  remembered.rom_path = rom.path.string();
  vl_native::config::NativeConfig gone;
  gone.rom_path = (dir / "moved.nes").string();
  vl_native::config::NativeConfig blank;
  blank.rom_path = " \t";
  struct Case {
    const char* name;
    std::optional<std::string> rom_option;
    vl_native::config::NativeConfig cfg;
    std::optional<std::string> env;
    std::optional<std::string> path;  // none: the help
  };
  const Case cases[] = {
      {"--rom unchecked", "nowhere.nes", remembered, rom.path.string(), "nowhere.nes"},
      {"remembered file", std::nullopt, remembered, std::nullopt, rom.path.string()},
      {"VL_ROM after a gone remembered file", std::nullopt, gone, rom.path.string(), rom.path.string()},
      {"VL_ROM empty", std::nullopt, {}, "", std::nullopt},
      {"VL_ROM a folder", std::nullopt, {}, (dir / "folder").string(), std::nullopt},
      {"nothing", std::nullopt, blank, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.env)
      ::setenv("VL_ROM", c.env->c_str(), 1);
    else
      ::unsetenv("VL_ROM");
    auto found = app::resolve_rom_path(c.rom_option, c.cfg);
    if (c.path) {
      ASSERT_TRUE(std::holds_alternative<std::string>(found)) << c.name;
      EXPECT_EQ(std::get<std::string>(found), *c.path) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<app::NoRom>(found)) << c.name;
      // A blank remembered path is no remembered path.
      EXPECT_EQ(std::get<app::NoRom>(found).remembered, std::nullopt) << c.name;
    }
  }
  ::unsetenv("VL_ROM");
}

TEST(StartUp, ARomFromTheCommandLineIsRememberedOnceAndOnlyWithoutConfig) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  NativeArgs args;
  args.rom = rom.path.string();
  std::string err;
  ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
  EXPECT_NE(err.find(fmt::format("remembered ROM location {} for next launch\n", quoted_path(*args.rom))),
            std::string::npos)
      << err;
  EXPECT_EQ(vl_native::config::NativeConfig::load().rom_path, rom.path.string());
  EXPECT_EQ(s.loop.active.created.at(0).title, app::kRomTitle);
  EXPECT_NE(err.find("present: 256x240 (1x scale)\n"), std::string::npos);

  s.loop = FakeEventLoop{};
  ASSERT_TRUE(s.run(args, err, rom.seams));
  EXPECT_EQ(err.find("remembered ROM location"), std::string::npos) << err;

  args.config = (s.dir / "cfg.json").string();
  args.rom = (s.dir / "." / "game.nes").string();
  s.loop = FakeEventLoop{};
  ASSERT_TRUE(s.run(args, err, rom.seams));
  EXPECT_EQ(err.find("remembered ROM location"), std::string::npos) << err;
}

// The configuration holds text: a ROM whose name is not UTF-8, given with --rom or dropped on the
// window, is played but not remembered, and the ROM remembered before is found at the next start.
// A name in UTF-8 is remembered whatever its letters.
TEST(StartUp, ARomNameThatIsNotUtf8IsNotRemembered) {
  struct Case {
    const char* name;
    const char* file;
    bool dropped;
    bool remembered;
  };
  const Case cases[] = {
      {"--rom, not UTF-8", "caf\xE9.nes", false, false},
      {"dropped, not UTF-8", "caf\xE9.nes", true, false},
      {"--rom, UTF-8", "caf\xC3\xA9.nes", false, true},
      {"dropped, UTF-8", "caf\xC3\xA9.nes", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    GoodRom old(s.dir / "old.nes");
    fs::copy_file(old.path, s.dir / c.file);
    const fs::path named = s.dir / c.file;
    vl_native::config::NativeConfig cfg;
    cfg.rom_path = old.path.string();
    fs::create_directories(s.default_config().parent_path());
    ASSERT_TRUE(cfg.save_to(s.default_config()));
    NativeArgs args;
    if (!c.dropped) args.rom = named.string();
    s.loop.mid_run = [&](wl::Application& a, fl::FakeLoop& active) {
      if (c.dropped) a.window_event(active, 1, fl::dropped(named.string()));
    };
    std::string err;
    ASSERT_TRUE(s.run(args, err, old.seams)) << s.result.error();
    const std::string refused = "could not remember the ROM location: " + vl_base::text::debug_quote(named.string()) +
                                " is not UTF-8 text, which the configuration cannot hold; the location remembered "
                                "before stays\n";
    EXPECT_EQ(occurrences(err, refused), c.remembered ? 0u : 1u) << err;
    EXPECT_EQ(occurrences(err, "remembered ROM location"), c.remembered ? 1u : 0u) << err;
    EXPECT_EQ(vl_native::config::NativeConfig::load().rom_path, c.remembered ? named.string() : old.path.string());

    s.loop = FakeEventLoop{};
    ASSERT_TRUE(s.run(NativeArgs{}, err, old.seams)) << s.result.error();
    EXPECT_EQ(err.find("is no longer at"), std::string::npos) << err;
    EXPECT_EQ(s.loop.active.created.at(0).title, app::kRomTitle);
  }
}

// A data folder whose sync fails after each rename: the remembered ROM and the quit's battery save
// have landed, and each is said so once, never as a failure.
TEST(StartUp, SavesWhoseFolderCannotBeSyncedAreSaidAsLanded) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  fs::create_directories(s.dir / "xdg" / "vorlen");
  NativeArgs args;
  args.rom = rom.path.string();
  std::string err;
  {
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
  }
  const fs::path data = s.dir / "xdg" / "vorlen";
  const std::string unsynced = ", but sync " + quoted_path(data) + ": Input/output error\n";
  EXPECT_EQ(occurrences(err, "remembered ROM location " + quoted_path(*args.rom) + " for next launch: saved to " +
                                 quoted_path(s.default_config()) + unsynced),
            1u)
      << err;
  EXPECT_EQ(occurrences(err, "battery saved to " + quoted_path(data / "sram.sav") + unsynced), 1u) << err;
  for (const char* failed : {"fail", "could not"}) EXPECT_EQ(err.find(failed), std::string::npos) << err;
  EXPECT_EQ(vl_native::config::NativeConfig::load().rom_path, rom.path.string());
  EXPECT_EQ(vl_base::file::read_file(data / "sram.sav").value_or(std::vector<uint8_t>{}).size(), 8192u);
}

// The data folder made at the first start, and the folder it is made in, are synced into their
// parents before the first file goes into them.
TEST(StartUp, TheDataFolderMadeAtTheFirstStartIsSyncedIntoItsParent) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  NativeArgs args;
  args.rom = rom.path.string();
  std::string err;
  vl_testkit::sync_fault::FolderSyncLog log;
  ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
  for (const fs::path& made : {s.dir / "xdg", s.dir / "xdg" / "vorlen"})
    EXPECT_TRUE(log.synced_into_parent(made)) << made << "\n" << err;
}

// With a ROM the refused file is kept as .bad before the quit's write; the bare console without
// one writes no battery save, says so, and leaves the file as it is.
TEST(StartUp, ABatteryFileOfTheWrongLengthIsReported) {
  for (bool with_rom : {true, false}) {
    SCOPED_TRACE(with_rom ? "with a ROM" : "without a ROM");
    Start s;
    GoodRom rom(s.dir / "game.nes");
    fs::create_directories(s.dir / "xdg" / "vorlen");
    const fs::path sram = s.dir / "xdg" / "vorlen" / "sram.sav";
    ASSERT_TRUE(vl_base::file::write_file(sram, std::vector<uint8_t>(100)));
    NativeArgs args;
    if (with_rom) args.rom = rom.path.string();
    std::string err;
    ASSERT_TRUE(s.run(args, err, rom.seams));
    const std::string refused = "battery save not loaded: " + quoted_path(sram) + ": 100 bytes, want 8192; ";
    if (with_rom) {
      const std::string kept = "the file is kept whole as " + kept_names(sram) + " before the first battery save\n";
      EXPECT_NE(err.find(refused + kept), std::string::npos) << err;
      // The quit's write keeps the refused file first.
      EXPECT_NE(err.find("kept the unreadable " + quoted_path(sram) + " whole as " + first_kept(sram) + "\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(*vl_base::file::read_file(sram.string() + ".bad"), std::vector<uint8_t>(100));
      EXPECT_EQ(vl_base::file::read_file(sram)->size(), 8192u);
    } else {
      EXPECT_NE(err.find(refused + "without a game ROM nothing is written to it\n"), std::string::npos) << err;
      EXPECT_EQ(err.find("kept the unreadable"), std::string::npos) << err;
      EXPECT_EQ(*vl_base::file::read_file(sram), std::vector<uint8_t>(100));
      EXPECT_FALSE(fs::exists(sram.string() + ".bad"));
    }
  }
}

TEST(StartUp, AnUnreadableConfigurationIsSaidAndKeptBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the reader's
  };
  const Case cases[] = {
      {"bad value", R"({"keys": {"map": {"KeyQ": 0}}, "audio_rate": 300000000000})",
       "invalid value: integer `300000000000`, expected u32 at line 1 column 57"},
      {"truncated", R"({"keys": {"map": {"KeyQ": 0)", "EOF while parsing an object at line 1 column 27"},
      {"invalid UTF-8", "{\"rom_path\": \"\xC3(\"}", "invalid unicode code point at line 1 column 17"},
      {"wrong type", R"("vl-native")",
       "invalid type: string \"vl-native\", expected struct NativeConfig at line 1 column 11"},
  };
  for (const Case& c : cases) {
    Start s;
    GoodRom rom(s.dir / "game.nes");
    const fs::path file = s.default_config();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(vl_base::file::write_file(file, c.text));
    NativeArgs args;
    args.rom = rom.path.string();
    std::string err;
    ASSERT_TRUE(s.run(args, err, rom.seams)) << c.name;
    EXPECT_NE(err.find("could not read the configuration (" + quoted_path(file) + ": " + c.error +
                       "); running on the defaults. The file is kept whole as " + kept_names(file) +
                       " before the first save.\n"),
              std::string::npos)
        << c.name << "\n" << err;
    // Remembering the ROM is the first save.
    EXPECT_NE(err.find("kept the unreadable " + quoted_path(file) + " whole as " + first_kept(file) + "\n"),
              std::string::npos)
        << c.name << "\n" << err;
    EXPECT_EQ(*vl_base::file::read_text(file.string() + ".bad"), c.text) << c.name;
    EXPECT_EQ(vl_native::config::NativeConfig::load().rom_path, rom.path.string()) << c.name;
  }
  // A missing file is the quiet case; a file that reads is no case at all.
  Start s;
  std::string first, second;
  ASSERT_TRUE(s.run(NativeArgs{}, first));
  s.loop = FakeEventLoop{};
  ASSERT_TRUE(s.run(NativeArgs{}, second));
  EXPECT_EQ((first + second).find("could not read the configuration"), std::string::npos) << first << second;
  EXPECT_FALSE(fs::exists(s.default_config().string() + ".bad"));
}

// Runs `during` on the handler between the first tick and the close.
struct PlayerLoop final : wl::EventLoop {
  void set_control_flow(wl::ControlFlow f) override { active.flow = f; }
  std::expected<void, std::string> run(wl::Application& a) override {
    a.resumed(active);
    a.about_to_wait(active);
    during(dynamic_cast<app::Handler&>(a), active);
    a.window_event(active, 1, fl::event(fl::Kind::CloseRequested));
    return {};
  }
  std::function<void(app::Handler&, fl::FakeLoop&)> during;
  fl::FakeLoop active;
};

// The player puts their backup back while the game runs, over the file the start-up could not read.
// What this run changes (a dropped ROM remembered, an option changed) goes into it; the rest of it
// stays theirs. Another broken file put there is kept instead, as the refused one would have been.
TEST(StartUp, AConfigurationPutBackWhileTheGameRunsIsThePlayers) {
  const std::string broken = R"({"fast_forward_multiplier": "fast"})";
  const std::string backup = R"({"rom_path": "/their/game.nes", "fast_forward_multiplier": 8, "hd_scale": 3})";
  struct Case {
    const char* name;
    std::string put_back;
    bool drop;     // a ROM dropped on the window, remembered
    bool option;   // pause on focus loss switched off in the options, saved at the quit
  };
  const Case cases[] = {
      {"a dropped ROM", backup, true, false},
      {"an option", backup, false, true},
      {"a dropped ROM, then an option", backup, true, true},
      {"nothing changed: nothing written", backup, false, false},
      {"another broken file", R"({"hd_scale": -3})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    GoodRom rom(s.dir / "game.nes");
    const fs::path file = s.default_config();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(vl_base::file::write_file(file, broken));
    PlayerLoop loop;
    loop.during = [&](app::Handler& h, fl::FakeLoop& active) {
      std::ofstream(file, std::ios::trunc) << c.put_back;  // in place, as a copy does
      if (c.drop) h.window_event(active, 1, fl::dropped(rom.path.string()));
      if (c.option) {
        h.config.pause_on_focus_loss = false;
        h.overlay->settings_changed = true;
      }
    };
    const std::vector<std::string> raw;
    std::expected<void, std::string> ran;
    const std::string err =
        stderr_of([&] { ran = app::run_windowed_with(NativeArgs{}, raw, loop, fl::platform(s.clock), rom.seams); });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(err.find("could not read the configuration (" + quoted_path(file)), std::string::npos) << err;
    const std::string taken = quoted_path(file) +
                              " changed since it could not be read and now reads: its settings are kept, and this "
                              "run's changes are saved into it\n";
    const std::string kept = "kept the unreadable " + quoted_path(file) + " whole as " + first_kept(file) + "\n";
    const bool theirs = c.put_back == backup;
    const bool saved = c.drop || c.option;
    EXPECT_EQ(occurrences(err, taken), theirs && saved ? 1u : 0u) << err;
    EXPECT_EQ(occurrences(err, kept), theirs || !saved ? 0u : 1u) << err;
    if (!saved) {
      EXPECT_EQ(*vl_base::file::read_text(file), c.put_back);
      continue;
    }
    const auto now = vl_native::config::NativeConfig::load_checked(file);
    ASSERT_FALSE(now.problem) << *now.problem;
    EXPECT_EQ(now.config.rom_path, c.drop ? std::optional(rom.path.string())
                                          : std::optional<std::string>("/their/game.nes"));
    EXPECT_EQ(now.config.pause_on_focus_loss, !c.option);
    EXPECT_EQ(now.config.fast_forward_multiplier, theirs ? 8u : 4u);
    EXPECT_EQ(now.config.hd_scale, theirs ? 3u : 1u);
    if (theirs)
      EXPECT_FALSE(fs::exists(file.string() + ".bad"));
    else
      EXPECT_EQ(*vl_base::file::read_text(file.string() + ".bad"), c.put_back);
  }
}

// A folder where the battery save goes: nothing is moved or kept, the start says the in-game saves
// are not kept while it is there, and the quit's battery save does not say it again. Offline the
// line offers F5's save state; online, where save states are refused, nothing offers F5.
TEST(StartUp, AFolderAtTheBatterySaveIsSaidOnce) {
  const struct {
    const char* name;
    vl_native::CoopKind coop;
  } cases[] = {{"offline", vl_native::CoopKind::None}, {"hosting", vl_native::CoopKind::Host},
               {"joining", vl_native::CoopKind::Join}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool online = c.coop != vl_native::CoopKind::None;
    Start s;
    GoodRom rom(s.dir / "game.nes");
    const fs::path sram = s.dir / "xdg" / "vorlen" / "sram.sav";
    fs::create_directories(sram / "inside");
    NativeArgs args;
    args.rom = rom.path.string();
    if (online) {
      args.coop = {c.coop, "room1"};
      args.signal = "ws://127.0.0.1:1";  // no server: the session never starts
      args.ice = "none";
    }
    std::string err;
    ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
    EXPECT_NE(err.find("battery save not loaded: " + quoted_path(sram) +
                       ": Is a directory; a folder is in its place, so the game's in-game saves are not kept until "
                       "it is moved away" + std::string(online ? "\n" : " (F5 keeps a save state)\n")),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("F5") == std::string::npos, online) << err;
    EXPECT_EQ(err.find("kept whole"), std::string::npos) << err;
    EXPECT_EQ(err.find("battery autosave failed"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(sram / "inside"));
    EXPECT_FALSE(fs::exists(sram.string() + ".bad"));
  }
}

// A player joins a room where no session ever starts (no signal server answers here): the game
// they play, with an in-game save made while waiting, saves where it came from; the co-op file of
// an earlier session stays byte for byte. One that does not read is said at the start, with the
// reader's error, and left whole.
TEST(StartUp, AJoinThatNeverStartsLeavesTheCoopFileAsItWas) {
  struct Case {
    const char* name;
    bool randomized;
    std::vector<uint8_t> coop;
  };
  const Case cases[] = {
      {"a co-op file that reads", false, std::vector<uint8_t>(8192, 0x77)},
      {"a randomized game's", true, std::vector<uint8_t>(8192, 0x77)},
      {"a co-op file of 100 bytes", false, std::vector<uint8_t>(100, 0x77)},
      {"a randomized game's of 100 bytes", true, std::vector<uint8_t>(100, 0x77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    GoodRom rom(s.dir / "game.nes");
    rom.seams.randomize = vl_native::spoiling::spoiling_randomizer;
    const fs::path data = s.dir / "xdg" / "vorlen";
    const std::string hash = c.randomized ? "-ABC123" : "";
    const fs::path own = data / ("sram" + hash + ".sav"), coop = data / ("sram-coop" + hash + ".sav");
    fs::create_directories(data);
    ASSERT_TRUE(vl_base::file::write_file(own, std::vector<uint8_t>(8192, 0x42)));
    ASSERT_TRUE(vl_base::file::write_file(coop, c.coop));
    NativeArgs args;
    args.rom = rom.path.string();
    if (c.randomized) args.seed = "first try";
    args.coop = {vl_native::CoopKind::Join, "room1"};
    args.signal = "ws://127.0.0.1:1";
    args.ice = "none";
    PlayerLoop loop;
    std::vector<uint8_t> played;
    loop.during = [&](app::Handler& h, fl::FakeLoop&) {
      std::fill_n(h.emu->game.battery_ram.begin(), 16, uint8_t{0x55});  // saved in the game
      played.assign(h.emu->game.battery_ram.begin(), h.emu->game.battery_ram.end());
      EXPECT_EQ(h.sram_file(), own.filename().string());
    };
    const std::vector<std::string> raw;
    std::expected<void, std::string> ran;
    const std::string err =
        stderr_of([&] { ran = app::run_windowed_with(args, raw, loop, fl::platform(s.clock), rom.seams); });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*vl_base::file::read_file(coop), c.coop);
    EXPECT_EQ(*vl_base::file::read_file(own), played);
    const std::string unreadable = "co-op battery save unreadable: " + quoted_path(coop) +
                                   ": 100 bytes, want 8192; the file is kept whole as " + kept_names(coop) +
                                   " before a session's first battery save\n";
    EXPECT_EQ(occurrences(err, unreadable), c.coop.size() == 100 ? 1u : 0u) << err;
    EXPECT_EQ(occurrences(err, "co-op battery save"), c.coop.size() == 100 ? 1u : 0u) << err;
    EXPECT_EQ(err.find("kept the unreadable"), std::string::npos) << err;
    for (const auto& e : fs::recursive_directory_iterator(s.dir.path()))
      EXPECT_FALSE(e.path().string().ends_with(".bad")) << e.path();
  }
}

// A configuration or battery file refused at the start that the player replaces during the run by
// a link to something that is no file (a FIFO, a device, a folder): the save that follows moves
// nothing, makes no kept copy, leaves the node and the link as they are, and fails with one line.
TEST(StartUp, SomethingOtherThanAFilePutInPlaceOfARefusedOneIsNeverMoved) {
  namespace nf = vl_testkit::not_files;
  for (bool battery : {false, true}) {
    for (nf::Kind kind : nf::kKinds) {
      SCOPED_TRACE(std::string(battery ? "the battery save, " : "the configuration, ") + nf::name(kind));
      Start s;
      GoodRom rom(s.dir / "game.nes");
      const fs::path file = battery ? s.dir / "xdg" / "vorlen" / "sram.sav" : s.default_config();
      const fs::path node = s.dir / "elsewhere" / "node";
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(vl_base::file::write_file(file, std::string_view(R"({"audio_rate": "loud"})")));
      if (auto why = nf::make(kind, node)) {
        std::printf("[ SKIPPED  ] %s: cannot be made here (%s)\n", nf::name(kind), why->c_str());
        continue;
      }
      PlayerLoop loop;
      loop.during = [&](app::Handler& h, fl::FakeLoop&) {
        nf::link_in_place(file, node);
        h.config.pause_on_focus_loss = false;
        h.overlay->settings_changed = true;
      };
      NativeArgs args;
      if (battery) args.rom = rom.path.string();
      const std::vector<std::string> raw;
      std::expected<void, std::string> ran;
      const std::string err =
          stderr_of([&] { ran = app::run_windowed_with(args, raw, loop, fl::platform(s.clock), rom.seams); });
      ASSERT_TRUE(ran) << ran.error();
      const std::string refused = "write " + quoted_path(file) + ": " + nf::refusal(kind);
      const std::string line = battery ? "battery autosave failed: " + refused +
                                             "; the game's in-game saves are not kept until a battery save "
                                             "succeeds (F5 keeps a save state)\n"
                                       : "options: could not save the config: " + refused + "\n";
      EXPECT_EQ(occurrences(err, line), 1u) << err;
      EXPECT_EQ(occurrences(err, refused), 1u) << err;
      EXPECT_EQ(err.find("kept the unreadable"), std::string::npos) << err;
      EXPECT_TRUE(nf::still_there(kind, node));
      EXPECT_TRUE(fs::is_symlink(file));
      for (const auto& e : fs::recursive_directory_iterator(s.dir.path()))
        EXPECT_FALSE(e.path().string().ends_with(".bad")) << e.path();
    }
  }
}

// Two runs, each on a different unreadable file at the same path: both are kept, the second beside
// the first, and each run's lines name the copy it made.
TEST(StartUp, EachRunKeepsItsOwnCopyOfAnUnreadableFile) {
  for (bool battery : {false, true}) {
    SCOPED_TRACE(battery ? "the battery save" : "the configuration");
    Start s;
    GoodRom rom(s.dir / "game.nes");
    const fs::path file = battery ? s.dir / "xdg" / "vorlen" / "sram.sav" : s.default_config();
    fs::create_directories(file.parent_path());
    const std::string broken[] = {std::string(100, 'a'), std::string(8200, 'b')};
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_TRUE(vl_base::file::write_file(file, std::string_view(broken[run])));
      NativeArgs args;
      args.rom = rom.path.string();
      if (!battery) args.config = file.string();  // nothing else saves it: the overlay does
      PlayerLoop loop;
      loop.during = [](app::Handler& h, fl::FakeLoop&) { h.overlay->settings_changed = true; };
      const std::vector<std::string> raw;
      std::expected<void, std::string> ran;
      const std::string err =
          stderr_of([&] { ran = app::run_windowed_with(args, raw, loop, fl::platform(s.clock), rom.seams); });
      ASSERT_TRUE(ran) << ran.error();
      const fs::path copy = vl_base::file::bad_path(file, unsigned(run) + 1);
      EXPECT_NE(err.find("kept the unreadable " + quoted_path(file) + " whole as " + quoted_path(copy) + "\n"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find(kept_names(file) + " before the first"),
                std::string::npos)
          << err;
    }
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(vl_base::file::read_text(vl_base::file::bad_path(file, unsigned(run) + 1)).value_or("-"), broken[run]);
  }
}

// Opens the overlay with O, changes options in it as the player's clicks would, and closes it
// with Escape, which saves the configuration.
void change_in_overlay(app::Handler& h, fl::FakeLoop& loop,
                       const std::function<void(vl_native::overlay::OverlayOptions&)>& edit) {
  h.window_event(loop, 1, fl::key(SDL_SCANCODE_O));
  ASSERT_TRUE(h.overlay->is_open());
  const vl_native::overlay::OverlayOptions before = app::overlay_view(h);
  vl_native::overlay::OverlayOptions after = before;
  edit(after);
  app::apply_overlay_view(h, before, after);
  h.window_event(loop, 1, fl::key(SDL_SCANCODE_ESCAPE));
  ASSERT_FALSE(h.overlay->is_open());
}

// Two games on one data folder, both started on the same file: A applies the remake preset and
// lowers the fast forward and closes its overlay, then B unticks the focus pause and closes its
// own, then A turns integer scaling on and quits. Each save keeps what the other saved since this
// game last read or wrote the file (B's fast forward as it read it is no change of B's), and says
// so.
TEST(StartUp, TwoGamesOnOneDataFolderKeepEachOthersChanges) {
  Start s;
  const fs::path file = s.default_config();
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(vl_base::file::write_file(file, std::string_view(R"({"hd_scale": 2, "fast_forward_multiplier": 8})")));
  using vl_native::config::NativeConfig;
  auto now = [&] {
    auto loaded = NativeConfig::load_checked(file);
    EXPECT_FALSE(loaded.problem) << *loaded.problem;
    return loaded.config;
  };
  const std::string changed =
      quoted_path(file) + " changed since this run last read or wrote it: its settings are kept, and this run's "
                          "changes are saved into it\n";
  const vl_core::enh::Enhancements remake = vl_enh_ui::remake_enhancements();
  PlayerLoop game_a, game_b;
  std::string b_err;
  game_a.during = [&](app::Handler& a, fl::FakeLoop& a_loop) {
    game_b.during = [&](app::Handler& b, fl::FakeLoop& b_loop) {
      change_in_overlay(a, a_loop, [&](auto& o) {
        o.enhancements = remake;
        o.display_enh = vl_enh_ui::remake_display();
        o.fast_forward_multiplier = 2;
      });
      EXPECT_EQ(now().enhancements, remake);
      change_in_overlay(b, b_loop, [](auto& o) { o.pause_on_focus_loss = false; });
      const NativeConfig after_b = now();
      EXPECT_EQ(after_b.enhancements, remake) << "B's save dropped A's preset";
      EXPECT_EQ(after_b.display_enh, vl_enh_ui::remake_display().clamped());
      EXPECT_EQ(after_b.fast_forward_multiplier, 2u) << "B's save wrote back the value it read";
      EXPECT_FALSE(after_b.pause_on_focus_loss);
    };
    const std::vector<std::string> raw;
    std::expected<void, std::string> ran;
    b_err = stderr_of([&] { ran = app::run_windowed_with(NativeArgs{}, raw, game_b, fl::platform(s.clock)); });
    EXPECT_TRUE(ran) << ran.error();
    // A's last change stays unsaved until its quit.
    a.window_event(a_loop, 1, fl::key(SDL_SCANCODE_O));
    const vl_native::overlay::OverlayOptions before = app::overlay_view(a);
    vl_native::overlay::OverlayOptions after = before;
    after.integer_scaling = true;
    app::apply_overlay_view(a, before, after);
  };
  const std::vector<std::string> raw;
  std::expected<void, std::string> ran;
  const std::string a_err =
      stderr_of([&] { ran = app::run_windowed_with(NativeArgs{}, raw, game_a, fl::platform(s.clock)); });
  ASSERT_TRUE(ran) << ran.error();
  const NativeConfig last = now();
  EXPECT_EQ(last.enhancements, remake);
  EXPECT_EQ(last.display_enh, vl_enh_ui::remake_display().clamped());
  EXPECT_FALSE(last.pause_on_focus_loss) << "A's quit wrote over B's change";
  EXPECT_EQ(last.fast_forward_multiplier, 2u);
  EXPECT_EQ(last.scale_mode, "integer");
  EXPECT_EQ(last.hd_scale, 2u);
  // Said by B's save (A's came first) and A's quit; A's own first save found the file as it read it.
  EXPECT_EQ(occurrences(b_err, changed), 1u) << b_err;
  EXPECT_EQ(occurrences(a_err, changed), 1u) << a_err;
}

// A start on the player's own vl-native.json (gameplay and display options of their own, a ROM
// remembered) with a two-frame movie beside it, the command line read as the program reads it
// ("{movie}" names the movie).
struct PlayersStart {
  explicit PlayersStart(const std::vector<std::string>& given) : rom(s.dir / "game.nes") {
    file.rom_path = rom.path.string();
    file.enhancements.text.dialogue_speed = 3;
    file.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::LastTown;
    file.enhancements.cheats.invincible = true;
    file.display_enh.screen_shake = true;
    file.display_enh.dev_framecount = true;
    fs::create_directories(s.default_config().parent_path());
    EXPECT_TRUE(file.save_to(s.default_config()));
    EXPECT_TRUE(vl_base::file::write_file(movie, std::string_view("version 3\n|0|R.......|||\n|0|R.......|||\n")));
    for (const std::string& a : given) raw.push_back(a == "{movie}" ? movie.string() : a);
    auto parsed = vl_native::parse_native_args(raw);
    EXPECT_TRUE(parsed) << parsed.error();
    if (parsed) args = std::move(*parsed);
  }
  std::expected<void, std::string> run(PlayerLoop& loop) {
    std::expected<void, std::string> ran;
    (void)stderr_of([&] { ran = app::run_windowed_with(args, raw, loop, fl::platform(s.clock), rom.seams); });
    return ran;
  }

  Start s;
  GoodRom rom;
  vl_native::config::NativeConfig file;
  fs::path movie = s.dir / "run.fm2";
  std::vector<std::string> raw;
  NativeArgs args;
};

// What the game is started with: the command line's options over the file's, a movie's defaults,
// and the whole trap table off with --no-traps.
TEST(StartUp, TheGameStartsWithTheCommandLinesFeatures) {
  vl_core::enh::Enhancements lives;
  lives.cheats.infinite_lives = true;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool traps;
    std::optional<vl_core::enh::Enhancements> enhancements;  // none: the file's
  };
  const Case cases[] = {
      {"nothing given: the file's", {}, true, std::nullopt},
      {"--no-traps", {"--no-traps"}, false, std::nullopt},
      {"--enh-json", {"--enh-json", R"({"cheats":{"infinite_lives":true}})"}, true, lives},
      {"--movie: the defaults", {"--movie", "{movie}"}, true, vl_core::enh::Enhancements{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayersStart start(c.args);
    PlayerLoop loop;
    loop.during = [&](app::Handler& h, fl::FakeLoop&) {
      EXPECT_TRUE(h.has_rom);
      EXPECT_EQ(h.features.no_traps, !c.traps);
      EXPECT_EQ(h.emu->identity.no_traps, !c.traps);
      EXPECT_EQ(h.emu->game.traps.enabled, c.traps);
      EXPECT_EQ(h.features.enhancements, c.enhancements.value_or(start.file.enhancements));
    };
    const auto ran = start.run(loop);
    ASSERT_TRUE(ran) << ran.error();
  }
}

// The options the game runs with may be the command line's (the launcher passes its own whenever
// they are not the defaults) or a movie's defaults, while vl-native.json holds the player's own.
// One change in the overlay saves that change alone into the file; the game goes on with the
// live options and the change.
TEST(StartUp, AnOverlayChangeGoesAloneIntoThePlayersFile) {
  using vl_native::config::NativeConfig;
  using Options = vl_native::overlay::OverlayOptions;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Options&)> tick;
    std::function<void(NativeConfig&)> want;  // from the file's record
  };
  const Case cases[] = {
      {"a movie that ended, then Cheats: Infinite magic", {"--movie", "{movie}"},
       [](Options& o) { o.enhancements.cheats.infinite_magic = true; },
       [](NativeConfig& c) { c.enhancements.cheats.infinite_magic = true; }},
      {"the launcher's gameplay options, then a tick", {"--enh-json", R"({"cheats":{"infinite_lives":true}})"},
       [](Options& o) { o.enhancements.qol.lives_from_dolls = true; },
       [](NativeConfig& c) { c.enhancements.qol.lives_from_dolls = true; }},
      {"the launcher's display options, then Post effects", {"--display-enh-json", R"({"scanlines":0.5})"},
       [](Options& o) { o.display_enh.effects_enabled = true; },
       [](NativeConfig& c) { c.display_enh.effects_enabled = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayersStart start(c.args);
    PlayerLoop loop;
    loop.during = [&](app::Handler& h, fl::FakeLoop& active) {
      if (start.args.movie) {
        ASSERT_TRUE(h.input.movie);
        EXPECT_EQ(app::overlay_view(h).gameplay_lock, 2);
        const std::string said = stderr_of([&] { h.step_emulator(uint32_t(h.input.movie->size())); });
        EXPECT_NE(said.find("movie ended: live input drives the game"), std::string::npos) << said;
      }
      Options live = app::overlay_view(h);
      ASSERT_EQ(live.gameplay_lock, 0);
      // The game runs with options other than the file's.
      EXPECT_NE(std::tie(live.enhancements, live.display_enh),
                std::tie(start.file.enhancements, start.file.display_enh));
      change_in_overlay(h, active, c.tick);
      c.tick(live);
      EXPECT_EQ(h.features.enhancements, live.enhancements);
      EXPECT_EQ(h.display.settings.display_enh, live.display_enh);
    };
    const auto ran = start.run(loop);
    ASSERT_TRUE(ran) << ran.error();
    NativeConfig want = start.file;
    c.want(want);
    EXPECT_EQ(vl_base::file::read_text(start.s.default_config()).value_or(""), want.to_text());
  }
}

// "Reset to original" and the remake preset are the player choosing whole records, whatever the
// live options came from: the file then holds the gameplay record the button set (none while a
// movie plays) and the display record it set.
TEST(StartUp, APresetGoesWholeIntoThePlayersFile) {
  using vl_native::config::NativeConfig;
  using Options = vl_native::overlay::OverlayOptions;
  struct Preset {
    const char* name;
    vl_core::enh::Enhancements enh;
    vl_core::enh::display::DisplayEnh fx;
  };
  const Preset presets[] = {{"Reset to original", {}, {}},
                            {"Remake preset", vl_enh_ui::remake_enhancements(), vl_enh_ui::remake_display()}};
  struct Run {
    const char* name;
    std::vector<std::string> args;
    bool movie_plays;
  };
  const Run runs[] = {
      {"the launcher's gameplay options", {"--enh-json", R"({"cheats":{"infinite_lives":true}})"}, false},
      {"the file's options", {}, false},
      {"a movie playing", {"--movie", "{movie}"}, true},
  };
  for (const Preset& p : presets)
    for (const Run& r : runs) {
      SCOPED_TRACE(fmt::format("{}, {}", p.name, r.name));
      PlayersStart start(r.args);
      PlayerLoop loop;
      loop.during = [&](app::Handler& h, fl::FakeLoop& active) {
        ASSERT_EQ(app::overlay_view(h).gameplay_lock, r.movie_plays ? 2 : 0);
        const vl_core::enh::Enhancements live = h.features.enhancements;
        change_in_overlay(h, active, [&](Options& o) {
          if (o.gameplay_lock == 0) o.enhancements = p.enh;
          o.display_enh = p.fx;
          o.preset_chosen = true;
        });
        EXPECT_EQ(h.features.enhancements, r.movie_plays ? live : p.enh);
      };
      const auto ran = start.run(loop);
      ASSERT_TRUE(ran) << ran.error();
      NativeConfig want = start.file;
      if (!r.movie_plays) want.enhancements = p.enh;
      want.display_enh = p.fx.clamped();
      EXPECT_EQ(vl_base::file::read_text(start.s.default_config()).value_or(""), want.to_text());
    }
}

// A widescreen change in the overlay keeps the run's own wide-gameplay choice as the start made
// it: the command line's over the file's (the launcher says "--wide-gameplay off" when its own
// option is off), off for a movie even after it ended. The file's choice stays as it was.
TEST(StartUp, AWidescreenChangeKeepsTheRunsWideGameplay) {
  struct Case {
    const char* name;
    bool file_key;  // the file's widescreen_gameplay
    std::vector<std::string> args;
    bool chosen;
  };
  const Case cases[] = {
      {"--wide-gameplay off over the file's on", true, {"--widescreen", "16:9", "--wide-gameplay", "off"}, false},
      {"--wide-gameplay on over the file's off", false, {"--widescreen", "16:9", "--wide-gameplay", "on"}, true},
      {"no widescreen at the start, the file's on", true, {"--widescreen", "off"}, true},
      {"no widescreen at the start, the file's off", false, {"--widescreen", "off"}, false},
      {"a movie, played to its end", true, {"--widescreen", "16:9", "--movie", "{movie}"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayersStart start(c.args);
    start.file.widescreen_gameplay = c.file_key;
    ASSERT_TRUE(start.file.save_to(start.s.default_config()));
    PlayerLoop loop;
    loop.during = [&](app::Handler& h, fl::FakeLoop& active) {
      auto wide_as_chosen = [&](uint8_t columns) {
        EXPECT_EQ(h.display.settings.margin_columns, columns);
        EXPECT_EQ(h.features.wide_gameplay, columns > 0 && c.chosen);
        EXPECT_EQ(h.emu->game.wide_state.enabled, columns > 0 && c.chosen);
      };
      wide_as_chosen(start.args.display.widescreen == "off" ? 0 : 11);
      if (start.args.movie) {
        ASSERT_TRUE(h.input.movie);
        change_in_overlay(h, active, [](auto& o) { o.widescreen_columns = 19; });  // locked: nothing changes
        wide_as_chosen(11);
        (void)stderr_of([&] { h.step_emulator(uint32_t(h.input.movie->size())); });
        ASSERT_EQ(app::overlay_view(h).gameplay_lock, 0);
      }
      for (uint8_t columns : {19, 0, 8}) {
        SCOPED_TRACE(int(columns));
        change_in_overlay(h, active, [&](auto& o) { o.widescreen_columns = columns; });
        wide_as_chosen(columns);
      }
    };
    const auto ran = start.run(loop);
    ASSERT_TRUE(ran) << ran.error();
    vl_native::config::NativeConfig want = start.file;
    want.widescreen = "16:10";
    EXPECT_EQ(vl_base::file::read_text(start.s.default_config()).value_or(""), want.to_text());
  }
}

// A file the start-up could not read, put back three times in one run by three different backups,
// an option changed after each: every save takes up the file as it reads then, with what this run
// changed since its last save, and says so. A broken file put there last is kept, and the record
// last saved goes in its place with the run's latest change.
TEST(StartUp, AConfigurationPutBackThreeTimesIsTakenUpEachTime) {
  using vl_native::config::NativeConfig;
  Start s;
  const fs::path file = s.default_config();
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(vl_base::file::write_file(file, std::string_view(R"({"hd_scale": "big"})")));
  struct Restore {
    std::string backup;
    std::function<void(vl_native::overlay::OverlayOptions&)> edit;
    std::function<void(NativeConfig&)> want;  // from the defaults
    std::string said;                          // "{}" the file's path
  };
  const std::string changed =
      "{} changed since this run last read or wrote it: its settings are kept, and this run's changes are saved "
      "into it\n";
  auto third = [](NativeConfig& c) {
    c.rom_path = "/three.nes";
    c.widescreen = "16:9";
    c.fast_forward_multiplier = 5;
  };
  const Restore restores[] = {
      {R"({"rom_path": "/one.nes", "hd_scale": 2})", [](auto& o) { o.pause_on_focus_loss = false; },
       [](NativeConfig& c) {
         c.rom_path = "/one.nes";
         c.hd_scale = 2;
         c.pause_on_focus_loss = false;
       },
       "{} changed since it could not be read and now reads: its settings are kept, and this run's changes are "
       "saved into it\n"},
      {R"({"rom_path": "/two.nes", "hd_scale": 3, "fast_forward_multiplier": 8})",
       [](auto& o) { o.integer_scaling = !o.integer_scaling; },
       [](NativeConfig& c) {
         c.rom_path = "/two.nes";
         c.hd_scale = 3;
         c.fast_forward_multiplier = 8;
         c.scale_mode = "integer";
       },
       changed},
      {R"({"rom_path": "/three.nes", "widescreen": "16:9"})", [](auto& o) { o.fast_forward_multiplier = 5; }, third,
       changed},
      {R"({"rom_path": 3})", [](auto& o) { o.fullscreen = true; },
       [&](NativeConfig& c) {
         third(c);
         c.fullscreen = true;
       },
       "could not read the configuration ({0}: invalid type: integer `3`, expected a string at line 1 column 14), "
       "which changed while the game ran\nkept the unreadable {0} whole as {1}\n"},
  };
  PlayerLoop loop;
  loop.during = [&](app::Handler& h, fl::FakeLoop& active) {
    for (const Restore& r : restores) {
      std::ofstream(file, std::ios::trunc) << r.backup;  // in place, as a copy does
      const std::string said = stderr_of([&] { change_in_overlay(h, active, r.edit); });
      EXPECT_EQ(said, fmt::format(fmt::runtime(r.said), quoted_path(file), first_kept(file))) << r.backup;
      NativeConfig want;
      r.want(want);
      EXPECT_EQ(vl_base::file::read_text(file).value_or(""), want.to_text()) << r.backup;
    }
  };
  const std::vector<std::string> raw;
  std::expected<void, std::string> ran;
  (void)stderr_of([&] { ran = app::run_windowed_with(NativeArgs{}, raw, loop, fl::platform(s.clock)); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(vl_base::file::read_text(file.string() + ".bad").value_or(""), restores[3].backup);
  EXPECT_FALSE(fs::exists(file.string() + ".2.bad"));
}

TEST(StartUp, AMovieRunNeverWritesThePlayersBattery) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  const fs::path sram = s.dir / "xdg" / "vorlen" / "sram.sav";
  fs::create_directories(sram.parent_path());
  const std::vector<uint8_t> players(8192, 0x5D);
  ASSERT_TRUE(vl_base::file::write_file(sram, players));
  ASSERT_TRUE(vl_base::file::write_file(s.dir / "run.fm2", std::string_view("version 3\n|0|R.......|||\n")));
  NativeArgs args;
  args.rom = rom.path.string();
  args.movie = (s.dir / "run.fm2").string();
  std::string err;
  ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
  EXPECT_NE(err.find("battery save skipped: a movie drives the game; " + quoted_path(sram) +
                     " keeps the player's save\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(*vl_base::file::read_file(sram), players);
}

// A --movie that holds no frames drives nothing: the game starts as the player's own, with the
// configuration's options, and its in-game saves are written at quit. One frame is enough to
// make the movie's game its own.
TEST(StartUp, AMovieWithoutFramesLeavesTheGameThePlayers) {
  std::vector<vl_native::frameless::Movie> movies = vl_native::frameless::movies();
  const std::string one_frame = "version 3\n|0|R.......|||\n";
  movies.push_back({"a .fm2 of one frame", "one.fm2", {one_frame.begin(), one_frame.end()}});
  for (const auto& m : movies) {
    SCOPED_TRACE(m.name);
    const bool drives = std::string_view(m.file) == "one.fm2";
    Start s;
    GoodRom rom(s.dir / "game.nes");
    vl_native::config::NativeConfig cfg;
    cfg.widescreen = "16:9";
    cfg.enhancements = vl_enh_ui::remake_enhancements();
    fs::create_directories(s.default_config().parent_path());
    ASSERT_TRUE(cfg.save_to(s.default_config()));
    const fs::path sram = s.dir / "xdg" / "vorlen" / "sram.sav";
    const std::vector<uint8_t> players(8192, 0x5D);
    ASSERT_TRUE(vl_base::file::write_file(sram, players));
    const fs::path movie = s.dir / m.file;
    ASSERT_TRUE(vl_base::file::write_file(movie, m.bytes));
    NativeArgs args;
    args.rom = rom.path.string();
    args.movie = movie.string();
    s.loop.mid_run = [&](wl::Application& a, fl::FakeLoop&) {
      auto& h = dynamic_cast<app::Handler&>(a);
      EXPECT_EQ(h.features.wide_gameplay, !drives);
      EXPECT_EQ(h.features.enhancements == cfg.enhancements, !drives);
      h.emu->game.battery_ram[4] = 0x77;  // an in-game save
    };
    std::string err;
    ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
    const std::string frames = fmt::format("demo movie: {} frames from {}\n", drives ? 1 : 0, quoted_path(movie));
    const std::string live = quoted_path(movie) +
                             ": the movie holds no frames, so it drives nothing: the game is played live and its "
                             "battery saves are written\n";
    EXPECT_NE(err.find(drives ? frames : frames + live), std::string::npos) << err;
    EXPECT_EQ(err.find("battery save skipped") != std::string::npos, drives) << err;
    std::vector<uint8_t> want = players;
    if (!drives) want[4] = 0x77;
    EXPECT_EQ(*vl_base::file::read_file(sram), want);
  }
  // Without a ROM there is no battery save to speak of.
  for (const auto& m : vl_native::frameless::movies()) {
    SCOPED_TRACE(std::string(m.name) + ", no ROM");
    Start s;
    const fs::path movie = s.dir / m.file;
    ASSERT_TRUE(vl_base::file::write_file(movie, m.bytes));
    NativeArgs args;
    args.movie = movie.string();
    std::string err;
    ASSERT_TRUE(s.run(args, err)) << s.result.error();
    EXPECT_NE(err.find("demo movie: 0 frames from " + quoted_path(movie) + "\n" + quoted_path(movie) +
                       ": the movie holds no frames, so it drives nothing: the game is played live\n"),
              std::string::npos)
        << err;
  }
}

// Suspends and resumes once between the first tick and the close.
struct SuspendingLoop final : wl::EventLoop {
  void set_control_flow(wl::ControlFlow f) override { active.flow = f; }
  std::expected<void, std::string> run(wl::Application& a) override {
    a.resumed(active);
    a.about_to_wait(active);
    playing.push_back(audio.stream && audio.stream->playing);
    a.suspended(active);
    playing.push_back(audio.stream && audio.stream->playing);
    a.resumed(active);
    playing.push_back(audio.stream && audio.stream->playing);
    a.window_event(active, 1, fl::event(fl::Kind::CloseRequested));
    return {};
  }
  fl::FakeLoop active;
  vl_native::fake_audio::FakeLayer audio;
  std::vector<bool> playing;
};

TEST(StartUp, TheAudioStreamOpensBeforeTheWindowAndPausesWhileSuspended) {
  Start s;
  SuspendingLoop loop;
  app::Platform platform = fl::platform(s.clock);
  platform.open_audio = [&](const vl_native::audio::SharedAudio& q) {
    return vl_native::audio::open_output_stream(loop.audio, q);
  };
  std::vector<std::string> raw;
  std::expected<void, std::string> r;
  std::string err = stderr_of([&] { r = app::run_windowed_with(NativeArgs{}, raw, loop, platform); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("audio: device runs 48000 Hz vs game 44100 Hz (resampled; speed and pitch unaffected)\n"),
            std::string::npos)
      << err;
  EXPECT_LT(err.find("audio: opening the default output device (game rate 44100 Hz)"), err.find("window: creating"));
  EXPECT_EQ(loop.playing, (std::vector<bool>{true, false, true}));

  loop.audio.has_device = false;  // no device: the game runs silent
  loop.playing.clear();
  err = stderr_of([&] { r = app::run_windowed_with(NativeArgs{}, raw, loop, platform); });
  ASSERT_TRUE(r);
  EXPECT_NE(err.find("audio disabled: "), std::string::npos) << err;
}

TEST(StartUp, AnOutputDeviceThatFailsForGoodIsToldOnceAndTheTitleSaysAudioOff) {
  // ALSA's file plugin writing to /dev/full: the first write that reaches the file fails, and no
  // recovery brings the stream back.
  Start s;
  const fs::path conf = s.dir / "alsa.conf";
  ASSERT_TRUE(vl_base::file::write_file(
      conf, std::string_view("pcm.null { type null }\n"
                             "pcm.!default { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" }\n")));
  ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  snd_config_update_free_global();  // read it afresh
  app::Platform platform = fl::platform(s.clock);
  platform.open_audio = [](const vl_native::audio::SharedAudio& q) { return vl_native::audio::open_output_stream(q); };
  bool stopped = false;
  std::string title;
  s.loop.mid_run = [&](wl::Application& a, fl::FakeLoop& active) {
    auto& h = dynamic_cast<app::Handler&>(a);
    ASSERT_NE(h.stream, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(stopped = h.stream->stopped()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 3; ++i) {
      a.about_to_wait(active);
      a.window_event(active, 1, fl::event(fl::Kind::RedrawRequested));
    }
    title = active.window->title;
  };
  std::vector<std::string> raw;
  std::expected<void, std::string> r;
  std::string err = stderr_of([&] { r = app::run_windowed_with(NativeArgs{}, raw, s.loop, platform); });
  ::unsetenv("ALSA_CONFIG_PATH");
  snd_config_update_free_global();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(stopped) << err;
  EXPECT_NE(err.find("[vl] audio stream error: could not recover from "), std::string::npos) << err;
  EXPECT_NE(title.find(" [audio off] [AUDIO ERR "), std::string::npos) << title;
  EXPECT_EQ(title.find("Hz]"), std::string::npos) << title;
  const std::string line =
      "audio: the output device failed and could not be brought back; the game runs silent until it is restarted\n";
  const size_t at = err.find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;  // once, over three ticks
}

TEST(StartUp, RefusalsEndTheStartUpBeforeTheWindow) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  struct Case {
    const char* name;
    NativeArgs args;
    std::string error_start;
  };
  NativeArgs host;
  host.rom = rom.path.string();  // the digests are not injected: the ROM gate refuses it
  host.coop = {vl_native::CoopKind::Host, "room"};
  NativeArgs follow;
  follow.p2_follow = 30;
  NativeArgs movie;
  movie.movie = (s.dir / "none.fm2").string();
  // Refused at the start, not after a whole session was recorded for it.
  const fs::path art = s.dir / "art";
  fs::create_directories(art);
  ASSERT_TRUE(vl_base::file::write_file(art / "pack.json", std::string_view(R"({"version":1})")));
  NativeArgs record;
  record.display.hd_record = art.string();
  fs::create_directories(s.dir / "repo" / ".git");
  NativeArgs in_repo;
  in_repo.display.hd_record = (s.dir / "repo" / "rec").string();
  const Case cases[] = {
      {"online without a ROM", host, "netplay needs a ROM: pass --rom PATH (both peers must run the same ROM)"},
      {"--p2-follow without local co-op", follow, "--p2-follow needs --coop-local\nusage: vl-native "},
      {"a movie that cannot be read", movie, "movie: read "},
      {"--hd-record into a pack", record,
       "--hd-record " + quoted_path(art) +
           ": the folder already holds a pack.json; refusing to overwrite it — pick an empty or new directory"},
      {"--hd-record in a git work tree", in_repo,
       "--hd-record: refusing to write ROM-derived sheets into the git work tree at " + quoted_path(s.dir / "repo") +
           " (LEGAL.md §1) — pick a directory outside the repository"},
  };
  for (const Case& c : cases) {
    s.loop = FakeEventLoop{};
    std::string err;
    auto r = s.run(c.args, err);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << c.name;
    EXPECT_FALSE(s.loop.ran) << c.name;
    if (c.args.coop.kind == vl_native::CoopKind::Host) {
      EXPECT_NE(err.find("ROM load failed (ROM gate: "), std::string::npos) << err;
    }
  }
  EXPECT_EQ(*vl_base::file::read_text(art / "pack.json"), R"({"version":1})");
  EXPECT_FALSE(fs::exists(s.dir / "repo" / "rec"));
}

// Every file below the folder, by its path inside it, with its bytes.
std::map<std::string, std::vector<uint8_t>> files_in(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = *vl_base::file::read_file(e.path());
  return files;
}

// The recording folder of the configuration is the player's: the first start records into it, and
// a later one that finds that recording there starts without recording, saying so with the key
// and the file; the recording stays as it was. Named with --hd-record, the folder is refused. A
// configured folder inside a git work tree is skipped alike, and nothing is written there.
TEST(StartUp, AConfiguredRecordingFolderThatCannotTakeTheRecordingIsSkipped) {
  Start s;
  std::vector<uint8_t> body = vl_testkit::picture_cart::split_scroll_rom();
  body.erase(body.begin(), body.begin() + 16);
  body.resize(256 * 1024, 0);  // its CHR at the start of the CHR banks
  const fs::path rom = s.dir / "picture.nes";
  ASSERT_TRUE(vl_base::file::write_file(rom, body));
  const std::string sha1 = vl_assets::rom::sha1_hex(body);
  app::BuildSeams seams;
  seams.want = {vl_base::hash::crc32(body), sha1};
  const fs::path rec = s.dir / "rec";
  vl_native::config::NativeConfig cfg;
  cfg.rom_path = rom.string();
  cfg.hd_record = rec.string();
  fs::create_directories(s.default_config().parent_path());
  ASSERT_TRUE(cfg.save_to(s.default_config()));

  const auto play = [](wl::Application& a, fl::FakeLoop& active) {
    for (int i = 0; i < 6; ++i) {
      dynamic_cast<app::Handler&>(a).step_emulator(1);
      a.window_event(active, 1, fl::event(fl::Kind::RedrawRequested));
    }
  };
  std::string err;
  s.loop.mid_run = play;
  ASSERT_TRUE(s.run(NativeArgs{}, err, seams)) << s.result.error();
  ASSERT_NE(err.find("HD recording written to " + quoted_path(rec)), std::string::npos) << err;
  const auto recorded = files_in(rec);
  ASSERT_TRUE(recorded.contains("pack.json"));

  s.loop = FakeEventLoop{};
  s.loop.mid_run = play;
  ASSERT_TRUE(s.run(NativeArgs{}, err, seams)) << s.result.error();
  EXPECT_TRUE(s.loop.ran);
  EXPECT_EQ(occurrences(err, "HD recording off for this session: \"hd_record\" in " + quoted_path(s.default_config()) +
                                 " names " + quoted_path(rec) + ", and " + quoted_path(rec / "pack.json") +
                                 " is there already (an earlier recording, kept as it is); empty the folder or name a "
                                 "new one to record again\n"),
            1u)
      << err;
  EXPECT_EQ(err.find("HD recording:"), std::string::npos) << err;
  EXPECT_EQ(err.find("HD recording written"), std::string::npos) << err;
  EXPECT_EQ(err.find("--hd-record"), std::string::npos) << err;
  EXPECT_EQ(files_in(rec), recorded);

  s.loop = FakeEventLoop{};
  NativeArgs given;
  given.display.hd_record = rec.string();
  ASSERT_FALSE(s.run(given, err, seams));
  EXPECT_EQ(s.result.error(), "--hd-record " + quoted_path(rec) +
                                  ": the folder already holds a pack.json; refusing to overwrite it — pick an empty or "
                                  "new directory");
  EXPECT_FALSE(s.loop.ran);
  EXPECT_EQ(files_in(rec), recorded);

  fs::create_directories(s.dir / "repo" / ".git");
  cfg.hd_record = (s.dir / "repo" / "rec").string();
  ASSERT_TRUE(cfg.save_to(s.default_config()));
  s.loop = FakeEventLoop{};
  s.loop.mid_run = play;
  ASSERT_TRUE(s.run(NativeArgs{}, err, seams)) << s.result.error();
  EXPECT_TRUE(s.loop.ran);
  EXPECT_EQ(occurrences(err, "HD recording off for this session: \"hd_record\" in " + quoted_path(s.default_config()) +
                                 " names " + quoted_path(*cfg.hd_record) + ", inside the git work tree at " +
                                 quoted_path(s.dir / "repo") +
                                 ", where ROM-derived sheets are not written (LEGAL.md §1); name a folder outside "
                                 "the repository to record\n"),
            1u)
      << err;
  EXPECT_EQ(err.find("--hd-record"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(*cfg.hd_record));
}

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(vl_base::file::write_file(file, text));
}

// A run's command line before the seed and "--rando-spoiler", and that option's path.
struct Typed {
  std::vector<std::string> options;
  fs::path spoiler;
  bool rom = true;  // "--rom" and the game's ROM first unless the options give one
};

std::string read_back(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(char(c));
  std::fclose(f);
  return s;
}

// "d/d/…/d/" of `n` folders.
std::string chain(size_t n, const char* part = "d/") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

// A pack beside a chain of 300 folders, with a link "L" to the chain's bottom and there a link "b"
// back to the pack. Its first clip frame, "L/b/L/g1/p.png", walks past the loader's bounds (its
// folder "g1" is at the bottom); its second, "d/d/d/new.png", is within them and not there yet.
std::vector<std::string> down_and_back_pack(const fs::path& art) {
  fs::create_directories(art / chain(300) / "g1");
  fs::create_directory_symlink(chain(299) + "d", art / "L");
  fs::create_directory_symlink(chain(299, "../") + "..", art / chain(300) / "b");
  put(art / "pack.json",
      R"({"version": 1, "name": "deep", "scale": 1,
          "actor_clips": [{"character": "hero", "name": "walk", "fps": 8.0,
                           "frames": [{"file": "L/b/L/g1/p.png", "pivot": [0, 0]},
                                      {"file": "d/d/d/new.png", "pivot": [0, 0]}]}]})");
  return {"--hd-pack", art.string()};
}

// The spoiler log never goes over a file of the player's: the windowed start-up and the headless
// job refuse it before anything is written, and a ROM dropped mid-run (which writes the spoiler
// again) is refused when the path has come to name one of the run's files, a dropped one too.
TEST(StartUp, ASpoilerPathThatNamesAPlayersFileIsRefused) {
  enum Mode : unsigned { kWindowed = 1, kHeadless = 2, kDrop = 4 };
  struct Case {
    const char* name;
    unsigned modes;
    std::function<Typed(const Start&)> make;  // puts the files in place
    std::string what;
    std::function<fs::path(const Start&)> file;  // the file named in the error
    std::function<std::vector<fs::path>(const Start&)> drops = {};  // in order; else the game's ROM
  };
  auto rom = [](const Start& s) { return s.dir / "game.nes"; };
  auto data = [](const Start& s) { return s.dir / "xdg" / "vorlen"; };
  auto at = [](fs::path p) { return [p = std::move(p)](const Start& s) { return s.dir / p; }; };
  auto in_data = [&](fs::path p) { return [p = std::move(p), data](const Start& s) { return data(s) / p; }; };
  const std::string fm2 = "version 3\n|0|R.......|||\n";
  // A pack whose manifest names a palette, a sheet, a layer and a clip frame.
  auto pack = [](const Start& s) {
    const fs::path art = s.dir / "art";
    put(art / "pack.json",
        R"({"version": 1, "name": "art", "scale": 1, "palette": "colours.pal",
            "sheets": [{"file": "sheets/./hero.png"}], "layers": [{"file": "sky.png"}],
            "actor_clips": [{"character": "hero", "name": "walk", "fps": 8.0,
                             "frames": [{"file": "actors\\walk0.png", "pivot": [0, 0]}]}]})");
    for (const char* f : {"colours.pal", "sheets/hero.png", "sky.png", "actors/walk0.png"}) put(art / f, f);
    return std::vector<std::string>{"--hd-pack", art.string()};
  };
  // A pack whose layers are not there yet, one in a folder that is a link out of the pack.
  auto unfinished_pack = [](const Start& s) {
    put(s.dir / "art" / "pack.json",
        R"({"version": 1, "name": "art", "scale": 1, "layers": [{"file": "sky.png"}, {"file": "sheets/new.png"}]})");
    fs::create_directories(s.dir / "shared");
    fs::create_directory_symlink(s.dir / "shared", s.dir / "art" / "sheets");
    fs::create_directory_symlink(s.dir / "art", s.dir / "art-link");
  };
  const Case cases[] = {
      {"the ROM", kWindowed | kHeadless | kDrop,
       [&](const Start& s) { return Typed{{"--rom", rom(s).string()}, rom(s)}; }, "the ROM", rom},
      {"a link to the ROM", kWindowed | kHeadless,
       [&](const Start& s) {
         fs::create_symlink(rom(s), s.dir / "spoiler.txt");
         return Typed{{"--rom", rom(s).string()}, s.dir / "spoiler.txt"};
       },
       "the ROM", rom},
      {"the remembered ROM", kWindowed,
       [&](const Start& s) {
         vl_native::config::NativeConfig cfg;
         cfg.rom_path = rom(s).string();
         EXPECT_TRUE(cfg.save());
         return Typed{{}, s.dir / "." / "game.nes", false};
       },
       "the ROM", rom},
      {"the --config file, not there yet", kWindowed,
       [&](const Start& s) {
         return Typed{{"--config", (s.dir / "cfg" / "mine.json").string()}, s.dir / "cfg" / "sub" / ".." / "mine.json"};
       },
       "the configuration", at("cfg/mine.json")},
      {"the configuration of a first start", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{}, s.default_config()}; }, "the configuration",
       [](const Start& s) { return s.default_config(); }},
      {"the launcher's settings", kWindowed, [&](const Start& s) { return Typed{{}, data(s) / "launcher.json"}; },
       "the launcher's settings", in_data("launcher.json")},
      {"the launcher's game output log", kWindowed,
       [&](const Start& s) {
         put(data(s) / "last-game.log", "args: the game's own output\n");
         return Typed{{}, data(s) / "last-game.log"};
       },
       "the launcher's game output log", in_data("last-game.log")},
      {"a battery save", kWindowed, [&](const Start& s) { return Typed{{}, data(s) / "sram-ABC123.sav"}; },
       "a battery save", in_data("sram-ABC123.sav")},
      {"a save state", kWindowed, [&](const Start& s) { return Typed{{}, data(s) / "savestate3.vlsnap"}; },
       "a save state", in_data("savestate3.vlsnap")},
      {"the state to load", kWindowed | kHeadless,
       [&](const Start& s) {
         put(s.dir / "mine.vlsnap", "VLSNAP01");
         return Typed{{"--load-state", (s.dir / "mine.vlsnap").string()}, s.dir / "mine.vlsnap"};
       },
       "a save state", at("mine.vlsnap")},
      // The copies kept of unreadable files, of every name of their family: there already, or
      // made by a write later on.
      {"the kept copy of the configuration, not there yet", kWindowed,
       [&](const Start& s) { return Typed{{}, s.default_config().string() + ".bad"}; },
       "the kept copy of the configuration", [](const Start& s) { return s.default_config().string() + ".bad"; }},
      {"the third kept copy of the configuration, not there yet", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{}, s.default_config().string() + ".3.bad"}; },
       "the kept copy of the configuration", [](const Start& s) { return s.default_config().string() + ".3.bad"; }},
      {"the kept copy of the launcher's settings", kWindowed,
       [&](const Start& s) {
         put(data(s) / "launcher.json.bad", "{kept");
         return Typed{{}, data(s) / "launcher.json.bad"};
       },
       "the kept copy of the launcher's settings", in_data("launcher.json.bad")},
      {"another name of the second kept copy of the launcher's settings", kWindowed,
       [&](const Start& s) {
         put(data(s) / "launcher.json.2.bad", "{kept");
         fs::create_hard_link(data(s) / "launcher.json.2.bad", s.dir / "spoiler.txt");
         return Typed{{}, s.dir / "spoiler.txt"};
       },
       "the kept copy of the launcher's settings", in_data("launcher.json.2.bad")},
      {"the kept copy of the battery save, not there yet", kWindowed,
       [&](const Start& s) { return Typed{{}, data(s) / "sram.sav.bad"}; }, "the kept copy of a battery save",
       in_data("sram.sav.bad")},
      {"the twelfth kept copy of a battery save, not there yet", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{}, data(s) / "sram-ABC123.sav.12.bad"}; },
       "the kept copy of a battery save", in_data("sram-ABC123.sav.12.bad")},
      {"a link to the kept copy of the battery save, not there yet", kWindowed,
       [&](const Start& s) {
         fs::create_directories(data(s));
         fs::create_symlink(data(s) / "sram.sav.bad", s.dir / "spoiler.txt");
         return Typed{{}, s.dir / "spoiler.txt"};
       },
       "the kept copy of a battery save", in_data("sram.sav.bad")},
      {"another name of a kept battery save", kWindowed,
       [&](const Start& s) {
         put(data(s) / "sram-ABC123.sav.2.bad", "kept");
         fs::create_hard_link(data(s) / "sram-ABC123.sav.2.bad", s.dir / "spoiler.txt");
         return Typed{{}, s.dir / "spoiler.txt"};
       },
       "the kept copy of a battery save", in_data("sram-ABC123.sav.2.bad")},
      {"the kept copies beside a linked battery save", kWindowed,
       [&](const Start& s) {
         put(s.dir / "saves" / "mine.sav", std::string(8192, '\x07'));
         fs::create_directories(data(s));
         fs::create_symlink(s.dir / "saves" / "mine.sav", data(s) / "sram.sav");
         return Typed{{}, s.dir / "saves" / "mine.sav.bad"};
       },
       "the kept copy of a battery save", at("saves/mine.sav.bad")},
      {"the second kept copy beside a linked battery save, there already", kWindowed,
       [&](const Start& s) {
         put(s.dir / "saves" / "mine.sav", std::string(8192, '\x07'));
         put(s.dir / "saves" / "mine.sav.2.bad", "kept");
         fs::create_directories(data(s));
         fs::create_symlink(s.dir / "saves" / "mine.sav", data(s) / "sram.sav");
         fs::create_symlink(s.dir / "saves" / "mine.sav.2.bad", s.dir / "spoiler.txt");
         return Typed{{}, s.dir / "spoiler.txt"};
       },
       "the kept copy of a battery save", at("saves/mine.sav.2.bad")},
      // Every other file the run reads or writes.
      {"the movie", kWindowed | kHeadless | kDrop,
       [&](const Start& s) {
         put(s.dir / "run.fm2", fm2);
         return Typed{{"--movie", (s.dir / "run.fm2").string()}, s.dir / "run.fm2"};
       },
       "the movie", at("run.fm2")},
      {"the sprite patch", kWindowed | kHeadless | kDrop,
       [&](const Start& s) {
         put(s.dir / "me.ips", "PATCHEOF");
         return Typed{{"--sprite-ips", (s.dir / "me.ips").string()}, s.dir / "me.ips"};
       },
       "the sprite patch", at("me.ips")},
      {"the --enh-json file", kWindowed | kHeadless | kDrop,
       [&](const Start& s) {
         put(s.dir / "enh.json", R"({"qol": {}})");
         return Typed{{"--enh-json", "@" + (s.dir / "enh.json").string()}, s.dir / "enh.json"};
       },
       "the --enh-json file", at("enh.json")},
      {"the first of two --enh-json files", kWindowed | kHeadless,
       [&](const Start& s) {
         put(s.dir / "a.json", R"({"qol": {}})");
         put(s.dir / "b.json", R"({"qol": {}})");
         const std::string a = "@" + (s.dir / "a.json").string(), b = "@" + (s.dir / "b.json").string();
         return Typed{{"--enh-json", a, "--enh-json", b}, s.dir / "a.json"};
       },
       "the --enh-json file", at("a.json")},
      {"the --display-enh-json file", kWindowed | kHeadless,
       [&](const Start& s) {
         put(s.dir / "fx.json", R"({"bloom": 0.5})");
         return Typed{{"--display-enh-json", "@" + (s.dir / "fx.json").string()}, s.dir / "fx.json"};
       },
       "the --display-enh-json file", at("fx.json")},
      {"the --ice file", kWindowed,
       [&](const Start& s) {
         put(s.dir / "ice.txt", "stun:stun.example.org:3478");
         return Typed{{"--ice", "@" + (s.dir / "ice.txt").string()}, s.dir / "ice.txt"};
       },
       "the --ice file", at("ice.txt")},
      {"a link to the HD pack's pack.json", kWindowed | kHeadless,
       [&](const Start& s) {
         auto options = pack(s);
         fs::create_symlink(s.dir / "art" / "pack.json", s.dir / "spoiler.txt");
         return Typed{options, s.dir / "spoiler.txt"};
       },
       "the HD pack's pack.json", at("art/pack.json")},
      {"the HD pack's palette", kWindowed | kHeadless,
       [&](const Start& s) { return Typed{pack(s), s.dir / "art" / "colours.pal"}; }, "the HD pack's palette",
       at("art/colours.pal")},
      {"a sheet of the HD pack", kWindowed | kHeadless,
       [&](const Start& s) { return Typed{pack(s), s.dir / "art" / "sheets" / "hero.png"}; },
       "a sheet of the HD pack", at("art/sheets/hero.png")},
      {"a layer of the HD pack", kWindowed | kHeadless,
       [&](const Start& s) { return Typed{pack(s), s.dir / "art" / "sky.png"}; }, "a layer of the HD pack",
       at("art/sky.png")},
      {"a link to a clip frame of the HD pack", kWindowed | kHeadless,
       [&](const Start& s) {
         auto options = pack(s);
         fs::create_symlink(s.dir / "art" / "actors" / "walk0.png", s.dir / "spoiler.txt");
         return Typed{options, s.dir / "spoiler.txt"};
       },
       "a clip frame of the HD pack", at("art/actors/walk0.png")},
      {"a layer of the HD pack not there yet, in a linked folder", kWindowed | kHeadless,
       [&](const Start& s) {
         unfinished_pack(s);
         return Typed{{"--hd-pack", (s.dir / "art").string()}, s.dir / "art" / "sheets" / "new.png"};
       },
       "a layer of the HD pack", at("art/sheets/new.png")},
      {"a layer of the HD pack not there yet, named by the folder a link of the pack leads to",
       kWindowed | kHeadless,
       [&](const Start& s) {
         unfinished_pack(s);
         return Typed{{"--hd-pack", (s.dir / "art").string()}, s.dir / "shared" / "new.png"};
       },
       "a layer of the HD pack", at("art/sheets/new.png")},
      {"a clip frame not there yet named through links down and back, in a pack whose other frame is past the "
       "loader's bounds",
       kWindowed | kHeadless,
       [&](const Start& s) {
         return Typed{down_and_back_pack(s.dir / "deep"), s.dir / "deep" / "L" / "b" / "d" / "d" / "d" / "new.png"};
       },
       "a clip frame of the HD pack", at("deep/d/d/d/new.png")},
      {"the pack.json of a pack whose names go past the loader's bounds through links", kWindowed | kHeadless,
       [&](const Start& s) {
         return Typed{down_and_back_pack(s.dir / "deep"), s.dir / "deep" / "L" / "b" / "pack.json"};
       },
       "the HD pack's pack.json", at("deep/pack.json")},
      {"a layer of a linked HD pack not there yet", kWindowed | kHeadless,
       [&](const Start& s) {
         unfinished_pack(s);
         return Typed{{"--hd-pack", (s.dir / "art-link").string()}, s.dir / "art" / "sky.png"};
       },
       "a layer of the HD pack", at("art-link/sky.png")},
      {"the HD recording's pack.json", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{"--hd-record", (s.dir / "rec").string()}, s.dir / "rec" / "pack.json"}; },
       "the HD recording's pack.json", at("rec/pack.json")},
      {"a sheet the HD recording writes", kWindowed,
       [&](const Start& s) {
         return Typed{{"--hd-record", (s.dir / "rec").string()}, s.dir / "rec" / "sheets" / "page03.c0F-16-27.png"};
       },
       "a file of the HD recording", at("rec/sheets/page03.c0F-16-27.png")},
      // The recording's folders: a file in their place would stop it at the end.
      {"the HD recording's folder", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{"--hd-record", (s.dir / "rec").string()}, s.dir / "rec"}; },
       "the HD recording's folder", at("rec")},
      {"the HD recording's sheets folder", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{"--hd-record", (s.dir / "rec").string()}, s.dir / "rec" / "sheets"}; },
       "a folder of the HD recording", at("rec/sheets")},
      {"a folder the HD recording makes above its own", kWindowed | kDrop,
       [&](const Start& s) { return Typed{{"--hd-record", (s.dir / "new" / "rec").string()}, s.dir / "new"}; },
       "a folder of the HD recording", at("new")},
      {"the log", kWindowed,
       [&](const Start& s) {
         put(data(s) / "vl-native.log", "the last run");
         return Typed{{}, data(s) / "vl-native.log"};
       },
       "the log", in_data("vl-native.log")},
      {"the previous log", kWindowed,
       [&](const Start& s) {
         put(data(s) / "vl-native.prev.log", "the run before");
         return Typed{{}, data(s) / "vl-native.prev.log"};
       },
       "the previous log", in_data("vl-native.prev.log")},
      {"the graphics crash guard", kWindowed | kDrop,
       [&](const Start& s) {
         put(data(s) / "gpu-backend-guard.txt", "crashed gl\n");
         return Typed{{}, data(s) / "gpu-backend-guard.txt"};
       },
       "the graphics crash guard", in_data("gpu-backend-guard.txt")},
      // The headless job's own inputs.
      {"the battery image", kHeadless,
       [&](const Start& s) {
         put(s.dir / "sram.sav", std::string(8192, '\x5A'));
         return Typed{{"--sram", (s.dir / "sram.sav").string()}, s.dir / "." / "sram.sav"};
       },
       "the battery save", at("sram.sav")},
      {"the RAM snapshot", kHeadless,
       [&](const Start& s) {
         put(s.dir / "ram.bin", std::string(2048, '\x11'));
         return Typed{{"--snapshot", (s.dir / "ram.bin").string()}, s.dir / "ram.bin"};
       },
       "the RAM snapshot", at("ram.bin")},
      // Files dropped on the window become the run's.
      {"the dropped ROM", kDrop,
       [&](const Start& s) {
         fs::copy_file(rom(s), s.dir / "other.nes");
         return Typed{{}, s.dir / "other.nes"};
       },
       "the ROM", at("other.nes"), [](const Start& s) { return std::vector<fs::path>{s.dir / "other.nes"}; }},
      {"a movie dropped before", kDrop,
       [&](const Start& s) {
         put(s.dir / "dropped.fm2", fm2);
         return Typed{{}, s.dir / "dropped.fm2"};
       },
       "the movie", at("dropped.fm2"),
       [&](const Start& s) { return std::vector<fs::path>{s.dir / "dropped.fm2", rom(s)}; }},
  };
  auto bytes = [](const fs::path& p) {
    auto b = vl_base::file::read_file(p);
    return b ? std::optional(*b) : std::nullopt;
  };
  auto refusal = [](const fs::path& spoiler, const std::string& what, const fs::path& file) {
    return "--rando-spoiler " + quoted_path(spoiler) + ": that is " + what + " of this run (" + quoted_path(file) +
           "); the spoiler log never replaces it";
  };
  // One row in one mode; a failed assertion ends only that.
  auto check = [&](const Case& c, Mode mode) {
    Start s;
    GoodRom game(rom(s));
    game.seams.randomize = vl_native::spoiling::spoiling_randomizer;
    const std::vector<uint8_t> rom_bytes = *vl_base::file::read_file(rom(s));
    const Typed typed = c.make(s);
    // A dropped ROM meets a path that named nothing of the run at the start and names its file now.
    const fs::path spoiler = mode == kDrop ? s.dir / "later.txt" : typed.spoiler;
    std::vector<std::string> line = typed.options;
    if (typed.rom && std::ranges::find(line, "--rom") == line.end())
      line.insert(line.begin(), {"--rom", rom(s).string()});
    line.insert(line.end(), {"--seed", "first try", "--rando-spoiler", spoiler.string()});
    const bool had_config = fs::exists(s.default_config()), had_data = fs::exists(data(s));
    const auto named = bytes(c.file(s));
    const std::string refused = refusal(spoiler, c.what, c.file(s));
    if (mode == kHeadless) {
      line.insert(line.begin(), {"vl-native", "--headless"});
      std::FILE *out = std::tmpfile(), *err = std::tmpfile();
      EXPECT_EQ(vl_native::headless::run_argv(line, out, err, game.seams.want), 2);
      EXPECT_EQ(read_back(out), "");
      EXPECT_EQ(read_back(err), refused + "\n");
      EXPECT_EQ(bytes(c.file(s)), named);
      EXPECT_EQ(*vl_base::file::read_file(rom(s)), rom_bytes);
      return;
    }
    auto args = vl_native::parse_native_args(line);
    ASSERT_TRUE(args) << args.error();
    if (mode == kDrop) {
      s.loop.mid_run = [&](wl::Application& a, fl::FakeLoop& active) {
        fs::remove(spoiler);
        fs::create_symlink(typed.spoiler, spoiler);
        const auto before = bytes(c.file(s));
        for (const fs::path& drop : c.drops ? c.drops(s) : std::vector<fs::path>{rom(s)})
          a.window_event(active, 1, fl::dropped(drop.string()));
        EXPECT_EQ(bytes(c.file(s)), before);
        EXPECT_EQ(*vl_base::file::read_file(rom(s)), rom_bytes);
      };
    }
    std::string err;
    auto r = s.run(*args, err, game.seams);
    if (mode == kDrop) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_NE(err.find("ROM drop rejected: " + refused + "\n"), std::string::npos) << err;
      EXPECT_EQ(err.find("ROM accepted from drop"), std::string::npos) << err;
      return;
    }
    EXPECT_EQ(bytes(c.file(s)), named);  // as it was, or still not there
    EXPECT_EQ(*vl_base::file::read_file(rom(s)), rom_bytes);
    EXPECT_FALSE(s.loop.ran);
    EXPECT_EQ(fs::exists(s.default_config()), had_config);  // not even the first start's configuration
    EXPECT_EQ(fs::exists(data(s)), had_data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
  };
  for (const Case& c : cases) {
    for (const Mode mode : {kWindowed, kHeadless, kDrop}) {
      if (!(c.modes & mode)) continue;
      SCOPED_TRACE(fmt::format("{} ({})", c.name,
                               mode == kWindowed ? "windowed" : mode == kHeadless ? "headless" : "dropped ROM"));
      check(c, mode);
    }
  }
  // Another file in the data folder is the player's choice.
  Start s;
  GoodRom game(rom(s));
  game.seams.randomize = vl_native::spoiling::spoiling_randomizer;
  NativeArgs args;
  args.rom = rom(s).string();
  args.seed = "first try";
  args.rando_spoiler = (data(s) / "spoiler.txt").string();
  std::string err;
  ASSERT_TRUE(s.run(args, err, game.seams)) << s.result.error();
  EXPECT_TRUE(s.loop.ran);
  EXPECT_EQ(vl_base::file::read_text(*args.rando_spoiler).value_or(""), "spoiler") << err;
}

// A pack's name past the loader's bounds is never read, so the place it names is none of the
// run's files: the windowed start refuses the pack for that name, not the spoiler path, and the
// headless job, which does not load the pack, writes its dump there.
TEST(StartUp, APackNamePastTheLoadersBoundsIsNotOneOfTheRunsFiles) {
  Start s;
  GoodRom game(s.dir / "game.nes");
  game.seams.randomize = vl_native::spoiling::spoiling_randomizer;
  const fs::path art = s.dir / "deep";
  const std::vector<std::string> pack = down_and_back_pack(art);
  const fs::path place = art / chain(300) / "g1" / "p.png";  // where "L/b/L/g1/p.png" ends
  std::vector<std::string> line = {"--rom", game.path.string(), "--seed", "x", "--rando-spoiler", place.string()};
  line.insert(line.end(), pack.begin(), pack.end());
  auto args = vl_native::parse_native_args(line);
  ASSERT_TRUE(args) << args.error();
  std::string err;
  const auto r = s.run(*args, err, game.seams);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HD pack " + quoted_path(art) +
                           ": pack.json: invalid JSON: actor_clips hero/walk: L/b/L/g1/p.png: " + art.string() +
                           "/L/b/L/g1/p.png: name too deep (more than 256 parts with its links followed)");
  EXPECT_FALSE(s.loop.ran);

  std::vector<std::string> job = {"vl-native", "--headless", "--rom", game.path.string(), "--dump", place.string()};
  job.insert(job.end(), pack.begin(), pack.end());
  std::FILE *out = std::tmpfile(), *job_err = std::tmpfile();
  EXPECT_EQ(vl_native::headless::run_argv(job, out, job_err, game.seams.want), 0);
  EXPECT_EQ(read_back(job_err), "headless: interpreter faults: 0\n");
  EXPECT_NE(read_back(out).find("headless ok: facts -> " + quoted_path(place) + "\n"), std::string::npos);
  EXPECT_TRUE(vl_base::file::read_text(place).value_or("").starts_with("{"));
}

// A folder where the configuration file belongs is reported at the start as a file that cannot
// be read; nothing is moved, and the save that follows fails with its own line.
TEST(StartUp, AFolderInPlaceOfTheConfigurationIsSaidAtTheStart) {
  Start s;
  GoodRom rom(s.dir / "game.nes");
  const fs::path file = s.default_config();
  fs::create_directories(file / "inside");
  NativeArgs args;
  args.rom = rom.path.string();
  std::string err;
  ASSERT_TRUE(s.run(args, err, rom.seams)) << s.result.error();
  EXPECT_NE(err.find("could not read the configuration (read " + quoted_path(file) +
                     ": Is a directory); running on the defaults.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("could not remember the ROM location: write " + quoted_path(file) + ": Is a directory\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

// Local co-op on a ROM the randomizer changed under a co-op routine ($D5A7): said once at the
// start, no player-2 keys are printed, and the window title says co-op is off. With the change
// elsewhere ($C2CA) the keys are printed and the title carries no such notice.
TEST(StartUp, CoopTurnedOffForTheRomIsSaidOnceAndShownInTheTitle) {
  for (const vl_native::spoiling::CoopCase& c : vl_native::spoiling::kCoopCases) {
    SCOPED_TRACE(c.name);
    Start s;
    GoodRom rom(s.dir / "game.nes");
    NativeArgs args;
    args.rom = rom.path.string();
    args.coop.kind = vl_native::CoopKind::Local;
    args.seed = "co-op";
    app::BuildSeams seams = rom.seams;
    seams.randomize = c.fn;
    std::string err;
    ASSERT_TRUE(s.run(args, err, seams)) << s.result.error();
    const auto count = [&](std::string_view text) {
      size_t n = 0;
      for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("co-op: turned off, the game runs with one player: the ROM randomizer changed the game code "
                    "under coop_code21 at $D5A7\n"),
              c.coop ? 0u : 1u)
        << err;
    EXPECT_EQ(count("co-op: turned off"), c.coop ? 0u : 1u);
    EXPECT_EQ(count("local co-op: player 2 = "), c.coop ? 1u : 0u) << err;
    EXPECT_EQ(s.loop.title.find(vl_native::title::kCoopOffNotice) != std::string::npos, !c.coop) << s.loop.title;
    EXPECT_NE(s.loop.title.find(" [rando CHG000]"), std::string::npos) << s.loop.title;
  }
}

}  // namespace
