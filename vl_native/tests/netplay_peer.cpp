// vl-netplay-peer (test-only): one player of the game-side netplay link with the picture
// cartridge, over the real WebRTC link through vl-signal.
//   vl-netplay-peer --signal URL --room NAME --role host|guest --mode lockstep|rollback
//                   [--frames N] [--timeout-ms MS] [--linger-ms MS] [--stall-timeout-ms MS]
//                   [--link-faults SPEC] [--pad-log] [--hang-at F] [--delay N] [--never-ack]
//                   [--slow-ack A:E] [--quit-save FILE]
// The link is made as the game makes it (ICE "none"), driven at 60 frames a second of the real
// clock, with a stall time-out of 20 s unless --stall-timeout-ms says. The host runs N session
// frames, then closes the way the window does. The guest runs until its session closes. With
// --linger-ms, a side whose session closed (not by its own quit) goes on driving the link for
// MS, as a game whose window stays open does. Besides the link's own "netplay: " lines on
// standard error: "peer: quit at T" (host) or "peer: closed at T"
// (guest), T in steady-clock milliseconds, and last "peer: done frames=F matched=M desyncs=D
// reason=R".
// --link-faults puts this side's datagrams, both ways, through the lossy, late, cut path of
// vl_net::rtc::faults (SPEC as its parse takes it: "loss=10,delay=80,jitter=20,cut=5000-20000");
// SIGUSR1 then cuts the path until SIGUSR2. With it, "peer: link cut at T" and "peer: link
// restored at T" say when the path changed, and "peer: play resumed at T after S ms" when
// frames that need the other side's inputs (lockstep frames, rollback confirmed frames) move
// again after standing still for a second or more.
// --pad-log plays the picture that logs both pads into its battery RAM, and before the done line
// says each battery autosave the link made as "peer: autosave I log L crc C" (I from 0, L the
// picture's own frame count in that battery RAM, C its CRC-32 as 8 hex digits). --hang-at F stops
// the game at session frame F while the network goes on (the link is only pumped from then on).
// --delay asks for that input delay (else the configuration's default).
// --never-ack: from the session's start on, this side plays one pad (the same in every frame) at
// 60 frames a second whatever the other side sends, with an acknowledgement of 0 in every packet,
// and answers nothing; it ends when a Bye comes or the link ends ("reason=bye C" or "reason=link
// ended").
// --slow-ack A:E: as --never-ack, but from A ms after the session's start on its acknowledgement
// moves one frame every E ms, from the first frame after the delay on.
// --quit-save writes FILE at the end with the battery RAM the window's quit would write, and says
// "peer: quit save log L live K" (L that battery RAM's frame count as above, K the live game's).
// Exit status: 0 after a run that closed, 2 on a usage or link error, 3 at the time-out.
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_native/tests/netplay_shell.hpp"
#include "vl_net/rtc.hpp"
#include "vl_net/rtc/faults.hpp"

namespace {

namespace np = vl_native::netplay;
using vl_native::netplay_test::FakeShell;

struct Options {
  std::string signal, room, role, mode;
  uint32_t frames = 600;
  uint64_t timeout_ms = 60000;
  uint64_t linger_ms = 0;
  uint64_t stall_timeout_ms = 20000;
  bool pad_log = false;
  std::optional<uint32_t> hang_at;
  std::optional<uint8_t> delay;
  bool never_ack = false;
  std::optional<std::pair<uint64_t, uint64_t>> slow_ack;  // after, every (ms)
  std::optional<std::string> quit_save;
  std::shared_ptr<vl_net::rtc::faults::Conditioner> faults;
};

volatile std::sig_atomic_t g_command = 0;  // 1 cut, 2 restore

uint64_t steady_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Each side's pads differ and change often.
uint8_t pad_for(bool host, uint64_t frame) {
  uint32_t x = uint32_t(frame) * 2654435761u ^ (host ? 0x9E37u : 0x7F4Au);
  x ^= x >> 13;
  return uint8_t(x * 0x5bd1e995u >> 24);
}

uint32_t frame_of(const np::NetLink& l) { return l.session.current_frame(); }
uint32_t frame_of(const np::RollbackLink& l) { return l.session.current_frame(); }
uint32_t shared_frame_of(const np::NetLink& l) { return l.session.current_frame(); }
uint32_t shared_frame_of(const np::RollbackLink& l) { return l.session.confirmed_frame(); }
uint64_t matched_of(const np::NetLink& l) { return l.session.matched_hashes(); }
uint64_t matched_of(const np::RollbackLink& l) { return l.session.stats().matched_checksums; }
bool running_of(const np::NetLink& l) { return l.session.running(); }
bool running_of(const np::RollbackLink& l) { return l.session.running(); }
void drive(np::NetLink& l, FakeShell& sh, uint32_t owed, uint8_t pad, uint64_t now) {
  np::lockstep_tick(l, sh, owed, pad, now);
}
// A hung game's link: received, answered and flushed, no frame stepped.
void pump(np::NetLink& l, uint64_t now) { l.session.update(now, *l.transport); }
void pump(np::RollbackLink& l, uint64_t now) { l.pump_only(now); }
void drive(np::RollbackLink& l, FakeShell& sh, uint32_t owed, uint8_t pad, uint64_t now) {
  np::rollback_step(l, sh, owed, pad, now);
}

// The path's changes and play's return, for a test's log.
struct Watch {
  bool cut = false;
  uint32_t frame = 0;
  uint64_t moved = 0;

