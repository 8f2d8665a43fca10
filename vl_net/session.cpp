/*
 * Drives one side of a lockstep game as a state machine: Idle, HelloSent, Running or Stalled, then
 * Desynced or Closed. update() passes received packets to the handlers, which fill the remote pad
 * log and the hash map, then runs the timers and sends what has gathered in out_. Between updates,
 * latch_local() adds pads to the local log, poll() hands out a frame once both logs hold its pads,
 * and report_hash() feeds the desync comparison. Each ending goes through fail(), which acts once
 * and leaves its Bye in out_ for an update() to send.
 */
#include "vl_net/session.hpp"

#include <algorithm>

namespace vl_net::session {

namespace {
// Bounds this side's own delay in create(), and the host's delay when a guest reads its Hello and
// Start.
constexpr uint8_t kMaxDelay = 8;
// Serves three tests: how long a wait lasts before it is called a stall, the gap that breaks a run
// of frames, and how long that run must last to end the stall.
constexpr uint64_t kStallAfterMs = 250;
constexpr uint64_t kPingEveryMs = 500;
constexpr uint64_t kResendAfterMs = 200;
constexpr uint32_t kRemoteKeep = 64;
// Counted in hash intervals: with an interval of 60, hashes are kept for 16 * 60 = 960 frames
// behind the current one.
constexpr uint32_t kHashKeepIntervals = 16;

bool is_session_proto(uint16_t p) { return p == wire::kProtoLockstep || p == wire::kProtoRollback; }
}  // namespace

std::string_view mismatch_name(MismatchKind k) {
  switch (k) {
    case MismatchKind::WireVersion: return "WireVersion";
    case MismatchKind::Proto: return "Proto";
    case MismatchKind::Rom: return "Rom";
    case MismatchKind::TrapSet: return "TrapSet";
    case MismatchKind::CoopFlags: return "CoopFlags";
    case MismatchKind::NetMode: return "NetMode";
  }
  return "?";
}

// Not an exact inverse of bye_code(): a plain quit and any unknown code both become PeerQuit.
CloseReason CloseReason::from_bye(uint8_t code) {
  switch (code) {
    case wire::bye::kDesync: return of(Kind::Desync);
    case wire::bye::kProtoMismatch: return mismatched(MismatchKind::Proto);
    case wire::bye::kRomMismatch: return mismatched(MismatchKind::Rom);
    case wire::bye::kFeatureMismatch: return mismatched(MismatchKind::TrapSet);
    case wire::bye::kCoopFlagsMismatch: return mismatched(MismatchKind::CoopFlags);
    case wire::bye::kRoleConflict: return of(Kind::RoleConflict);
    case wire::bye::kTimeout: return of(Kind::Timeout);
    case wire::bye::kProtocolError: return protocol_error("peer reported a protocol error");
    default: return of(Kind::PeerQuit);
  }
}

std::optional<uint8_t> CloseReason::bye_code() const {
  switch (kind) {
    case Kind::Quit: return wire::bye::kQuit;
    case Kind::Mismatch:
      switch (mismatch) {
        case MismatchKind::Rom: return wire::bye::kRomMismatch;
        case MismatchKind::TrapSet: return wire::bye::kFeatureMismatch;
        case MismatchKind::CoopFlags: return wire::bye::kCoopFlagsMismatch;
        // WireVersion, Proto and NetMode share this code, so a peer that receives it can only
        // report Proto.
        default: return wire::bye::kProtoMismatch;
      }
    case Kind::RoleConflict: return wire::bye::kRoleConflict;
    case Kind::Timeout: return wire::bye::kTimeout;
    case Kind::Desync: return wire::bye::kDesync;
    case Kind::ProtocolError: return wire::bye::kProtocolError;
    case Kind::PeerQuit:
    case Kind::PeerLeft:
    case Kind::RoomFull:
    case Kind::TransportFailed: return std::nullopt;
  }
  return std::nullopt;
}

std::string CloseReason::message() const {
  switch (kind) {
    case Kind::Quit: return "quit";
    case Kind::PeerQuit: return "peer quit";
    case Kind::PeerLeft: return "peer left";
    case Kind::RoomFull: return "room full";
    case Kind::Mismatch: return fmt::format("mismatch: {}", mismatch_name(mismatch));
    case Kind::RoleConflict: return "role conflict (both host or both guest)";
    case Kind::Timeout: return "timeout";
    case Kind::Desync: return "desync";
    case Kind::ProtocolError: return "protocol error: " + text;
    case Kind::TransportFailed: return "transport: " + text;
  }
  return "?";
}

// Compares just the fields that mean something for the kind, so a stray text or mismatch value
// does not make two equal reasons differ.
bool CloseReason::operator==(const CloseReason& o) const {
  if (kind != o.kind) return false;
  if (kind == Kind::Mismatch) return mismatch == o.mismatch;
  if (kind == Kind::ProtocolError || kind == Kind::TransportFailed) return text == o.text;
  return true;
}

std::expected<void, Refusal> HelloCheck::check(const wire::Hello& peer) const {
  auto refuse = [](CloseReason r) {
    uint8_t code = r.bye_code().value_or(kNoBye);
    return std::unexpected(Refusal{std::move(r), code});
  };
  if (peer.proto != proto) {
    // Two known but different session protocols mean the players chose different modes; an unknown
    // one on either side is reported as Proto.
    bool other_kind = is_session_proto(peer.proto) && is_session_proto(proto);
    return refuse(CloseReason::mismatched(other_kind ? MismatchKind::NetMode : MismatchKind::Proto));
  }
  if (peer.rom_crc != rom_crc) return refuse(CloseReason::mismatched(MismatchKind::Rom));
  if (peer.feature_id != feature_id) return refuse(CloseReason::mismatched(MismatchKind::TrapSet));
  if (peer.role == role) return refuse(CloseReason::of(CloseReason::Kind::RoleConflict));
  // The roles are known to differ by now, so sorting the flags by role makes both sides evaluate
  // the same condition.
  uint32_t host = role == wire::Role::Host ? coop_flags : peer.coop_flags;
  uint32_t guest = role == wire::Role::Host ? peer.coop_flags : coop_flags;
  // Host 1 with guest 3 passes, since 1 & ~3 is 0; host 3 with guest 1 is refused, since 3 & ~1
  // leaves 2.
  if (host == 0 || (host & ~guest) != 0) return refuse(CloseReason::mismatched(MismatchKind::CoopFlags));
  // Only a guest checks this, because it takes over the host's delay at Start; the host never uses
  // the guest's.
  if (role == wire::Role::Guest && peer.input_delay > max_host_delay)
    return refuse(CloseReason::protocol_error(fmt::format("host delay {} out of range", peer.input_delay)));
  return {};
}

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::DelayOutOfRange: return fmt::format("input delay {} outside 0..={}", value, bound);
    case Kind::CoopFlagsZero: return "co-op flags must be non-zero";
    case Kind::BadBatteryRam:
      return fmt::format("WRAM snapshot must be {} bytes, got {}", wire::kBatteryRamSize, value);
  }
  return "?";
}

