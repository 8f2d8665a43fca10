#pragma once
// Lockstep co-op session, and the types both session kinds share (configuration, close reasons,
// the peer Hello check).
//
// Lockstep: both games run frame N only once both pads of frame N are known. The session has no
// threads or clock of its own. Each tick the owner:
//   session.update(now_ms, transport);          // read packets, run timers, send
//   session.latch_local(pad);                   // local pad for frame current + delay
//   while (auto f = session.poll()) {           // next frame with both pads (host's pad first)
//     game.step(f->pad1, f->pad2);
//     if (interval && (f->frame + 1) % interval == 0) session.report_hash(f->frame, hash);
//   }
//   session.update(now_ms, transport);          // send the new pad at once
//   for (auto& e : session.take_events()) ...;
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vl_base/format.hpp"

#include "vl_net/input.hpp"
#include "vl_net/transport.hpp"
#include "vl_net/wire.hpp"

namespace vl_net::session {

// What the owner builds for either session kind.
struct SessionConfig {
  std::optional<std::vector<uint8_t>> battery_ram;  // exactly 8192 bytes when present
  uint64_t feature_id = 0;
  uint64_t stall_timeout_ms = 60000;
  uint64_t hello_timeout_ms = 30000;
  uint32_t rom_crc = 0;
  uint32_t coop_flags = 1;  // 1 for the host, 3 for the guest
  uint16_t hash_interval = 60;
  wire::Role role = wire::Role::Host;
  uint8_t input_delay = 2;
  uint8_t prediction_window = 8;  // rollback only
};

enum class MismatchKind : uint8_t { WireVersion, Proto, Rom, TrapSet, CoopFlags, NetMode };
std::string_view mismatch_name(MismatchKind k);  // "WireVersion" ... "NetMode"

inline constexpr uint8_t kNoBye = 255;  // close without sending a Bye

struct CloseReason {
  enum class Kind : uint8_t {
    Quit,
    PeerQuit,
    PeerLeft,
    RoomFull,
    Mismatch,
    RoleConflict,
    Timeout,
    Desync,
    ProtocolError,
    TransportFailed,
  };
  Kind kind = Kind::Quit;
  MismatchKind mismatch = MismatchKind::WireVersion;  // for Mismatch
  std::string text;                                    // for ProtocolError and TransportFailed

  static CloseReason of(Kind k) { return {k, MismatchKind::WireVersion, {}}; }
  static CloseReason mismatched(MismatchKind m) { return {Kind::Mismatch, m, {}}; }
  static CloseReason protocol_error(std::string why) {
    return {Kind::ProtocolError, MismatchKind::WireVersion, std::move(why)};
  }
  static CloseReason transport_failed(std::string why) {
    return {Kind::TransportFailed, MismatchKind::WireVersion, std::move(why)};
  }
  // The reason a received Bye code stands for.
  static CloseReason from_bye(uint8_t code);

  // The Bye code this side sends when it closes for this reason; none for reasons that came
  // from the peer or the link.
  std::optional<uint8_t> bye_code() const;
  // "quit", "peer quit", "mismatch: Rom", "protocol error: ...", "transport: ..." and so on.
  std::string message() const;
  bool operator==(const CloseReason& o) const;
};

// Why a peer Hello was refused: the reason to close with and the Bye code to send.
struct Refusal {
  CloseReason reason;
  uint8_t bye_code = kNoBye;
  bool operator==(const Refusal&) const = default;
};

// The local side's expectations of a peer Hello.
struct HelloCheck {
  uint64_t feature_id = 0;
  uint32_t rom_crc = 0;
  uint32_t coop_flags = 0;
  uint16_t proto = wire::kProtoLockstep;
  uint8_t max_host_delay = 8;
  wire::Role role = wire::Role::Host;

