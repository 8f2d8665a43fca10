// vl-net-selftest: one side of a real netplay session over RtcTransport with the toy game.
//   vl-net-selftest --signal ws://HOST:PORT --room NAME --role host|guest --mode lockstep|rollback|channels
//                   [--frames N] [--timeout-ms MS] [--stall-timeout-ms MS]
// The session's stall time-out is 20 s unless --stall-timeout-ms says. The host runs N frames,
// then quits the way the game does (a close with about 210 ms of flushing before the transport is
// dropped). The guest runs until its session closes.
// Lines on standard error: "selftest: stage N", "selftest: started", "selftest: desync ...",
// "selftest: closed (REASON)" and last "selftest: done frames=F matched=M desyncs=D reason=R".
// With --mode channels the host sends 200 numbered packets on each channel and the guest
// reports "selftest: channels reliable=N ordered=yes|no unreliable=K of 200".
// Exit status: 0 after a run that closed, 2 on a usage error, 3 at the time-out.
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_net/ice.hpp"
#include "vl_net/rollback.hpp"
#include "vl_net/rtc.hpp"
#include "vl_net/session.hpp"
#include "vl_net/signal.hpp"
#include "vl_testkit/toy_game.hpp"

namespace {

using namespace std::chrono_literals;
using vl_net::rtc::RtcTransport;

struct Options {
  std::string signal, room, role, mode;
  uint32_t frames = 1200;
  uint64_t timeout_ms = 60000;
  uint64_t stall_timeout_ms = 20000;
};

void say(const std::string& text) { fmt::print(stderr, "selftest: {}\n", text); }

// The same pad sequence on every run; each side's differs.
uint8_t pad_for(bool host, uint32_t frame) {
  uint32_t x = frame * 2654435761u ^ (host ? 0x9E37u : 0x7F4Au);
  x ^= x >> 13;
  return static_cast<uint8_t>(x * 0x5bd1e995u >> 24);
}

vl_net::session::SessionConfig config(bool host, uint64_t stall_timeout_ms) {
  vl_net::session::SessionConfig c;
  c.role = host ? vl_net::wire::Role::Host : vl_net::wire::Role::Guest;
  c.coop_flags = host ? 1 : 3;
  c.rom_crc = 0x5E1F7E57;
  c.feature_id = 0x70E;
  c.hash_interval = 60;
  c.input_delay = 2;
  c.prediction_window = 8;
  c.stall_timeout_ms = stall_timeout_ms;
  c.hello_timeout_ms = 20000;
  return c;
}

struct Report {
  bool started = false;
  uint64_t desyncs = 0;
  std::optional<std::string> reason;
  uint8_t stage = 255;
};

void watch_stage(const RtcTransport& t, Report& r) {
  if (t.stage() != r.stage) {
    r.stage = t.stage();
    say(fmt::format("stage {}", r.stage));
  }
}

template <class Event>
void note(const Event& e, Report& r) {
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, vl_net::session::Started>) {
          r.started = true;
          say("started");
        } else if constexpr (std::is_same_v<T, vl_net::session::Desync>) {
          ++r.desyncs;
          say(fmt::format("desync at f={}", ev.frame));
        } else if constexpr (std::is_same_v<T, vl_net::session::Closed>) {
          r.reason = ev.reason.message();
          say(fmt::format("closed ({})", *r.reason));
        }
      },
      e);
}

uint64_t now_ms() { return vl_net::rtc::clock_ms(); }

