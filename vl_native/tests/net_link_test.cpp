// The event loop's driving of the online link: two handlers on fake layers and clocks, joined in
// memory, play the picture cartridge; the refusals while a link exists; the battery file name of
// a guest; the link's creation from the command line.
#include "vl_native/app/net_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/external_pad.hpp"
#include "vl_native/tests/fake_layer.hpp"
#include "vl_native/tests/netplay_shell.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_native/tests/spoiling_randomizer.hpp"
#include "vl_net/rtc/sdp.hpp"
#include "vl_testkit/hostile_text.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/pair_transport.hpp"

namespace {

namespace app = vl_native::app;
namespace np = vl_native::netplay;
namespace fl = vl_native::fake_layer;
using vl_base::file::quoted_path;
using vl_native::netplay_test::picture_body;
using vl_native::netplay_test::picture_seams;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;
using vl_net::transport::LinkState;
using vl_testkit::PairFaults;
using vl_testkit::PairTransport;

constexpr double kTickMs = 1000.0 / 60;

// One game program: a handler on a fake layer and clock with the picture cartridge kept as its
// body, and everything it printed.
struct Side {
  explicit Side(const ScratchDir& dir, int n, const vl_native::netplay_test::Build& b = {}) {
    auto display = app::Display::create(app::DisplaySettings{});
    EXPECT_TRUE(display.has_value());
    auto emu = app::emu_from_rom_body_with(*b.body, 44100, {}, b.seams);
    EXPECT_TRUE(emu.has_value()) << emu.error();
    h = std::make_unique<app::Handler>(fl::platform(clock), vl_native::config::NativeConfig{}, std::move(*display),
                                       std::move(*emu), app::EmuFeatures{});
    h->has_rom = true;
    h->rom_body = *b.body;
    h->seams = b.seams;
    h->data_dir = dir / ("data" + std::to_string(n));
    h->config_path = dir / ("vl-native" + std::to_string(n) + ".json");
  }
  void resume() { h->resumed(loop); }
  void tick(double ms) {
    clock.advance_ms(ms);
    out += stderr_of([&] { h->about_to_wait(loop); });
  }
  void key(SDL_Scancode code) {
    out += stderr_of([&] {
      h->window_event(loop, 1, fl::key(code, true));
      h->window_event(loop, 1, fl::key(code, false));
    });
  }
  bool said(std::string_view text) const { return out.find(text) != std::string::npos; }

  fl::FakeClock clock;
  fl::FakeLoop loop;
  std::unique_ptr<app::Handler> h;
  std::string out;
};

struct Config {
  vl_native::config::NetMode mode = vl_native::config::NetMode::Lockstep;
  PairFaults faults;
  uint64_t seed = 1;
  vl_native::netplay_test::Build build = {};  // the game both sides play
};

// Changes a side's command line or its start-up (files, machine) before its link is made.
using BeforeLink = std::function<void(int side, vl_native::NativeArgs&, Side&)>;

// Host (0) and guest (1) linked through one PairTransport.
struct Pair {
  explicit Pair(const Config& c, const BeforeLink& before_link = {}) : net(c.seed, c.faults) {
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    for (int i = 0; i < 2; ++i) sides[i] = std::make_unique<Side>(dir, i, c.build);
    for (int i = 0; i < 2; ++i) {
      vl_native::NativeArgs args;
      args.coop = {i == 0 ? vl_native::CoopKind::Host : vl_native::CoopKind::Join, "room1"};
      args.net_mode = c.mode;
      args.ice = "none";
      auto& s = *sides[i];
      if (before_link) before_link(i, args, s);
      std::expected<std::unique_ptr<app::NetDriver>, std::string> made;
      s.out += stderr_of([&] {
        made = app::create_net_driver(args, s.h->config, *s.h->emu,
                                      [&](const std::string&, const vl_net::ice::IceConfig&) { return net.owned_end(i); });
      });
      EXPECT_TRUE(made.has_value()) << made.error();
      s.h->net = std::move(*made);
      s.resume();
    }
  }
  ~Pair() { ::unsetenv("XDG_DATA_HOME"); }
  void tick(double ms = kTickMs) {
    net.advance(uint64_t(ms));
    for (auto& s : sides) s->tick(ms);
  }
  bool started() const {
    return sides[0]->said("session started (input delay") && sides[1]->said("session started (input delay");
  }
  void run_until_started() {
    for (int i = 0; i < 600 && !started(); ++i) tick();
    ASSERT_TRUE(started()) << sides[0]->out << sides[1]->out;
  }

