/*
 * Runs one side of a two-player session in which the game goes ahead on guessed remote pads and
 * replays frames once a guess proves wrong. pump takes packets in, moves the handshake from Idle
 * through HelloSent to Running and runs the timers. add_local_input must store the pad for the
 * coming frame before advance_frame, which returns the requests to carry out in order. Outgoing
 * messages collect in out_ until flush sends them, and queue_inputs adds pads and acknowledgements
 * there. fail closes the session and keeps the first reason given.
 */
#include "vl_net/rollback.hpp"

#include <algorithm>

namespace vl_net::rollback {

namespace {
using session::kNoBye;
using Kind = RollbackRequest::Kind;

// The limits of 499 and 99 are compared with >, so they act from 500 and 100 ms on; kResendAfterMs
// is compared with >=.
constexpr uint64_t kStallAfterMs = 499;
constexpr uint64_t kPingAfterMs = 499;
constexpr uint64_t kTimeSyncAfterMs = 99;
constexpr uint64_t kResendAfterMs = 200;
constexpr uint32_t kKeepFrames = 64;
constexpr uint32_t kChecksumKeepIntervals = 16;
constexpr uint32_t kWaitSpacing = 60;
constexpr size_t kMinSyncSamples = 8;
constexpr int32_t kWaitThreshold = 4;
constexpr int32_t kMaxWait = 8;

// The range is symmetric and fits the int8_t that TimeSync carries.
int32_t clamp_adv(int64_t v) { return int32_t(std::clamp<int64_t>(v, -127, 127)); }
}  // namespace

std::string RollbackConfigError::message() const {
  switch (kind) {
    case Kind::DelayOutOfRange: return fmt::format("input delay {} outside 0..={}", value, kMaxDelay);
    case Kind::WindowOutOfRange: return fmt::format("prediction window {} outside 0..={}", value, kMaxWindow);
    case Kind::CoopFlagsZero: return "co-op flags must be non-zero";
    case Kind::BadBatteryRam:
      return fmt::format("WRAM snapshot must be {} bytes, got {}", wire::kBatteryRamSize, value);
  }
  return "?";
}

std::string RollbackError::message() const {
  if (kind == Kind::SessionClosed) return fmt::format("session closed: {}", reason);
  return fmt::format("no local input added for frame {}", frame);
}

// A ring: once full, the new sample overwrites the oldest, the one at head, and head moves on to
// the next oldest.
void RollbackSession::Window::push(int32_t x) {
  v[(head + count) % v.size()] = x;
  if (count < v.size()) {
    ++count;
  } else {
    head = uint8_t((head + 1) % v.size());
  }
}

int32_t RollbackSession::Window::mean() const {
  if (count == 0) return 0;
  int32_t sum = 0;
  for (uint8_t i = 0; i < count; ++i) sum += v[(head + i) % v.size()];
  // The cast keeps the division signed, so negative advantages average correctly; it rounds
  // towards zero, and -7 over 2 samples gives -3.
  return sum / int32_t(count);
}

// The settings are checked before a session exists, so the rest of the code relies on these
// ranges. A hash_interval of 0 is accepted and turns checksums off.
std::expected<RollbackSession, RollbackConfigError> RollbackSession::create(SessionConfig config,
                                                                            transport::Transport& link) {
  using E = RollbackConfigError;
  if (config.input_delay > kMaxDelay) return std::unexpected(E{E::Kind::DelayOutOfRange, config.input_delay});
  if (config.prediction_window > kMaxWindow)
    return std::unexpected(E{E::Kind::WindowOutOfRange, config.prediction_window});
  if (config.coop_flags == 0) return std::unexpected(E{E::Kind::CoopFlagsZero, 0});
  if (config.battery_ram && config.battery_ram->size() != wire::kBatteryRamSize)
    return std::unexpected(E{E::Kind::BadBatteryRam, config.battery_ram->size()});
  return RollbackSession(std::move(config), link);
}

// Out of line: inlined variant moves draw false uninitialised-use warnings from g++ 12.
[[gnu::noinline]] void RollbackSession::emit(RollbackEvent e) { events_.push_back(std::move(e)); }

// Encodes at once, so the message may refer to data that changes before flush.
void RollbackSession::queue(transport::Channel ch, const wire::Message& m) { out_.emplace_back(ch, m.encode()); }

void RollbackSession::on_link_up() {
  // Makes repeated calls harmless: pump calls this at each update with the link up and again for
  // each packet.
  if (state_ != State::Idle) return;
  state_ = State::HelloSent;
  hello_time_ = clock_;
  emit(Syncing{33});
  queue(transport::kReliable, wire::Hello{wire::kProtoRollback, cfg_.role, cfg_.rom_crc, cfg_.feature_id,
                                          cfg_.coop_flags, cfg_.input_delay, cfg_.hash_interval});
}

void RollbackSession::pump(uint64_t now_ms) {
  // The clock never runs back, so the unsigned differences taken from earlier readings of it
  // cannot wrap.
  clock_ = std::max(clock_, now_ms);
  auto packets = link_->recv();
  auto st = link_->state();
  if (st.kind == transport::LinkState::Kind::Up) on_link_up();
  for (const auto& p : packets) {
    ++stats_.packets_received;
    if (closed()) continue;
    // A packet may be handed over before the link reports Up. Without this the peer's Hello would
    // arrive in Idle, where on_hello drops it.
    on_link_up();
    on_packet(p);
  }
  // Comes after the packets so that a Bye received in the same update gives the close reason; fail
  // ignores the later one.
  switch (st.kind) {
    case transport::LinkState::Kind::PeerLeft: fail(CloseReason::of(CloseReason::Kind::PeerLeft), kNoBye); break;
    case transport::LinkState::Kind::RoomFull: fail(CloseReason::of(CloseReason::Kind::RoomFull), kNoBye); break;
    case transport::LinkState::Kind::Failed: fail(CloseReason::transport_failed(st.text), kNoBye); break;
    default: break;
  }
  run_timers();
  release_checksums();
}

void RollbackSession::on_packet(const transport::Packet& p) {
  auto msg = wire::Message::decode(p.bytes);
  if (!msg) {
    auto r = session::detail::decode_refusal(msg.error());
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
          // Sums further back than 16 intervals before next_checksum_ are not held; max keeps an
          // interval of 0 from making that distance nothing. advance_frame drops stored sums by
          // the same limit.
          uint32_t low = session::detail::sub_floor(
              next_checksum_, uint64_t{kChecksumKeepIntervals} * std::max<uint16_t>(cfg_.hash_interval, 1));
          if (session::detail::hold_peer_frame(remote_sums_, m.frame, m.hash, low, current_)) compare(m.frame);
        } else if constexpr (std::is_same_v<T, wire::Ping>) {
          queue(transport::kUnreliable, wire::Pong{m.clock_ms});
        } else if constexpr (std::is_same_v<T, wire::Pong>) {
          if (auto rtt = session::detail::rtt_sample(clock_, m.clock_ms)) {
            rtt_ = *rtt;
            // Each sample weighs a quarter: a smoothed 100 ms and a new 140 ms give (140 + 300) /
            // 4 = 110. The first sample is taken as it is.
            srtt_ = srtt_ ? uint32_t((uint64_t{*rtt} + 3 * uint64_t{*srtt_}) / 4) : *rtt;
          }
        } else if constexpr (std::is_same_v<T, wire::TimeSync>) {
          on_time_sync(m);
        } else if constexpr (std::is_same_v<T, wire::Bye>) {
          fail(CloseReason::from_bye(m.code), kNoBye);
        }
      },
      msg->body());
}