  // Checks in order: protocol (NetMode when the peer runs the other session kind), ROM, feature
  // identity, role, co-op flags (host flags non-zero and contained in the guest's), and for a
  // guest the host's delay.
  std::expected<void, Refusal> check(const wire::Hello& peer) const;
};

struct ConfigError {
  enum class Kind : uint8_t { DelayOutOfRange, CoopFlagsZero, BadBatteryRam };
  Kind kind = Kind::DelayOutOfRange;
  uint64_t value = 0;  // the delay or the battery RAM length
  uint64_t bound = 0;  // the largest delay
  std::string message() const;
  bool operator==(const ConfigError&) const = default;
};

// Events, drained by the owner after each update.
struct PeerHello {
  wire::Role role = wire::Role::Host;
  uint8_t input_delay = 0;
  uint32_t coop_flags = 0;
  bool operator==(const PeerHello&) const = default;
};
struct Started {
  uint8_t input_delay = 0;
  uint32_t coop_flags = 0;
  uint16_t hash_interval = 0;
  std::vector<uint8_t> battery_ram;  // empty or 8192 bytes
  bool operator==(const Started&) const = default;
};
struct Stalled {
  uint32_t frame = 0;
  // Set when what holds the game is the peer's acknowledging none of the local pads from this
  // frame on (the local log is full), rather than a missing pad of the peer's.
  std::optional<uint32_t> unacknowledged;
  bool operator==(const Stalled&) const = default;
};
// Said once play has run again for as long as the stall took to be said, with no wait that long
// in between: the first frame of that run and how long the stall lasted up to it.
struct Resumed {
  uint32_t frame = 0;
  uint64_t stalled_ms = 0;
  bool operator==(const Resumed&) const = default;
};
struct Desync {
  uint32_t frame = 0;
  uint64_t local = 0;
  uint64_t remote = 0;
  bool operator==(const Desync&) const = default;
};
struct Closed {
  CloseReason reason;
  bool operator==(const Closed&) const = default;
};
using SessionEvent = std::variant<PeerHello, Started, Stalled, Resumed, Desync, Closed>;

enum class State : uint8_t { Idle = 0, HelloSent = 1, Running = 2, Stalled = 3, Desynced = 4, Closed = 5 };

// A frame whose two pads are known; pad1 is the host's.
struct Frame {
  uint32_t frame = 0;
  uint8_t pad1 = 0;
  uint8_t pad2 = 0;
  bool operator==(const Frame&) const = default;
};

// Limits on what a peer can make a session hold: frames keyed by the peer are taken from the
// prune bound up to current + kAheadLimit, and at most kMaxHeld of them.
inline constexpr uint32_t kAheadLimit = 1024;
inline constexpr size_t kMaxHeld = 2048;

namespace detail {
// The local log held full of pads the peer has not acknowledged: since when, and the peer's
// acknowledgement then.
struct FullLog {
  uint64_t since = 0;
  uint32_t acked = 0;
};
}  // namespace detail

class Session {
 public:
  // Refuses a delay above 8, zero co-op flags, and battery RAM that is not 8192 bytes.
  static std::expected<Session, ConfigError> create(SessionConfig config);

  // One network step at time now_ms: receive and handle packets, follow the link state, run
  // the timers, queue inputs and send everything queued (also after closing).
  void update(uint64_t now_ms, transport::Transport& link);
  // Stores the local pad for frame current + delay; false when not running, when that frame is
  // not the next free one, or when the log refuses it (it is full of pads the peer has not
  // acknowledged: the session stalls until the peer's acknowledgements leave it less than half
  // full, and closes at the stall time-out).
  bool latch_local(uint8_t pad);
  // The next frame whose two pads are known; advances the current frame.
  std::optional<Frame> poll();
  // The local state hash after `frame` (below the current frame): sent and compared.
  void report_hash(uint32_t frame, uint64_t hash);
  // Ends the session with Quit; the Bye leaves at the next update.
  void close();
  // Replaces the battery RAM a host sends with its Start (an in-game save made while waiting for
  // the peer); false for a guest, once the Start has gone, or for a length other than 8192.
  bool set_host_battery_ram(std::span<const uint8_t> ram);

  std::vector<SessionEvent> take_events() { return std::exchange(events_, {}); }

  State state() const { return state_; }
  bool running() const { return state_ == State::Running || state_ == State::Stalled; }
  bool closed() const { return state_ == State::Desynced || state_ == State::Closed; }
  const std::optional<CloseReason>& close_reason() const { return reason_; }
  uint32_t current_frame() const { return current_; }
  uint32_t remote_frontier() const { return remote_.frontier; }
  std::optional<uint32_t> rtt_ms() const { return rtt_; }
  uint64_t stall_ms() const { return stall_ms_; }
  // The values in use: a guest takes the host's at Start.
  uint8_t input_delay() const { return cfg_.input_delay; }
  uint32_t coop_flags() const { return cfg_.coop_flags; }
  uint16_t hash_interval() const { return cfg_.hash_interval; }
  wire::Role role() const { return cfg_.role; }
  uint64_t matched_hashes() const { return matched_; }
  uint64_t packets_received() const { return received_; }
  uint64_t packets_sent() const { return sent_; }
  uint64_t resends() const { return resends_; }
  size_t held_remote_hashes() const { return remote_hashes_.size(); }

 private:
  explicit Session(SessionConfig c) : cfg_(std::move(c)) {}
  void on_link_up();
  void on_packet(const transport::Packet& p);
  void on_hello(const wire::Hello& h);
  void on_start(const wire::Start& s);
  void on_inputs(const wire::Inputs& in);
  void begin(std::vector<uint8_t> battery_ram);
  void run_timers();
  void queue_inputs();
  void compare(uint32_t frame);
  void fail(CloseReason reason, uint8_t code);
  void queue(transport::Channel ch, const wire::Message& m);
  void emit(SessionEvent e);

