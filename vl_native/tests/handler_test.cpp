// The windowed game's handler on a fake window layer and clock: frame pacing, the injected
// requests, battery writes, window events and hot keys, window sizes and the lifecycle.
#include "vl_native/app/handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/external_pad.hpp"
#include "vl_native/gamepad_sdl.hpp"
#include "vl_native/tests/fake_audio.hpp"
#include "vl_native/tests/fake_layer.hpp"
#include "vl_native/tests/fake_pads.hpp"
#include "vl_native/tests/frameless_movies.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_native/tests/spoiling_randomizer.hpp"
#include "vl_native/tests/virtual_pads.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/sync_fault.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_base::file::quoted_path;

namespace fs = std::filesystem;
namespace app = vl_native::app;
namespace fl = vl_native::fake_layer;
namespace wl = vl_native::window_layer;
namespace vp = vl_native::virtual_pads;
namespace input = vl_native::input;
using fl::Kind;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;

constexpr double kPeriodMs = app::kFramePeriod * 1000;

// A synthetic body: a reset loop at $C000, or an illegal opcode there (the first frame faults).
std::vector<uint8_t> body(bool faulting = false, uint8_t marker = 0) {
  vl_testkit::cart::Cart c(8, 16);
  if (faulting)
    c.put_fixed(0xC000, {0x02});
  else
    c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {marker});
  c.vectors(0xC000, 0xC000, 0xC000);
  std::vector<uint8_t> b = c.prg();
  b.insert(b.end(), c.chr().begin(), c.chr().end());
  return b;
}

struct Rig {
  enum class Game { Rom, Faulting, Bare };

  explicit Rig(Game kind = Game::Rom) {
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    auto display = app::Display::create(app::DisplaySettings{});
    EXPECT_TRUE(display.has_value());
    std::unique_ptr<app::Emu> emu;
    if (kind == Game::Bare) {
      emu = app::new_emu_with(44100, {});
    } else {
      app::EmuFeatures f;
      f.no_traps = kind == Game::Faulting;  // the reset vector runs the illegal opcode itself
      auto built = app::emu_from_trusted_body_with(body(kind == Game::Faulting), std::nullopt, std::nullopt, 44100, f);
      EXPECT_TRUE(built.has_value());
      emu = std::move(*built);
    }
    h = std::make_unique<app::Handler>(fl::platform(clock), vl_native::config::NativeConfig{}, std::move(*display),
                                       std::move(emu), app::EmuFeatures{});
    h->has_rom = kind != Game::Bare;
    h->data_dir = dir / "data";
    h->config_path = dir / "vl-native.json";
  }
  ~Rig() { ::unsetenv("XDG_DATA_HOME"); }

  void resume() { h->resumed(loop); }
  void tick(double ms) {
    clock.advance_ms(ms);
    h->about_to_wait(loop);
  }
  void send(const wl::WindowEvent& e) { h->window_event(loop, 1, e); }
  uint64_t frames() const { return h->emu->game.frame_counter; }
  fs::path sram() const { return dir / "data" / "sram.sav"; }

  ScratchDir dir;
  fl::FakeClock clock;
  fl::FakeLoop loop;
  std::unique_ptr<app::Handler> h;
};

// ---- pacing ----

TEST(Pacing, TheAccumulatorPaysAtMostFiveFramesAndDropsAWholeBacklog) {
  struct Case {
    const char* name;
    double ms;
    bool tab;
    uint32_t multiplier;
    uint64_t frames;
    double left_ms;
  };
  const Case cases[] = {
      {"90 ms pays 5 and keeps the rest", 90, false, 4, 5, 90 - 5 * kPeriodMs},
      {"100 ms pays 5 and drops the whole period left", 100, false, 4, 5, 0},
      {"Tab at 4x: 20 ms counts as 80", 20, true, 4, 4, 80 - 4 * kPeriodMs},
      {"Tab at 0x counts as 1x", 20, true, 0, 1, 20 - kPeriodMs},
      {"Tab does nothing at 1x", 10, true, 1, 0, 10},
  };
  for (const Case& c : cases) {
    Rig r;
    r.h->config.fast_forward_multiplier = c.multiplier;
    r.resume();
    r.h->fast_forward = c.tab;
    r.tick(c.ms);
    EXPECT_EQ(r.frames(), c.frames) << c.name;
    EXPECT_NEAR(r.h->accumulator * 1000, c.left_ms, 1e-6) << c.name;
  }
}

TEST(Pacing, TheFirstTickMeasuresFromTheWindowAndAssumes16MsOnlyWithoutAnEarlierTick) {
  Rig r;
  r.tick(50);  // no window yet: nothing runs, nothing is remembered
  EXPECT_EQ(r.frames(), 0u);
  EXPECT_FALSE(r.h->last_tick.has_value());
  r.resume();
  r.tick(20);  // measured from the window's creation
  EXPECT_EQ(r.frames(), 1u);
  r.h->last_tick.reset();
  r.h->accumulator = 0;
  r.tick(1000);  // no earlier tick known: 16 ms, not 1 s
  EXPECT_EQ(r.frames(), 1u);
  EXPECT_NEAR(r.h->accumulator, 0.016, 1e-12);
}

// The title's figure is each second's frames alone, whatever the seconds before ran. A second is
// measured by the tick that ends it, before that tick's frames run: those count in the next one.
TEST(Pacing, TheFrameRateCountsTheFramesOfTheLastSecondOnly) {
  struct Second {
    const char* name;
    bool paused;
    double tick_ms;
    double fps;  // measured at its last tick
  };
  const Second seconds[] = {
      {"full speed: 58 frames in the first 49 ticks", false, 20, 58},
      {"paused: the 2 frames of the tick that ended the last second", true, 20, 2},
      {"full speed again", false, 20, 58},
      {"2 carried, then 9 ticks of 5 frames (each backlog dropped)", false, 100, 47},
  };
  Rig r;
  r.resume();
  for (const Second& s : seconds) {
    r.h->paused = s.paused;
    for (double ms = 0; ms < 1000; ms += s.tick_ms) r.tick(s.tick_ms);
    EXPECT_NEAR(r.h->fps, s.fps, 1e-9) << s.name;
  }
}

TEST(Pacing, TheAudioDepthSteersByOneFrameThenHoldsOffForASecond) {
  Rig r;
  r.resume();
  r.h->audio_ok = true;
  auto queue = [&](size_t samples) {
    r.h->audio.clear();
    r.h->audio.push_frame(std::vector<int16_t>(samples));
  };
  struct Step {
    const char* name;
    size_t queued;
    double ms;
    uint64_t frames;
    double holdoff;
  };
  const Step steps[] = {
      {"1 sample queued: one frame although none is owed", 1, 1, 1, 1.0},
      {"held off", 1, 1, 0, 0.999},
      {"hold-off over, yet never a sixth frame", 1, 999, 5, 0.0},
      {"5000 queued and no frame owed: nothing to take, hold-off untouched", 5000, 1, 0, 0.0},
      {"5000 queued and frames owed: one fewer", 5000, 3 * kPeriodMs, 2, 1.0},
      {"held off", 5000, 500, 5, 0.5},
  };
  for (const Step& s : steps) {
    queue(s.queued);
    uint64_t before = r.frames();
    r.tick(s.ms);
    EXPECT_EQ(r.frames() - before, s.frames) << s.name;
    EXPECT_NEAR(r.h->steer_holdoff, s.holdoff, 1e-9) << s.name;
  }
}

TEST(Pacing, PausedOrOverlayOpenRunsNothingButPeriodStepsOneFrame) {
  Rig r;
  r.resume();
  r.send(fl::key(SDL_SCANCODE_PERIOD));  // running: ignored
  EXPECT_FALSE(r.h->step_request);
  r.send(fl::key(SDL_SCANCODE_P));
  r.tick(100);
  EXPECT_EQ(r.frames(), 0u);
  EXPECT_EQ(r.h->accumulator, 0);
  for (int press = 1; press <= 2; ++press) {
    r.send(fl::key(SDL_SCANCODE_PERIOD));
    r.tick(100);
    r.tick(100);
    EXPECT_EQ(r.frames(), uint64_t(press));
  }
  r.send(fl::key(SDL_SCANCODE_P));
  r.send(fl::key(SDL_SCANCODE_O));  // opens the overlay
  ASSERT_TRUE(r.h->overlay->is_open());
  r.tick(100);
  EXPECT_EQ(r.frames(), 2u);
}

// ---- waiting for events ----

TEST(Pacing, TheLoopWaitsForEventsUntilTheNextFrameUnlessARedrawOrAFrameIsOwed) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;  // from a fresh window
    std::optional<double> wait_ms;  // the deadline from the clock's last reading; none: no wait
  };
  auto redraw = [](Rig& r) { r.send(fl::event(Kind::RedrawRequested)); };
  auto surface = [](Rig& r) { return static_cast<fl::FakeSurface*>(r.h->surface.get()); };
  const Case cases[] = {
      {"the tick asked for a redraw: no wait", [](Rig& r) { r.tick(20); }, std::nullopt},
      {"drawn, nothing owed: until the next frame",
       [&](Rig& r) {
         r.tick(20);
         redraw(r);
       },
       2 * kPeriodMs - 20},
      {"Tab at 4x: a quarter of what the next frame lacks",
       [&](Rig& r) {
         r.h->config.fast_forward_multiplier = 4;
         r.h->fast_forward = true;
         r.tick(20);
         redraw(r);
       },
       (kPeriodMs - (80 - 4 * kPeriodMs)) / 4},
      {"paused: one period",
       [&](Rig& r) {
         r.send(fl::key(SDL_SCANCODE_P));
         r.tick(20);
         redraw(r);
       },
       kPeriodMs},
      {"a present that blocked past the next frame: a frame owed, no wait",
       [&](Rig& r) {
         surface(r)->present_ms = 14;
         r.tick(20);
         redraw(r);
       },
       std::nullopt},
      {"a present that returned early: the rest of the period",
       [&](Rig& r) {
         surface(r)->present_ms = 3;
         r.tick(20);
         redraw(r);
       },
       2 * kPeriodMs - 20 - 3},
      {"occluded: waits although the tick asked for a redraw",
       [](Rig& r) {
         r.send(fl::event(Kind::Occluded, true));
         r.tick(20);
       },
       2 * kPeriodMs - 20},
      {"shown again: the reshow's redraw is pending",
       [&](Rig& r) {
         r.send(fl::event(Kind::Occluded, true));
         r.tick(20);
         redraw(r);
         r.send(fl::event(Kind::Occluded, false));
         r.h->pace(r.loop);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    Rig r;
    r.resume();
    c.run(r);
    if (!c.wait_ms) {
      EXPECT_EQ(r.loop.flow, wl::ControlFlow::Poll) << c.name;
      continue;
    }
    ASSERT_EQ(r.loop.flow, wl::ControlFlow::WaitUntil) << c.name;
    using Ms = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Ms(r.loop.deadline - r.clock.t).count(), *c.wait_ms, 1e-5) << c.name;
    // Not a nanosecond early: a tick at the deadline owes the frame.
    r.clock.t = r.loop.deadline;
    uint64_t before = r.frames();
    r.h->about_to_wait(r.loop);
    EXPECT_EQ(r.frames() - before, r.h->paused ? 0u : 1u) << c.name;
  }
}

