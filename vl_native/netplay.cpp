/*
 * Runs a two-player network session, either in lockstep (NetLink) or with rollback (RollbackLink),
 * from creating the link to quitting it. create_link checks the request and builds one of the two;
 * after that lockstep_tick or rollback_step serves each tick: it drives the session, prints stage,
 * notice and stall lines through a LinkShell, applies the session's events and steps the game.
 * Until a session has started, the game runs on its own through step_direct. Lockstep steps only
 * frames the session hands out with both pads, while rollback saves states and replays, and so
 * treats battery RAM as final only once its frame is confirmed.
 */
#include "vl_native/netplay.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "vl_base/bytes.hpp"
#include "vl_base/text.hpp"
#include "vl_core/routines/coop.hpp"
#include "vl_native/app.hpp"
#include "vl_net/hash.hpp"
#include "vl_net/rtc.hpp"
#include "vl_net/signal.hpp"

namespace vl_native::netplay {

namespace rb = vl_net::rollback;
namespace ss = vl_net::session;
using vl_net::transport::LinkState;
using vl_net::wire::Role;

Sleep real_sleep() {
  return [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

uint8_t transport_stage(const vl_net::transport::Transport& t) {
  // Only this transport reports the stages in between; for another kind the link is mapped to
  // ended, 3 when up, else 0.
  if (auto* rtc = dynamic_cast<const vl_net::rtc::RtcTransport*>(&t)) return rtc->stage();
  const LinkState s = t.state();
  if (s.terminal()) return kLinkEndedStage;
  return s.kind == LinkState::Kind::Up ? 3 : 0;
}

std::expected<NetLink, std::string> NetLink::create(SessionConfig config,
                                                    std::unique_ptr<vl_net::transport::Transport> transport,
                                                    std::string room) {
  const Role role = config.role;
  const uint8_t delay = config.input_delay;
  auto s = ss::Session::create(std::move(config));
  if (!s) return std::unexpected(s.error().message());
  // The initialisers go by position and must follow NetLink's member order. Both delays start as
  // the one asked for; a start later overwrites input_delay with the delay in use.
  return NetLink{std::move(transport), std::move(*s), std::move(room), role, false, false, {}, {}, {},
                 delay, delay, 0, {}, std::nullopt};
}

void NetLink::close_and_flush(uint64_t now_ms, const Sleep& sleep) {
  // The session has to be closed first, so that the rounds after it carry the goodbye. Their clock
  // is advanced by hand: round 0 runs at now_ms, round 1 one kFlushStepMs later.
  session.close();
  for (int i = 0; i < kFlushRounds; ++i) {
    session.update(now_ms + uint64_t(i) * kFlushStepMs, *transport);
    sleep(kFlushStepMs);
  }
}

// A window of 8 gives 10 slots, so frame 10 reuses the slot of frame 0.
GameStateRing::GameStateRing(uint8_t prediction_window) : slots_(size_t{prediction_window} + 2) {}

const vl_core::state::GameState& GameStateRing::save(uint32_t frame, const vl_core::game::Game& game) {
  // Overwrites whatever frame had this slot, so the returned reference holds this frame's state
  // only until the slot comes round again.
  Slot& slot = slots_[frame % slots_.size()];
  game.save_state_into(slot.state);
  slot.frame = frame;
  return slot.state;
}

const vl_core::state::GameState* GameStateRing::find(uint32_t frame) const {
  // A reused slot carries its newer frame number, so an overwritten frame is reported as missing,
  // not answered with another frame's state.
  const Slot& slot = slots_[frame % slots_.size()];
  return slot.frame == frame ? &slot.state : nullptr;
}

std::expected<RollbackLink, std::string> RollbackLink::create(SessionConfig config,
                                                              std::unique_ptr<vl_net::transport::Transport> transport,
                                                              std::string room) {
  const uint8_t delay = config.input_delay;
  const uint8_t window = config.prediction_window;
  // The session is given the transport object itself. Moving the unique_ptr into the link
  // afterwards leaves that object where it is.
  auto s = rb::RollbackSession::create(std::move(config), *transport);
  if (!s) return std::unexpected(s.error().message());
  return RollbackLink{std::move(transport), std::move(*s), std::make_unique<GameStateRing>(window), std::move(room),
                      {}, {}, std::nullopt, 0, false, false, {}, {}, {}, delay, 0, std::nullopt, std::nullopt};
}

void RollbackLink::pump_only(uint64_t now_ms) {
  // Keeps the session going without asking for a frame, for ticks in which the game must stand
  // still.
  session.pump(now_ms);
  session.queue_inputs();
  session.flush();
}

void RollbackLink::close_and_flush(uint64_t now_ms, const Sleep& sleep) {
  session.fail(ss::CloseReason::of(ss::CloseReason::Kind::Quit), vl_net::wire::bye::kQuit);
  session.flush();
  for (int i = 0; i < kFlushRounds; ++i) {
    pump_only(now_ms + uint64_t(i) * kFlushStepMs);
    sleep(kFlushStepMs);
  }
}

uint64_t lockstep_hash(const vl_core::game::Game& game) {
  // A fixed byte order makes equal values hash alike on both machines.
  const auto coop = vl_base::bytes::le64(game.coop_hash());
  // With enhancements off their hash is left out altogether, so the two peers must agree on this
  // flag for their hashes to match.
  if (!game.enhancements_active)
    return vl_net::hash::hash_state({game.ram, game.battery_ram, game.sprite_snapshot, coop});
  const auto enh = vl_base::bytes::le64(game.enh_hash());
  return vl_net::hash::hash_state({game.ram, game.battery_ram, game.sprite_snapshot, coop, enh});
}

StepOutcome step_session(NetLink& link, uint32_t owed, uint8_t pad, app::Emu& emu,
                         const audio::SharedAudio* queue) {
  StepOutcome out;
  if (!link.started || !link.session.running()) return out;
  // Frames that could not be stepped on earlier ticks are tried again now.
  const uint32_t budget = owed + link.owed_frames;
  const uint16_t interval = link.session.hash_interval();
  while (out.frames < budget) {
    // The same pad is latched again before each poll. When poll has no frame to give, the loop
    // ends and the rest is carried over.
    link.session.latch_local(pad);
    auto f = link.session.poll();
    if (!f) break;
    emu.game.step2(f->pad1, f->pad2);
    app::drain_audio_frame(emu.game, emu.apu, link.samples, queue);
    ++out.frames;
    // Every lockstep frame is final: its own battery RAM, whatever else this tick steps.
    if (app::autosave_frame(emu.game.frame_counter, emu.game.fault_count)) {
      link.autosave.emplace();
      std::copy(emu.game.battery_ram.begin(), emu.game.battery_ram.end(), link.autosave->begin());
    }
    // An interval of 0 turns hashing off. With 60, frames 59, 119 and so on are reported; the sum
    // is 64 bits wide so that the last frame number cannot wrap to 0.
    if (interval != 0 && (uint64_t{f->frame} + 1) % interval == 0) {
      link.session.report_hash(f->frame, lockstep_hash(emu.game));
      ++out.hashes;
    }
  }
  // With 2 owed, 1 carried and 1 stepped, 2 are left for the next tick. The cap keeps a long stall
  // from ending in a long burst of catching up.
  link.owed_frames = std::min(budget - out.frames, kMaxOwedFrames);
  return out;
}

TickOutcome rollback_tick(RollbackLink& link, app::Emu& emu, uint8_t pad, uint64_t now_ms,
                          const audio::SharedAudio* queue) {
  TickOutcome out;
  auto& s = link.session;
  // A waiting tick pumps the session but adds no local input and advances no frame.
  if (link.wait_ticks > 0 && s.running()) {
    --link.wait_ticks;
    link.pump_only(now_ms);
    return out;
  }
  // A session may be running before its Started event has been handled; the machine is not rebuilt
  // until then, so no frame may be asked for.
  if (s.closed() || !link.started) {
    link.pump_only(now_ms);
    return out;
  }
  // Read before the pump, which may itself set the session running. Such a tick has added no local
  // input yet, so it must not advance.
  const bool was_running = s.running();
  if (was_running) s.add_local_input(pad);
  s.pump(now_ms);
  if (s.closed()) {
    s.flush();
    return out;
  }
  if (!s.running() || !was_running) {
    s.queue_inputs();
    s.flush();
    return out;
  }
  auto reqs = s.advance_frame();
  // This tick's pad leaves before the game work.
  s.queue_inputs();
  s.flush();
  if (!reqs) {
    link.pending_error = reqs.error().message();
    return out;
  }
  using Kind = rb::RollbackRequest::Kind;
  const uint16_t interval = s.hash_interval();
  // Order is binding: each request works on the game state that the one before it left.
  for (const auto& r : *reqs) {
    switch (r.kind) {
      case Kind::Save: {
        const auto& state = link.ring->save(r.frame, emu.game);
        // An interval of 60 picks frames 0, 60, 120 and so on, and those below next_checksum_frame
        // are passed over. link.image is a buffer kept in the link, filled with the saved state's
        // bytes.
        if (interval != 0 && r.frame % interval == 0 && r.frame >= s.next_checksum_frame()) {
          state.write_bytes(link.image);
          s.record_checksum(r.frame, vl_net::hash::hash_state({std::span<const uint8_t>(link.image)}));
        }
        break;
      }
      case Kind::Load: {
        const auto* state = link.ring->find(r.frame);
        // Without the state there is nothing correct to replay from, so the session is ended and
        // the remaining requests are dropped.
        if (state == nullptr) {
          link.pending_error = rb::MissingState{r.frame}.message();
          s.fail(ss::CloseReason::of(ss::CloseReason::Kind::Quit), vl_net::wire::bye::kQuit);
          s.flush();
          return out;
        }
        emu.game.load_state(*state);
        out.rolled_back_to = r.frame;
        break;
      }
      case Kind::Advance:
        emu.game.step2(r.pad1, r.pad2);
        app::drain_audio_frame(emu.game, emu.apu, link.samples, queue);
        ++out.live;
        break;
      case Kind::Replay:
        emu.game.step2(r.pad1, r.pad2);
        emu.game.sound_log.clear();  // replayed frames make no sound
        ++out.replayed;
        break;
    }
  }
  // The states of frames confirmed since the last tick are final: the replays above have put
  // right every one a wrong prediction reached.
  const uint32_t seen = link.confirmed_seen;
  // confirmed_frame is an exclusive bound: with 10 seen and 13 confirmed, states 10, 11 and 12 are
  // looked at, and not again on later ticks.
  for (; link.confirmed_seen < s.confirmed_frame(); ++link.confirmed_seen) {
    const auto* state = link.ring->find(link.confirmed_seen);
    // Judged by the saved state's own counters, since the live game may already be ahead on
    // predicted input.
    if (state == nullptr || !app::autosave_frame(state->frame_counter, state->fault_count)) continue;
    link.autosave.emplace();
    std::copy(state->battery_ram.begin(), state->battery_ram.end(), link.autosave->begin());
  }
  // Something was newly confirmed, so confirmed_seen is at least 1 and the subtraction cannot
  // wrap. The newest confirmed battery RAM is what confirmed_battery hands out.
  if (link.confirmed_seen != seen)
    if (const auto* last = link.ring->find(link.confirmed_seen - 1)) link.confirmed = last->battery_ram;
  return out;
}

// In lockstep no frame is run on a guess, so the live battery RAM is already final.
std::span<const uint8_t> confirmed_battery(const NetLink&, const app::Emu& live) { return live.game.battery_ram; }

std::span<const uint8_t> confirmed_battery(const RollbackLink& link, const app::Emu& live) {
  if (link.confirmed) return *link.confirmed;
  return live.game.battery_ram;
}

std::expected<std::unique_ptr<app::Emu>, std::string> session_emu_with(std::span<const uint8_t> body, uint32_t rate,
                                                                       const app::EmuFeatures& features,
                                                                       uint32_t coop_flags,
                                                                       std::span<const uint8_t> battery_ram,
                                                                       const app::Emu& running,
                                                                       const app::BuildSeams& seams) {
  app::EmuFeatures f = features;
  // Bit 0 of the session's flags decides co-op, whatever the caller's features say.
  f.coop = (coop_flags & 1) != 0;
  f.coop_off_told = running.identity.coop_off;
  f.enhancements_told = app::enhancement_lines(running);
  auto emu = app::emu_from_rom_body_with(body, app::game_rate(rate), f, seams);
  if (!emu) return std::unexpected(emu.error());
  auto& game = (*emu)->game;
  // Bytes of any other length, none included, are passed over and the new machine keeps what it
  // was built with. deactivate_player2 runs after the copy, so it acts on the copied bytes.
  if (battery_ram.size() == game.battery_ram.size()) {
    std::copy(battery_ram.begin(), battery_ram.end(), game.battery_ram.begin());
    vl_core::coop::deactivate_player2(game);
  }
  return emu;
}

std::string connect_stage_label(uint8_t stage, std::string_view room) {
  switch (stage) {
    case 0: return "1/4 connecting to signal server";
    case 1: return fmt::format("2/4 waiting for the other player in {}", room);
    case 2: return "3/4 establishing peer link";
    default: return "4/4 connected, starting";
  }
}

namespace {

std::string_view role_word(Role r) { return r == Role::Host ? "host" : "guest"; }

std::string closed_text(const std::optional<ss::CloseReason>& reason) {
  return reason ? fmt::format("closed ({})", reason->message()) : std::string("closed");
}

}  // namespace

std::string netplay_suffix(const NetLink& link) {
  const auto& s = link.session;
  const std::string_view who = role_word(s.role());
  switch (s.state()) {
    case ss::State::Idle: return fmt::format(" [NET {}: {}]", who, connect_stage_label(link.stage(), link.room));
    case ss::State::HelloSent: return fmt::format(" [NET {}: {}]", who, connect_stage_label(3, link.room));
    case ss::State::Running: {
      // Signed and widened so that a lagging peer shows as negative: frontier 117 at frame 120
      // gives ahead=-3.
      const int64_t ahead = int64_t{s.remote_frontier()} - int64_t{s.current_frame()};
      const std::string rtt = s.rtt_ms() ? fmt::format(" rtt={}ms", *s.rtt_ms()) : std::string();
      return fmt::format(" [NET {}: running f={} d={} ahead={}{}]", who, s.current_frame(), s.input_delay(), ahead,
                         rtt);
    }
    case ss::State::Stalled: return fmt::format(" [NET {}: STALLED {:.1f} s]", who, double(s.stall_ms()) / 1000.0);
    case ss::State::Desynced: return fmt::format(" [NET {}: DESYNC at f={}]", who, s.current_frame());
    case ss::State::Closed: break;
  }
  return fmt::format(" [NET {}: {}]", who, closed_text(s.close_reason()));
}

std::string rollback_suffix(const RollbackLink& link) {
  const auto& s = link.session;
  const std::string_view who = role_word(s.role());
  switch (s.state()) {
    case rb::State::Idle:
      return fmt::format(" [NET rollback {}: {}]", who, connect_stage_label(link.stage(), link.room));
    case rb::State::HelloSent: return fmt::format(" [NET rollback {}: {}]", who, connect_stage_label(3, link.room));
    case rb::State::Running: {
      const std::string rtt = s.rtt_ms() ? fmt::format("{}ms", *s.rtt_ms()) : std::string("-");
      // Held at 0 when the frontier is past the current frame, where the unsigned difference would
      // wrap. Frame 125 with frontier 120 gives 5.
      const uint32_t pred = s.current_frame() > s.remote_frontier() ? s.current_frame() - s.remote_frontier() : 0;
      return fmt::format(" [NET rollback {}: f={} d={} rtt={} rollbacks={} pred={}/{}{}]", who, s.current_frame(),
                         s.input_delay(), rtt, s.stats().rollbacks, pred, s.stats().deepest_prediction,
                         link.stalled ? " INTERRUPTED" : "");
    }
    case rb::State::Closed: break;
  }
  return fmt::format(" [NET rollback {}: {}]", who, closed_text(s.close_reason()));
}

// --- Driving ---

std::optional<std::string_view> stage_status(uint8_t stage) {
  switch (stage) {
    case 0: return "connecting to the signal server";
    case 1: return "waiting for the other player";
    case 2: return "establishing the peer link";
    case 3: return "connected";
    default: return std::nullopt;
  }
}

namespace {

// The held notice's line, with the count of those passed over before it; none held after.
std::string take_held_notice(NoticeLines& lines) {
  // Needs lines.held to be set. With 2 passed over, the line ends in a count of 2, and both are
  // cleared so that no notice is counted twice.
  std::string line = lines.passed == 0
                         ? fmt::format("netplay: {}\n", *lines.held)
                         : fmt::format("netplay: {} ({} other notices since the last line were not shown)\n",
                                       *lines.held, lines.passed);
  lines.held.reset();
  lines.passed = 0;
  return line;
}

void hold_notice(NoticeLines& lines, std::string text) {
  // The newest notice wins the place; the one it pushes out survives only as a count.
  if (lines.held) ++lines.passed;
  lines.held = std::move(text);
}

void say_held_notice(NoticeLines& lines, LinkShell& shell, uint64_t now_ms) {
  // The budget is asked last, so a call with nothing held uses none of it.
  if (lines.held && lines.budget.take(now_ms)) shell.print(take_held_notice(lines));
}

// A stage line for `changes` changes ending at `stage`; none for a stage not said.
std::optional<std::string> stage_line(uint8_t stage, uint32_t changes) {
  auto text = stage_status(stage);
  if (!text) return std::nullopt;
  if (changes == 1) return fmt::format("netplay: {}\n", *text);
  return fmt::format("netplay: {} ({} changes of stage since the last line)\n", *text, changes);
}

}  // namespace

void say_notices(NoticeLines& lines, std::vector<std::string> fresh, LinkShell& shell, uint64_t now_ms) {
  // Three notices with budget for one: the first is printed, the second held, the third takes its
  // place with passed at 1.
  for (auto& text : fresh) {
    hold_notice(lines, std::move(text));
    say_held_notice(lines, shell, now_ms);
  }
  // Also gives a notice held over from an earlier tick its turn when nothing fresh came.
  say_held_notice(lines, shell, now_ms);
}

void say_held_stall(StallLines& lines, LinkShell& shell, uint64_t now_ms) {
  if (!lines.held || !lines.budget.take(now_ms)) return;
  const StallLine& held = *lines.held;
  // The silence has gone on while the line was held: 2000 ms noted and 1500 ms of waiting print as
  // 3500.
  std::string line =
      held.quiet_ms
          ? fmt::format("netplay: nothing from the other player for {} ms\n", *held.quiet_ms + (now_ms - held.at_ms))
          : held.text;
  if (const uint32_t passed = std::exchange(lines.passed, 0); passed > 0) {
    // Takes off the newline so the count can follow on the same line; a held text must therefore
    // end in one.
    line.pop_back();
    line += fmt::format(" ({} other interruptions since the last line were not shown)\n", passed);
  }
  shell.print(line);
  lines.held.reset();
  lines.saying = true;
}

void say_stall(StallLines& lines, StallLine line, LinkShell& shell, uint64_t now_ms) {
  if (lines.held) ++lines.passed;  // never two at once; counted should one ever begin unended
  line.at_ms = now_ms;
  lines.held = std::move(line);
  lines.saying = false;
  say_held_stall(lines, shell, now_ms);
}

void say_resumed(StallLines& lines, std::string_view line, LinkShell& shell) {
  // A resumption is announced only if its stall was. A stall that ended while still held is
  // dropped and counted instead, since its line would now be untrue.
  if (std::exchange(lines.saying, false)) shell.print(line);
  if (lines.held) {
    lines.held.reset();
    ++lines.passed;
  }
}

std::vector<std::string> left_unsaid(StageLines& stages, uint8_t stage, NoticeLines& notices, StallLines& stalls) {
  std::vector<std::string> out;
  // No budget is asked here, as the session is over and no later tick would say the lines.
  if (const uint32_t changes = std::exchange(stages.unsaid, 0); changes > 0)
    if (auto line = stage_line(stage, changes)) out.push_back(std::move(*line));
  if (notices.held) out.push_back(take_held_notice(notices));
  // A stall still held joins those passed over, so one line accounts for them all.
  if (stalls.held) {
    stalls.held.reset();
    ++stalls.passed;
  }
  stalls.saying = false;
  if (const uint32_t n = std::exchange(stalls.passed, 0); n == 1)
    out.emplace_back("netplay: 1 other interruption of play since the last line was not shown\n");
  else if (n > 1)
    out.push_back(fmt::format("netplay: {} other interruptions of play since the last line were not shown\n", n));
  return out;
}

namespace {

template <class L>
void report_stage(L& link, LinkShell& shell, uint64_t now_ms) {
  if (auto* rtc = dynamic_cast<vl_net::rtc::RtcTransport*>(link.transport.get()))
    say_notices(link.notices, rtc->take_notices(), shell, now_ms);
  StageLines& s = link.stages;
  const uint8_t stage = link.stage();
  // Changes are counted, not queued: 0 to 1 to 2 without budget gives one line for stage 2 and a
  // count of 2.
  if (stage != s.last) {
    s.last = stage;
    ++s.unsaid;
  }
  // From stage 3 on the line skips the budget, so being connected is said without delay.
  if (s.unsaid == 0 || (stage < 3 && !s.budget.take(now_ms))) return;
  if (auto line = stage_line(stage, std::exchange(s.unsaid, 0))) shell.print(*line);
}

// What the link's lines still hold, said when its session ends.
template <class L>
void say_left_unsaid(L& link, const std::function<void(std::string_view)>& print) {
  if (auto* rtc = dynamic_cast<vl_net::rtc::RtcTransport*>(link.transport.get()))
    for (auto& text : rtc->take_notices()) hold_notice(link.notices, std::move(text));
  for (const auto& line : left_unsaid(link.stages, link.stage(), link.notices, link.stalls)) print(line);
}

std::string desync_line(const ss::Desync& d) {
  return fmt::format(
      "netplay: DESYNC at frame {} (local {:#018x}, remote {:#018x}) - please report this with both peers' "
      "versions\n",
      d.frame, d.local, d.remote);
}

std::string unacknowledged_line(uint32_t frame) {
  return fmt::format("netplay: the other player has acknowledged none of this side's inputs from frame {} on; "
                     "waiting for it\n",
                     frame);
}

// Until the Start leaves, a host keeps the battery RAM it sends up to date: an in-game save made
// while waiting for the peer would otherwise be lost at the start.
template <class S>
void refresh_host_battery(S& session, bool started, const app::Emu& emu) {
  if (!started && session.role() == Role::Host) session.set_host_battery_ram(emu.game.battery_ram);
}

// The common part of a session start; false when this side skips or fails it.
bool restart_for(LinkShell& shell, const ss::Started& st) {
  if (!shell.has_rom_body()) {
    shell.print("netplay: no ROM body available to start a session\n");
    return false;
  }
  if (auto r = shell.restart_machine(st.coop_flags, st.battery_ram); !r) {
    shell.print(fmt::format("netplay: cannot start session: {}\n", r.error()));
    return false;
  }
  return true;
}

void say_delay(LinkShell& shell, uint8_t used, uint8_t asked) {
  if (used != asked)
    shell.print(fmt::format("netplay: using the host's input delay {} (you asked for {})\n", used, asked));
}

void lockstep_events(NetLink& link, LinkShell& shell, uint64_t now_ms) {
  for (auto& ev : link.session.take_events()) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, ss::PeerHello>) {
            shell.print(fmt::format("netplay: peer joined as {} (its delay request: {})\n",
                                    vl_net::wire::role_name(e.role), e.input_delay));
          } else if constexpr (std::is_same_v<T, ss::Started>) {
            // The machine is rebuilt before started is set, so no session frame can run on the old
            // one.
            if (!restart_for(shell, e)) {
              // A skipped start leaves the session to the peer's time-out; a failed one ends it.
              if (shell.has_rom_body()) {
                link.session.close();
                link.session.update(now_ms, *link.transport);
              }
              return;
            }
            say_delay(shell, e.input_delay, link.asked_delay);
            link.input_delay = e.input_delay;
            link.started = true;
            // Frames owed before the start belong to the old machine.
            link.owed_frames = 0;
            shell.print(fmt::format("netplay: session started (input delay {} frames)\n", e.input_delay));
          } else if constexpr (std::is_same_v<T, ss::Stalled>) {
            say_stall(link.stalls,
                      StallLine::of(e.unacknowledged
                                        ? unacknowledged_line(*e.unacknowledged)
                                        : fmt::format("netplay: waiting for the other player at frame {}\n", e.frame)),
                      shell, now_ms);
            shell.set_silent(true);
            link.stalled = true;
          } else if constexpr (std::is_same_v<T, ss::Resumed>) {
            // The queue is emptied while sound is still off, so leftovers from before the stall
            // are not heard.
            shell.clear_audio();
            shell.set_silent(false);
            shell.reset_pacing();
            link.stalled = false;
            say_resumed(link.stalls, fmt::format("netplay: resumed after {} ms\n", e.stalled_ms), shell);
          } else if constexpr (std::is_same_v<T, ss::Desync>) {
            shell.print(desync_line(e));
            shell.pause_for_netplay();
          } else if constexpr (std::is_same_v<T, ss::Closed>) {
            // Held lines are said before the closing line, which stays the last word on the
            // session.
            say_left_unsaid(link, [&](std::string_view line) { shell.print(line); });
            shell.print(fmt::format("netplay: session closed ({})\n", e.reason.message()));
            shell.pause_for_netplay();
          }
        },
        ev);
  }
}