  SessionConfig cfg_;
  State state_ = State::Idle;
  input::InputLog local_, remote_;
  uint32_t current_ = 0;
  uint32_t peer_acked_ = 0;
  uint32_t last_ack_sent_ = 0;
  bool ack_due_ = false;
  std::optional<uint64_t> stall_start_;  // of the wait for a frame, or of the stall while Stalled
  uint64_t stall_ms_ = 0;
  uint64_t last_frame_ = 0;  // when a frame last ran
  struct Flow {
    uint32_t frame = 0;
    uint64_t since = 0;
  };
  std::optional<Flow> flow_;  // while Stalled: the run of frames since the last long wait
  // Set when the local log refused a pad (the peer acknowledges none), until it is less than half full.
  std::optional<detail::FullLog> unacked_full_;
  std::optional<uint64_t> last_ping_;
  std::optional<uint32_t> rtt_;
  uint64_t ack_progress_ = 0;
  std::optional<uint64_t> last_resend_;
  bool resend_now_ = false;
  uint64_t resends_ = 0;
  uint64_t hello_time_ = 0;
  std::optional<wire::Hello> peer_;
  std::map<uint32_t, uint64_t> local_hashes_, remote_hashes_;
  uint64_t matched_ = 0;
  std::vector<std::pair<transport::Channel, std::vector<uint8_t>>> out_;
  std::vector<SessionEvent> events_;
  std::optional<CloseReason> reason_;
  uint64_t received_ = 0;
  uint64_t sent_ = 0;
  uint64_t clock_ = 0;
};

// Pieces both session kinds share.
namespace detail {
// The refusal for a packet that does not decode.
Refusal decode_refusal(const wire::DecodeError& e);
// Checks a guest's Start against the accepted host Hello.
std::expected<void, Refusal> check_start(const wire::Start& s, const std::optional<wire::Hello>& host,
                                         uint8_t max_delay);
// The Inputs to queue with acknowledgement `ack`, carrying local pads from `first` up to
// min(first + 32, log frontier) - 1.
wire::Inputs build_inputs(const input::InputLog& local, uint32_t ack, uint32_t first);
// Stores a hash keyed by a peer frame when it lies in [low, current + kAheadLimit] and the map
// is not full; false when dropped.
bool hold_peer_frame(std::map<uint32_t, uint64_t>& m, uint32_t frame, uint64_t value, uint32_t low,
                     uint32_t current);
// Inserts a peer's pads into the remote log at first frame + index, stopping where frame numbers
// would wrap; calls on_new(frame, pad) for each pad the log took as new. Returns the frame of a pad
// that rewrites a held one (insertion stops there).
template <class OnNew>
std::optional<uint32_t> insert_remote_pads(input::InputLog& remote, const wire::Inputs& in, OnNew&& on_new) {
  for (size_t i = 0; i < in.pads.size(); ++i) {
    uint64_t f64 = uint64_t{in.first_frame} + i;
    if (f64 > UINT32_MAX) break;  // frame numbers do not wrap
    uint32_t f = uint32_t(f64);
    auto r = remote.insert(f, in.pads[i]);
    if (r == input::Insert::Conflict) return f;
    if (r == input::Insert::New) on_new(f, in.pads[i]);
  }
  return std::nullopt;
}
// A local log held full stays held until the peer's acknowledgements leave fewer pads in it than
// this (half its room): a peer that frees one pad at a time keeps the game stalled.
inline constexpr uint32_t kRoomAgain = (input::kMaxAhead + 1) / 2;
inline bool has_room_again(const input::InputLog& local) { return local.frontier - local.base < kRoomAgain; }
// The reason a session closes with when the local log is still held full at the stall time-out:
// the peer acknowledged nothing since the log filled ("stopped acknowledging inputs at frame N"),
// or too little (how many frames in how long).
CloseReason unacknowledged(const FullLog& full, uint32_t acked, uint64_t now);
// The largest round-trip time a Pong can give.
inline constexpr uint32_t kRttCap = 10000;
// The round-trip time a Pong echoing `echoed` gives at clock `now`, at most kRttCap; none for an
// echo ahead of the clock, which no Ping of this side's carried.
std::optional<uint32_t> rtt_sample(uint64_t now, uint32_t echoed);
// max(0, a - b) for frame arithmetic.
inline uint32_t sub_floor(uint32_t a, uint64_t b) { return b >= a ? 0 : uint32_t(a - b); }
}  // namespace detail

}  // namespace vl_net::session

template <>
inline constexpr bool vl_base::format_by_message<vl_net::session::CloseReason> = true;
template <>
inline constexpr bool vl_base::format_by_message<vl_net::session::ConfigError> = true;