  ScratchDir dir;
  PairTransport net;
  std::unique_ptr<Side> sides[2];
};

class HandlerLink : public testing::TestWithParam<vl_native::config::NetMode> {};

// What each refusal says once the session has ended.
std::string ended(std::string_view what) {
  return std::string(what) + " disabled: the online session has ended; its game stays stopped until you quit\n";
}

// Every refusal of a program whose session has ended, in order: P, Tab, F5, F7, a dropped file,
// then a tick's injected pause and save requests; the game stays paused through them.
void expect_ended_refusals(Side& s, const std::filesystem::path& dropped) {
  namespace ep = vl_native::external_pad;
  s.out.clear();
  for (auto key : {SDL_SCANCODE_P, SDL_SCANCODE_TAB, SDL_SCANCODE_F5, SDL_SCANCODE_F7}) s.key(key);
  s.out += stderr_of([&] { s.h->drop_file(dropped); });
  ep::PAUSE_REQUEST = 2;
  ep::SAVE_REQUEST = 1;
  s.tick(kTickMs);
  EXPECT_EQ(s.out, ended("pause is") + ended("fast-forward is") + ended("save states are") + ended("save states are") +
                       ended("dropping a file is") + ended("pause is") + ended("save states are"));
  EXPECT_TRUE(s.h->paused);
  EXPECT_FALSE(s.h->fast_forward);
}

// Both programs rebuild their machine at the start and run 1,200 frames over a lossy link with
// matching hashes; a changed RAM byte is a desync that pauses both; P then only says why not.
TEST_P(HandlerLink, StartRunDesyncThenRefusals) {
  Pair p({GetParam(), PairFaults{10, 20, 10, 10}, 9});
  p.run_until_started();
  const uint64_t f0 = p.sides[0]->h->emu->game.frame_counter;
  for (int i = 0; i < 3000 && p.sides[1]->h->emu->game.frame_counter < f0 + 1200; ++i) p.tick();
  for (auto& sp : p.sides) {
    auto& s = *sp;
    EXPECT_GE(s.h->emu->game.frame_counter, f0 + 1200) << s.out;
    EXPECT_FALSE(s.said("DESYNC")) << s.out;
    EXPECT_FALSE(s.h->paused);
    EXPECT_NE(s.h->title().find(" [NET "), std::string::npos);
  }
  p.sides[0]->h->emu->game.ram[0x0400] ^= 0x01;
  for (int i = 0; i < 600; ++i) p.tick();
  for (auto& sp : p.sides) {
    auto& s = *sp;
    EXPECT_TRUE(s.said("netplay: DESYNC at frame ")) << s.out;
    EXPECT_TRUE(s.h->paused);
    EXPECT_NE(s.h->title().find(" [PAUSED \u2014 session closed]"), std::string::npos) << s.h->title();
    expect_ended_refusals(s, p.dir / "other.nes");
  }
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  return vl_base::file::read_file(p).value_or(std::vector<uint8_t>{});
}

// Each player holds keys of its own that change every few ticks.
void hold_keys(Pair& p, int tick) {
  constexpr const char* kKeys[] = {"KeyX", "KeyZ", "Enter", "ShiftRight", "ArrowUp", "ArrowDown", "ArrowLeft"};
  for (int side = 0; side < 2; ++side) {
    const unsigned held = unsigned(tick * (side + 3)) >> 2;
    for (unsigned k = 0; k < std::size(kKeys); ++k) p.sides[side]->h->input.keyboard.set(kKeys[k], (held >> k) & 1);
  }
}

// At 80 ms each way with 10 % loss both programs write their battery file every 600 frames, in
// both modes, each time with the same confirmed frame's battery RAM: the pad-logging picture keeps
// both players' pads there, and each player holds keys of its own that change every few frames.
TEST_P(HandlerLink, AutosavesOverALateLossyLinkAreTheSameFrameOnBothSides) {
  Pair p({GetParam(), PairFaults{80, 10, 10, 0}, 5, vl_native::netplay_test::pad_log_build()});
  p.run_until_started();
  const std::filesystem::path files[2] = {p.sides[0]->h->data_dir / "sram.sav",
                                          p.sides[1]->h->data_dir / "sram-coop.sav"};
  std::vector<std::vector<uint8_t>> written[2];
  auto frames = [&](int side) { return p.sides[side]->h->emu->game.frame_counter; };
  for (int i = 0; i < 20000 && std::min(frames(0), frames(1)) < 1900; ++i) {
    hold_keys(p, i);
    p.tick();
    for (int side = 0; side < 2; ++side) {
      auto bytes = file_bytes(files[side]);
      if (!bytes.empty() && (written[side].empty() || bytes != written[side].back()))
        written[side].push_back(std::move(bytes));
    }
  }
  ASSERT_GE(std::min(frames(0), frames(1)), 1900u);
  EXPECT_EQ(written[0].size(), 3u) << p.sides[0]->out;
  EXPECT_TRUE(written[0] == written[1]) << written[0].size() << " and " << written[1].size() << " autosaves";
  for (auto& sp : p.sides) EXPECT_FALSE(sp->said("DESYNC")) << sp->out;
}

// The battery file written outside the autosave while a link exists (at a quit, after a session
// that timed out or that the other side quit, and at a suspension mid-session) holds the battery
// RAM of a frame both peers hold as final, never the live game's, which in rollback rests on up to
// 8 predicted pads: each frame the pad-logging picture logged there shows both players' own pads,
// and the two sides' files are equal where they hold the same frame.
TEST_P(HandlerLink, BatteryWritesOutsideTheAutosaveAreOfAConfirmedFrame) {
  namespace nt = vl_native::netplay_test;
  const bool rollback = GetParam() == vl_native::config::NetMode::Rollback;
  enum class End { TimeOutThenQuit, HostQuitsThenGuest, SuspendedMidSession };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"a time-out, then both quit", End::TimeOutThenQuit},
      {"the host quits, then the guest", End::HostQuitsThenGuest},
      {"both suspended mid-session", End::SuspendedMidSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({GetParam(), PairFaults{80, 10, 10, 0}, 5, nt::pad_log_build()},
           [](int, vl_native::NativeArgs&, Side& s) { s.h->config.netplay.stall_timeout_ms = 5000; });
    p.run_until_started();
    nt::OwnPads own;
    int ticks = 0;
    auto see = [&](int side) { own.see(side, p.sides[side]->h->emu->game.battery_ram); };
    auto play = [&] {
      hold_keys(p, ticks++);
      p.tick();
      for (int side = 0; side < 2; ++side) see(side);
    };
    auto frames = [&](int side) { return p.sides[side]->h->emu->game.frame_counter; };
    // Past the log's 256 frames, so that each file logs session frames only.
    while (ticks < 3000 && std::min(frames(0), frames(1)) < 400) play();
    ASSERT_GE(std::min(frames(0), frames(1)), 400u);
    auto& host = *p.sides[0];
    auto& guest = *p.sides[1];
    auto quit = [](Side& s) { s.out += stderr_of([&] { s.h->quit(s.loop); }); };
    switch (c.end) {
      case End::TimeOutThenQuit:
        p.net.set_faults(PairFaults{1000000000});  // nothing arrives any more
        while (ticks < 3000 && !(host.said("session closed (timeout)") && guest.said("session closed (timeout)")))
          play();
        ASSERT_TRUE(host.said("netplay: session closed (timeout)\n")) << host.out;
        ASSERT_TRUE(guest.said("netplay: session closed (timeout)\n")) << guest.out;
        quit(host);
        quit(guest);
        break;
      case End::HostQuitsThenGuest:
        quit(host);
        for (int i = 0; i < 600 && !guest.said("session closed (peer quit)"); ++i) {
          hold_keys(p, ticks++);
          p.net.advance(uint64_t(kTickMs));
          guest.tick(kTickMs);
          see(1);
        }
        ASSERT_TRUE(guest.said("netplay: session closed (peer quit)\n")) << guest.out;
        quit(guest);
        break;
      case End::SuspendedMidSession:
        for (auto* s : {&host, &guest}) s->out += stderr_of([&] { s->h->suspended(s->loop); });
        break;
    }
    const std::vector<uint8_t> files[2] = {file_bytes(host.h->data_dir / "sram.sav"),
                                           file_bytes(guest.h->data_dir / "sram-coop.sav")};
    bool behind_live = false;
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(side == 0 ? "host" : "guest");
      ASSERT_EQ(files[side].size(), 8192u) << p.sides[side]->out;
      const unsigned logged = nt::logged_frames(files[side]);
      const auto checked = own.check(files[side]);
      EXPECT_EQ(checked.wrong, std::vector<unsigned>{}) << "frame count " << logged;
      EXPECT_GE(checked.known, 240u);
      const auto& live = p.sides[side]->h->emu->game.battery_ram;
      behind_live = behind_live || nt::logged_frames(live) > logged;
      if (!rollback) {
        EXPECT_TRUE(std::ranges::equal(files[side], live)) << "lockstep steps confirmed frames only";
      }
    }
    // Rollback's live games predicted past the frame written.
    EXPECT_EQ(behind_live, rollback);
    if (nt::logged_frames(files[0]) == nt::logged_frames(files[1])) {
      EXPECT_TRUE(files[0] == files[1]);
    }
    std::printf("%s, %s: files at frame counts %u and %u\n", rollback ? "rollback" : "lockstep", c.name,
                nt::logged_frames(files[0]), nt::logged_frames(files[1]));
  }
}