void RollbackSession::on_hello(const wire::Hello& h) {
  // peer_ is set by the first accepted Hello, so a repeated one changes nothing on a guest that
  // still waits for Start.
  if (state_ != State::HelloSent || peer_) return;
  session::HelloCheck chk{cfg_.feature_id, cfg_.rom_crc, cfg_.coop_flags, wire::kProtoRollback, kMaxDelay, cfg_.role};
  if (auto r = chk.check(h); !r) {
    fail(std::move(r.error().reason), r.error().bye_code);
    return;
  }
  peer_ = h;
  emit(Syncing{66});
  // The host runs from here on, while the guest stays in HelloSent until Start arrives. Start is
  // encoded with its own copy of ram before begin takes the original.
  if (cfg_.role == wire::Role::Host) {
    std::vector<uint8_t> ram = cfg_.battery_ram.value_or(std::vector<uint8_t>{});
    queue(transport::kReliable, wire::Start{0, cfg_.input_delay, cfg_.coop_flags, cfg_.hash_interval, ram});
    begin(std::move(ram));
  }
}

void RollbackSession::on_start(const wire::Start& s) {
  if (cfg_.role == wire::Role::Host) {
    fail(CloseReason::protocol_error("guest sent Start"), wire::bye::kProtocolError);
    return;
  }
  if (state_ != State::HelloSent) return;
  if (auto r = session::detail::check_start(s, peer_, kMaxDelay); !r) {
    fail(std::move(r.error().reason), r.error().bye_code);
    return;
  }
  // The host's values replace the guest's own, since both sides must run with the same delay,
  // flags and interval; begin reads them, so they are set first.
  cfg_.input_delay = s.input_delay;
  cfg_.coop_flags = s.coop_flags;
  cfg_.hash_interval = s.hash_interval;
  begin(s.battery_ram);
}