void rollback_events(RollbackLink& link, LinkShell& shell, uint64_t now_ms) {
  for (auto& ev : link.session.take_events()) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, rb::Syncing>) {
            shell.print(fmt::format("netplay: synchronizing ({}%)\n", e.percent));
          } else if constexpr (std::is_same_v<T, ss::Started>) {
            if (!restart_for(shell, e)) {
              if (shell.has_rom_body()) {
                link.session.fail(ss::CloseReason::of(ss::CloseReason::Kind::Quit), vl_net::wire::bye::kQuit);
                link.session.flush();
              }
              return;
            }
            say_delay(shell, e.input_delay, link.asked_delay);
            link.started = true;
            link.wait_ticks = 0;
            shell.print(fmt::format("netplay: rollback session started (input delay {} frames)\n", e.input_delay));
          } else if constexpr (std::is_same_v<T, rb::WaitFrames>) {
            // Counted down by rollback_tick, one per tick while running: 3 makes three ticks that
            // only pump.
            link.wait_ticks = e.n;
          } else if constexpr (std::is_same_v<T, rb::Stalled>) {
            // A silence is kept as a number, not a text, so that it can grow while the line is
            // held. Unlike lockstep, sound and pacing are left alone.
            say_stall(link.stalls,
                      e.unacknowledged ? StallLine::of(unacknowledged_line(*e.unacknowledged))
                                       : StallLine::silence(e.since_ms),
                      shell, now_ms);
            link.stalled = true;
          } else if constexpr (std::is_same_v<T, rb::Resumed>) {
            say_resumed(link.stalls, "netplay: connection resumed\n", shell);
            link.stalled = false;
          } else if constexpr (std::is_same_v<T, ss::Desync>) {
            shell.print(desync_line(e));
            shell.pause_for_netplay();
          } else if constexpr (std::is_same_v<T, ss::Closed>) {
            say_left_unsaid(link, [&](std::string_view line) { shell.print(line); });
            shell.print(fmt::format("netplay: session closed ({})\n", e.reason.message()));
            shell.pause_for_netplay();
          }
        },
        ev);
  }
}