// A partner that stops and goes on until interruptions are passed over, then the player quits:
// the program's last netplay line counts those never said.
TEST_P(HandlerLink, AQuitCountsTheInterruptionsNeverSaid) {
  Config c;
  c.mode = GetParam();
  Pair p(c);
  p.run_until_started();
  auto& host = *p.sides[0];
  const std::string passed_over = " other interruptions since the last line were not shown)";
  const auto stop_and_go = [&] {
    for (int i = 0; i < 48; ++i) {  // the guest's program is held, the host's goes on
      p.net.advance(uint64_t(kTickMs));
      host.tick(kTickMs);
    }
    for (int i = 0; i < 40; ++i) p.tick();
  };
  bool counted = false;
  for (int stop = 0; stop < 60 && !counted; ++stop) {
    stop_and_go();
    counted = host.said(passed_over);
  }
  ASSERT_TRUE(counted) << host.out;
  stop_and_go();  // passed over too: the budget has had no time to fill again
  host.out += stderr_of([&] { host.h->quit(host.loop); });
  EXPECT_TRUE(host.said("netplay: 1 other interruption of play since the last line was not shown\n")) << host.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, HandlerLink,
                         testing::Values(vl_native::config::NetMode::Lockstep, vl_native::config::NetMode::Rollback));

// While connecting the local game runs, the features that would make the peers step different
// frames are refused, and the guest's own game still saves under "sram".
TEST(HandlerLinkConnecting, GameRunsRefusalsAndGuestBatteryName) {
  Pair p({vl_native::config::NetMode::Rollback, {}, 1});
  p.net.set_state_both(LinkState::connecting());
  for (int i = 0; i < 30; ++i) p.tick();
  auto& guest = *p.sides[1];
  EXPECT_GE(guest.h->emu->game.frame_counter, 25u);
  guest.out.clear();
  guest.key(SDL_SCANCODE_P);
  guest.key(SDL_SCANCODE_F5);
  guest.key(SDL_SCANCODE_F7);
  guest.out += stderr_of([&] { guest.h->drop_file(p.dir / "other.nes"); });
  EXPECT_EQ(guest.out,
            "pause is disabled during netplay (both peers must step the same frames)\n"
            "save states are disabled during netplay (rewinding one peer desyncs both)\n"
            "save states are disabled during netplay (rewinding one peer desyncs both)\n"
            "dropping a file is disabled during netplay (both peers must step the same frames)\n");
  const uint64_t before = guest.h->emu->game.frame_counter;
  for (int i = 0; i < 10; ++i) p.tick();
  EXPECT_GT(guest.h->emu->game.frame_counter, before);
  EXPECT_FALSE(guest.h->paused);
  EXPECT_EQ(guest.h->sram_file(), "sram.sav");
  EXPECT_EQ(p.sides[0]->h->sram_file(), "sram.sav");
}