// The loop as the SDL layer runs it, on the fake clock: a tick, its redraw, then a wait of whole
// milliseconds until the deadline (none in poll mode).
TEST(Pacing, FollowingTheWaitsKeepsSixtyFramesASecondWithOneTickAndRedrawEach) {
  for (double present_ms : {0.0, 3.0, 16.7}) {
    Rig r;
    r.resume();
    static_cast<fl::FakeSurface*>(r.h->surface.get())->present_ms = present_ms;
    const app::Instant end = r.clock.t + std::chrono::seconds(10);
    int ticks = 0, idle_ticks = 0, waits = 0;
    while (r.clock.t < end && ticks < 100000) {
      uint64_t before = r.frames();
      r.h->about_to_wait(r.loop);
      ++ticks;
      if (r.frames() == before) ++idle_ticks;
      r.h->emu->game.ppu.unit.palette[0] ^= 1;  // each frame a new backdrop: each redraw draws
      r.send(fl::event(Kind::RedrawRequested));
      if (int ms = wl::wait_ms(r.loop.flow, r.loop.deadline, r.clock.t); ms > 0) {
        EXPECT_LE(ms, 17) << present_ms;  // never much more than one frame
        r.clock.advance_ms(ms);
        ++waits;
      }
    }
    // 10 s at 60.0988 frames a second.
    EXPECT_GE(r.frames(), 600u) << present_ms;
    EXPECT_LE(r.frames(), 602u) << present_ms;
    EXPECT_EQ(r.loop.window->redraws, ticks) << present_ms;
    if (present_ms < app::kFramePeriod * 1000) {
      EXPECT_LE(idle_ticks, 1) << present_ms;  // the first, at the window's creation
      EXPECT_EQ(waits, ticks) << present_ms;
    } else {
      EXPECT_EQ(waits, 0) << present_ms;  // the present paces the loop
    }
  }
}

// ---- requests and battery files ----

TEST(Requests, InjectedPauseSaveAndLoad) {
  namespace ep = vl_native::external_pad;
  Rig r;
  r.resume();
  struct Case {
    const char* name;
    bool paused_before;
    uint8_t pause;
    uint16_t save, load;
    std::string out;
    bool paused_after;
  };
  std::string dir = (r.dir / "data").string();
  const Case cases[] = {
      {"pause", false, 1, 0, 0, "paused\n", true},
      {"pause while paused is silent", true, 1, 0, 0, "", true},
      {"resume", true, 2, 0, 0, "resumed\n", false},
      {"other values are no request", false, 3, 0, 0, "", false},
      {"save, then load, in one tick", false, 0, 1, 1,
       "saved " + quoted_path(dir + "/savestate0.vlsnap") + "\nloaded savestate0\n", false},
      {"256 is slot 255", false, 0, 256, 0, "saved " + quoted_path(dir + "/savestate255.vlsnap") + "\n", false},
      {"257 is ignored", false, 0, 257, 257, "", false},
      {"a missing slot fails", false, 0, 0, 5, "load failed: ", false},
  };
  for (const Case& c : cases) {
    r.h->paused = c.paused_before;
    ep::PAUSE_REQUEST = c.pause;
    ep::SAVE_REQUEST = c.save;
    ep::LOAD_REQUEST = c.load;
    std::string out = stderr_of([&] { r.tick(1); });
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.name;
    if (c.out.empty()) {
      EXPECT_EQ(out, "") << c.name;
    }
    EXPECT_EQ(r.h->paused, c.paused_after) << c.name;
    EXPECT_EQ(ep::SAVE_REQUEST.load(), 0) << c.name;
  }
}

TEST(Battery, AutosaveEvery600FramesOnlyWithARomAndNoFault) {
  // A tick of several frames (catch-up, fast-forward) saves at the frame it passes.
  const struct {
    uint32_t before, tick;
  } ticks[] = {{599, 1}, {598, 5}, {596, 5}, {1199, 3}};
  for (auto kind : {Rig::Game::Rom, Rig::Game::Bare}) {
    for (const auto& t : ticks) {
      SCOPED_TRACE(t.before);
      Rig r(kind);
      r.resume();
      r.h->step_emulator(t.before);
      if (t.before >= 600) fs::remove(r.sram());
      EXPECT_FALSE(fs::exists(r.sram()));
      r.h->step_emulator(t.tick);
      EXPECT_EQ(fs::exists(r.sram()), kind == Rig::Game::Rom);
    }
  }
}

TEST(Battery, AFaultPausesAndKeepsTheBatteryFileThroughAutosaveSuspendAndQuit) {
  Rig r(Rig::Game::Faulting);
  r.resume();
  std::string out = stderr_of([&] { r.h->step_emulator(1); });
  EXPECT_NE(out.find("emulator wedged at frame 1: "), std::string::npos) << out;
  EXPECT_TRUE(r.h->paused);
  EXPECT_TRUE(r.h->audio.silent());
  r.h->paused = false;
  r.h->emu->game.frame_counter = 599;
  r.h->step_emulator(1);  // faults again at 600: no autosave
  r.h->suspended(r.loop);
  r.resume();
  out = stderr_of([&] { r.send(fl::event(Kind::CloseRequested)); });
  EXPECT_TRUE(r.loop.exited);
  EXPECT_FALSE(fs::exists(r.sram()));
  EXPECT_EQ(out, "battery save skipped: the emulator faulted at frame 600; " + quoted_path(r.sram()) +
                     " keeps the last good save\n");
}

TEST(Battery, TheBareConsoleNeverWritesTheUsersBatteryFile) {
  Rig r(Rig::Game::Bare);
  r.resume();
  fs::create_directories(r.sram().parent_path());
  ASSERT_TRUE(vl_base::file::write_file(r.sram(), std::vector<uint8_t>(8192, 0x11)));
  r.h->suspended(r.loop);
  r.resume();
  r.send(fl::event(Kind::CloseRequested));
  EXPECT_EQ(*vl_base::file::read_file(r.sram(), 8192), std::vector<uint8_t>(8192, 0x11));
}

TEST(Battery, QuitAndSuspendWriteTheBattery) {
  Rig r;
  r.resume();
  r.h->emu->game.battery_ram[7] = 0x42;
  r.h->suspended(r.loop);
  EXPECT_EQ((*vl_base::file::read_file(r.sram(), 8192))[7], 0x42);
  r.resume();
  r.h->emu->game.battery_ram[7] = 0x43;
  r.send(fl::event(Kind::CloseRequested));
  EXPECT_EQ((*vl_base::file::read_file(r.sram(), 8192))[7], 0x43);
}

// ---- dropped files ----

struct DroppedRom {
  explicit DroppedRom(const ScratchDir& dir) : bytes(body(false, 0x77)) {
    path = dir / "dropped.nes";
    std::vector<uint8_t> file = {'N', 'E', 'S', 0x1A, 8, 16, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(vl_base::file::write_file(path, file));
    sha1 = vl_assets::rom::sha1_hex(bytes);
    seams.want = {vl_base::hash::crc32(bytes), sha1};
  }
  std::vector<uint8_t> bytes;
  fs::path path;
  std::string sha1;
  app::BuildSeams seams;
};

TEST(Drops, ARomDropSavesTheOutgoingGameThenLoadsItsBatteryIntoTheNewOne) {
  for (bool default_config : {true, false}) {
    Rig r;
    r.resume();
    DroppedRom rom(r.dir);
    r.h->seams = rom.seams;
    r.h->config_is_default = default_config;
    r.h->paused = true;
    r.h->emu->game.battery_ram[3] = 0x5A;
    std::string out = stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
    EXPECT_EQ(r.h->emu->game.prg_byte(0xC100), 0x77) << out;
    EXPECT_EQ((*vl_base::file::read_file(r.sram(), 8192))[3], 0x5A);
    EXPECT_EQ(r.h->emu->game.battery_ram[3], 0x5A);
    EXPECT_FALSE(r.h->paused);
    EXPECT_EQ(*r.h->rom_body, rom.bytes);
    EXPECT_NE(out.find("ROM accepted from drop: " + quoted_path(rom.path) +
                       " (widescreen 0 tiles/side, co-op off, render record off)\n"),
              std::string::npos);
    // Remembered only for a start without --config.
    EXPECT_EQ(out.find("remembered ROM location for next launch\n") != std::string::npos, default_config) << out;
    EXPECT_EQ(r.h->config.rom_path.has_value(), default_config);
    EXPECT_EQ(fs::exists(r.dir / "xdg" / "vorlen" / "vl-native.json"), default_config);
  }
}

TEST(Drops, ARejectedRomKeepsTheGameAndAMovieDropReplacesTheMovie) {
  Rig r;
  r.resume();
  DroppedRom rom(r.dir);  // digests not injected: the gate refuses it
  app::Emu* before = r.h->emu.get();
  std::string out = stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
  EXPECT_EQ(out.rfind("ROM drop rejected: ROM gate: ", 0), 0u) << out;
  EXPECT_EQ(r.h->emu.get(), before);

  fs::path movie = r.dir / "run.fm2";
  ASSERT_TRUE(vl_base::file::write_file(movie, std::string_view("version 3\n|0|........|||\n|0|R.......|||\n")));
  r.h->input.movie = vl_verify::MovieTrack(5, 0);
  r.h->input.movie_pos = 3;
  out = stderr_of([&] { r.send(fl::dropped(movie.string())); });
  EXPECT_EQ(out, "demo movie: 2 frames from " + quoted_path(movie) + "\n");
  EXPECT_EQ(r.h->input.movie_pos, 0u);
  EXPECT_EQ(r.h->input.movie->size(), 2u);
}

// ---- keys ----

TEST(Keys, FullscreenChordsNeverReachTheGameAndRepeatsDoNothing) {
  Rig r;
  r.resume();
  auto& win = *r.loop.window;
  r.send(fl::modifiers(wl::kAlt));
  r.send(fl::key(SDL_SCANCODE_RETURN));
  EXPECT_TRUE(win.fullscreen);
  EXPECT_FALSE(r.h->input.keyboard.held("Enter"));  // Enter is Start, yet not pressed
  r.send(fl::modifiers(0));
  r.send(fl::key(SDL_SCANCODE_F11));
  r.send(fl::key(SDL_SCANCODE_F11, true, true));
  r.send(fl::key(SDL_SCANCODE_F11, true, true));
  EXPECT_FALSE(win.fullscreen);
  EXPECT_EQ(win.fullscreen_changes, 2);
  r.send(fl::modifiers(wl::kControl | wl::kSuper));
  r.send(fl::key(SDL_SCANCODE_F));
  EXPECT_TRUE(win.fullscreen);
  EXPECT_FALSE(r.h->input.keyboard.held("KeyF"));
  r.send(fl::modifiers(0));
  r.send(fl::key(SDL_SCANCODE_RETURN));  // without Alt: Start
  EXPECT_TRUE(r.h->input.keyboard.held("Enter"));
}

// F is the chord only with both Control and Super; else it is the key it is.
TEST(Keys, FIsAFullscreenChordOnlyWithControlAndSuper) {
  const struct {
    SDL_Scancode code;
    const char* key;
    uint32_t mods;
  } rows[] = {
      {SDL_SCANCODE_F, "KeyF", 0},
      {SDL_SCANCODE_F, "KeyF", wl::kControl},
      {SDL_SCANCODE_F, "KeyF", wl::kSuper},
      {SDL_SCANCODE_G, "KeyG", wl::kControl | wl::kSuper},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.key << " with modifiers " << row.mods);
    Rig r;
    r.resume();
    r.send(fl::modifiers(row.mods));
    r.send(fl::key(row.code));
    EXPECT_FALSE(r.loop.window->fullscreen);
    EXPECT_EQ(r.loop.window->fullscreen_changes, 0);
    EXPECT_TRUE(r.h->input.keyboard.held(row.key));
  }
}