namespace detail {

Refusal decode_refusal(const wire::DecodeError& e) {
  if (e.kind == wire::DecodeError::Kind::BadVersion)
    return {CloseReason::mismatched(MismatchKind::WireVersion), wire::bye::kProtoMismatch};
  return {CloseReason::protocol_error(fmt::format("malformed packet: {}", e.message())),
          wire::bye::kProtocolError};
}

std::expected<void, Refusal> check_start(const wire::Start& s, const std::optional<wire::Hello>& host,
                                         uint8_t max_delay) {
  auto refuse = [](std::string why) {
    return std::unexpected(Refusal{CloseReason::protocol_error(std::move(why)), wire::bye::kProtocolError});
  };
  if (!host) return refuse("Start before Hello");
  // begin() sets the current frame to 0 whatever the Start says, so no other start frame can be
  // honoured.
  if (s.start_frame != 0) return refuse(fmt::format("start frame {} unsupported", s.start_frame));
  if (s.input_delay > max_delay) return refuse(fmt::format("start delay {} out of range", s.input_delay));
  if (s.coop_flags != host->coop_flags || s.hash_interval != host->hash_interval)
    return refuse("Start disagrees with host Hello");
  return {};
}

wire::Inputs build_inputs(const input::InputLog& local, uint32_t ack, uint32_t first) {
  wire::Inputs in{ack, first, {}};
  // The sum is taken in 64 bits so that a first frame near the top of the range cannot wrap. With
  // first 7 and frontier 10 the pads of frames 7, 8 and 9 go out; with first at the frontier the
  // list is empty.
  uint64_t end = std::min<uint64_t>(uint64_t{first} + wire::kMaxPads, local.frontier);
  for (uint64_t f = first; f < end; ++f) in.pads.push_back(local.get(uint32_t(f)).value_or(0));
  return in;
}

// Both counts are frontiers, so their difference is the number of frames freed since the log
// filled: 100 then and 103 now reads as "3 frames", and no change reads as "stopped".
CloseReason unacknowledged(const FullLog& full, uint32_t acked, uint64_t now) {
  if (acked <= full.acked)
    return CloseReason::protocol_error(fmt::format("peer stopped acknowledging inputs at frame {}", acked));
  const uint32_t n = acked - full.acked;
  const std::string frames = fmt::format("{} frame{}", n, n == 1 ? "" : "s");
  return CloseReason::protocol_error(
      fmt::format("peer acknowledged inputs too slowly: {} in {} ms, up to frame {}", frames, now - full.since, acked));
}

std::optional<uint32_t> rtt_sample(uint64_t now, uint32_t echoed) {
  const uint32_t rtt = uint32_t(now) - echoed;  // wraps with the clock's low 32 bits
  // Unsigned subtraction handles a wrapped clock: now 5 and an echo of 0xFFFFFFFB give 10 ms. An
  // echo 1 ms ahead of the clock gives UINT32_MAX instead, and the upper half of the range is
  // rejected for that reason.
  if (rtt > UINT32_MAX / 2) return std::nullopt;
  return std::min(rtt, kRttCap);
}

bool hold_peer_frame(std::map<uint32_t, uint64_t>& m, uint32_t frame, uint64_t value, uint32_t low,
                     uint32_t current) {
  // With low 40 and current 1000, frames 40 to 2024 are accepted. The 64-bit sum keeps the upper
  // limit from wrapping.
  if (frame < low || uint64_t{frame} > uint64_t{current} + kAheadLimit) return false;
  auto it = m.find(frame);
  if (it != m.end()) {
    // Replacing a held value needs no room, so this comes before the size check and works on a
    // full map too.
    it->second = value;
    return true;
  }
  if (m.size() >= kMaxHeld) return false;
  m.emplace(frame, value);
  return true;
}

}  // namespace detail