// However the session ends, the game stays paused with the session's words where the title would
// offer P, and P only says why not.
TEST(HandlerLinkClosed, EveryCauseLeavesTheGamePausedWithoutOfferingP) {
  using Mode = vl_native::config::NetMode;
  struct Case {
    std::string cause;
    BeforeLink before_link;
    bool started;     // the session starts before the cause
    bool host_ticks;  // the host's program goes on
    std::function<void(Pair&)> end;
    std::string reason;
  };
  const auto no_change = [](Pair&) {};
  const Case cases[] = {
      {"the host quits", {}, true, false,
       [](Pair& p) {
         auto& host = *p.sides[0];
         host.out += stderr_of([&] { host.h->quit(host.loop); });
       },
       "peer quit"},
      {"the host is killed", {}, true, false, [](Pair& p) { p.net.set_state(1, LinkState::peer_left()); },
       "peer left"},
      {"the room is full", {}, false, true, [](Pair& p) { p.net.set_state(1, LinkState::room_full()); },
       "room full"},
      {"another ROM", [](int side, vl_native::NativeArgs&, Side& s) { s.h->emu->identity.crc ^= side; }, false,
       true, no_change, "mismatch: Rom"},
      {"both host", [](int, vl_native::NativeArgs& a, Side&) { a.coop.kind = vl_native::CoopKind::Host; },
       false, true, no_change, "role conflict (both host or both guest)"},
      {"the signal server stops", {}, true, true,
       [](Pair& p) { p.net.set_state_both(LinkState::failed("signal server disconnected: End of file")); },
       "transport: signal server disconnected: End of file"},
      {"the host never answers", {}, false, false, no_change, "timeout"},
  };
  for (Mode mode : {Mode::Lockstep, Mode::Rollback}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.cause + (mode == Mode::Rollback ? " (rollback)" : " (lockstep)"));
      Pair p({mode, {}, 1}, c.before_link);
      if (c.started) p.run_until_started();
      c.end(p);
      auto& guest = *p.sides[1];
      const std::string closed = "netplay: session closed (" + c.reason + ")\n";
      for (int i = 0; i < 3000 && !guest.said(closed); ++i) {
        p.net.advance(uint64_t(kTickMs));
        if (c.host_ticks) p.sides[0]->tick(kTickMs);
        guest.tick(kTickMs);
      }
      ASSERT_TRUE(guest.said(closed)) << guest.out;
      EXPECT_TRUE(guest.h->paused);
      const std::string title = guest.h->title();
      EXPECT_NE(title.find(" [PAUSED \u2014 session closed]"), std::string::npos) << title;
      EXPECT_EQ(title.find("press P"), std::string::npos) << title;
      EXPECT_NE(title.find(": closed (" + c.reason + ")]"), std::string::npos) << title;
      expect_ended_refusals(guest, p.dir / "other.nes");
      EXPECT_EQ(guest.h->title(), title);
    }
  }
}

// A peer's offer whose setup role would set the terminal's title, clear it and reorder the line:
// the reader's refusal reaches the log line and the window title with those bytes escaped.
TEST(HandlerLinkClosed, APeersTextReachesTheLogAndTitleEscaped) {
  namespace hostile = vl_testkit::hostile_text;
  const std::string offer = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:\x1b]0;OWNED-TITLE\x07"
                            "\x1b[2J\r\x7f\x08\u202e" + std::string(hostile::kPrintable) + "\r\n";
  const auto refused = vl_net::rtc::sdp::parse(offer);
  ASSERT_FALSE(refused);
  const std::string shown = "setup role \"\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\u{d}\\u{7f}\\u{8}\\u{202e}" +
                            std::string(hostile::kPrintable) + "\" is not actpass";
  for (auto mode : {vl_native::config::NetMode::Lockstep, vl_native::config::NetMode::Rollback}) {
    SCOPED_TRACE(mode == vl_native::config::NetMode::Rollback ? "rollback" : "lockstep");
    Pair p({mode, {}, 1});
    p.net.set_state(1, LinkState::failed("the other player's WebRTC offer could not be used: " +
                                         refused.error().message()));
    auto& guest = *p.sides[1];
    for (int i = 0; i < 600 && !guest.said("netplay: session closed ("); ++i) p.tick();
    ASSERT_TRUE(guest.said("netplay: session closed (transport: the other player's WebRTC offer")) << guest.out;
    // The log's line that tells the close, without its line feed, and the title.
    const size_t closed = guest.out.find("netplay: session closed (");
    const std::string line = guest.out.substr(closed, guest.out.find('\n', closed) - closed);
    for (const std::string& said : {line, guest.h->title()}) {
      EXPECT_EQ(hostile::first_unseen(said), std::nullopt) << hostile::shown(said);
      EXPECT_NE(said.find(shown), std::string::npos) << said;
    }
  }
}

// A game that faults while the link connects stays paused until the session starts, and its
// title says so instead of offering P.
TEST(HandlerLinkConnecting, AFaultPausesUntilTheSessionStarts) {
  Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
  p.net.set_state_both(LinkState::connecting());
  for (int i = 0; i < 5; ++i) p.tick();
  auto& guest = *p.sides[1];
  ++guest.h->emu->game.fault_count;
  p.tick();
  ASSERT_TRUE(guest.h->paused);
  const std::string title = guest.h->title();
  EXPECT_NE(title.find(" [PAUSED \u2014 until the session starts]"), std::string::npos) << title;
  EXPECT_EQ(title.find("press P"), std::string::npos) << title;
  guest.out.clear();
  guest.key(SDL_SCANCODE_P);
  EXPECT_EQ(guest.out, "pause is disabled during netplay (both peers must step the same frames)\n");
  EXPECT_TRUE(guest.h->paused);
  p.net.set_state_both(LinkState::up());
  p.run_until_started();
  EXPECT_FALSE(guest.h->paused);
  EXPECT_FALSE(guest.h->audio.silent()) << "the session's game is heard";
  EXPECT_EQ(guest.h->title().find("[PAUSED"), std::string::npos) << guest.h->title();
}