void RollbackSession::on_inputs(const wire::Inputs& in) {
  if (!running()) return;
  // An acknowledgement cannot pass the pads we hold, and one that arrives late with a lower frame
  // is ignored, so peer_acked_ only grows.
  uint32_t ack = std::min(in.ack_frame, local_.frontier);
  if (ack > peer_acked_) {
    peer_acked_ = ack;
    ack_progress_ = clock_;
    prune_local();  // room for the next pad at once
  }
  if (in.pads.empty()) return;
  // Set even when the pads turn out to be known already: the peer may be repeating them because
  // our acknowledgement was lost, and without a new one it would go on.
  ack_due_ = true;
  const uint32_t frontier = remote_.frontier;
  auto conflict = session::detail::insert_remote_pads(remote_, in, [&](uint32_t f, uint8_t pad) {
    auto it = predictions_.find(f);
    if (it == predictions_.end()) return;
    // Keeps the earliest wrong frame, as the replay must start there: wrong guesses for 12 and
    // then 10 leave 10. A right guess is just forgotten and costs no replay.
    if (it->second != pad) mispredicted_ = mispredicted_ ? std::min(*mispredicted_, f) : f;
    predictions_.erase(it);
  });
  if (conflict) {
    fail(CloseReason::protocol_error(fmt::format("remote input for frame {} rewritten", *conflict)),
         wire::bye::kProtocolError);
    return;
  }
  // Only new pads from the other player count as its being there: a peer whose game has stopped
  // may still answer pings and acknowledge ours.
  if (remote_.frontier == frontier) return;
  // Must be tested before last_input_ is overwritten, since it measures the gap that this pad
  // ends.
  if (clock_ - last_input_ > kStallAfterMs) flow_since_ = clock_;
  last_input_ = clock_;
  // The peer's pads have stopped holding the game once they have come for as long as a stall
  // takes to be said, with no gap that long: a peer that sends one pad at a time keeps it held.
  if (pads_held_ && clock_ - flow_since_ > kStallAfterMs) pads_held_.reset();
  resume_if_clear();
}