std::expected<Session, ConfigError> Session::create(SessionConfig config) {
  if (config.input_delay > kMaxDelay)
    return std::unexpected(ConfigError{ConfigError::Kind::DelayOutOfRange, config.input_delay, kMaxDelay});
  if (config.coop_flags == 0) return std::unexpected(ConfigError{ConfigError::Kind::CoopFlagsZero, 0, 0});
  if (config.battery_ram && config.battery_ram->size() != wire::kBatteryRamSize)
    return std::unexpected(ConfigError{ConfigError::Kind::BadBatteryRam, config.battery_ram->size(), 0});
  return Session(std::move(config));
}

// Out of line: inlined variant moves draw false uninitialised-use warnings from g++ 12.
[[gnu::noinline]] void Session::emit(SessionEvent e) { events_.push_back(std::move(e)); }

// The message is encoded now, so later changes to the session do not alter it; nothing leaves
// until update() sends the queue.
void Session::queue(transport::Channel ch, const wire::Message& m) { out_.emplace_back(ch, m.encode()); }

void Session::update(uint64_t now_ms, transport::Transport& link) {
  // The session clock never runs backwards: an earlier now_ms is ignored. The timers subtract
  // stored times from it unsigned, and a step back would look like a huge wait.
  clock_ = std::max(clock_, now_ms);
  auto packets = link.recv();
  auto st = link.state();
  if (st.kind == transport::LinkState::Kind::Up) on_link_up();
  for (const auto& p : packets) {
    ++received_;
    on_packet(p);
  }
  // Link endings are handled after the packets, so a Bye that arrived in the same step gives the
  // close reason and fail() ignores the later PeerLeft.
  switch (st.kind) {
    case transport::LinkState::Kind::PeerLeft: fail(CloseReason::of(CloseReason::Kind::PeerLeft), kNoBye); break;
    case transport::LinkState::Kind::RoomFull: fail(CloseReason::of(CloseReason::Kind::RoomFull), kNoBye); break;
    case transport::LinkState::Kind::Failed: fail(CloseReason::transport_failed(st.text), kNoBye); break;
    default: break;
  }
  // Runs before queue_inputs() because a stall declared here sets resend_now_, which then takes
  // effect in this same step.
  run_timers();
  queue_inputs();
  auto out = std::exchange(out_, {});
  for (auto& [ch, bytes] : out) {
    // A failed unreliable send does not end the session: pads still unacknowledged are put in a
    // new packet on the next update anyway.
    auto r = link.send(ch, bytes);
    if (r) {
      ++sent_;
    } else if (ch == transport::kReliable && r.error().kind != transport::TransportError::Kind::LinkClosed) {
      // A closed link's reason comes with its state on the next update.
      fail(CloseReason::transport_failed(r.error().message()), kNoBye);
    }
  }
}

