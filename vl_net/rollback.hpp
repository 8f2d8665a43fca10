#pragma once
// Rollback co-op session: each side runs its frames as soon as its own pad is known, predicts
// the other pad by repeating the last one received, and asks for a load and replay when a
// prediction proves wrong. The session never touches the game; it hands out requests.
//
// Each tick the owner (after the session has started):
//   session.add_local_input(pad);
//   session.pump(now_ms);
//   auto reqs = session.advance_frame();        // a RollbackError is for this tick only
//   session.queue_inputs(); session.flush();     // this tick's pad leaves before the game work
//   for (auto& r : *reqs) switch (r.kind) {
//     Save:   ring[r.frame] = game.save(); session.record_checksum(r.frame, hash(ring[r.frame]));
//     Load:   game.load(ring[r.frame]);          // missing: fail(Quit, 0)
//     Advance, Replay: game.step(r.pad1, r.pad2);
//   }
//   on WaitFrames{n}: for n ticks only pump, queue_inputs and flush.
// Before the start (and with no frame owed) the owner runs pump, queue_inputs and flush.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vl_base/format.hpp"

#include "vl_net/input.hpp"
#include "vl_net/session.hpp"
#include "vl_net/transport.hpp"
#include "vl_net/wire.hpp"

namespace vl_net::rollback {

using session::CloseReason;
using session::SessionConfig;

inline constexpr uint8_t kMaxDelay = 3;
inline constexpr uint8_t kMaxWindow = 30;

struct RollbackConfigError {
  enum class Kind : uint8_t { DelayOutOfRange, WindowOutOfRange, CoopFlagsZero, BadBatteryRam };
  Kind kind = Kind::DelayOutOfRange;
  uint64_t value = 0;  // the delay, the window or the battery RAM length
  std::string message() const;
  bool operator==(const RollbackConfigError&) const = default;
};

struct RollbackError {
  enum class Kind : uint8_t { SessionClosed, NoLocalInput };
  Kind kind = Kind::NoLocalInput;
  uint32_t frame = 0;   // for NoLocalInput
  CloseReason reason;   // for SessionClosed
  // "session closed: {reason}" or "no local input added for frame {}".
  std::string message() const;
  bool operator==(const RollbackError&) const = default;
};

struct MissingState {
  uint32_t frame = 0;
  std::string message() const { return fmt::format("no saved state for frame {}", frame); }
};

// One instruction to the game side, carried out in order.
struct RollbackRequest {
  enum class Kind : uint8_t { Advance = 0, Replay = 1, Save = 2, Load = 3 };
  uint32_t frame = 0;
  uint8_t pad1 = 0;       // the host's pad
  uint8_t pad2 = 0;
  uint8_t confirmed = 0;  // 1 when the remote pad is known rather than predicted
  Kind kind = Kind::Advance;
  bool operator==(const RollbackRequest&) const = default;
};
static_assert(sizeof(RollbackRequest) == 8);

// Events, drained by the owner after each tick.
struct Syncing {
  uint8_t percent = 0;  // 33 link up, 66 peer Hello accepted
  bool operator==(const Syncing&) const = default;
};
using session::Started;
struct WaitFrames {
  uint8_t n = 0;  // 2 to 8 ticks to idle
  bool operator==(const WaitFrames&) const = default;
};
struct Stalled {
  uint64_t since_ms = 0;  // since the remote frontier last moved, or since the local log filled
  // Set when what holds the game is the peer's acknowledging none of the local pads from this
  // frame on (the local log is full), rather than its sending no new pad.
  std::optional<uint32_t> unacknowledged;
  bool operator==(const Stalled&) const = default;
};
// Said once nothing holds the game: the peer's new pads have come again for as long as a stall
// takes to be said, with no gap that long, and the local log has room.
struct Resumed {
  bool operator==(const Resumed&) const = default;
};
using session::Closed;
using session::Desync;
using RollbackEvent = std::variant<Syncing, Started, WaitFrames, Stalled, Resumed, Desync, Closed>;

enum class State : uint8_t { Idle = 0, HelloSent = 1, Running = 2, Closed = 3 };

class RollbackSession {
 public:
  // Refuses a delay above 3, a window above 30, zero co-op flags and battery RAM that is not
  // 8192 bytes. The transport must outlive the session.
  static std::expected<RollbackSession, RollbackConfigError> create(SessionConfig config,
                                                                    transport::Transport& link);

  // Receives and handles packets, follows the link state, runs the timers and releases the
  // checksums of confirmed frames.
  void pump(uint64_t now_ms);
  // Queues the unacknowledged local pads (or a pure acknowledgement) while running.
  void queue_inputs();
  // Sends everything queued, also after closing.
  void flush();
  // Stores the local pad for frame current + delay. The log refuses it only when it is full of pads
  // the peer has not acknowledged: the session then stalls until the peer's acknowledgements leave
  // it less than half full, and closes at the stall time-out.
  void add_local_input(uint8_t pad);
  // The requests of one tick, valid until the next call; none while a full local log holds the
  // game.
  std::expected<std::span<const RollbackRequest>, RollbackError> advance_frame();
  // One Advance or Replay request for a frame, predicting the remote pad where it is unknown.
  RollbackRequest simulate(uint32_t frame, RollbackRequest::Kind kind);
  // The checksum of the state saved at the start of `frame` (call it for every Save).
  void record_checksum(uint32_t frame, uint64_t checksum);
  // Closes with a reason; code is the Bye to send, session::kNoBye for none.
  void fail(CloseReason reason, uint8_t code);
  // Replaces the battery RAM a host sends with its Start; false for a guest, once the Start has
  // gone, or for a length other than 8192.
  bool set_host_battery_ram(std::span<const uint8_t> ram);

