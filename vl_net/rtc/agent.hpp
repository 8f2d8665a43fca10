#pragma once
// One ICE agent (one stream, one component) on a GLib main context that its owner iterates.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_net/ice.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _NiceAgent NiceAgent;

namespace vl_net::rtc::agent {

// A STUN or TURN server as the agent takes it: an IP address, not a host name.
struct Server {
  enum class Kind : uint8_t { Stun, TurnUdp, TurnTcp, TurnTls };
  Kind kind = Kind::Stun;
  std::string host;  // as written in the URL
  uint16_t port = 3478;
  std::string ip;    // filled by resolve
  bool operator==(const Server&) const = default;
};

// "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]", "turns:host[:port]" (IPv6 hosts in
// brackets). stuns: is not supported by the agent and gives an error like any unreadable URL.
std::expected<Server, std::string> parse_url(std::string_view url);

// The servers of a configuration with their addresses looked up (blocking); entries that cannot
// be used are left out and described in `skipped`.
std::vector<Server> resolve(const ice::IceConfig& config, std::vector<std::string>& skipped);

enum class State : uint8_t { Checking, Connected, Failed };

struct Callbacks {
  std::function<void(std::string candidate)> candidate;  // "candidate:..."; empty when gathering is done
  std::function<void(State)> state;
  std::function<void(std::span<const uint8_t>)> data;
};

class Agent {
 public:
  // `controlling` is the offerer. Callbacks run on `context`.
  static std::expected<std::unique_ptr<Agent>, std::string> create(GMainContext* context, bool controlling,
                                                                   const std::vector<Server>& servers,
                                                                   const ice::IceConfig& credentials,
                                                                   Callbacks callbacks);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::string& ufrag() const { return ufrag_; }
  const std::string& pwd() const { return pwd_; }

  // Starts gathering; candidates arrive through the callback (some maybe before this returns).
  bool gather();
  bool set_remote_credentials(const std::string& ufrag, const std::string& pwd);
  // One "candidate:..." text; false when the agent cannot read it.
  bool add_remote_candidate(std::string_view candidate);
  void remote_gathering_done();
  // The remote candidates the agent holds.
  size_t remote_candidates() const;
  // False when no path is selected yet or the agent refused the datagram.
  bool send(std::span<const uint8_t> datagram);
  State state() const { return state_; }

  // Used by the GLib callbacks.
  void on_candidate(void* candidate);
  void on_gathering_done();
  void on_state(unsigned state);
  void on_data(const char* data, unsigned size);

 private:
  Agent() = default;
  NiceAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  std::string ufrag_, pwd_;
  Callbacks cb_;
  State state_ = State::Checking;
};

}  // namespace vl_net::rtc::agent
