#pragma once
// The bound on log lines that clients cause: each kind of line is written whole while its budget
// lasts (a burst, then a steady few a second); past it the lines are counted by the address that
// caused them and said together, one line per kind a second at most.
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vl_base/rate.hpp"

namespace vl_signal {

// Lines a client can cause once per connection, request or message.
enum class Said : uint8_t {
  Admit,
  Reject,
  Connected,
  Unknown,  // an identifier assigned to a connection whose admission had gone
  Disconnected,
  RoomClosed,  // by the departure of its last peer
  UpgradeFailed,
  Closing,  // a peer closed by the server
  GaveWay,  // a connection closed with no request, its place given to a new one
  Failed,
};
inline constexpr size_t kSaidKinds = 10;

class LogRate {
public:
  struct Bounds {
    uint64_t burst = 10;        // lines of one kind written whole at once
    uint64_t every_ms = 200;    // and one more each this long
    uint64_t summary_ms = 1000; // counted lines are said this long after the first of them
    size_t named = 8;           // addresses named in a summary; the rest are counted together
    size_t tracked = 64;        // addresses counted apart in a summary's span
  };
  LogRate() : LogRate(Bounds{}) {}
  explicit LogRate(Bounds bounds);

  // Whether a line of `kind` caused from `from` (a counted address) may be written at `now_ms`;
  // otherwise it is counted for the kind's next summary.
  bool take(Said kind, const boost::asio::ip::address& from, uint64_t now_ms);
  // The summaries whose span has ended by `now_ms`, in the order of the kinds.
  std::vector<std::string> due(uint64_t now_ms);
  // Every summary at `now_ms`, ended or not: what is held when the server stops.
  std::vector<std::string> held(uint64_t now_ms);
  // When the next summary is due; nothing when no line is counted.
  std::optional<uint64_t> next_due() const;

private:
  struct Kind {
    explicit Kind(vl_base::rate::Budget b) : budget(b) {}
    vl_base::rate::Budget budget;
    uint64_t counted = 0;  // lines passed over since `since_ms`
    uint64_t since_ms = 0;
    std::map<boost::asio::ip::address, uint64_t> by_address;
    uint64_t untracked = 0;  // counted lines from addresses past `tracked`
  };
  std::string summary(Said kind, Kind& k, uint64_t now_ms) const;
  std::vector<std::string> summaries(uint64_t now_ms, bool all);

  Bounds bounds_;
  std::vector<Kind> kinds_;  // by Said
};

}  // namespace vl_signal