  template <class L>
  void tick(const L& link, const Options& o) {
    if (!o.faults) return;
    if (int c = g_command; c != 0) {
      g_command = 0;
      if (c == 1) o.faults->cut();
      else o.faults->restore();
    }
    const uint64_t now = steady_ms();
    if (bool c = o.faults->cut_now(); c != cut) {
      cut = c;
      fmt::print(stderr, "peer: link {} at {}\n", c ? "cut" : "restored", now);
    }
    const uint32_t f = shared_frame_of(link);
    if (f == frame) return;
    if (moved != 0 && now - moved >= 1000 && link.started) fmt::print(stderr, "peer: play resumed at {} after {} ms\n", now, now - moved);
    frame = f;
    moved = now;
  }
};

// A never-acknowledging side's one pad: the frames its session latched before the hand-driven
// sends took over then hold what those sends say of them, whichever frames they were.
constexpr uint8_t kNeverAckPad = 0x11;

// --never-ack (or --slow-ack) once the session has started: the link's transport driven by hand.
template <class L>
int never_acknowledge(L& link, const Options& o, uint64_t origin) {
  namespace wire = vl_net::wire;
  auto& t = *link.transport;
  const uint32_t delay = link.session.input_delay();
  const uint64_t start = vl_net::rtc::clock_ms();
  uint32_t next = delay;  // the frames below the delay are zero pads on both sides
  auto ack = [&](uint64_t elapsed) -> uint32_t {
    if (!o.slow_ack || elapsed < o.slow_ack->first) return 0;
    return uint32_t(delay + 1 + (elapsed - o.slow_ack->first) / o.slow_ack->second);
  };
  std::string reason;
  while (reason.empty() && vl_net::rtc::clock_ms() - origin <= o.timeout_ms) {
    for (const auto& p : t.recv()) {
      auto m = wire::Message::decode(p.bytes);
      if (auto* bye = m ? std::get_if<wire::Bye>(&m->body()) : nullptr) reason = fmt::format("bye {}", bye->code);
    }
    if (reason.empty() && t.state().terminal()) reason = "link ended";
    const uint64_t elapsed = vl_net::rtc::clock_ms() - start;
    const auto due = uint32_t(delay + elapsed * 60 / 1000);
    if (due > next) {
      next = due;
      // The last 32 pads, as a side whose pads are never acknowledged sends them.
      wire::Inputs in{ack(elapsed), std::max(delay, next - std::min<uint32_t>(next, wire::kMaxPads)), {}};
      in.pads.assign(next - in.first_frame, kNeverAckPad);
      (void)t.send(vl_net::transport::kUnreliable, wire::Message(in).encode());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fmt::print(stderr, "peer: done frames={} matched=0 desyncs=0 reason={}\n", next, reason.empty() ? "none" : reason);
  return reason.empty() ? 3 : 0;
}

template <class L>
int run(L& link, FakeShell& shell, const Options& o, bool host) {
  const uint64_t origin = vl_net::rtc::clock_ms();
  uint64_t issued = 0;
  bool quit = false;
  Watch watch;
  while (!link.session.closed()) {
    const uint64_t now = vl_net::rtc::clock_ms() - origin;
    if (now > o.timeout_ms) break;
    const uint64_t due = now * 60 / 1000;
    const auto owed = uint32_t(std::min<uint64_t>(due - issued, 5));
    issued = due;
    if (o.hang_at && link.started && frame_of(link) >= *o.hang_at)
      pump(link, now);
    else
      drive(link, shell, owed, o.never_ack ? kNeverAckPad : pad_for(host, frame_of(link)), now);
    watch.tick(link, o);
    if (o.never_ack && link.started) return never_acknowledge(link, o, origin);
    if (host && link.started && frame_of(link) >= o.frames && running_of(link)) {
      fmt::print(stderr, "peer: quit at {}\n", steady_ms());
      np::quit(link, vl_net::rtc::clock_ms() - origin, [&](std::string_view line) { shell.print(line); });
      quit = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!quit && link.session.closed()) {
    if (!host) fmt::print(stderr, "peer: closed at {}\n", steady_ms());
    // The close may come in a tick's last update; the game's next tick reports it.
    drive(link, shell, 0, pad_for(host, frame_of(link)), vl_net::rtc::clock_ms() - origin);
    for (const uint64_t until = vl_net::rtc::clock_ms() + o.linger_ms; vl_net::rtc::clock_ms() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      drive(link, shell, 0, pad_for(host, frame_of(link)), vl_net::rtc::clock_ms() - origin);
    }
  }
  for (size_t i = 0; i < shell.autosaves.size(); ++i) {
    const auto& ram = shell.autosaves[i];
    namespace pc = vl_testkit::picture_cart;
    const unsigned logged = ram[pc::kLogCount] | ram[pc::kLogCount + 1] << 8;
    fmt::print(stderr, "peer: autosave {} log {} crc {:08x}\n", i, logged, vl_base::hash::crc32(ram));
  }
  if (o.quit_save) {
    namespace nt = vl_native::netplay_test;
    const auto ram = np::confirmed_battery(link, *shell.game);
    if (!vl_base::file::write_file(*o.quit_save, ram)) fmt::print(stderr, "peer: could not write {}\n", *o.quit_save);
    fmt::print(stderr, "peer: quit save log {} live {}\n", nt::logged_frames(ram),
               nt::logged_frames(shell.game->game.battery_ram));
  }
  size_t desyncs = 0;
  for (const auto& l : shell.lines) desyncs += l.starts_with("netplay: DESYNC") ? 1 : 0;
  const auto& reason = link.session.close_reason();
  fmt::print(stderr, "peer: done frames={} matched={} desyncs={} reason={}\n", frame_of(link), matched_of(link),
             desyncs, reason ? reason->message() : std::string("none"));
  return quit || link.session.closed() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (std::string_view(argv[i]) == "--pad-log" || std::string_view(argv[i]) == "--never-ack") {
      (std::string_view(argv[i]) == "--pad-log" ? o.pad_log : o.never_ack) = true;
      --i;
      continue;
    }
    if (i + 1 == argc) {
      fmt::print(stderr, "peer: {} needs a value\n", argv[i]);
      return 2;
    }
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--signal") o.signal = v;
    else if (k == "--room") o.room = v;
    else if (k == "--role") o.role = v;
    else if (k == "--mode") o.mode = v;
    else if (k == "--frames") o.frames = uint32_t(std::stoul(v));
    else if (k == "--timeout-ms") o.timeout_ms = std::stoull(v);
    else if (k == "--linger-ms") o.linger_ms = std::stoull(v);
    else if (k == "--stall-timeout-ms") o.stall_timeout_ms = std::stoull(v);
    else if (k == "--hang-at") o.hang_at = uint32_t(std::stoul(v));
    else if (k == "--delay") o.delay = uint8_t(std::stoul(v));
    else if (k == "--quit-save") o.quit_save = v;
    else if (k == "--slow-ack") {
      const auto colon = v.find(':');
      const uint64_t every = colon == std::string::npos ? 0 : std::stoull(v.substr(colon + 1));
      if (every == 0) {
        fmt::print(stderr, "peer: --slow-ack takes AFTER_MS:EVERY_MS, EVERY_MS above 0\n");
        return 2;
      }
      o.slow_ack.emplace(std::stoull(v.substr(0, colon)), every);
      o.never_ack = true;
    }
    else if (k == "--link-faults") {
      auto s = vl_net::rtc::faults::parse(v);
      if (!s) {
        fmt::print(stderr, "peer: {}\n", s.error());
        return 2;
      }
      o.faults = std::make_shared<vl_net::rtc::faults::Conditioner>(*s);
    } else {
      fmt::print(stderr, "peer: unknown option {}\n", k);
      return 2;
    }
  }
  if ((o.role != "host" && o.role != "guest") || (o.mode != "lockstep" && o.mode != "rollback")) {
    fmt::print(stderr, "peer: --role host|guest and --mode lockstep|rollback\n");
    return 2;
  }
  const bool host = o.role == "host";
  FakeShell shell(o.pad_log ? vl_native::netplay_test::pad_log_build() : vl_native::netplay_test::Build{});
  shell.echo = true;
  vl_native::config::NetplayConfig cfg;
  cfg.stall_timeout_ms = o.stall_timeout_ms;
  np::LinkRequest req;
  req.host = host;
  req.room = o.room;
  req.mode = o.mode == "rollback" ? vl_native::config::NetMode::Rollback : vl_native::config::NetMode::Lockstep;
  req.signal = o.signal;
  req.ice = "none";
  req.delay = o.delay;
  np::ConnectFn connect = np::rtc_connect();
  if (o.faults) {
    connect = [faults = o.faults](const std::string& url, const vl_net::ice::IceConfig& ice) {
      return std::unique_ptr<vl_net::transport::Transport>(vl_net::rtc::RtcTransport::connect(url, ice, {}, faults));
    };
    struct sigaction sa {};
    sa.sa_handler = [](int sig) { g_command = sig == SIGUSR1 ? 1 : 2; };
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
  }
  auto link = np::create_link(req, cfg, *shell.game, [&](std::string_view l) { shell.print(l); }, connect);
  if (!link) {
    fmt::print(stderr, "{}\n", link.error());
    return 2;
  }
  return std::visit([&](auto& l) { return run(l, shell, o, host); }, *link);
}