// Acts only on the first call, so both update() and on_packet() may call it. The Hello time-out
// counts from here; waiting in Idle has no limit of its own.
void Session::on_link_up() {
  if (state_ != State::Idle) return;
  state_ = State::HelloSent;
  hello_time_ = clock_;
  queue(transport::kReliable, wire::Hello{wire::kProtoLockstep, cfg_.role, cfg_.rom_crc, cfg_.feature_id,
                                          cfg_.coop_flags, cfg_.input_delay, cfg_.hash_interval});
}

void Session::on_packet(const transport::Packet& p) {
  if (closed()) return;
  // A packet can be handled before the link state reads Up; this makes sure our Hello is queued
  // and the state is HelloSent before a peer's Hello is looked at.
  on_link_up();
  auto msg = wire::Message::decode(p.bytes);
  if (!msg) {
    auto r = detail::decode_refusal(msg.error());
    fail(std::move(r.reason), r.bye_code);
    return;
  }
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, wire::Hello>) {
          on_hello(m);
        } else if constexpr (std::is_same_v<T, wire::Start>) {
          on_start(m);
        } else if constexpr (std::is_same_v<T, wire::Inputs>) {
          on_inputs(m);
        } else if constexpr (std::is_same_v<T, wire::Hash>) {
          if (!running()) return;
          // The same lower bound as poll() prunes to, so a late hash cannot bring back a dropped
          // frame. An interval of 0 counts as 1 here.
          uint32_t low = detail::sub_floor(current_, uint64_t{kHashKeepIntervals} * std::max<uint16_t>(cfg_.hash_interval, 1));
          // The peer may be ahead of us, so its hash can wait here for ours. compare() is called
          // from both sides of the pair, and whichever hash comes second triggers the comparison.
          if (detail::hold_peer_frame(remote_hashes_, m.frame, m.hash, low, current_)) compare(m.frame);
        } else if constexpr (std::is_same_v<T, wire::Ping>) {
          queue(transport::kUnreliable, wire::Pong{m.clock_ms});
        } else if constexpr (std::is_same_v<T, wire::Pong>) {
          if (auto rtt = detail::rtt_sample(clock_, m.clock_ms)) rtt_ = *rtt;
        } else if constexpr (std::is_same_v<T, wire::Bye>) {
          fail(CloseReason::from_bye(m.code), kNoBye);
        }
        // TimeSync belongs to the rollback session.
      },
      msg->body());
}