void RollbackSession::resume_if_clear() {
  // A stall can have two causes at once, a full local log and missing remote pads. Resumed waits
  // until both are gone, whichever caller cleared its own.
  if (!stalled_ || unacked_full_ || pads_held_ || clock_ - last_input_ > kStallAfterMs) return;
  stalled_ = false;
  emit(Resumed{});
}

void RollbackSession::on_time_sync(const wire::TimeSync& t) {
  if (!running()) return;
  // The peer has moved on while its message travelled, so frames are added to the one it names.
  // With srtt_ at 100 ms that is 3: at current_ 200 and t.frame 190 the advantage is 200 - 193 =
  // 7.
  int64_t latency = srtt_ ? int64_t{*srtt_} * 3 / 100 : 0;
  local_adv_ = clamp_adv(int64_t{current_} - (int64_t{t.frame} + latency));
  remote_adv_ = t.advantage;
  local_win_.push(local_adv_);
  remote_win_.push(remote_adv_);
  if (local_win_.count < kMinSyncSamples || remote_win_.count < kMinSyncSamples || current_ < next_wait_) return;
  // The same lead shows in both means with opposite signs, so d holds it twice and half of d is
  // waited. Means of 5 and -5 give d = 10 and 5 frames; the side behind gets a negative d and does
  // not wait.
  int32_t d = local_win_.mean() - remote_win_.mean();
  if (d < kWaitThreshold) return;
  emit(WaitFrames{uint8_t(std::min(d / 2, kMaxWait))});
  ++stats_.waits;
  next_wait_ = current_ + kWaitSpacing;
  // The old samples describe the lead before the wait; keeping them would ask for the same frames
  // again.
  local_win_.clear();
  remote_win_.clear();
}

void RollbackSession::begin(std::vector<uint8_t> battery_ram) {
  // The first input_delay frames can have no real pads, so both sides fill them with 0 and count
  // them as acknowledged. With a delay of 3, frames 0 to 2 are neutral and the first local pad
  // goes to frame 3.
  for (uint32_t f = 0; f < cfg_.input_delay; ++f) {
    local_.insert(f, 0);
    remote_.insert(f, 0);
  }
  peer_acked_ = last_ack_sent_ = cfg_.input_delay;
  current_ = 0;
  // Starts the waits now, so time spent in the handshake does not count towards a stall.
  ack_progress_ = last_input_ = flow_since_ = clock_;
  next_wait_ = kWaitSpacing;
  state_ = State::Running;
  emit(Started{cfg_.input_delay, cfg_.coop_flags, cfg_.hash_interval, std::move(battery_ram)});
}

void RollbackSession::run_timers() {
  if (running()) {
    const uint64_t since = clock_ - last_input_;
    // Backdated to the last new pad, so the hold includes the silence that revealed it.
    if (!pads_held_ && since > kStallAfterMs) pads_held_ = last_input_;
    // Pads coming again hold off the time-out while they last.
    const bool pads_timeout = pads_held_ && since > kStallAfterMs && clock_ - *pads_held_ >= cfg_.stall_timeout_ms;
    // The second condition catches a peer that trickles pads. With a time-out of 10000 ms and one
    // pad each 600 ms from 1000 on, since stays small, but the hold dates from 1000 and ends the
    // session in a gap from 11000 on.
    if (since >= cfg_.stall_timeout_ms || pads_timeout) {
      fail(CloseReason::of(CloseReason::Kind::Timeout), wire::bye::kTimeout);
      return;
    }
    const uint64_t full_ms = unacked_full_ ? clock_ - unacked_full_->since : 0;
    if (full_ms >= cfg_.stall_timeout_ms) {
      fail(session::detail::unacknowledged(*unacked_full_, peer_acked_, clock_), wire::bye::kProtocolError);
      return;
    }
    // A full log is reported ahead of missing pads, and stalled_ lets one Stalled out until
    // resume_if_clear emits Resumed.
    if (!stalled_ && full_ms > kStallAfterMs) {
      stalled_ = true;
      emit(Stalled{full_ms, peer_acked_});
    } else if (!stalled_ && pads_held_) {
      stalled_ = true;
      emit(Stalled{since, std::nullopt});
    }
    if (!ping_time_ || clock_ - *ping_time_ > kPingAfterMs) {
      queue(transport::kUnreliable, wire::Ping{uint32_t(clock_)});
      ping_time_ = clock_;
    }
    if (!sync_time_ || clock_ - *sync_time_ > kTimeSyncAfterMs) {
      queue(transport::kUnreliable, wire::TimeSync{current_, int8_t(clamp_adv(local_adv_))});
      sync_time_ = clock_;
    }
  } else if (state_ == State::HelloSent) {
    if (clock_ - hello_time_ >= cfg_.hello_timeout_ms)
      fail(CloseReason::of(CloseReason::Kind::Timeout), wire::bye::kTimeout);
  }
}