int run_lockstep(const Options& o, bool host, std::unique_ptr<RtcTransport> t) {
  auto s = vl_net::session::Session::create(config(host, o.stall_timeout_ms));
  if (!s) {
    say(s.error().message());
    return 2;
  }
  vl_testkit::ToyGame game;
  Report r;
  uint64_t deadline = now_ms() + o.timeout_ms;
  while (!s->closed() && now_ms() < deadline) {
    s->update(now_ms(), *t);
    watch_stage(*t, r);
    if (!host || s->current_frame() < o.frames)
      vl_testkit::lockstep_step(*s, game, pad_for(host, s->current_frame() + s->input_delay()));
    s->update(now_ms(), *t);
    for (auto& e : s->take_events()) note(e, r);
    if (host && s->current_frame() >= o.frames && s->running()) {
      // As the game does when its window closes.
      uint64_t now = now_ms();
      s->close();
      for (int i = 0; i <= 20; ++i) {
        s->update(now + 10 * static_cast<uint64_t>(i), *t);
        std::this_thread::sleep_for(10ms);
      }
      for (auto& e : s->take_events()) note(e, r);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  t.reset();
  say(fmt::format("done frames={} matched={} desyncs={} reason={}", game.frame(), s->matched_hashes(), r.desyncs,
                  r.reason.value_or("none")));
  return s->closed() ? 0 : 3;
}

int run_rollback(const Options& o, bool host, std::unique_ptr<RtcTransport> t) {
  auto s = vl_net::rollback::RollbackSession::create(config(host, o.stall_timeout_ms), *t);
  if (!s) {
    say(s.error().message());
    return 2;
  }
  vl_testkit::ToyRollbackPeer peer(s->prediction_window());
  Report r;
  uint64_t deadline = now_ms() + o.timeout_ms;
  while (!s->closed() && now_ms() < deadline) {
    peer.tick(*s, now_ms(), pad_for(host, s->current_frame() + s->input_delay()));
    if (!peer.error.empty()) {
      say(peer.error);
      peer.error.clear();
    }
    watch_stage(*t, r);
    for (auto& e : s->take_events()) {
      if (auto* w = std::get_if<vl_net::rollback::WaitFrames>(&e)) peer.wait = w->n;
      note(e, r);
    }
    // The host quits once its confirmed frames reach the goal, so both sides hashed them.
    if (host && s->running() && s->confirmed_frame() >= o.frames) {
      uint64_t now = now_ms();
      s->fail(vl_net::session::CloseReason::of(vl_net::session::CloseReason::Kind::Quit), 0);
      s->flush();
      for (int i = 0; i <= 20; ++i) {
        s->pump(now + 10 * static_cast<uint64_t>(i));
        s->queue_inputs();
        s->flush();
        std::this_thread::sleep_for(10ms);
      }
      for (auto& e : s->take_events()) note(e, r);
      if (!r.reason) r.reason = "quit";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  bool closed = s->closed() || (host && r.reason);
  uint64_t matched = s->stats().matched_checksums;
  uint32_t frames = peer.game.frame();
  say(fmt::format("done frames={} matched={} desyncs={} reason={}", frames, matched, r.desyncs,
                  r.reason.value_or("none")));
  return closed ? 0 : 3;
}

// Waits for the link; false at the deadline or when it ended. Packets that came with the link
// going up are kept in `early`.
bool wait_up(RtcTransport& t, Report& r, uint64_t deadline, std::vector<vl_net::transport::Packet>& early) {
  while (now_ms() < deadline) {
    for (auto& p : t.recv()) early.push_back(std::move(p));
    watch_stage(t, r);
    if (t.state().kind == vl_net::transport::LinkState::Kind::Up) return true;
    if (t.state().terminal()) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

int run_channels(const Options& o, bool host, std::unique_ptr<RtcTransport> t) {
  constexpr uint32_t kCount = 200, kEnd = 0xFFFFFFFF;
  Report r;
  uint64_t deadline = now_ms() + o.timeout_ms;
  std::vector<vl_net::transport::Packet> early;
  if (!wait_up(*t, r, deadline, early)) {
    say(fmt::format("no link: {}", t->state().text));
    return 3;
  }
  auto numbered = [](uint32_t i) {
    return std::vector<uint8_t>{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)};
  };
  if (host) {
    for (uint32_t i = 0; i < kCount; ++i) {
      (void)t->send(vl_net::transport::kUnreliable, numbered(i));
      if (!t->send(vl_net::transport::kReliable, numbered(i))) return 3;
      t->recv();
      std::this_thread::sleep_for(5ms);
    }
    if (!t->send(vl_net::transport::kReliable, numbered(kEnd))) return 3;
    // Stay until the guest has everything (it drops the link when done).
    while (now_ms() < deadline && !t->state().terminal()) {
      t->recv();
      std::this_thread::sleep_for(5ms);
    }
    say("channels sent");
    return 0;
  }
  std::vector<uint32_t> reliable;
  uint32_t unreliable = 0;
  std::optional<uint64_t> ended;
  while (now_ms() < deadline && (!ended || now_ms() < *ended + 500)) {
    auto packets = t->recv();
    packets.insert(packets.begin(), std::make_move_iterator(early.begin()), std::make_move_iterator(early.end()));
    early.clear();
    for (auto& p : packets) {
      if (p.bytes.size() != 4) continue;
      uint32_t i = p.bytes[0] | p.bytes[1] << 8 | p.bytes[2] << 16 | uint32_t(p.bytes[3]) << 24;
      if (p.channel == vl_net::transport::kUnreliable) ++unreliable;
      else if (i == kEnd) ended = now_ms();
      else reliable.push_back(i);
    }
    if (t->state().terminal()) break;
    std::this_thread::sleep_for(2ms);
  }
  bool ordered = true;
  for (uint32_t i = 0; i < reliable.size(); ++i) ordered &= reliable[i] == i;
  say(fmt::format("channels reliable={} ordered={} unreliable={} of {}", reliable.size(), ordered ? "yes" : "no",
                  unreliable, kCount));
  return ended ? 0 : 3;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string v = argv[++i];
    if (a == "--signal") o.signal = v;
    else if (a == "--room") o.room = v;
    else if (a == "--role") o.role = v;
    else if (a == "--mode") o.mode = v;
    else if (a == "--frames") o.frames = static_cast<uint32_t>(std::stoul(v));
    else if (a == "--timeout-ms") o.timeout_ms = std::stoull(v);
    else if (a == "--stall-timeout-ms") o.stall_timeout_ms = std::stoull(v);
    else return std::nullopt;
  }
  if ((o.role != "host" && o.role != "guest") || (o.mode != "lockstep" && o.mode != "rollback" && o.mode != "channels")) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  vl_base::install_process_handlers();
  std::optional<Options> o;
  try {
    o = parse(argc, argv);
  } catch (...) {
  }
  if (!o) {
    fmt::print(stderr,
               "usage: vl-net-selftest --signal ws://HOST:PORT --room NAME --role host|guest --mode lockstep|rollback|channels "
               "[--frames N] [--timeout-ms MS] "
               "[--stall-timeout-ms MS]\n");
    return 2;
  }
  auto url = vl_net::room_url(o->signal, o->room);
  if (!url) {
    say(url.error().message());
    return 2;
  }
  // No ICE servers: the two sides meet on this machine's own addresses.
  auto t = RtcTransport::connect(*url, vl_net::ice::IceConfig{}, [](std::string_view text) { say(std::string(text)); });
  bool host = o->role == "host";
  if (o->mode == "channels") return run_channels(*o, host, std::move(t));
  return o->mode == "lockstep" ? run_lockstep(*o, host, std::move(t)) : run_rollback(*o, host, std::move(t));
}