  std::vector<RollbackEvent> take_events() { return std::exchange(events_, {}); }

  State state() const { return state_; }
  bool running() const { return state_ == State::Running; }
  bool closed() const { return state_ == State::Closed; }
  bool stalled() const { return stalled_; }
  const std::optional<CloseReason>& close_reason() const { return reason_; }
  uint32_t current_frame() const { return current_; }
  uint32_t remote_frontier() const { return remote_.frontier; }
  uint32_t confirmed_frame() const { return confirmed_; }
  uint32_t next_checksum_frame() const { return next_checksum_; }
  std::optional<uint32_t> rtt_ms() const { return rtt_; }
  std::optional<uint32_t> smoothed_rtt_ms() const { return srtt_; }
  int32_t local_advantage() const { return local_adv_; }
  uint8_t input_delay() const { return cfg_.input_delay; }
  uint8_t prediction_window() const { return cfg_.prediction_window; }
  uint32_t coop_flags() const { return cfg_.coop_flags; }
  uint16_t hash_interval() const { return cfg_.hash_interval; }
  wire::Role role() const { return cfg_.role; }
  transport::Transport& transport() const { return *link_; }

  struct Stats {
    uint64_t rollbacks = 0;
    uint64_t frames_rolled_back = 0;
    uint32_t deepest_rollback = 0;
    uint32_t deepest_prediction = 0;
    uint64_t blocked_ticks = 0;
    uint64_t packets_received = 0;
    uint64_t packets_sent = 0;
    uint64_t resends = 0;
    uint64_t matched_checksums = 0;
    uint64_t waits = 0;
  };
  const Stats& stats() const { return stats_; }
  size_t held_remote_checksums() const { return remote_sums_.size(); }
  size_t held_local_checksums() const { return pending_sums_.size() + sent_sums_.size(); }
  size_t held_predictions() const { return predictions_.size(); }

 private:
  RollbackSession(SessionConfig c, transport::Transport& link) : cfg_(std::move(c)), link_(&link) {}
  void on_link_up();
  void on_packet(const transport::Packet& p);
  void on_hello(const wire::Hello& h);
  void on_start(const wire::Start& s);
  void on_inputs(const wire::Inputs& in);
  void on_time_sync(const wire::TimeSync& t);
  void begin(std::vector<uint8_t> battery_ram);
  void run_timers();
  void resume_if_clear();
  void prune_local();
  void release_checksums();
  void compare(uint32_t frame);
  void queue(transport::Channel ch, const wire::Message& m);
  void emit(RollbackEvent e);

  // A sliding window of at most 16 samples.
  struct Window {
    std::array<int32_t, 16> v{};
    uint8_t head = 0, count = 0;
    void push(int32_t x);
    int32_t mean() const;  // truncated toward zero; 0 when empty
    void clear() { head = count = 0; }
  };

  SessionConfig cfg_;
  transport::Transport* link_;
  State state_ = State::Idle;
  input::InputLog local_, remote_;
  uint32_t current_ = 0;
  uint32_t peer_acked_ = 0;
  uint32_t last_ack_sent_ = 0;
  bool ack_due_ = false;
  uint64_t ack_progress_ = 0;
  std::optional<uint64_t> last_resend_;
  uint64_t hello_time_ = 0;
  std::optional<wire::Hello> peer_;
  std::vector<std::pair<transport::Channel, std::vector<uint8_t>>> out_;
  std::vector<RollbackEvent> events_;
  std::optional<CloseReason> reason_;
  uint64_t clock_ = 0;
  uint64_t last_input_ = 0;  // when new remote pads last moved the frontier (or the start)
  uint64_t flow_since_ = 0;  // when they began to move with no gap of a stall's length
  std::optional<uint64_t> pads_held_;  // the last new pad before a gap of a stall's length, until they flow again
  bool stalled_ = false;               // told as Stalled, not yet as Resumed
  // Set when the local log refused the local pad, until it is less than half full.
  std::optional<session::detail::FullLog> unacked_full_;
  std::optional<uint64_t> ping_time_, sync_time_;
  std::optional<uint32_t> rtt_, srtt_;
  std::map<uint32_t, uint8_t> predictions_;
  std::optional<uint32_t> mispredicted_;
  int32_t local_adv_ = 0, remote_adv_ = 0;
  Window local_win_, remote_win_;
  uint32_t next_wait_ = 0;
  uint32_t confirmed_ = 0;
  uint32_t next_checksum_ = 0;
  std::map<uint32_t, uint64_t> pending_sums_, sent_sums_, remote_sums_;
  std::vector<RollbackRequest> reqs_;
  Stats stats_;
};

}  // namespace vl_net::rollback

template <>
inline constexpr bool vl_base::format_by_message<vl_net::rollback::RollbackError> = true;
template <>
inline constexpr bool vl_base::format_by_message<vl_net::rollback::RollbackConfigError> = true;