void Session::on_hello(const wire::Hello& h) {
  // A guest stays in HelloSent after accepting the Hello, until Start comes, so peer_ is what
  // makes it ignore a repeat.
  if (state_ != State::HelloSent || peer_) return;
  HelloCheck chk{cfg_.feature_id, cfg_.rom_crc, cfg_.coop_flags, wire::kProtoLockstep, kMaxDelay, cfg_.role};
  if (auto r = chk.check(h); !r) {
    fail(std::move(r.error().reason), r.error().bye_code);
    return;
  }
  peer_ = h;
  emit(PeerHello{h.role, h.input_delay, h.coop_flags});
  if (cfg_.role == wire::Role::Host) {
    std::vector<uint8_t> ram = cfg_.battery_ram.value_or(std::vector<uint8_t>{});
    // Start is encoded before ram is moved into begin(), so the guest and the host's own Started
    // event get the same bytes. The host runs from here without waiting for an answer.
    queue(transport::kReliable, wire::Start{0, cfg_.input_delay, cfg_.coop_flags, cfg_.hash_interval, ram});
    begin(std::move(ram));
  }
}

void Session::on_start(const wire::Start& s) {
  if (cfg_.role == wire::Role::Host) {
    fail(CloseReason::protocol_error("guest sent Start"), wire::bye::kProtocolError);
    return;
  }
  if (state_ != State::HelloSent) return;
  if (auto r = detail::check_start(s, peer_, kMaxDelay); !r) {
    fail(std::move(r.error().reason), r.error().bye_code);
    return;
  }
  // These must be set before begin(), which uses the delay to fill the opening frames and reports
  // all three in Started.
  cfg_.input_delay = s.input_delay;
  cfg_.coop_flags = s.coop_flags;
  cfg_.hash_interval = s.hash_interval;
  begin(s.battery_ram);
}

void Session::on_inputs(const wire::Inputs& in) {
  if (!running()) return;
  // A peer cannot acknowledge pads that do not exist yet: with the frontier at 12, an
  // acknowledgement of 50 counts as 12. Older values arriving out of order fail the next test.
  uint32_t ack = std::min(in.ack_frame, local_.frontier);
  if (ack > peer_acked_) {
    peer_acked_ = ack;
    ack_progress_ = clock_;
    // A pad may go only when the peer has it and this side has played it: with current 40 and
    // acknowledged 43, frames 40 to 42 must stay for poll().
    local_.prune_below(std::min(current_, peer_acked_));  // room for the next pad at once
  }
  if (in.pads.empty()) return;
  // Set even when all the pads are repeats, since a repeat can mean that our last acknowledgement
  // was lost. Packets without pads return above, so two idle sides do not acknowledge each other
  // endlessly.
  ack_due_ = true;
  if (auto f = detail::insert_remote_pads(remote_, in, [](uint32_t, uint8_t) {}))
    fail(CloseReason::protocol_error(fmt::format("remote input for frame {} rewritten", *f)),
         wire::bye::kProtocolError);
}

void Session::begin(std::vector<uint8_t> battery_ram) {
  // The first pad latched is for frame 0 + delay, so earlier frames need a pad from neither
  // player. With a delay of 2, frames 0 and 1 get 0 in both logs on both sides, and count as
  // acknowledged so they are not sent.
  for (uint32_t f = 0; f < cfg_.input_delay; ++f) {
    local_.insert(f, 0);
    remote_.insert(f, 0);
  }
  peer_acked_ = last_ack_sent_ = cfg_.input_delay;
  current_ = 0;
  ack_progress_ = last_frame_ = clock_;
  state_ = State::Running;
  emit(Started{cfg_.input_delay, cfg_.coop_flags, cfg_.hash_interval, std::move(battery_ram)});
}