// A machine that cannot be rebuilt at the session's start is said, the running game stays as it
// was, and the session ends so the other player is told at once; the session never runs on it.
TEST(HandlerLinkStart, AFailedRebuildKeepsTheGameAndEndsTheSession) {
  for (auto mode : {vl_native::config::NetMode::Lockstep, vl_native::config::NetMode::Rollback}) {
    SCOPED_TRACE(mode == vl_native::config::NetMode::Lockstep ? "lockstep" : "rollback");
    Pair p({mode, {}, 1});
    auto& guest = *p.sides[1];
    guest.h->rom_body->at(0x100) ^= 0xFF;  // no longer the ROM the gate knows
    const app::Emu* before = guest.h->emu.get();
    for (int i = 0; i < 600 && !p.sides[0]->said("netplay: session closed ("); ++i) p.tick();
    EXPECT_TRUE(guest.said("netplay: cannot start session: ")) << guest.out;
    EXPECT_FALSE(guest.said("session started")) << guest.out;
    EXPECT_EQ(guest.h->emu.get(), before);
    EXPECT_TRUE(p.sides[0]->said("netplay: session closed (peer quit)\n")) << p.sides[0]->out;
    EXPECT_EQ(guest.h->sram_file(), "sram.sav");
  }
}

// Session frames autosave like ordinary ones every 600 frames; an interpreter fault on the
// session path is not reported but stops that side's autosaves.
TEST(HandlerLinkSaves, AutosaveUnlessTheGameFaulted) {
  Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
  p.run_until_started();
  p.sides[1]->h->emu->game.fault_count = 1;
  for (int i = 0; i < 4000 && p.sides[1]->h->emu->game.frame_counter < 3100; ++i) p.tick();
  ASSERT_GE(p.sides[1]->h->emu->game.frame_counter, 3100u);
  EXPECT_TRUE(std::filesystem::exists(p.sides[0]->h->data_dir / "sram.sav"));
  EXPECT_FALSE(std::filesystem::exists(p.sides[1]->h->data_dir / "sram-coop.sav"));
  EXPECT_FALSE(p.sides[1]->said("emulator wedged")) << p.sides[1]->out;
  EXPECT_FALSE(p.sides[1]->h->paused);
  // Nor does the quit write it.
  auto& guest = *p.sides[1];
  guest.out += stderr_of([&] { guest.h->quit(guest.loop); });
  EXPECT_FALSE(std::filesystem::exists(guest.h->data_dir / "sram-coop.sav"));
  EXPECT_TRUE(guest.said("battery save skipped: the emulator faulted at frame")) << guest.out;
}

std::vector<uint8_t> battery_of(const Side& s) {
  return {s.h->emu->game.battery_ram.begin(), s.h->emu->game.battery_ram.end()};
}

// The guest's data folder as its start-up leaves it: its own battery file loaded, the co-op file
// of an earlier session checked.
void start_guest_on(Side& s, const std::vector<uint8_t>& own, const std::vector<uint8_t>& coop) {
  std::filesystem::create_directories(s.h->data_dir);
  ASSERT_TRUE(vl_base::file::write_file(s.h->data_dir / "sram.sav", own));
  ASSERT_TRUE(vl_base::file::write_file(s.h->data_dir / "sram-coop.sav", coop));
  s.out += stderr_of([&] {
    (void)app::load_battery(s.h->emu->game, s.h->data_dir, "sram.sav", s.h->unreadable);
    app::check_coop_battery(s.h->data_dir, "sram-coop.sav", s.h->unreadable);
  });
}

// A guest whose session never starts plays its own game: its in-game save made while waiting goes
// by the 600-frame autosave and the quit into "sram.sav", and the co-op file of the last session
// stays byte for byte.
TEST(HandlerLinkSaves, AGuestWithoutASessionSavesWhereItsGameCameFrom) {
  struct Case {
    const char* name;
    vl_native::config::NetMode mode;
    bool mismatch;  // else the host never comes
  };
  using vl_native::config::NetMode;
  const Case cases[] = {
      {"host absent, lockstep", NetMode::Lockstep, false},
      {"host absent, rollback", NetMode::Rollback, false},
      {"mismatch, lockstep", NetMode::Lockstep, true},
      {"mismatch, rollback", NetMode::Rollback, true},
  };
  const std::vector<uint8_t> coop(8192, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({c.mode, {}, 1}, [&](int side, vl_native::NativeArgs&, Side& s) {
      if (side != 1) return;
      start_guest_on(s, std::vector<uint8_t>(8192, 0x42), coop);
      if (c.mismatch) s.h->emu->identity.crc ^= 1;
    });
    if (!c.mismatch) p.net.set_state_both(LinkState::connecting());
    auto& guest = *p.sides[1];
    const std::filesystem::path own = guest.h->data_dir / "sram.sav", coop_file = guest.h->data_dir / "sram-coop.sav";
    std::fill_n(guest.h->emu->game.battery_ram.begin(), 16, uint8_t{0x55});  // saved in the game
    for (int i = 0; i < 700; ++i) p.tick();
    if (c.mismatch) {
      EXPECT_TRUE(guest.said("netplay: session closed (mismatch: Rom)\n")) << guest.out;
    } else {
      ASSERT_GE(guest.h->emu->game.frame_counter, 600u);
      EXPECT_EQ(file_bytes(own), battery_of(guest)) << "autosaved";
    }
    EXPECT_EQ(guest.h->sram_file(), "sram.sav");
    EXPECT_FALSE(guest.said("session started")) << guest.out;
    guest.out += stderr_of([&] { guest.h->quit(guest.loop); });
    const std::vector<uint8_t> saved = file_bytes(own);
    EXPECT_EQ(saved, battery_of(guest));
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 16), std::vector<uint8_t>(16, 0x55));
    EXPECT_EQ(file_bytes(coop_file), coop);
    EXPECT_FALSE(std::filesystem::exists(coop_file.string() + ".bad"));
  }
}

