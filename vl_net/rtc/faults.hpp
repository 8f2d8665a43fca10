#pragma once
// A lossy, late and cut path for the link's UDP datagrams, for tests: it sits between the ICE
// agent and DTLS and loses, delays (with jitter), duplicates and reorders datagrams, and cuts
// the path in scheduled or commanded outages. Decisions come from a seeded generator, one per
// direction; held datagrams wait on a timer of the network thread's GLib context. The product
// never makes one.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace vl_net::rtc::faults {

// Out: what this side sends; In: what it receives.
enum class Direction : uint8_t { Both, Out, In };

// An outage from `from_ms` to `to_ms` after the link came up (the first datagram through).
struct Cut {
  uint64_t from_ms = 0, to_ms = 0;
  Direction dir = Direction::Both;
  bool operator==(const Cut&) const = default;
};

// Every figure applies to each direction on its own.
struct Schedule {
  uint64_t seed = 1;
  double loss = 0;       // percent of datagrams dropped
  uint32_t delay_ms = 0;
  uint32_t jitter_ms = 0;  // each delay drawn from delay ± jitter (never below 0)
  double duplicate = 0;  // percent sent twice (the copy with its own delay)
  double reorder = 0;    // percent held back kReorderMs longer, so later ones overtake
  std::vector<Cut> cuts;
  bool wrong_fingerprint = false;  // this side signals a fingerprint that is not its certificate's
  uint32_t candidates = 0;         // made-up ICE candidates this side signals a second, once the link is open
  bool early_candidates = false;   // ... from its offer or answer on instead
  uint64_t link_timeout_ms = 0;    // this side's time for the peer link to open; 0: the product's
  bool operator==(const Schedule&) const = default;
};

inline constexpr uint32_t kReorderMs = 30;
inline constexpr size_t kMaxHeld = 4096;  // per direction; beyond it datagrams drop, as at a full queue

// "loss=10,delay=80,jitter=20,dup=1,reorder=2,seed=7,cut=5000-20000,cut-out=1000-2000"
// (percentages may have decimals; cut-in/cut-out cut one direction; "fingerprint=wrong" makes
// this side signal a fingerprint its certificate does not have; "candidates=300" signals that many
// made-up ICE candidates a second once the link is open, "early-candidates=300" from this side's
// offer or answer on; "link-timeout=60000" gives this side's peer link that long to open). Empty
// text: no faults.
std::expected<Schedule, std::string> parse(std::string_view text);

// The schedule and the commands of one transport; the commands may come from any thread.
class Conditioner {
 public:
  explicit Conditioner(Schedule s) : schedule_(std::move(s)) {}

  const Schedule& schedule() const { return schedule_; }
  // Cuts from now until restore (a command outage).
  void cut(Direction dir = Direction::Both);
  void restore();
  // Whether the path is cut this moment in any direction (schedule or command); false before
  // the link came up.
  bool cut_now() const;
  // Steady-clock milliseconds (clock_ms) of the first datagram through, or 0 before.
  uint64_t up_ms() const;

  // Used by the path.
  bool cut_at(uint64_t now_ms, Direction dir) const;
  void mark_up(uint64_t now_ms);

 private:
  const Schedule schedule_;
  mutable std::mutex mu_;
  uint64_t up_ = 0;
  bool up_seen_ = false;
  bool cut_out_ = false, cut_in_ = false;
};

// One peer's path through the conditioner, on the network thread; destroyed with the peer.
class Path {
 public:
  using Deliver = std::function<void(std::span<const uint8_t>)>;
  Path(std::shared_ptr<Conditioner> c, GMainContext* ctx, Deliver out, Deliver in);
  ~Path();
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  void send(std::span<const uint8_t> datagram) { enter(out_, datagram); }
  void receive(std::span<const uint8_t> datagram) { enter(in_, datagram); }
  // Sends what is held for the other side at once (a closing side's last datagrams).
  void flush_out();
  // Datagrams waiting, both ways.
  size_t held() const { return out_.held.size() + in_.held.size(); }
  // Delivers what is due; run by the timer.
  void dispatch();

 private:
  struct Held {
    uint64_t due_us = 0;
    uint64_t seq = 0;
    std::vector<uint8_t> bytes;
  };
  struct Side {
    Direction dir;
    std::mt19937_64 rng;
    std::deque<Held> held;  // by due time, then arrival
    Deliver deliver;
    uint64_t seq = 0;
  };
  void enter(Side& s, std::span<const uint8_t> datagram);
  void hold(Side& s, std::span<const uint8_t> datagram, uint64_t now_us, uint32_t extra_ms);
  void arm();

  std::shared_ptr<Conditioner> c_;
  Side out_, in_;
  GSource* timer_ = nullptr;
};

}  // namespace vl_net::rtc::faults