void Session::run_timers() {
  if (running()) {
    if (stall_start_) {
      stall_ms_ = clock_ - *stall_start_;
      // Frames running again hold off the time-out while they last.
      const bool flowing = flow_ && clock_ - last_frame_ < kStallAfterMs;
      // stall_ms_ runs from the first failed poll(), so it can pass the limit while play is
      // already recovering; recent frames put off the close until they stop for 250 ms.
      if (stall_ms_ >= cfg_.stall_timeout_ms && !flowing) {
        if (unacked_full_)
          fail(detail::unacknowledged(*unacked_full_, peer_acked_, clock_), wire::bye::kProtocolError);
        else
          fail(CloseReason::of(CloseReason::Kind::Timeout), wire::bye::kTimeout);
        return;
      }
      if (state_ == State::Running && stall_ms_ >= kStallAfterMs) {
        state_ = State::Stalled;
        resend_now_ = true;
        emit(Stalled{current_, unacked_full_ ? std::optional(peer_acked_) : std::nullopt});
      }
    }
    if (!last_ping_ || clock_ - *last_ping_ >= kPingEveryMs) {
      queue(transport::kUnreliable, wire::Ping{uint32_t(clock_)});
      last_ping_ = clock_;
    }
  } else if (state_ == State::HelloSent) {
    if (clock_ - hello_time_ >= cfg_.hello_timeout_ms)
      fail(CloseReason::of(CloseReason::Kind::Timeout), wire::bye::kTimeout);
  }
}

void Session::queue_inputs() {
  if (!running()) return;
  // a is the next free local frame, b the acknowledgement to send, c the first local frame the
  // peer has not confirmed. With a 12, b 10 and c 9, the packet acknowledges 10 and carries pads 9
  // to 11; the same pads go again on each update until confirmed.
  uint32_t a = local_.frontier, b = remote_.frontier, c = peer_acked_;
  if (c < a) {
    auto bytes = wire::Message(detail::build_inputs(local_, b, c)).encode();
    out_.emplace_back(transport::kUnreliable, bytes);
    // A reliable copy backs up the unreliable packets once acknowledgements stand still for 200
    // ms, or at once on a new stall. Even then copies stay 200 ms apart, and resend_now_ remains
    // set until one is queued.
    bool stuck = clock_ - ack_progress_ >= kResendAfterMs || resend_now_;
    bool spaced = !last_resend_ || clock_ - *last_resend_ >= kResendAfterMs;
    if (stuck && spaced) {
      out_.emplace_back(transport::kReliable, std::move(bytes));
      last_resend_ = clock_;
      ++resends_;
      resend_now_ = false;
    }
  } else if (b > last_ack_sent_ || ack_due_) {
    // With no pads to carry, a packet goes out only when there is something new to acknowledge or
    // the peer sent pads since the last one.
    queue(transport::kUnreliable, wire::Inputs{b, c, {}});
  } else {
    return;
  }
  last_ack_sent_ = b;
  ack_due_ = false;
}

bool Session::latch_local(uint8_t pad) {
  if (!running()) return false;
  const uint64_t f = uint64_t{current_} + cfg_.input_delay;
  bool stored = false;
  // When poll() has not advanced, this frame already has its pad: the frontier is past it, so a
  // repeated call stores nothing and the first pad stands.
  if (f == local_.frontier) {
    // Everything was acknowledged until this pad, so the wait for progress starts now; otherwise
    // idle time would count and trigger a reliable resend at once.
    if (f == peer_acked_) ack_progress_ = clock_;
    // With frame f the next free one, the log refuses a pad only when it is full.
    stored = local_.insert(uint32_t(f), pad) == input::Insert::New;
    if (!stored && !unacked_full_) unacked_full_ = detail::FullLog{clock_, peer_acked_};
  }
  // Room alone is not enough: the pad for this frame must be stored first, or poll() would move on
  // and leave a hole in the log.
  if (unacked_full_ && f < local_.frontier && detail::has_room_again(local_)) unacked_full_.reset();
  return stored;
}