// Once the session has started the guest plays on the host's battery RAM, which its autosaves and
// its quit write to "sram-coop": equal to the host's "sram.sav". The guest's own game, with the
// in-game save it made while waiting, goes to its own "sram.sav" before the start. A co-op file that did not read is kept whole before the first write and said once; one
// put back since that reads is written over, never loaded into the session's game.
TEST(HandlerLinkSaves, AStartedSessionWritesTheHostsBatteryToTheCoopFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> coop;
    std::optional<std::vector<uint8_t>> put_back;  // after the start-up refused it
  };
  const Case cases[] = {
      {"a co-op file that reads", std::vector<uint8_t>(8192, 0x77), std::nullopt},
      {"a co-op file of 100 bytes", std::vector<uint8_t>(100, 0x77), std::nullopt},
      {"one that reads put back", std::vector<uint8_t>(100, 0x77), std::vector<uint8_t>(8192, 0x99)},
  };
  for (auto mode : {vl_native::config::NetMode::Lockstep, vl_native::config::NetMode::Rollback}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == vl_native::config::NetMode::Lockstep ? ", lockstep" : ", rollback"));
      const std::vector<uint8_t> guests(8192, 0x11);
      Pair p({mode, {}, 1}, [&](int side, vl_native::NativeArgs&, Side& s) {
        if (side != 1) return;
        start_guest_on(s, guests, c.coop);
        if (c.put_back) {
          ASSERT_TRUE(vl_base::file::write_file(s.h->data_dir / "sram-coop.sav", *c.put_back));
        }
      });
      auto& host = *p.sides[0];
      auto& guest = *p.sides[1];
      std::fill(host.h->emu->game.battery_ram.begin(), host.h->emu->game.battery_ram.end(), uint8_t{0x42});
      std::fill_n(guest.h->emu->game.battery_ram.begin(), 16, uint8_t{0x55});  // saved while waiting
      const std::vector<uint8_t> played = battery_of(guest);
      const std::filesystem::path coop_file = guest.h->data_dir / "sram-coop.sav";
      const std::string refused = "co-op battery save unreadable: " + quoted_path(coop_file) + ": 100 bytes, want 8192";
      EXPECT_EQ(guest.said(refused), c.coop.size() == 100) << guest.out;
      p.run_until_started();
      EXPECT_EQ(guest.h->sram_file(), "sram-coop.sav");
      EXPECT_EQ(host.h->sram_file(), "sram.sav");
      const uint64_t f0 = guest.h->emu->game.frame_counter;
      for (int i = 0; i < 2000 && guest.h->emu->game.frame_counter < f0 + 700; ++i) p.tick();
      ASSERT_GE(guest.h->emu->game.frame_counter, f0 + 700);
      EXPECT_EQ(battery_of(guest), std::vector<uint8_t>(8192, 0x42));
      EXPECT_EQ(file_bytes(coop_file), battery_of(guest)) << "autosaved";
      guest.out += stderr_of([&] { guest.h->quit(guest.loop); });
      host.out += stderr_of([&] { host.h->quit(host.loop); });
      EXPECT_EQ(file_bytes(coop_file), battery_of(guest));
      EXPECT_EQ(file_bytes(host.h->data_dir / "sram.sav"), file_bytes(coop_file));
      EXPECT_EQ(file_bytes(guest.h->data_dir / "sram.sav"), played);
      const std::string kept = "kept the unreadable " + quoted_path(coop_file) + " whole as " +
                               quoted_path(coop_file.string() + ".bad") + "\n";
      const bool keeps = c.coop.size() == 100 && !c.put_back;
      EXPECT_EQ(guest.out.find(kept) != std::string::npos && guest.out.find(kept) == guest.out.rfind(kept), keeps)
          << guest.out;
      if (keeps)
        EXPECT_EQ(file_bytes(coop_file.string() + ".bad"), c.coop);
      else
        EXPECT_FALSE(std::filesystem::exists(coop_file.string() + ".bad"));
      EXPECT_FALSE(guest.said("DESYNC")) << guest.out;
    }
  }
}