void RollbackSession::release_checksums() {
  if (!running() || cfg_.hash_interval == 0) return;
  // confirmed_ moves only in advance_frame, not when pads arrive, because a pad that has just come
  // may call for a replay not yet made, and the sum recorded from the wrong guess must not go out.
  while (next_checksum_ < confirmed_) {
    auto it = pending_sums_.find(next_checksum_);
    if (it != pending_sums_.end()) {
      uint32_t frame = it->first;
      uint64_t sum = it->second;
      pending_sums_.erase(it);
      sent_sums_[frame] = sum;
      queue(transport::kReliable, wire::Hash{frame, sum});
      compare(frame);
      if (closed()) return;
    }
    // Stops short of wrapping to 0. A frame with no recorded sum is passed over for good, as
    // record_checksum refuses frames below next_checksum_.
    if (uint64_t{next_checksum_} + cfg_.hash_interval > UINT32_MAX) return;
    next_checksum_ += cfg_.hash_interval;
  }
}

// Called when our sum goes out and when the peer's comes in; whichever is second finds both.
// Erasing them makes each frame count once.
void RollbackSession::compare(uint32_t frame) {
  auto l = sent_sums_.find(frame);
  auto r = remote_sums_.find(frame);
  if (l == sent_sums_.end() || r == remote_sums_.end()) return;
  uint64_t lv = l->second, rv = r->second;
  sent_sums_.erase(l);
  remote_sums_.erase(r);
  if (lv == rv) {
    ++stats_.matched_checksums;
    return;
  }
  emit(Desync{frame, lv, rv});
  fail(CloseReason::of(CloseReason::Kind::Desync), wire::bye::kDesync);
}

void RollbackSession::queue_inputs() {
  if (!running()) return;
  uint32_t a = local_.frontier, b = remote_.frontier, c = peer_acked_;
  // Everything from the first unacknowledged pad is sent at each call, so a lost unreliable packet
  // is made good by the next one.
  if (c < a) {
    auto bytes = wire::Message(session::detail::build_inputs(local_, b, c)).encode();
    out_.emplace_back(transport::kUnreliable, bytes);
    // After 200 ms without progress the same bytes also go on the reliable channel, at most once
    // in 200 ms so that its queue does not fill with repeats.
    bool stuck = clock_ - ack_progress_ >= kResendAfterMs;
    bool spaced = !last_resend_ || clock_ - *last_resend_ >= kResendAfterMs;
    if (stuck && spaced) {
      out_.emplace_back(transport::kReliable, std::move(bytes));
      last_resend_ = clock_;
      ++stats_.resends;
    }
  } else if (b > last_ack_sent_ || ack_due_) {
    queue(transport::kUnreliable, wire::Inputs{b, c, {}});
  } else {
    return;
  }
  last_ack_sent_ = b;
  ack_due_ = false;
}