std::optional<Frame> Session::poll() {
  if (!running()) return std::nullopt;
  auto mine = local_.get(current_);
  auto theirs = remote_.get(current_);
  // A log held full holds the game as a missing peer pad does: the local pad of frame current +
  // delay may have no room, and running on would leave that frame without a pad for good.
  if (mine && theirs && !unacked_full_) {
    uint32_t frame = current_++;
    if (state_ != State::Stalled) {
      stall_start_.reset();
      stall_ms_ = 0;
    } else {
      // A stall ends once frames have run for as long as it took to be said, with no wait that
      // long between them: a peer that lets one frame through at a time keeps it.
      if (!flow_ || clock_ - last_frame_ >= kStallAfterMs) flow_ = Flow{frame, clock_};
      // Say the wait began at 1000 ms, the stall was declared at 1250 and frames run steadily from
      // 3000. The first frame at or after 3250 ends the stall, and Resumed reports the frame run
      // at 3000 and 2000 ms stalled.
      if (clock_ - flow_->since >= kStallAfterMs) {
        state_ = State::Running;
        emit(Resumed{flow_->frame, flow_->since - stall_start_.value_or(flow_->since)});
        stall_start_.reset();
        stall_ms_ = 0;
        flow_.reset();
      }
    }
    // Updated only after the test above, which needs the gap since the previous frame.
    last_frame_ = clock_;
    remote_.prune_below(detail::sub_floor(current_, kRemoteKeep));
    local_.prune_below(std::min(current_, peer_acked_));
    uint32_t low = detail::sub_floor(current_, uint64_t{kHashKeepIntervals} * std::max<uint16_t>(cfg_.hash_interval, 1));
    local_hashes_.erase(local_hashes_.begin(), local_hashes_.lower_bound(low));
    remote_hashes_.erase(remote_hashes_.begin(), remote_hashes_.lower_bound(low));
    bool host = cfg_.role == wire::Role::Host;
    // Our pad is the first one only on the host; the swap makes both games step with the same pair
    // in the same order.
    return Frame{frame, host ? *mine : *theirs, host ? *theirs : *mine};
  }
  // Without our own pad the owner has simply not latched one yet, so no wait on the peer is
  // counted. The start time is kept across repeated failed polls.
  if ((mine || unacked_full_) && !stall_start_) stall_start_ = clock_;
  return std::nullopt;
}

void Session::report_hash(uint32_t frame, uint64_t hash) {
  if (!running() || frame >= current_) return;
  local_hashes_[frame] = hash;
  // Each hash is sent once, so it goes on the reliable channel; a lost one would leave the frame
  // unchecked.
  queue(transport::kReliable, wire::Hash{frame, hash});
  compare(frame);
}

void Session::compare(uint32_t frame) {
  auto l = local_hashes_.find(frame);
  auto r = remote_hashes_.find(frame);
  if (l == local_hashes_.end() || r == remote_hashes_.end()) return;
  uint64_t lv = l->second, rv = r->second;
  // Both entries are removed once compared, so a pair is counted once and frees its place in the
  // maps.
  local_hashes_.erase(l);
  remote_hashes_.erase(r);
  if (lv == rv) {
    ++matched_;
    return;
  }
  emit(Desync{frame, lv, rv});
  fail(CloseReason::of(CloseReason::Kind::Desync), wire::bye::kDesync);
}

// The first reason wins, and later calls change nothing. A code of kNoBye closes silently, as when
// the link is gone or the peer has already said Bye.
void Session::fail(CloseReason reason, uint8_t code) {
  if (closed()) return;
  if (code != kNoBye) queue(transport::kReliable, wire::Bye{code});
  state_ = reason.kind == CloseReason::Kind::Desync ? State::Desynced : State::Closed;
  reason_ = reason;
  emit(Closed{std::move(reason)});
}

void Session::close() { fail(CloseReason::of(CloseReason::Kind::Quit), wire::bye::kQuit); }

bool Session::set_host_battery_ram(std::span<const uint8_t> ram) {
  // The host sends its Start as soon as it accepts the guest's Hello, and leaves HelloSent then.
  const bool before_start = state_ == State::Idle || state_ == State::HelloSent;
  // on_hello() copies the RAM into Start, so a change after that would leave the two sides with
  // different contents. On refusal the stored RAM is left as it was.
  if (cfg_.role != wire::Role::Host || !before_start || ram.size() != wire::kBatteryRamSize) return false;
  if (cfg_.battery_ram)
    cfg_.battery_ram->assign(ram.begin(), ram.end());  // same size: no new allocation
  else
    cfg_.battery_ram.emplace(ram.begin(), ram.end());
  return true;
}

}  // namespace vl_net::session