TEST(Keys, EscapeLeavesFullscreenThenQuits) {
  Rig r;
  r.resume();
  r.loop.window->fullscreen = true;
  r.send(fl::key(SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(r.loop.window->fullscreen);
  EXPECT_FALSE(r.loop.exited);
  r.send(fl::key(SDL_SCANCODE_ESCAPE));
  EXPECT_TRUE(r.loop.exited);
  EXPECT_TRUE(fs::exists(r.sram()));
}

TEST(Keys, SlotsFastForwardPauseAndMutes) {
  Rig r;
  r.resume();
  r.h->slot = 9;
  r.send(fl::key(SDL_SCANCODE_F6));
  EXPECT_EQ(r.h->slot, 0);
  r.send(fl::key(SDL_SCANCODE_F6, true, true));  // a repeat is no hot key
  EXPECT_EQ(r.h->slot, 0);
  r.send(fl::key(SDL_SCANCODE_7));
  EXPECT_EQ(r.h->slot, 7);
  r.send(fl::key(SDL_SCANCODE_TAB));
  EXPECT_TRUE(r.h->fast_forward);
  r.send(fl::key(SDL_SCANCODE_TAB, false));
  EXPECT_FALSE(r.h->fast_forward);
  r.send(fl::key(SDL_SCANCODE_P));
  EXPECT_TRUE(r.h->paused);
  EXPECT_TRUE(r.h->audio.silent());
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_M)); }), "music muted\n");
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_M)); }), "music on\n");
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_N)); }), "sound effects muted\n");
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_N)); }), "sound effects on\n");
  std::string out = stderr_of([&] { r.send(fl::key(SDL_SCANCODE_F5)); });
  EXPECT_EQ(out, "saved " + quoted_path(r.dir / "data" / "savestate7.vlsnap") + "\n");
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_F7)); }), "loaded savestate7\n");
}

// An online link that only counts its calls.
struct FakeNet final : app::NetDriver {
  void step(app::Handler&, uint32_t frames) override { steps.push_back(frames); }
  bool joined_session() const override { return joined; }
  void close_and_flush(uint64_t) override { ++closes; }
  std::span<const uint8_t> confirmed_battery(const app::Emu& live) const override { return live.game.battery_ram; }
  std::string title_suffix() const override { return " [net]"; }
  bool session_over() const override { return false; }
  std::vector<uint32_t> steps;
  bool joined = false;  // a guest whose session has started
  int closes = 0;
};