template <class L>
void take_autosave(L& link, LinkShell& shell) {
  if (!link.autosave) return;
  shell.autosave(*link.autosave);
  link.autosave.reset();
}

}  // namespace

void lockstep_tick(NetLink& link, LinkShell& shell, uint32_t owed, uint8_t pad, uint64_t now_ms) {
  // Done before the update, so that a start sent in it carries the latest battery RAM.
  refresh_host_battery(link.session, link.started, shell.emu());
  link.session.update(now_ms, *link.transport);
  report_stage(link, shell, now_ms);
  // Events come before the frames, so a start, pause or close takes effect in this tick.
  lockstep_events(link, shell, now_ms);
  say_held_stall(link.stalls, shell, now_ms);
  if (link.started || link.session.running()) {
    // The machine is asked for again here, as a start handled above may have replaced it.
    const StepOutcome r = step_session(link, owed, pad, shell.emu(), shell.audio());
    shell.count_session_frames(r.frames);
    take_autosave(link, shell);
    // A second update lets what the frames produced, the hashes included, go out without waiting
    // for the next tick.
    link.session.update(now_ms, *link.transport);
  } else {
    shell.step_direct(owed);
  }
}

void rollback_step(RollbackLink& link, LinkShell& shell, uint32_t owed, uint8_t pad, uint64_t now_ms) {
  refresh_host_battery(link.session, link.started, shell.emu());
  uint32_t advanced = 0;
  // With nothing owed, one round still runs so that packets, events and held lines are served.
  const uint32_t rounds = std::max<uint32_t>(owed, 1);
  for (uint32_t i = 0; i < rounds; ++i) {
    if (owed > 0) {
      advanced += rollback_tick(link, shell.emu(), pad, now_ms, shell.audio()).live;
      if (link.pending_error) {
        shell.print(fmt::format("netplay: {}\n", *link.pending_error));
        link.pending_error.reset();
      }
    } else {
      link.pump_only(now_ms);
    }
    report_stage(link, shell, now_ms);
    // Handled between rounds, so a wait or a close already governs the next one.
    rollback_events(link, shell, now_ms);
    say_held_stall(link.stalls, shell, now_ms);
  }
  if (link.started || link.session.closed()) {
    shell.count_session_frames(advanced);
    take_autosave(link, shell);
  } else {
    shell.step_direct(owed);
  }
}