void RollbackSession::flush() {
  // Runs in Closed too, which lets the Bye that fail queued still leave.
  auto out = std::exchange(out_, {});
  for (auto& [ch, bytes] : out) {
    auto r = link_->send(ch, bytes);
    if (r) {
      // A failed unreliable send is dropped without a word: pads, pings and time syncs are sent
      // again anyway. A lost reliable message has no such repeat, so it ends the session.
      ++stats_.packets_sent;
    } else if (ch == transport::kReliable && r.error().kind != transport::TransportError::Kind::LinkClosed) {
      // A closed link's reason comes with its state on the next update.
      fail(CloseReason::transport_failed(r.error().message()), kNoBye);
    }
  }
}

void RollbackSession::add_local_input(uint8_t pad) {
  if (!running()) return;
  const uint64_t f = uint64_t{current_} + cfg_.input_delay;
  // The first pad given for a frame stands. While current_ is blocked, later calls name the same
  // frame, find it below the frontier and change nothing.
  if (f == local_.frontier) {
    // Nothing was waiting for an acknowledgement until this pad, so the wait starts now; an old
    // time would trigger a reliable resend at once.
    if (f == peer_acked_) ack_progress_ = clock_;
    // With frame f the next free one, the log refuses a pad only when it is full.
    if (local_.insert(uint32_t(f), pad) != input::Insert::New) {
      if (!unacked_full_) unacked_full_ = session::detail::FullLog{clock_, peer_acked_};
      return;
    }
  }
  // Being unblocked takes both the pad for frame f in the log and room beyond it.
  if (!unacked_full_ || f >= local_.frontier || !session::detail::has_room_again(local_)) return;
  unacked_full_.reset();
  resume_if_clear();
}

RollbackRequest RollbackSession::simulate(uint32_t frame, RollbackRequest::Kind kind) {
  uint8_t mine = local_.get(frame).value_or(0);
  uint8_t theirs;
  if (auto known = remote_.get(frame)) {
    theirs = *known;
  } else {
    // The guess repeats the last pad in the unbroken run, and is noted so that on_inputs can
    // compare it with the real one.
    theirs = remote_.frontier == 0 ? 0 : remote_.get(remote_.frontier - 1).value_or(0);
    predictions_[frame] = theirs;
  }
  // A pad held beyond a gap is used above, yet the frame is not confirmed until the gap is filled.
  uint8_t confirmed = frame < remote_.frontier ? 1 : 0;
  bool host = cfg_.role == wire::Role::Host;
  // The host's pad comes first on both machines, so both simulate the same frame.
  return RollbackRequest{frame, host ? mine : theirs, host ? theirs : mine, confirmed, kind};
}