TEST(Keys, TheNetplayLinkRefusesWhatWouldDesyncThePeers) {
  Rig r;
  r.resume();
  auto net = std::make_unique<FakeNet>();
  FakeNet* link = net.get();
  r.h->net = std::move(net);
  struct Case {
    SDL_Scancode key;
    std::string out;
  };
  const Case cases[] = {
      {SDL_SCANCODE_P, "pause is disabled during netplay (both peers must step the same frames)\n"},
      {SDL_SCANCODE_TAB, "fast-forward is disabled during netplay (both peers must step the same frames)\n"},
      {SDL_SCANCODE_F5, "save states are disabled during netplay (rewinding one peer desyncs both)\n"},
      {SDL_SCANCODE_F7, "save states are disabled during netplay (rewinding one peer desyncs both)\n"},
      {SDL_SCANCODE_PERIOD, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stderr_of([&] { r.send(fl::key(c.key)); }), c.out);
  EXPECT_EQ(stderr_of([&] { r.send(fl::dropped("x.nes")); }),
            "dropping a file is disabled during netplay (both peers must step the same frames)\n");
  EXPECT_FALSE(r.h->paused);
  EXPECT_FALSE(r.h->fast_forward);
  r.send(fl::event(Kind::Focused, true));
  r.send(fl::event(Kind::Focused, false));
  EXPECT_FALSE(r.h->paused);  // focus loss does not pause an online game
  r.tick(1);
  r.tick(40);
  EXPECT_EQ(link->steps, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(r.frames(), 0u);  // the link steps, not the tick
  link->joined = true;
  EXPECT_EQ(r.h->sram_file(), "sram-coop.sav");
  r.send(fl::event(Kind::CloseRequested));
  EXPECT_EQ(link->closes, 1);
  EXPECT_TRUE(fs::exists(r.dir / "data" / "sram-coop.sav"));
}

TEST(Tick, TheGamepadChordTogglesTheOverlayOncePerHold) {
  Rig r;
  r.resume();
  auto pads = std::make_unique<vl_native::fake_pads::FakePads>();
  auto* fake = pads.get();
  r.h->input.gamepads = std::move(pads);
  fake->connect(3, "Pad");
  using B = vl_native::input::Button;
  for (B b : {B::LeftTrigger, B::RightTrigger, B::North}) fake->press(3, b);
  r.tick(1);
  EXPECT_TRUE(r.h->overlay->is_open());
  EXPECT_TRUE(r.h->audio.silent());
  r.tick(1);  // still held: nothing more
  EXPECT_TRUE(r.h->overlay->is_open());
  EXPECT_TRUE(fake->events.empty());  // drained while the overlay is open
  EXPECT_FALSE(r.h->input.p1_pad) << "the chord's presses claim no player";
  fake->release(3, B::North);
  r.tick(1);
  EXPECT_FALSE(r.h->overlay->chord_latch);
  r.h->overlay->settings_changed = true;
  fake->press(3, B::North);
  r.tick(1);
  EXPECT_FALSE(r.h->overlay->is_open());
  EXPECT_FALSE(r.h->audio.silent());
  EXPECT_TRUE(fs::exists(r.dir / "vl-native.json"));  // saved on closing
  r.tick(1);
  EXPECT_FALSE(r.h->input.p1_pad) << "nor does the press that closed the overlay";
}

// A rig on the real gamepad layer with SDL's virtual pads; `pump` hands their events to the
// handler as the window layer does.
struct PadRig {
  struct FreshSdl {
    FreshSdl() { vp::reset_sdl(nullptr); }
  } fresh;
  Rig r;
  vl_native::gamepad_sdl::SdlGamepads* pads = nullptr;  // none: the layer did not open

  PadRig() {
    r.resume();
    auto opened = vl_native::gamepad_sdl::open_gamepads();
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return;
    pads = opened->get();
    r.h->input.gamepads = std::move(*opened);
  }
  ~PadRig() { r.h->input.gamepads.reset(); }

  void pump() {
    vp::pump_to([&](const SDL_Event& e) { r.h->device_event(e); });
  }
  void step() {
    pump();
    r.tick(kPeriodMs + 1);
  }
  std::pair<uint8_t, uint8_t> bytes() const { return {r.h->emu->game.ports.pad1, r.h->emu->game.ports.pad2}; }
  // A press: the button up at one pump, down at the next.
  void press(vp::VirtualPad& pad, SDL_GameControllerButton b) {
    pad.set(b, false);
    step();
    pad.set(b, true);
    step();
  }
};

// Local co-op on two pads of the real gamepad layer: player 1's pad is unplugged, player 2
// presses while it is away, and it is plugged back; with the overlay open over the unplug and
// the plug, and with player 2 pinned to the second pad or not.
TEST(Tick, EachPlayerKeepsItsPadThroughAnUnplug) {
  struct Case {
    const char* name;
    std::optional<uint64_t> p2_pad;
    bool overlay;
  };
  const Case cases[] = {{"plain", {}, false},
                        {"--p2-pad 1", 1, false},
                        {"plain, the overlay open", {}, true},
                        {"--p2-pad 1, the overlay open", 1, true}};
  // The first pad presses South (B, 0x02), the second East (A, 0x01): each byte names its pad.
  constexpr auto kOne = SDL_CONTROLLER_BUTTON_A, kTwo = SDL_CONTROLLER_BUTTON_B;
  using Bytes = std::pair<uint8_t, uint8_t>;
  for (const Case& c : cases) {
    PadRig p;
    ASSERT_TRUE(p.pads);
    Rig& r = p.r;
    r.h->coop_local = true;
    r.h->input.p2_pad_index = c.p2_pad;
    auto step = [&] { p.step(); };
    auto bytes = [&] { return p.bytes(); };
    auto press = [&](vp::VirtualPad& pad, SDL_GameControllerButton b) { p.press(pad, b); };
    {
      std::optional<vp::VirtualPad> one(std::in_place, "One");
      vp::VirtualPad two("Two");
      ASSERT_TRUE(*one && two) << SDL_GetError();
      const input::GamepadId gone = one->id();
      step();
      press(*one, kOne);
      press(two, kTwo);
      ASSERT_EQ(bytes(), Bytes(0x02, 0x01)) << c.name;

      if (c.overlay) r.send(fl::key(SDL_SCANCODE_O));
      ASSERT_EQ(r.h->overlay->is_open(), c.overlay) << c.name;
      std::string log = stderr_of([&] {
        one.reset();
        step();
        press(two, kTwo);
        if (!c.overlay) {
          EXPECT_EQ(bytes(), Bytes(0x00, 0x01)) << c.name << ": player 2 alone";
        }
        one.emplace("One again");
        step();
        press(*one, kOne);
        if (c.overlay) {
          r.send(fl::key(SDL_SCANCODE_ESCAPE));
          ASSERT_FALSE(r.h->overlay->is_open());
          step();
          EXPECT_EQ(bytes(), Bytes(0x00, 0x01)) << c.name << ": a press in the overlay claims nothing";
          press(*one, kOne);
        }
      });
      const size_t said = log.find(fmt::format("[vl] gamepad: {} disconnected\n", gone));
      EXPECT_NE(said, std::string::npos) << c.name << "\n" << log;
      EXPECT_NE(log.find("' (index 0)\n", said), std::string::npos) << c.name << ": back in its place\n" << log;
      EXPECT_EQ(bytes(), Bytes(0x02, 0x01)) << c.name << ": the pad plugged back is player 1 again";
      EXPECT_EQ(r.h->input.p1_pad, one->id()) << c.name;
    }
  }
  vp::reset_sdl(nullptr);
}

// Local co-op on two pads of the real gamepad layer, both pressed once: the first pad is
// unplugged and plugged back, then the second, while no frame reads the pads (a pause, a focus
// pause, a movie playing) or all at once between two pumps. The pads back are known at once, in
// the order they came, and each drives its own player after.
TEST(Tick, PadsPluggedBackWhileTheFramesReadNoPadEachDriveTheirOwnPlayer) {
  enum class Hold { Pause, Focus, Movie, OneBatch };
  struct Case {
    const char* name;
    Hold hold;
    std::optional<uint64_t> p2_pad;
  };
  const Case cases[] = {{"P", Hold::Pause, {}},
                        {"P, --p2-pad 1", Hold::Pause, 1},
                        {"focus lost", Hold::Focus, {}},
                        {"focus lost, --p2-pad 1", Hold::Focus, 1},
                        {"a movie playing", Hold::Movie, {}},
                        {"a movie playing, --p2-pad 1", Hold::Movie, 1},
                        {"one batch", Hold::OneBatch, {}},
                        {"one batch, --p2-pad 1", Hold::OneBatch, 1}};
  constexpr auto kOne = SDL_CONTROLLER_BUTTON_A, kTwo = SDL_CONTROLLER_BUTTON_B;  // 0x02 / 0x01
  using Bytes = std::pair<uint8_t, uint8_t>;
  using Order = std::vector<std::optional<input::GamepadId>>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig p;
    ASSERT_TRUE(p.pads);
    Rig& r = p.r;
    r.send(fl::event(Kind::Focused, true));
    r.h->coop_local = true;
    r.h->input.p2_pad_index = c.p2_pad;
    auto step = [&] { p.step(); };
    auto bytes = [&] { return p.bytes(); };
    auto press = [&](vp::VirtualPad& pad, SDL_GameControllerButton b) { p.press(pad, b); };
    {
      std::optional<vp::VirtualPad> one(std::in_place, "One"), two(std::in_place, "Two");
      ASSERT_TRUE(*one && *two) << SDL_GetError();
      step();
      press(*one, kOne);
      press(*two, kTwo);
      ASSERT_EQ(bytes(), Bytes(0x02, 0x01));

      if (c.hold == Hold::Pause) r.send(fl::key(SDL_SCANCODE_P));
      if (c.hold == Hold::Focus) r.send(fl::event(Kind::Focused, false));
      if (c.hold == Hold::Movie) r.h->input.movie = vl_verify::MovieTrack(100, 0);
      ASSERT_EQ(r.h->paused, c.hold == Hold::Pause || c.hold == Hold::Focus);
      const uint64_t frames = r.frames();
      std::string log = stderr_of([&] {
        auto replug = [&](std::optional<vp::VirtualPad>& pad, const char* name) {
          pad.reset();
          if (c.hold != Hold::OneBatch) step();
          pad.emplace(name);
          if (c.hold != Hold::OneBatch) step();
        };
        replug(one, "One again");
        replug(two, "Two again");
        ASSERT_TRUE(*one && *two) << SDL_GetError();
        step();
        EXPECT_EQ(r.h->input.pad_order, (Order{one->id(), two->id()})) << "known as they came";
        EXPECT_FALSE(r.h->input.p1_pad);
        EXPECT_FALSE(r.h->input.p2_pad);
        if (c.hold == Hold::Pause || c.hold == Hold::Focus) {
          EXPECT_EQ(r.frames(), frames);
          EXPECT_EQ(p.pads->pending(), 0u) << "nothing held back while paused";
        }
      });
      // One line for each pad back, in its old place (SDL names a virtual pad after the first
      // one of its kind, so the places tell them apart).
      const size_t back = log.find("gamepad connected: ");
      EXPECT_NE(log.find("' (index 0)\n", back), std::string::npos) << log;
      EXPECT_NE(log.find("gamepad connected: ", back + 1), std::string::npos) << log;
      EXPECT_NE(log.find("' (index 1)\n", back), std::string::npos) << log;

      if (c.hold == Hold::Pause) r.send(fl::key(SDL_SCANCODE_P));
      if (c.hold == Hold::Focus) r.send(fl::event(Kind::Focused, true));
      if (c.hold == Hold::Movie) r.h->input.movie_pos = r.h->input.movie->size();
      ASSERT_FALSE(r.h->paused);
      stderr_of([&] {
        press(*one, kOne);
        press(*two, kTwo);
      });
      EXPECT_EQ(bytes(), Bytes(0x02, 0x01)) << "each pad its own player";
      EXPECT_EQ(r.h->input.p1_pad, one->id());
    }
  }
  vp::reset_sdl(nullptr);
}

// The paths where the tick steps no frame of its own: an online link that steps none (connecting,
// stalled, closed), and no window (suspended). A pad plugged back is known at the next tick and
// claims player 1 with its first press.
TEST(Tick, APadPluggedBackIsKnownAtTheNextTickWhereTheTickStepsNoFrame) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> hold;
  };
  const Case cases[] = {
      {"online, the link stepping nothing", [](Rig& r) { r.h->net = std::make_unique<FakeNet>(); }},
      {"suspended", [](Rig& r) { stderr_of([&] { r.h->suspended(r.loop); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig p;
    ASSERT_TRUE(p.pads);
    Rig& r = p.r;
    auto step = [&] { p.step(); };
    {
      std::optional<vp::VirtualPad> pad(std::in_place, "Pad");
      ASSERT_TRUE(*pad) << SDL_GetError();
      stderr_of([&] {
        step();
        pad->set(SDL_CONTROLLER_BUTTON_A, true);
        step();
      });
      ASSERT_EQ(r.h->input.p1_pad, pad->id());
      c.hold(r);
      std::string log = stderr_of([&] {
        pad.reset();
        step();
        pad.emplace("Pad again");
        step();
      });
      EXPECT_EQ(p.pads->pending(), 0u) << log;
      EXPECT_EQ(r.h->input.pad_order, (std::vector<std::optional<input::GamepadId>>{pad->id()})) << log;
      stderr_of([&] {
        pad->set(SDL_CONTROLLER_BUTTON_A, true);
        step();
      });
      EXPECT_EQ(r.h->input.p1_pad, pad->id());
    }
  }
  vp::reset_sdl(nullptr);
}

// A jittery stick while paused: 100,000 changes in one batch, no tick between them. The events
// held for the frames stay within the layer's bound, and the pad still claims its player after.
TEST(Tick, StickChangesWhilePausedAreHeldWithinABound) {
  {
    PadRig p;
    ASSERT_TRUE(p.pads);
    Rig& r = p.r;
    vp::VirtualPad pad("Jitter");
    ASSERT_TRUE(pad) << SDL_GetError();
    stderr_of([&] { p.step(); });
    r.send(fl::key(SDL_SCANCODE_P));
    ASSERT_TRUE(r.h->paused);
    size_t most = 0;
    for (int i = 0; i < 100000; ++i) {
      pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? 3000 : -3000);
      p.pump();
      most = std::max(most, p.pads->pending());
    }
    EXPECT_GT(most, 0u) << "the changes reached the layer";
    EXPECT_LE(most, vl_native::gamepad_sdl::kMaxPendingInput);
    stderr_of([&] { r.tick(1); });
    EXPECT_EQ(p.pads->pending(), 0u);
    r.send(fl::key(SDL_SCANCODE_P));
    pad.set(SDL_CONTROLLER_BUTTON_A, true);
    stderr_of([&] { p.step(); });
    EXPECT_EQ(r.h->input.p1_pad, pad.id());
    EXPECT_EQ(r.h->emu->game.ports.pad1, 0x02);
  }
  vp::reset_sdl(nullptr);
}

TEST(Tick, TheFirstTickWithAPresenceWorkerRefreshesPresence) {
  Rig r;
  r.resume();
  vl_native::presence::Options quiet;
  quiet.report = [](std::string_view) {};
  r.h->presence_tx = vl_native::presence::start(quiet);
  ASSERT_TRUE(r.h->presence_tx.has_value());
  r.tick(1);
  EXPECT_EQ(r.h->presence_bucket, 0u);
  ASSERT_TRUE(r.h->presence_last.has_value());
  r.h->presence_last->details = "changed";
  r.tick(1);  // the same bucket: nothing is built
  EXPECT_EQ(r.h->presence_last->details, "changed");
}

// ---- focus, occlusion, redraw ----

TEST(Focus, LossPausesOnlyAfterFocusAndGainResumesOnlyAFocusPause) {
  struct Case {
    const char* name;
    bool had_focus, paused_by_p, setting;
    bool paused_on_loss, paused_on_gain;
  };
  const Case cases[] = {
      {"focus loss pauses, gain resumes", true, false, true, true, false},
      {"a P pause stays", true, true, true, true, true},
      {"no focus yet: no pause", false, false, true, false, false},
      {"setting off: no pause", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.resume();
    r.h->config.pause_on_focus_loss = c.setting;
    if (c.had_focus) r.send(fl::event(Kind::Focused, true));
    if (c.paused_by_p) r.send(fl::key(SDL_SCANCODE_P));
    r.send(fl::key(SDL_SCANCODE_Z));
    r.h->fast_forward = true;
    r.send(fl::event(Kind::Focused, false));
    EXPECT_EQ(r.h->paused, c.paused_on_loss) << c.name;
    EXPECT_EQ(r.h->audio.silent(), c.paused_on_loss) << c.name;
    EXPECT_FALSE(r.h->input.keyboard.held("KeyZ")) << c.name;
    EXPECT_FALSE(r.h->fast_forward) << c.name;
    r.send(fl::event(Kind::Focused, true));
    EXPECT_EQ(r.h->paused, c.paused_on_gain) << c.name;
  }
}

// Every path that sets the silence flag, with the overlay open: no frame runs, so nothing plays.
TEST(Focus, TheOutputStaysSilentWhileTheOverlayIsOpenWhateverHappensMeanwhile) {
  namespace ep = vl_native::external_pad;
  struct Case {
    const char* name;
    std::function<void(Rig&)> before;  // before the overlay opens
    std::function<void(Rig&)> meanwhile;
  };
  auto focus = [](bool on) { return [on](Rig& r) { r.send(fl::event(Kind::Focused, on)); }; };
  const Case cases[] = {
      {"focus lost, with no pause for it",
       [](Rig& r) {
         r.h->config.pause_on_focus_loss = false;
         r.send(fl::event(Kind::Focused, true));
       },
       focus(false)},
      {"focus regained", focus(true),
       [](Rig& r) {
         r.send(fl::event(Kind::Focused, false));
         r.send(fl::event(Kind::Focused, true));
       }},
      {"a dropped ROM", nullptr,
       [](Rig& r) {
         DroppedRom rom(r.dir);
         r.h->seams = rom.seams;
         r.h->config_is_default = false;
         stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
         EXPECT_EQ(r.h->emu->game.prg_byte(0xC100), 0x77);
       }},
      {"an injected resume", [](Rig& r) { r.send(fl::key(SDL_SCANCODE_P)); },
       [](Rig& r) {
         ep::PAUSE_REQUEST = 2;
         stderr_of([&] { r.tick(1); });
       }},
      {"the window back after a suspension", nullptr,
       [](Rig& r) {
         r.h->suspended(r.loop);
         r.resume();
       }},
  };
  for (const Case& c : cases) {
    Rig r;
    r.resume();
    if (c.before) c.before(r);
    r.send(fl::key(SDL_SCANCODE_O));
    ASSERT_TRUE(r.h->overlay->is_open()) << c.name;
    c.meanwhile(r);
    EXPECT_FALSE(r.h->paused) << c.name;
    EXPECT_TRUE(r.h->overlay->is_open()) << c.name;
    EXPECT_TRUE(r.h->audio.silent()) << c.name;
    r.send(fl::key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(r.h->audio.silent()) << c.name;
  }
}

TEST(Redraw, TitleAlwaysPictureOnlyWhenShownAndResizesFollowTheWindow) {
  Rig r;
  r.resume();
  auto* surface = static_cast<fl::FakeSurface*>(r.h->surface.get());
  r.send(fl::event(Kind::RedrawRequested));
  ASSERT_EQ(surface->viewports.size(), 1u);
  EXPECT_EQ(r.loop.window->title.rfind("vorlen — 60.0 fps, underruns 0 [audio off]", 0), 0u) << r.loop.window->title;
  EXPECT_TRUE(r.h->first_frame_presented);
  // 768 x 720 window, 256 x 240 frame at 3x.
  EXPECT_EQ(surface->viewports[0], (vl_native::viewport::Viewport{0, 256, 3, 0, 0, 768, 720}));

  r.send(fl::event(Kind::Occluded, true));
  r.h->paused = true;
  r.send(fl::event(Kind::RedrawRequested));
  EXPECT_EQ(surface->viewports.size(), 1u);
  EXPECT_NE(r.loop.window->title.find("[PAUSED — press P]"), std::string::npos);

  r.loop.window->width = 1000;
  r.send(fl::event(Kind::Occluded, false));  // shown again: the surface follows the window
  EXPECT_EQ(r.h->surface_size, (std::pair<uint32_t, uint32_t>{1000, 720}));
  wl::WindowEvent resized = fl::event(Kind::Resized);
  resized.width = 0;
  resized.height = 500;
  r.send(resized);
  EXPECT_EQ(r.h->surface_size, (std::pair<uint32_t, uint32_t>{1, 500}));
}

// The window keeps what was drawn last: the same picture is drawn again only when the surface,
// the scanlines or the overlay changed, or the window asks for its content again.
TEST(Redraw, AnUnchangedPictureIsDrawnOnce) {
  Rig r;
  r.resume();
  auto* surface = static_cast<fl::FakeSurface*>(r.h->surface.get());
  auto frame_and_redraw = [&] {
    r.tick(kPeriodMs);
    r.send(fl::event(Kind::RedrawRequested));
    return surface->viewports.size();
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t draws;  // after one more frame and redraw, then after another
  };
  const Step steps[] = {
      {"the first picture", [] {}, 1},
      {"the same picture", [] {}, 1},
      {"a new backdrop colour", [&] { r.h->emu->game.ppu.unit.palette[0] = 0x21; }, 2},
      {"exposed", [&] { r.send(fl::event(Kind::Exposed)); }, 3},
      {"a resized window",
       [&] {
         wl::WindowEvent e = fl::event(Kind::Resized);
         e.width = 1000;
         e.height = 720;
         r.send(e);
       },
       4},
      {"scanlines",
       [&] {
         r.h->display.settings.display_enh.effects_enabled = true;
         r.h->display.settings.display_enh.scanlines = 0.5f;
       },
       5},
      {"shown again",
       [&] {
         r.send(fl::event(Kind::Occluded, true));
         r.send(fl::event(Kind::Occluded, false));
       },
       6},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(frame_and_redraw(), s.draws) << s.name;
    EXPECT_EQ(frame_and_redraw(), s.draws) << s.name << ", again";
  }
  // The overlay is drawn every time it is open, and the picture once more without it.
  r.h->overlay->set_open(true);
  EXPECT_EQ(frame_and_redraw(), 7u);
  EXPECT_EQ(frame_and_redraw(), 8u);
  r.h->overlay->set_open(false);
  EXPECT_EQ(frame_and_redraw(), 9u);
  EXPECT_EQ(frame_and_redraw(), 9u);
  // The game ran a frame a tick all along (none while the overlay was open), the title with it.
  EXPECT_EQ(r.frames(), 2 * std::size(steps));
  r.h->paused = true;
  EXPECT_EQ(frame_and_redraw(), 9u);
  EXPECT_NE(r.loop.window->title.find("[PAUSED — press P]"), std::string::npos);
  // A difference in the frame's very last byte is found and copied too.
  const uint8_t last = surface->buffer.back();
  surface->buffer.back() ^= 0x01;
  EXPECT_EQ(frame_and_redraw(), 10u);
  EXPECT_EQ(surface->buffer.back(), last);
}

// ---- window sizes and lifecycle ----

TEST(Lifecycle, WindowSizes) {
  struct Case {
    const char* name;
    uint32_t fw, fh;
    std::optional<wl::Monitor> screen;
    std::optional<uint32_t> scale;
    std::pair<uint32_t, uint32_t> size;
  };
  const Case cases[] = {
      {"3x on 1920 x 1080", 256, 240, wl::Monitor{1920, 1080, 1.0}, {}, {768, 720}},
      {"2x on 1366 x 768", 256, 240, wl::Monitor{1366, 768, 1.0}, {}, {512, 480}},
      {"widescreen without a screen: 2x", 576, 240, std::nullopt, {}, {1152, 480}},
      {"window_scale 12 counts as 8, 4x fits", 256, 240, wl::Monitor{1920, 1080, 1.0}, 12, {1024, 960}},
      {"window_scale without a screen", 256, 240, std::nullopt, 5, {1280, 1200}},
      {"window_scale 0 counts as 1", 256, 240, std::nullopt, 0, {256, 240}},
      {"scale factor 2: logical 960 x 540", 256, 240, wl::Monitor{1920, 1080, 2.0}, {}, {256, 240}},
      {"fit on a tiny screen", 256, 240, wl::Monitor{144, 240, 1.0}, {}, {128, 120}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::window_size(c.fw, c.fh, c.screen, c.scale), c.size) << c.name;
}

TEST(Lifecycle, ResumeMakesOneWindowSuspendDropsItAndKeepsTheGame) {
  Rig r(Rig::Game::Bare);
  r.loop.monitor = wl::Monitor{1366, 768, 1.0};
  r.h->start_fullscreen = true;
  r.resume();
  ASSERT_EQ(r.loop.created.size(), 1u);
  EXPECT_EQ(r.loop.created[0].title, app::kNoRomTitle);
  EXPECT_EQ(r.loop.created[0].width, 512u);
  EXPECT_TRUE(r.loop.created[0].fullscreen);
  r.resume();  // a window exists: nothing
  EXPECT_EQ(r.loop.created.size(), 1u);

  r.h->paused = true;
  r.h->overlay->settings_changed = true;
  vl_native::external_pad::TOUCH_MASK = 0x08;
  r.h->suspended(r.loop);
  EXPECT_EQ(r.h->window, nullptr);
  EXPECT_EQ(r.h->surface, nullptr);
  EXPECT_EQ(r.loop.flow, wl::ControlFlow::Wait);
  EXPECT_EQ(vl_native::external_pad::TOUCH_MASK.load(), 0);
  EXPECT_TRUE(r.h->audio.silent());
  r.tick(100);  // no window: the tick does nothing
  EXPECT_EQ(r.frames(), 0u);

  r.resume();
  EXPECT_EQ(r.loop.created.size(), 2u);
  EXPECT_EQ(r.loop.flow, wl::ControlFlow::Poll);
  EXPECT_TRUE(r.h->paused);
  EXPECT_TRUE(r.h->overlay->settings_changed);
  EXPECT_FALSE(r.h->was_suspended);
}

TEST(Lifecycle, AStreamThatStopsIsToldOnceAndShownOffUntilAResumePlaysIt) {
  Rig r;
  vl_native::fake_audio::FakeLayer layer;
  auto opened = vl_native::audio::open_output_stream(layer, r.h->audio);  // as the start-up opens it
  ASSERT_TRUE(opened);
  r.h->stream = std::move(opened->stream);
  r.h->device_rate = opened->device_rate;
  r.h->audio_ok = true;
  r.resume();
  EXPECT_NE(r.h->title().find(" [audio 48000 Hz]"), std::string::npos) << r.h->title();

  const std::string line =
      "audio: the output device failed and could not be brought back; the game runs silent until it is restarted\n";
  layer.stream->failed = true;
  r.h->audio.push_frame(std::vector<int16_t>(5000));  // nothing drains it now
  EXPECT_EQ(stderr_of([&] { r.tick(3.5 * kPeriodMs); }), line);
  EXPECT_EQ(r.frames(), 3u);  // the full queue takes no frame away
  EXPECT_EQ(stderr_of([&] { r.tick(1); }), "");
  EXPECT_NE(r.h->title().find(" [audio off]"), std::string::npos) << r.h->title();

  r.h->suspended(r.loop);  // the resume plays the stream again
  r.resume();
  EXPECT_NE(r.h->title().find(" [audio 48000 Hz]"), std::string::npos) << r.h->title();
  layer.stream->failed = true;
  EXPECT_EQ(stderr_of([&] { r.tick(1); }), line);  // a new stop is told again
}

TEST(Lifecycle, AWindowOrSurfaceThatCannotBeMadeEndsTheLoopWithAnError) {
  {
    Rig r;
    r.loop.window_error = "no display";
    r.resume();
    EXPECT_TRUE(r.loop.exited);
    EXPECT_EQ(r.h->fatal_error, "create window failed: no display");
  }
  {
    Rig r;
    r.h->platform = fl::platform(r.clock, "no usable graphics backend");
    r.resume();
    EXPECT_TRUE(r.loop.exited);
    EXPECT_EQ(r.h->fatal_error, "create pixels surface: no usable graphics backend");
    EXPECT_EQ(r.h->window, nullptr);
    EXPECT_FALSE(fs::exists(r.sram()));
  }
}

// A window another client destroyed as it opened is closed: the game quits as at its close button,
// its battery saved, with no surface made on the window and no error.
TEST(Lifecycle, AWindowDestroyedAsItOpensQuitsAsAtItsCloseButton) {
  Rig r;
  r.loop.window_destroyed = true;
  r.h->platform = fl::platform(r.clock, "a surface on a window that has gone");
  r.resume();
  EXPECT_TRUE(r.loop.exited);
  EXPECT_EQ(r.h->fatal_error, std::nullopt);
  EXPECT_EQ(r.h->window, nullptr);
  EXPECT_TRUE(fs::exists(r.sram()));
}

TEST(Lifecycle, ClosingTheOverlaySavesTheChangedConfiguration) {
  Rig r;
  r.resume();
  r.send(fl::key(SDL_SCANCODE_O));
  ASSERT_TRUE(r.h->overlay->is_open());
  EXPECT_TRUE(r.h->audio.silent());
  r.h->overlay->settings_changed = true;
  r.send(fl::key(SDL_SCANCODE_ESCAPE));  // the overlay's, not a quit
  EXPECT_FALSE(r.loop.exited);
  EXPECT_FALSE(r.h->overlay->is_open());
  EXPECT_FALSE(r.h->audio.silent());
  EXPECT_TRUE(fs::exists(r.dir / "vl-native.json"));
  EXPECT_FALSE(r.h->overlay->settings_changed);
}

}  // namespace

// ---- the player's files ----

namespace {

std::vector<uint8_t> bytes_of(const fs::path& p) {
  auto b = vl_base::file::read_file(p, 16 << 20);
  return b ? *b : std::vector<uint8_t>{};
}

void put(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(vl_base::file::write_file(p, bytes));
}

// How often `line` is in `text`.
size_t occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(PlayerFiles, TheNoRomWindowNeitherSavesNorLoadsAStateOverTheFiles) {
  namespace ep = vl_native::external_pad;
  Rig r(Rig::Game::Bare);
  r.resume();
  const fs::path slot = r.dir / "data" / "savestate0.vlsnap";
  r.h->emu->game.ram[ram_map::kSlotNumber] = 0x66;  // stands for a state the player saved in a game
  ASSERT_TRUE(app::save_savestate_for(r.h->emu->game, r.dir / "data", 0, std::nullopt));
  r.h->emu->game.ram[ram_map::kSlotNumber] = 0;
  const std::vector<uint8_t> before = bytes_of(slot);
  ASSERT_FALSE(before.empty());
  struct Case {
    const char* name;
    std::function<void()> ask;
    const char* said;
  };
  const Case cases[] = {
      {"F5", [&] { r.send(fl::key(SDL_SCANCODE_F5)); }, "save state skipped: no game ROM is loaded\n"},
      {"an injected save", [&] {
         ep::SAVE_REQUEST = 1;
         r.tick(1);
       }, "save state skipped: no game ROM is loaded\n"},
      {"F7", [&] { r.send(fl::key(SDL_SCANCODE_F7)); }, "load state skipped: no game ROM is loaded\n"},
      {"an injected load", [&] {
         ep::LOAD_REQUEST = 1;
         r.tick(1);
       }, "load state skipped: no game ROM is loaded\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stderr_of(c.ask), c.said) << c.name;
    EXPECT_EQ(bytes_of(slot), before) << c.name;
    EXPECT_EQ(r.h->emu->game.ram[ram_map::kSlotNumber], 0) << c.name << ": the state went into the bare console";
  }
  r.send(fl::event(Kind::CloseRequested));
  EXPECT_EQ(bytes_of(slot), before);
  EXPECT_FALSE(fs::exists(r.sram()));
  EXPECT_EQ(std::distance(fs::directory_iterator(r.dir / "data"), fs::directory_iterator()), 1);
}

TEST(PlayerFiles, AnUnreadableConfigurationIsKeptBeforeTheOverlayOrADropSavesOverIt) {
  const std::string text = R"({"keys": {"map": {"KeyQ": 0}}, "audio_rate": 300000000000})";
  for (bool by_drop : {false, true}) {
    Rig r;
    r.resume();
    const fs::path file = by_drop ? r.dir / "xdg" / "vorlen" / "vl-native.json" : r.h->config_path;
    put(file, std::vector<uint8_t>(text.begin(), text.end()));
    r.h->unreadable.add(file);
    std::string out;
    if (by_drop) {
      DroppedRom rom(r.dir);
      r.h->seams = rom.seams;
      out = stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
    } else {
      r.h->overlay->settings_changed = true;
      out = stderr_of([&] { r.h->save_overlay_config(); });
    }
    EXPECT_NE(out.find("kept the unreadable " + quoted_path(file) + " whole as " + quoted_path(file.string() + ".bad") +
                       "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(*vl_base::file::read_text(file.string() + ".bad"), text);
    EXPECT_EQ(*vl_base::file::read_text(file), r.h->config.to_text());
    // Once: the next save goes straight to the file.
    r.h->overlay->settings_changed = true;
    EXPECT_EQ(stderr_of([&] { r.h->save_overlay_config(); }), "");
    EXPECT_EQ(*vl_base::file::read_text(file.string() + ".bad"), text);
  }
}

TEST(PlayerFiles, ABatteryFileRefusedForItsLengthIsKeptBeforeEveryBatteryWrite) {
  // A guest quits once its session started, or while it waits for one.
  enum class Write { Autosave, Suspend, Quit, NextDrop, GuestQuit, WaitingGuestQuit };
  for (Write w : {Write::Autosave, Write::Suspend, Write::Quit, Write::NextDrop, Write::GuestQuit,
                  Write::WaitingGuestQuit}) {
    Rig r(Rig::Game::Bare);  // started without a ROM; the player drops theirs
    r.resume();
    DroppedRom rom(r.dir);
    r.h->seams = rom.seams;
    const std::vector<uint8_t> refused(8191, 0x3C);
    put(r.sram(), refused);
    // A dropped ROM reads the file and says why it is refused.
    std::string out = stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
    EXPECT_NE(out.find("battery save not loaded: " + quoted_path(r.sram()) + ": 8191 bytes, want 8192; the file is "
                       "kept whole as " + quoted_path(r.sram().string() + ".bad") + " or the next free " +
                       quoted_path(r.sram().string() + ".N.bad") + " before the first battery save\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(bytes_of(r.sram()), refused);
    FakeNet* link = nullptr;
    out = stderr_of([&] {
      switch (w) {
        case Write::Autosave: r.h->step_emulator(600); break;
        case Write::Suspend: r.h->suspended(r.loop); break;
        case Write::Quit: r.send(fl::event(Kind::CloseRequested)); break;
        case Write::NextDrop: r.send(fl::dropped(rom.path.string())); break;
        case Write::GuestQuit:
        case Write::WaitingGuestQuit: {
          auto net = std::make_unique<FakeNet>();
          link = net.get();
          link->joined = w == Write::GuestQuit;
          r.h->net = std::move(net);
          r.send(fl::event(Kind::CloseRequested));
          break;
        }
      }
    });
    if (w == Write::GuestQuit) {
      // The guest writes its own file: the refused one stays where it is.
      EXPECT_EQ(bytes_of(r.sram()), refused);
      EXPECT_FALSE(fs::exists(r.sram().string() + ".bad"));
      EXPECT_EQ(bytes_of(r.dir / "data" / "sram-coop.sav").size(), 8192u);
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(bytes_of(r.sram().string() + ".bad"), refused) << int(w);
    EXPECT_EQ(bytes_of(r.sram()).size(), 8192u) << int(w);
    EXPECT_NE(out.find("kept the unreadable " + quoted_path(r.sram()) + " whole as " +
                       quoted_path(r.sram().string() + ".bad") + "\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(r.dir / "data" / "sram-coop.sav")) << int(w);
  }
}

// An .fm2 movie of `frames` released-pad frames.
std::string fm2(size_t frames) {
  std::string text = "version 3\n";
  for (size_t i = 0; i < frames; ++i) text += "|0|........|||\n";
  return text;
}

TEST(PlayerFiles, AMovieNeverWritesTheBatteryFile) {
  Rig r;
  r.resume();
  r.h->emu->game.battery_ram[5] = 0x21;
  fs::path movie = r.dir / "run.fm2";
  ASSERT_TRUE(vl_base::file::write_file(movie, fm2(700)));  // it drives the game to the quit
  std::string out = stderr_of([&] { r.send(fl::dropped(movie.string())); });
  // The player's battery RAM goes out before the movie takes over.
  const std::vector<uint8_t> players = bytes_of(r.sram());
  ASSERT_EQ(players.size(), 8192u) << out;
  EXPECT_EQ(players[5], 0x21);
  r.h->emu->game.battery_ram[5] = 0x99;  // a save the movie made in the game
  out = stderr_of([&] {
    r.h->step_emulator(600);
    r.h->suspended(r.loop);
  });
  out += stderr_of([&] {
    r.resume();
    r.send(fl::event(Kind::CloseRequested));
  });
  const std::string said = "battery save skipped: a movie drives the game; " + quoted_path(r.sram()) +
                           " keeps the player's save\n";
  EXPECT_EQ(out.find(said), 0u) << out;
  EXPECT_EQ(out.find(said, 1), std::string::npos) << "said once: " << out;
  EXPECT_EQ(bytes_of(r.sram()), players);
}

// A movie that runs out leaves live input to drive its game: the player is told once that its
// battery saves are not written (in the title too), and again at quit when the game saved since.
TEST(PlayerFiles, TheEndOfAMovieIsToldAndTheQuitSaysWhatItsGameSavedSince) {
  for (bool saved_since : {false, true}) {
    SCOPED_TRACE(saved_since ? "an in-game save after the movie" : "no save after the movie");
    Rig r;
    r.resume();
    const std::vector<uint8_t> players(8192, 0x3E);
    std::copy(players.begin(), players.end(), r.h->emu->game.battery_ram.begin());
    const fs::path movie = r.dir / "run.fm2";
    ASSERT_TRUE(vl_base::file::write_file(movie, fm2(2)));
    r.send(fl::dropped(movie.string()));  // the player's battery RAM goes out first
    ASSERT_EQ(bytes_of(r.sram()), players);
    r.h->emu->game.battery_ram[9] = 0x99;  // the movie's own in-game save
    const std::string ended = "movie ended: live input drives the game, which came from the movie, so its battery "
                              "saves are not written (" + quoted_path(r.sram()) +
                              " keeps the player's save); F5 keeps it in a save state\n";
    EXPECT_EQ(stderr_of([&] { r.h->step_emulator(3); }), ended);
    r.send(fl::event(Kind::RedrawRequested));
    EXPECT_NE(r.loop.window->title.find(" [movie ended: no battery saves — F5 keeps a state]"), std::string::npos)
        << r.loop.window->title;
    // Said once: the autosaves and the suspension pass without a word.
    EXPECT_EQ(stderr_of([&] {
                r.h->step_emulator(597);  // to frame 600
                r.h->suspended(r.loop);
              }),
              "");
    r.resume();
    if (saved_since) r.h->emu->game.battery_ram[10] = 0x42;  // played on and saved in the game
    const std::string out = stderr_of([&] { r.send(fl::event(Kind::CloseRequested)); });
    EXPECT_EQ(out, saved_since ? "battery save skipped: the game came from a movie, so its in-game saves since the "
                                 "movie ended are not written; " + quoted_path(r.sram()) + " keeps the player's save\n"
                               : "");
    EXPECT_EQ(bytes_of(r.sram()), players);
  }
}

// Without a ROM there is no battery save and no save state to keep: the end of a movie is said
// alone, and the title stays as it was.
TEST(PlayerFiles, TheEndOfAMovieInTheNoRomWindowIsSaidAlone) {
  Rig r(Rig::Game::Bare);
  r.resume();
  const fs::path movie = r.dir / "run.fm2";
  ASSERT_TRUE(vl_base::file::write_file(movie, fm2(2)));
  r.send(fl::dropped(movie.string()));
  r.send(fl::event(Kind::RedrawRequested));
  const std::string title = r.loop.window->title;
  EXPECT_EQ(stderr_of([&] { r.h->step_emulator(3); }), "movie ended: live input drives the game\n");
  r.send(fl::event(Kind::RedrawRequested));
  EXPECT_EQ(r.loop.window->title, title);
  EXPECT_EQ(stderr_of([&] { r.h->step_emulator(600); }), "");  // said once
  EXPECT_EQ(stderr_of([&] { r.send(fl::key(SDL_SCANCODE_F5)); }), "save state skipped: no game ROM is loaded\n");
  EXPECT_EQ(stderr_of([&] { r.send(fl::event(Kind::CloseRequested)); }), "");
  EXPECT_FALSE(fs::exists(r.dir / "data"));
}

// A movie that holds no frames drives nothing: its drop is refused with the file's name, a movie
// already playing plays on, and a game that was the player's stays theirs: its in-game saves are
// written at quit.
TEST(PlayerFiles, AMovieWithoutFramesIsRefusedAndTheGameStaysThePlayers) {
  for (const auto& m : vl_native::frameless::movies()) {
    for (bool playing : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (playing ? ", dropped over a movie playing" : ""));
      Rig r;
      r.resume();
      const fs::path movie = r.dir / m.file;
      ASSERT_TRUE(vl_base::file::write_file(movie, m.bytes));
      if (playing) {
        ASSERT_TRUE(vl_base::file::write_file(r.dir / "run.fm2", fm2(700)));
        (void)stderr_of([&] { r.send(fl::dropped((r.dir / "run.fm2").string())); });
        r.h->step_emulator(2);
      }
      const std::string out = stderr_of([&] { r.send(fl::dropped(movie.string())); });
      EXPECT_EQ(out, "movie drop: " + quoted_path(movie) + ": the movie holds no frames; the game goes on as it was\n");
      EXPECT_EQ(r.h->input.movie ? r.h->input.movie->size() : 0u, playing ? 700u : 0u);
      EXPECT_EQ(r.h->input.movie_pos, playing ? 2u : 0u);
      EXPECT_EQ(r.h->run_files.movies.size(), playing ? 1u : 0u);
      if (playing) continue;  // that movie's game keeps its own rules
      r.h->emu->game.battery_ram[7] = 0x6B;  // an in-game save after the drop
      EXPECT_EQ(stderr_of([&] { r.h->step_emulator(3); }), "");  // no movie to end
      r.send(fl::event(Kind::RedrawRequested));
      EXPECT_EQ(r.loop.window->title.find("movie ended"), std::string::npos) << r.loop.window->title;
      EXPECT_EQ(stderr_of([&] { r.send(fl::event(Kind::CloseRequested)); }), "");
      const std::vector<uint8_t> saved = bytes_of(r.sram());
      ASSERT_EQ(saved.size(), 8192u);
      EXPECT_EQ(saved[7], 0x6B);
    }
  }
}

// Every battery write's failure reaches the player: the suspension's each time as its own line,
// the autosave's (and the quit's) once, and once more when a write succeeds again; the title
// shows it meanwhile. The read-only file stays as it was.
TEST(PlayerFiles, AFailingBatteryWriteIsToldAndSoIsItsRecovery) {
  enum class First { Autosave, Suspend, Quit };
  for (First first : {First::Autosave, First::Suspend, First::Quit}) {
    SCOPED_TRACE(int(first));
    Rig r;
    r.resume();
    const std::vector<uint8_t> players(8192, 0x11);
    put(r.sram(), players);
    fs::permissions(r.sram(), fs::perms(0444));
    r.h->emu->game.battery_ram[4] = 0x44;
    const std::string refused = "write " + quoted_path(r.sram()) + ": Permission denied";
    const std::string autosave_line = "battery autosave failed: " + refused +
                                      "; the game's in-game saves are not kept until a battery save succeeds (F5 "
                                      "keeps a save state)\n";
    std::string out = stderr_of([&] {
      switch (first) {
        case First::Autosave: r.h->step_emulator(600); break;
        case First::Suspend: r.h->suspended(r.loop); break;
        case First::Quit: r.send(fl::event(Kind::CloseRequested)); break;
      }
    });
    EXPECT_EQ(out, first == First::Suspend ? "suspend: SRAM save failed: " + refused + "\n" : autosave_line);
    EXPECT_EQ(bytes_of(r.sram()), players);
    if (first != First::Autosave) continue;
    r.send(fl::event(Kind::RedrawRequested));
    EXPECT_NE(r.loop.window->title.find(" [BATTERY SAVE FAILED]"), std::string::npos) << r.loop.window->title;
    EXPECT_EQ(stderr_of([&] { r.h->step_emulator(600); }), "");  // no line per autosave
    fs::permissions(r.sram(), fs::perms(0644));
    EXPECT_EQ(stderr_of([&] { r.h->step_emulator(600); }),
              "battery save works again: " + quoted_path(r.sram()) + " is up to date\n");
    EXPECT_EQ(bytes_of(r.sram())[4], 0x44);
    r.send(fl::event(Kind::RedrawRequested));
    EXPECT_EQ(r.loop.window->title.find("BATTERY"), std::string::npos) << r.loop.window->title;
  }
}

// A battery file kept as a link into a synced folder is written through the link.
TEST(PlayerFiles, ALinkedBatteryFileIsWrittenThroughItsLink) {
  Rig r;
  r.resume();
  const fs::path synced = r.dir / "synced" / "sram.sav";
  put(synced, std::vector<uint8_t>(8192, 0x11));
  fs::create_directories(r.sram().parent_path());
  fs::create_symlink(synced, r.sram());
  r.h->emu->game.battery_ram[6] = 0x66;
  EXPECT_EQ(stderr_of([&] { r.h->step_emulator(600); }), "");
  EXPECT_TRUE(fs::is_symlink(r.sram()));
  EXPECT_EQ(bytes_of(synced), std::vector<uint8_t>(r.h->emu->game.battery_ram.begin(), r.h->emu->game.battery_ram.end()));
}

// The file kept as .bad is the one that was refused: a backup the player put back while the game
// runs is read as at start-up and the game goes on with it; another refused file is kept instead.
TEST(PlayerFiles, OnlyTheRefusedBatteryFileIsKeptAside) {
  struct Case {
    const char* name;
    std::vector<uint8_t> put_back;
    std::string said;  // after the autosave, {} the file's path
    bool loaded;
  };
  const Case cases[] = {
      {"a backup that reads", std::vector<uint8_t>(8192, 0x42),
       "{} changed since it could not be read and now reads: the game goes on with it\n", true},
      {"another file that does not", std::vector<uint8_t>(100, 0x24),
       "battery save not loaded: {0}: 100 bytes, want 8192\nkept the unreadable {0} whole as {1}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Rig::Game::Bare);
    r.resume();
    DroppedRom rom(r.dir);
    r.h->seams = rom.seams;
    put(r.sram(), std::vector<uint8_t>(8191, 0x3C));
    (void)stderr_of([&] { r.send(fl::dropped(rom.path.string())); });  // refused for its length
    fs::remove(r.sram());
    put(r.sram(), c.put_back);  // while the game runs
    const std::string out = stderr_of([&] { r.h->step_emulator(600); });
    const std::string p = r.sram().string();
    EXPECT_EQ(out, fmt::format(fmt::runtime(c.said), quoted_path(p), quoted_path(p + ".bad")));
    const std::vector<uint8_t> game(r.h->emu->game.battery_ram.begin(), r.h->emu->game.battery_ram.end());
    if (c.loaded) {
      EXPECT_EQ(game, c.put_back);
      EXPECT_EQ(bytes_of(r.sram()), c.put_back);
      EXPECT_FALSE(fs::exists(p + ".bad"));
    } else {
      EXPECT_EQ(bytes_of(p + ".bad"), c.put_back);
      EXPECT_EQ(bytes_of(r.sram()), game);
    }
  }
}

// Two windows on one data folder: the other one kept the broken configuration and wrote its own;
// this one's save takes that up with its own changes and never moves it over the kept file.
TEST(PlayerFiles, AConfigurationAnotherWindowMendedIsNotKeptAside) {
  Rig r;
  r.resume();
  const fs::path file = r.h->config_path;
  const std::string broken = R"({"audio_rate": "loud"})";
  put(file, std::vector<uint8_t>(broken.begin(), broken.end()));
  r.h->unreadable.add(file);
  fs::rename(file, file.string() + ".bad");  // the other window
  vl_native::config::NativeConfig other;
  other.hd_scale = 3;
  ASSERT_TRUE(vl_base::file::write_file(file, other.to_text()));
  r.h->config.fast_forward_multiplier = 7;
  r.h->overlay->settings_changed = true;
  EXPECT_EQ(stderr_of([&] { r.h->save_overlay_config(); }),
            quoted_path(file) + " changed since it could not be read and now reads: its settings are kept, and this "
                            "run's changes are saved into it\n");
  EXPECT_EQ(*vl_base::file::read_text(file.string() + ".bad"), broken);
  other.fast_forward_multiplier = 7;
  EXPECT_EQ(*vl_base::file::read_text(file), other.to_text());
}

// A write whose folder cannot be synced after the rename has landed: each save says so with the
// sync's error and never as a failure, the battery's once (its title mark stays off), and the file
// holds what was saved.
TEST(PlayerFiles, AWriteWhoseFolderCannotBeSyncedIsSaidAsLanded) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    std::function<std::string(const Rig&)> said;  // a whole line of what the act wrote
    std::function<fs::path(const Rig&)> written;
  };
  const std::string unsynced = ", but sync {}: Input/output error";
  auto line = [&](std::string head, const fs::path& folder) {
    return head + fmt::format(fmt::runtime(unsynced), quoted_path(folder));
  };
  const Case cases[] = {
      {"F5", [](Rig& r) { r.send(fl::key(SDL_SCANCODE_F5)); },
       [&](const Rig& r) { return line("saved " + quoted_path(r.dir / "data" / "savestate0.vlsnap"), r.dir / "data"); },
       [](const Rig& r) { return r.dir / "data" / "savestate0.vlsnap"; }},
      {"the options",
       [](Rig& r) {
         r.send(fl::key(SDL_SCANCODE_O));
         r.h->config.fast_forward_multiplier = 6;
         r.h->overlay->settings_changed = true;
         r.send(fl::key(SDL_SCANCODE_ESCAPE));
       },
       [&](const Rig& r) { return line("options: config saved to " + quoted_path(r.h->config_path), r.dir.path()); },
       [](const Rig& r) { return r.h->config_path; }},
      {"a dropped ROM remembered", [](Rig& r) { r.send(fl::dropped((r.dir / "dropped.nes").string())); },
       [&](const Rig&) {
         return line("remembered ROM location for next launch: saved to " +
                         quoted_path(vl_native::config::default_file()),
                     vl_native::config::default_file().parent_path());
       },
       [](const Rig&) { return vl_native::config::default_file(); }},
      {"three battery autosaves",
       [](Rig& r) {
         for (int i = 0; i < 3; ++i) r.h->step_emulator(600);
       },
       [&](const Rig& r) { return line("battery saved to " + quoted_path(r.sram()), r.dir / "data"); },
       [](const Rig& r) { return r.sram(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.resume();
    DroppedRom rom(r.dir);
    r.h->seams = rom.seams;
    std::string out;
    {
      vl_testkit::sync_fault::FailingFolderSyncs failing;
      out = stderr_of([&] { c.act(r); });
    }
    EXPECT_EQ(occurrences(out, c.said(r) + "\n"), 1u) << out;
    for (const char* failed : {"fail", "could not"}) EXPECT_EQ(out.find(failed), std::string::npos) << out;
    EXPECT_TRUE(vl_base::file::read_file(c.written(r), 16 << 20).has_value());
    r.send(fl::event(Kind::RedrawRequested));
    EXPECT_EQ(r.loop.window->title.find("BATTERY"), std::string::npos) << r.loop.window->title;
  }
}

// A template recording whose folder cannot be synced was written whole: the quit says where, with
// the sync's error, and how to use it.
TEST(PlayerFiles, ARecordingWhoseFolderCannotBeSyncedIsSaidAsWritten) {
  Rig r;
  const fs::path folder = r.dir / "recorded";
  app::DisplaySettings settings;
  settings.hd_record = folder.string();
  auto display = app::Display::create(settings);
  ASSERT_TRUE(display) << display.error().message();
  auto game = vl_core::game::Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  ASSERT_TRUE(game);
  game->set_record(true);
  game->reset();
  for (int i = 0; i < 6; ++i) {
    game->step(0);
    ASSERT_TRUE(display->present(*game));
  }
  r.h->display = std::move(*display);
  r.resume();
  std::string out;
  {
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    out = stderr_of([&] { r.send(fl::event(Kind::CloseRequested)); });
  }
  EXPECT_NE(out.find("HD recording written to " + quoted_path(folder) + ", but sync \"" + folder.string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(": Input/output error — edit the sheets, then run with --hd-pack " + quoted_path(folder) + "\n"),
            std::string::npos)
      << out;
  for (const char* file : {"pack.json", "hdpack-seen.json", "TEMPLATE-ROM-DERIVED.txt", "sheets/page00.png"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
}

// A folder where the battery save goes is said once, when the game's battery is loaded: the
// autosaves then fail quietly behind the title's mark, and the first one after the folder is gone
// writes the file and says so.
TEST(PlayerFiles, AFolderAtTheBatterySaveIsSaidOnceAndNeverMoved) {
  Rig r(Rig::Game::Bare);
  r.resume();
  DroppedRom rom(r.dir);
  r.h->seams = rom.seams;
  fs::create_directories(r.sram() / "inside");
  const std::string p = r.sram().string();
  std::string out = stderr_of([&] { r.send(fl::dropped(rom.path.string())); });
  EXPECT_NE(out.find("battery save not loaded: " + quoted_path(p) +
                     ": Is a directory; a folder is in its place, so the game's in-game saves are not kept until it "
                     "is moved away (F5 keeps a save state)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("kept whole"), std::string::npos) << out;
  EXPECT_NE(r.h->title().find(" [BATTERY SAVE FAILED]"), std::string::npos) << r.h->title();
  EXPECT_EQ(stderr_of([&] { r.h->step_emulator(1800); }), "");  // three autosaves
  EXPECT_TRUE(fs::is_directory(r.sram() / "inside"));
  EXPECT_FALSE(fs::exists(p + ".bad"));
  fs::remove_all(r.sram());
  EXPECT_EQ(stderr_of([&] { r.h->step_emulator(600); }),
            "battery save works again: " + quoted_path(p) + " is up to date\n");
  EXPECT_EQ(bytes_of(r.sram()).size(), 8192u);
  EXPECT_EQ(r.h->title().find("BATTERY"), std::string::npos) << r.h->title();
}

// A dropped ROM at the path the randomizer would write its spoiler log to is refused whole.
TEST(PlayerFiles, ARomDroppedAtTheSpoilerPathIsRefused) {
  Rig r;
  r.resume();
  DroppedRom rom(r.dir);
  r.h->seams = rom.seams;
  r.h->seams.randomize = vl_native::spoiling::spoiling_randomizer;
  vl_native::rando::RandoSpec spec;
  spec.spoiler = rom.path;
  r.h->features.rando = &spec;
  const std::vector<uint8_t> before = bytes_of(rom.path);
  EXPECT_EQ(stderr_of([&] { r.send(fl::dropped(rom.path.string())); }),
            "ROM drop rejected: --rando-spoiler " + quoted_path(rom.path) + ": that is the ROM of this run (" +
                quoted_path(rom.path) + "); the spoiler log never replaces it\n");
  EXPECT_EQ(bytes_of(rom.path), before);
  r.h->features.rando = nullptr;
}