// A host's battery file refused at start-up that the player puts back mid-session is never loaded
// into the session's game, which would then differ from the guest's: the next battery write (the
// autosave or the quit) keeps the backup whole aside, says why once, and writes the session's image.
TEST(HandlerLinkSaves, ABatteryFilePutBackOnlineIsKeptWholeAndNotLoaded) {
  using vl_native::config::NetMode;
  enum class Write { Autosave, Quit };
  const struct {
    const char* name;
    NetMode mode;
    Write write;
  } cases[] = {
      {"lockstep, autosave", NetMode::Lockstep, Write::Autosave},
      {"lockstep, quit", NetMode::Lockstep, Write::Quit},
      {"rollback, autosave", NetMode::Rollback, Write::Autosave},
      {"rollback, quit", NetMode::Rollback, Write::Quit},
  };
  const std::vector<uint8_t> played(8192, 0x42), backup(8192, 0x99);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({c.mode, {}, 1}, [&](int side, vl_native::NativeArgs&, Side& s) {
      if (side != 0) return;
      std::filesystem::create_directories(s.h->data_dir);
      ASSERT_TRUE(vl_base::file::write_file(s.h->data_dir / "sram.sav", std::vector<uint8_t>(100, 0x77)));
      s.out += stderr_of([&] { (void)app::load_battery(s.h->emu->game, s.h->data_dir, "sram.sav", s.h->unreadable); });
      std::ranges::fill(s.h->emu->game.battery_ram, uint8_t{0x42});
    });
    auto& host = *p.sides[0];
    auto& guest = *p.sides[1];
    const std::filesystem::path file = host.h->data_dir / "sram.sav";
    const std::string kept = file.string() + ".bad";
    p.run_until_started();
    for (int i = 0; i < 60; ++i) p.tick();
    ASSERT_EQ(file_bytes(file).size(), 100u) << "no write yet";
    ASSERT_TRUE(vl_base::file::write_file(file, backup));  // the player's backup, put back
    host.out.clear();
    if (c.write == Write::Autosave) {
      for (int i = 0; i < 1500 && file_bytes(file) == backup; ++i) p.tick();
    } else {
      host.out += stderr_of([&] { host.h->quit(host.loop); });
    }
    EXPECT_EQ(battery_of(host), played) << host.out;
    EXPECT_EQ(battery_of(guest), battery_of(host));
    EXPECT_EQ(file_bytes(kept), backup);
    EXPECT_EQ(file_bytes(file), played);
    // Which file went where, and why; a file that reads is not called unreadable.
    const std::string why = quoted_path(file) +
                            " changed since it could not be read and now reads, but the online game cannot take it "
                            "up (only this side's game would change): that file is kept whole as " +
                            quoted_path(kept) + ", and the session's battery save goes to " + quoted_path(file) + "\n";
    EXPECT_NE(host.out.find(why), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find(why), host.out.rfind(why)) << host.out;
    EXPECT_EQ(host.out.find("unreadable"), std::string::npos) << host.out;
    EXPECT_FALSE(host.said("DESYNC")) << host.out;
  }
}

// A host started with a movie goes online with the movie's game: the start ends the movie, which
// is told once, and the session writes no battery file of the player's. Save states are refused
// online, so neither the line nor the title offers F5.
TEST(HandlerLinkSaves, AMoviesGameGoesOnlineWithoutBatterySaves) {
  Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
  auto& host = *p.sides[0];
  host.h->input.movie = vl_verify::MovieTrack(100000, 0);
  host.h->movie_drove = true;
  p.run_until_started();
  const std::string ended = "movie ended: live input drives the game, which came from the movie, so its battery "
                            "saves are not written (" + quoted_path(host.h->data_dir / "sram.sav") +
                            " keeps the player's save)\n";
  const uint64_t f0 = host.h->emu->game.frame_counter;
  for (int i = 0; i < 2000 && host.h->emu->game.frame_counter < f0 + 700; ++i) p.tick();
  ASSERT_GE(host.h->emu->game.frame_counter, f0 + 700);
  EXPECT_NE(host.out.find(ended), std::string::npos) << host.out;
  EXPECT_EQ(host.out.find(ended), host.out.rfind(ended)) << "said once";
  EXPECT_NE(host.h->title().find(" [movie ended: no battery saves]"), std::string::npos) << host.h->title();
  EXPECT_EQ(host.h->title().find("F5"), std::string::npos) << host.h->title();
  EXPECT_EQ(host.out.find("F5"), std::string::npos) << host.out;
  EXPECT_FALSE(std::filesystem::exists(host.h->data_dir / "sram.sav"));
}

// An autosave that fails online is said once, without offering the save state that is refused.
TEST(HandlerLinkSaves, AFailedAutosaveOnlineOffersNoSaveState) {
  Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
  auto& host = *p.sides[0];
  ASSERT_TRUE(vl_base::file::write_file(host.h->data_dir, std::string_view("a file where the folder goes")));
  p.run_until_started();
  const uint64_t f0 = host.h->emu->game.frame_counter;
  for (int i = 0; i < 2000 && host.h->emu->game.frame_counter < f0 + 700; ++i) p.tick();
  ASSERT_GE(host.h->emu->game.frame_counter, f0 + 700);
  const size_t said = host.out.find("battery autosave failed: ");
  ASSERT_NE(said, std::string::npos) << host.out;
  EXPECT_NE(host.out.find("; the game's in-game saves are not kept until a battery save succeeds\n", said),
            std::string::npos)
      << host.out;
  EXPECT_EQ(host.out.find("F5"), std::string::npos) << host.out;
  EXPECT_NE(host.h->title().find(" [BATTERY SAVE FAILED]"), std::string::npos) << host.h->title();
}

// The session's rebuild writes the spoiler log again: not when its path has come to name a file
// of the run during it.
TEST(HandlerLinkSpoiler, ASessionStartNeverWritesTheSpoilerOverAFileOfTheRun) {
  Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
  auto& guest = *p.sides[1];
  const std::filesystem::path movie = p.dir / "run.fm2", spoiler = p.dir / "spoiler.txt";
  ASSERT_TRUE(vl_base::file::write_file(movie, std::string_view("version 3\n")));
  std::filesystem::create_symlink(movie, spoiler);
  vl_native::rando::RandoSpec spec;
  spec.spoiler = spoiler;
  guest.h->features.rando = &spec;
  guest.h->seams.randomize = vl_native::spoiling::spoiling_randomizer;
  guest.h->run_files.movies.push_back(movie);
  for (int i = 0; i < 600 && !guest.said("netplay: cannot start session"); ++i) p.tick();
  EXPECT_TRUE(guest.said("netplay: cannot start session: --rando-spoiler " + quoted_path(spoiler) +
                         ": that is the movie of this run (" + quoted_path(movie) +
                         "); the spoiler log never replaces it\n"))
      << guest.out;
  EXPECT_EQ(vl_base::file::read_text(movie).value_or(""), "version 3\n");
  guest.h->features.rando = nullptr;
}