namespace {

template <class L>
void quit_link(L& link, uint64_t now_ms, const std::function<void(std::string_view)>& print, const Sleep& sleep) {
  // Closing comes first because its rounds may bring further notices, which are then said with the
  // rest.
  link.close_and_flush(now_ms, sleep);
  say_left_unsaid(link, print);
}

}  // namespace

void quit(NetLink& link, uint64_t now_ms, const std::function<void(std::string_view)>& print, const Sleep& sleep) {
  quit_link(link, now_ms, print, sleep);
}
void quit(RollbackLink& link, uint64_t now_ms, const std::function<void(std::string_view)>& print,
          const Sleep& sleep) {
  quit_link(link, now_ms, print, sleep);
}

ConnectFn rtc_connect() {
  return [](const std::string& url,
            const vl_net::ice::IceConfig& ice) -> std::unique_ptr<vl_net::transport::Transport> {
    return vl_net::rtc::RtcTransport::connect(url, ice);
  };
}

std::expected<Link, std::string> create_link(const LinkRequest& request, const config::NetplayConfig& cfg,
                                             const app::Emu& emu, const std::function<void(std::string_view)>& print,
                                             const ConnectFn& connect) {
  auto fail = [](const auto& text) { return std::unexpected(fmt::format("netplay: {}", text)); };
  // A value in the request comes before the config's, here and for the signal address and delay.
  const config::NetMode mode = request.mode.value_or(cfg.mode);
  const bool rollback = mode == config::NetMode::Rollback;
  const std::string signal = request.signal.value_or(cfg.signal_url);
  auto url = vl_net::room_url(signal, request.room);
  if (!url) return fail(url.error().message());
  const uint8_t delay = request.delay.value_or(cfg.input_delay);
  // Only rollback is held to this bound here. The text names where the number came from, so the
  // user knows what to change.
  if (rollback && delay > rb::kMaxDelay)
    return fail(fmt::format("{} is {}, but rollback accepts 0-{} (lower it, or use --net-mode lockstep)",
                            request.delay ? "--net-delay" : "netplay.input_delay in the config", delay,
                            rb::kMaxDelay));
  auto ice = ice_setting(request.ice, cfg);
  if (!ice) return fail(ice.error().message());

  SessionConfig sc;
  // Only the host supplies battery RAM; refresh_host_battery renews it until the start.
  if (request.host) sc.battery_ram.emplace(emu.game.battery_ram.begin(), emu.game.battery_ram.end());
  sc.feature_id = emu.feature_id;
  sc.stall_timeout_ms = cfg.stall_timeout_ms;
  sc.hello_timeout_ms = kHelloTimeoutMs;
  sc.rom_crc = emu.identity.crc;
  // Bit 0, which session_emu_with reads as co-op, is set for both sides; the guest's 3 sets the
  // next bit as well.
  sc.coop_flags = request.host ? 1 : 3;
  sc.hash_interval = kHashInterval;
  sc.role = request.host ? Role::Host : Role::Guest;
  sc.input_delay = delay;
  sc.prediction_window = kPredictionWindow;

  const std::string_view doing = request.host ? "hosting" : "joining";
  const auto shown = [](std::string_view text) {
    return vl_base::text::debug_quote_bounded(text, vl_base::text::kPathChars);
  };
  print(fmt::format("netplay: {} room '{}' via {} ({}input delay {} frames, {})\n", doing, request.room, shown(signal),
                    rollback ? "rollback, " : "", delay, ice->describe()));
  print(fmt::format("netplay: connecting to {} — the game keeps running, Esc cancels\n", shown(*url)));

  // Reached only after the room, delay and ICE settings have passed, so a bad request opens no
  // connection.
  auto transport = connect(*url, *ice);
  if (rollback) {
    auto link = RollbackLink::create(std::move(sc), std::move(transport), request.room);
    if (!link) return fail(link.error());
    return Link(std::in_place_type<RollbackLink>, std::move(*link));
  }
  auto link = NetLink::create(std::move(sc), std::move(transport), request.room);
  if (!link) return fail(link.error());
  return Link(std::in_place_type<NetLink>, std::move(*link));
}

}  // namespace vl_native::netplay