std::expected<std::span<const RollbackRequest>, RollbackError> RollbackSession::advance_frame() {
  // The returned span points into reqs_, so it is valid only until the next call.
  reqs_.clear();
  if (closed())
    return std::unexpected(RollbackError{RollbackError::Kind::SessionClosed, 0,
                                         reason_.value_or(CloseReason::of(CloseReason::Kind::Quit))});
  if (!running()) return std::span<const RollbackRequest>(reqs_);
  if (unacked_full_) {
    ++stats_.blocked_ticks;  // the stall says why
    return std::span<const RollbackRequest>(reqs_);
  }
  uint64_t want = uint64_t{current_} + cfg_.input_delay;
  if (want > UINT32_MAX || !local_.get(uint32_t(want)))
    return std::unexpected(RollbackError{RollbackError::Kind::NoLocalInput, uint32_t(want), {}});

  if (mispredicted_) {
    uint32_t u = *mispredicted_;
    mispredicted_.reset();
    if (u < current_) {
      // For u = 10 and current_ = 13 the list is Load 10, Replay 10, Save 11, Replay 11, Save 12,
      // Replay 12. Frame 10 needs no new Save, as its state came before the wrong pad; the later
      // ones were built on it. Guesses from u on are dropped first and made afresh by simulate.
      reqs_.push_back(RollbackRequest{u, 0, 0, 0, Kind::Load});
      predictions_.erase(predictions_.lower_bound(u), predictions_.end());
      for (uint32_t f = u; f < current_; ++f) {
        if (f != u) reqs_.push_back(RollbackRequest{f, 0, 0, 0, Kind::Save});
        reqs_.push_back(simulate(f, Kind::Replay));
      }
      ++stats_.rollbacks;
      stats_.frames_rolled_back += current_ - u;
      stats_.deepest_rollback = std::max(stats_.deepest_rollback, current_ - u);
    }
  }

  uint32_t r = remote_.frontier;
  // With r = 10 and a window of 8, frames up to 17 run and 18 waits. A window of 0 runs only
  // frames whose remote pad is known.
  if (uint64_t{current_} < uint64_t{r} + cfg_.prediction_window) {
    reqs_.push_back(RollbackRequest{current_, 0, 0, 0, Kind::Save});
    reqs_.push_back(simulate(current_, Kind::Advance));
    ++current_;
  } else {
    ++stats_.blocked_ticks;
  }

  stats_.deepest_prediction = std::max(stats_.deepest_prediction, current_ > r ? current_ - r : 0);
  // The state saved for frame r rests on pads 0 to r - 1 alone, so it is final although r's own
  // pad is missing: r = 10 and current_ = 14 give 11, which releases sums up to frame 10.
  confirmed_ = uint32_t(std::min<uint64_t>(uint64_t{r} + 1, current_));

  // Frame r - 1 stays in the log because simulate takes its guess from it.
  remote_.prune_below(std::min(session::detail::sub_floor(r, 1), session::detail::sub_floor(current_, kKeepFrames)));
  prune_local();
  // A prediction below the remote frontier is never consulted again.
  predictions_.erase(predictions_.begin(), predictions_.lower_bound(remote_.base));
  uint32_t low = session::detail::sub_floor(
      next_checksum_, uint64_t{kChecksumKeepIntervals} * std::max<uint16_t>(cfg_.hash_interval, 1));
  for (auto* m : {&pending_sums_, &sent_sums_, &remote_sums_}) m->erase(m->begin(), m->lower_bound(low));
  return std::span<const RollbackRequest>(reqs_);
}

void RollbackSession::prune_local() {
  // Pads not yet acknowledged must stay for resending, and recent ones for replays, so the lower
  // limit wins.
  local_.prune_below(std::min(peer_acked_, session::detail::sub_floor(current_, kKeepFrames)));
}

void RollbackSession::record_checksum(uint32_t frame, uint64_t checksum) {
  if (!running() || cfg_.hash_interval == 0 || frame % cfg_.hash_interval != 0 || frame < next_checksum_) return;
  // A replay records its frame again and overwrites the sum made from the wrong guess.
  pending_sums_[frame] = checksum;
}

void RollbackSession::fail(CloseReason reason, uint8_t code) {
  // The first reason stands, and the peer gets no second Bye. kNoBye is for ends where the peer is
  // gone or has itself said Bye.
  if (closed()) return;
  if (code != kNoBye) queue(transport::kReliable, wire::Bye{code});
  state_ = State::Closed;
  reason_ = reason;
  emit(Closed{std::move(reason)});
}

bool RollbackSession::set_host_battery_ram(std::span<const uint8_t> ram) {
  // The host sends its Start as soon as it accepts the guest's Hello, and leaves HelloSent then.
  const bool before_start = state_ == State::Idle || state_ == State::HelloSent;
  // A guest is refused because its snapshot comes with the host's Start. On false the
  // configuration is unchanged.
  if (cfg_.role != wire::Role::Host || !before_start || ram.size() != wire::kBatteryRamSize) return false;
  if (cfg_.battery_ram)
    cfg_.battery_ram->assign(ram.begin(), ram.end());  // same size: no new allocation
  else
    cfg_.battery_ram.emplace(ram.begin(), ram.end());
  return true;
}

}  // namespace vl_net::rollback