// While a lockstep session waits for the other player no frame runs, and the output stays silent
// whatever happens meanwhile; the session's resume brings the sound back.
TEST(HandlerLinkStall, TheOutputStaysSilentWhileTheSessionWaits) {
  const struct {
    const char* name;
    std::function<void(Side&)> meanwhile;
  } cases[] = {
      {"focus lost and regained",
       [](Side& s) {
         s.h->window_event(s.loop, 1, fl::event(fl::Kind::Focused, false));
         s.h->window_event(s.loop, 1, fl::event(fl::Kind::Focused, true));
       }},
      {"the options overlay opened and closed",
       [](Side& s) {
         s.key(SDL_SCANCODE_O);
         ASSERT_TRUE(s.h->overlay->is_open());
         s.key(SDL_SCANCODE_ESCAPE);
         ASSERT_FALSE(s.h->overlay->is_open());
       }},
      {"the window back after a suspension",
       [](Side& s) {
         s.out += stderr_of([&] { s.h->suspended(s.loop); });
         s.resume();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({vl_native::config::NetMode::Lockstep, {}, 1});
    p.run_until_started();
    auto& guest = *p.sides[1];
    guest.out.clear();
    for (int i = 0; i < 600 && !guest.said("netplay: waiting for the other player at frame"); ++i) {
      p.net.advance(uint64_t(kTickMs));
      guest.tick(kTickMs);  // the host's program stops meanwhile
    }
    ASSERT_TRUE(guest.said("netplay: waiting for the other player at frame")) << guest.out;
    ASSERT_TRUE(guest.h->audio.silent());
    c.meanwhile(guest);
    EXPECT_TRUE(guest.h->audio.silent());
    for (int i = 0; i < 600 && !guest.said("netplay: resumed after"); ++i) p.tick();
    ASSERT_TRUE(guest.said("netplay: resumed after")) << guest.out;
    EXPECT_FALSE(guest.h->audio.silent());
  }
}

// Quitting says goodbye: the other side reports the peer's quit and pauses.
TEST(HandlerLinkQuit, ThePeerSeesTheQuit) {
  for (auto mode : {vl_native::config::NetMode::Lockstep, vl_native::config::NetMode::Rollback}) {
    Pair p({mode, {}, 1});
    p.run_until_started();
    for (int i = 0; i < 30; ++i) p.tick();
    auto& host = *p.sides[0];
    host.out += stderr_of([&] { host.h->quit(host.loop); });
    EXPECT_TRUE(host.loop.exited);
    auto& guest = *p.sides[1];
    for (int i = 0; i < 30; ++i) {
      p.net.advance(uint64_t(kTickMs));
      guest.tick(kTickMs);
    }
    EXPECT_TRUE(guest.said("netplay: session closed (peer quit)\n")) << guest.out;
    EXPECT_TRUE(guest.h->paused);
    guest.out.clear();
    guest.key(SDL_SCANCODE_TAB);
    EXPECT_EQ(guest.out, ended("fast-forward is"));
  }
}

TEST(CreateNetDriver, NoneWithoutAnOnlineOptionAndTheConfigDelayNamed) {
  vl_native::netplay_test::FakeShell sh;
  vl_native::config::NativeConfig cfg;
  PairTransport net;
  auto connect = [&](const std::string&, const vl_net::ice::IceConfig&) { return net.owned_end(0); };
  vl_native::NativeArgs args;
  auto none = app::create_net_driver(args, cfg, *sh.game, connect);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
  args.coop = {vl_native::CoopKind::Join, "room1"};
  cfg.netplay.input_delay = 4;
  auto refused = app::create_net_driver(args, cfg, *sh.game, connect);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "netplay: netplay.input_delay in the config is 4, but rollback accepts 0-3 (lower it, or use --net-mode "
            "lockstep)");
}

// The command line's turn: URL reaches the link with the login the configuration keeps, where it
// names none of its own; nothing printed shows a credential.
TEST(CreateNetDriver, ATurnUrlOnTheCommandLineTakesTheConfiguredLogin) {
  vl_native::netplay_test::FakeShell sh;
  ScratchDir dir;
  vl_native::config::NativeConfig kept;
  kept.netplay.ice_username = "cfg-user";
  kept.netplay.ice_credential = "CFGSECRET7";
  ASSERT_TRUE(kept.save_to(dir / "c.json"));
  PairTransport net;
  std::optional<vl_net::ice::IceConfig> given;
  auto connect = [&](const std::string&, const vl_net::ice::IceConfig& ice) {
    given = ice;
    return net.owned_end(0);
  };
  const std::string url = "turn:turn.example.org:3478";
  const struct {
    std::string ice;
    std::string user, credential;
  } cases[] = {
      {url, "cfg-user", "CFGSECRET7"},
      {url + " username=ann credential=ARGSECRET9", "ann", "ARGSECRET9"},
      {url + " username=ann", "ann", "CFGSECRET7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ice);
    given.reset();
    const std::vector<std::string> line = {"--coop-host", "room", "--ice", c.ice, "--config", (dir / "c.json").string()};
    auto args = vl_native::parse_native_args(line);
    ASSERT_TRUE(args) << args.error();
    const auto cfg = vl_native::config::NativeConfig::load_from(vl_native::config_file(*args));
    std::expected<std::unique_ptr<app::NetDriver>, std::string> made;
    const std::string printed = stderr_of([&] { made = app::create_net_driver(*args, cfg, *sh.game, connect); });
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->urls, std::vector<std::string>{url});
    EXPECT_EQ(given->username, c.user);
    EXPECT_EQ(given->credential, c.credential);
    EXPECT_NE(printed.find("1 ICE server URL incl. TURN"), std::string::npos) << printed;
    for (const char* secret : {"CFGSECRET7", "ARGSECRET9"}) EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
  }
}

}  // namespace
