// The worst rollback tick on the busy console: every tick the peer's pad for the oldest
// predicted frame proves wrong, so the tick loads a state 8 frames back, replays 8 frames
// (saving each after the first) and runs one live frame. Reported as milliseconds per tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "vl_native/netplay.hpp"
#include "vl_testkit/busy_game.hpp"
#include "vl_testkit/pair_transport.hpp"

namespace {

namespace np = vl_native::netplay;
using vl_net::rollback::RollbackSession;
using vl_net::session::SessionConfig;
using vl_net::wire::Role;

SessionConfig config(Role role) {
  SessionConfig c;
  c.role = role;
  c.coop_flags = role == Role::Host ? 1 : 3;
  c.input_delay = 0;
  c.stall_timeout_ms = 1u << 30;
  return c;
}

void BM_WorstRollbackTick(benchmark::State& st) {
  auto busy = vl_testkit::busy::busy_game(true);
  if (!busy) {
    st.SkipWithError("busy console did not load");
    return;
  }
  vl_native::app::Emu emu(std::move(*busy), 48000);
  vl_testkit::PairTransport net(1, vl_testkit::PairFaults{0, 0, 0, 0});
  auto link = np::RollbackLink::create(config(Role::Host), net.owned_end(0), "bench");
  auto peer = RollbackSession::create(config(Role::Guest), net.end(1));
  if (!link || !peer) {
    st.SkipWithError("sessions refused their configuration");
    return;
  }
  for (int i = 0; i < 10 && !(link->session.running() && peer->running()); ++i) {
    net.advance(1);
    link->pump_only(net.now());
    peer->pump(net.now());
    peer->queue_inputs();
    peer->flush();
  }
  if (!link->session.running() || !peer->running()) {
    st.SkipWithError("sessions did not start");
    return;
  }
  link->started = true;
  // Run ahead of the silent peer until the prediction window is full.
  for (int i = 0; i < 12; ++i) {
    net.advance(16);
    np::rollback_tick(*link, emu, 0, net.now(), nullptr);
  }
  uint8_t peer_pad = 0;
  uint64_t replays = 0, ticks = 0;
  double worst_ms = 0, total_s = 0;
  for (auto _ : st) {
    // The peer runs one frame with a pad unlike the last: the local prediction was wrong.
    peer_pad ^= 0x81;
    peer->add_local_input(peer_pad);
    peer->pump(net.now());
    (void)peer->advance_frame();
    peer->queue_inputs();
    peer->flush();
    (void)peer->take_events();
    net.advance(16);

    const auto t0 = std::chrono::steady_clock::now();
    const auto r = np::rollback_tick(*link, emu, 0x10, net.now(), nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(s);
    worst_ms = std::max(worst_ms, s * 1000.0);
    total_s += s;
    replays += r.replayed;
    ++ticks;
    link->wait_ticks = 0;  // time sync would idle the leading side; the bench keeps it busy
    (void)link->session.take_events();
  }
  st.counters["replays_per_tick"] = double(replays) / double(std::max<uint64_t>(ticks, 1));
  st.counters["worst_ms"] = worst_ms;
  st.counters["ms_per_tick"] = total_s * 1000.0 / double(std::max<uint64_t>(ticks, 1));
}
BENCHMARK(BM_WorstRollbackTick)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
