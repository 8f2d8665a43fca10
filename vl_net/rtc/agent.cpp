/*
 * Drives one libnice agent and hands what it produces to a set of C++ callbacks. URLs go through
 * parse_url and resolve, which waits on name lookups, and the numeric addresses that come out feed
 * create. create connects the libnice signals before it returns, so gather may follow at once.
 * Local candidates, state changes and datagrams then arrive from the GLib context through small
 * static functions that call the on_ methods. From the other direction come the peer's
 * credentials, its candidates one at a time, and the end of its gathering; send refuses datagrams
 * until state_ is Connected.
 */
#include "vl_net/rtc/agent.hpp"

#include <nice/agent.h>
#include <nice/interfaces.h>

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>

#include <fmt/format.h>

namespace vl_net::rtc::agent {

namespace {

// libnice numbers components from 1, and the stream is created with just one.
constexpr unsigned kComponent = 1;

// Folds only `s`, so `prefix` must be given in lower case. ASCII folding keeps the result
// independent of the locale.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `self` is the raw Agent pointer registered in create. It stays valid when the owning unique_ptr
// is moved, and the destructor unhooks these functions before the object goes.
void candidate_cb(NiceAgent*, NiceCandidate* c, gpointer self) { static_cast<Agent*>(self)->on_candidate(c); }
void gathering_done_cb(NiceAgent*, guint, gpointer self) { static_cast<Agent*>(self)->on_gathering_done(); }
void state_cb(NiceAgent*, guint, guint, guint state, gpointer self) { static_cast<Agent*>(self)->on_state(state); }
void recv_cb(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
  static_cast<Agent*>(self)->on_data(buf, len);
}

}  // namespace

// Peels the URL from both ends: scheme first, then query, then port, and what is left is the host.
// "turn:host:3479?transport=tcp" gives TurnTcp, "host" and 3479; without ":3479" the port stays
// 3478.
std::expected<Server, std::string> parse_url(std::string_view url) {
  Server s;
  std::string_view rest;
  if (starts_with_nocase(url, "stun:")) {
    s.kind = Server::Kind::Stun;
    rest = url.substr(5);
  } else if (starts_with_nocase(url, "turn:")) {
    s.kind = Server::Kind::TurnUdp;
    rest = url.substr(5);
  } else if (starts_with_nocase(url, "turns:")) {
    s.kind = Server::Kind::TurnTls;
    // TURN over TLS has its own default port, replaced below if the URL names one.
    s.port = 5349;
    rest = url.substr(6);
  } else {
    return std::unexpected(fmt::format("'{}' is not a URL the ICE agent supports", url));
  }
  // The query is cut off before the host is split, so a colon in it cannot be taken for the port
  // separator.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    std::string query = lower(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (s.kind == Server::Kind::Stun) return std::unexpected(fmt::format("'{}' has a query", url));
    // The whole query must match, so "transport=tcp&x=1" is refused. "turns:" already implies TCP:
    // naming it changes nothing, while udp is an error there.
    if (query == "transport=tcp") s.kind = s.kind == Server::Kind::TurnTls ? Server::Kind::TurnTls : Server::Kind::TurnTcp;
    else if (query != "transport=udp" || s.kind == Server::Kind::TurnTls)
      return std::unexpected(fmt::format("'{}' has an unknown transport", url));
  }
  std::string_view port_text;
  // An IPv6 host contains colons itself, so the brackets must be handled before looking for a
  // port: "[::1]:3479" gives host "::1" and port text "3479".
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected(fmt::format("'{}' has no closing ]", url));
    s.host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(fmt::format("'{}' has text after the host", url));
      port_text = after.substr(1);
      if (port_text.empty()) return std::unexpected(fmt::format("'{}' has an empty port", url));
    }
  } else {
    size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
      if (port_text.empty()) return std::unexpected(fmt::format("'{}' has an empty port", url));
    }
    s.host = rest;
  }
  if (s.host.empty() || s.host.find_first_of("/@ ") != std::string::npos)
    return std::unexpected(fmt::format("'{}' has no usable host", url));
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so "34x" is caught by comparing `p` with the end.
    // Parsing into a wider type lets 70000 be refused instead of wrapping to 4464.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return std::unexpected(fmt::format("'{}' has a bad port", url));
    s.port = static_cast<uint16_t>(port);
  }
  return s;
}

// Keeps the order of the configuration, which matters because create uses the first STUN entry. A
// bad entry does not stop the others.
std::vector<Server> resolve(const ice::IceConfig& config, std::vector<std::string>& skipped) {
  std::vector<Server> out;
  for (const auto& url : config.urls) {
    auto s = parse_url(url);
    if (!s) {
      skipped.push_back(s.error());
      continue;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type avoids repeated results for the same address. Only the address is
    // used, so this serves TCP and TLS relays too.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (int e = getaddrinfo(s->host.c_str(), nullptr, &hints, &found); e != 0 || !found) {
      skipped.push_back(fmt::format("'{}': {}", s->host, gai_strerror(e)));
      continue;
    }
    // Prefer IPv4: it is what most STUN and TURN servers answer on.
    const addrinfo* pick = found;
    for (const addrinfo* a = found; a; a = a->ai_next)
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    char host[NI_MAXHOST];
    // The numeric form is written without a reverse lookup. `pick` points into the `found` list,
    // so the list is freed after this.
    if (getnameinfo(pick->ai_addr, pick->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
      s->ip = host;
      out.push_back(*s);
    }
    freeaddrinfo(found);
  }
  return out;
}

// The Agent owns the libnice object from the moment it exists, so each early error return cleans
// up through the destructor, which copes with a missing agent or stream.
std::expected<std::unique_ptr<Agent>, std::string> Agent::create(GMainContext* context, bool controlling,
                                                                 const std::vector<Server>& servers,
                                                                 const ice::IceConfig& credentials, Callbacks callbacks) {
  std::unique_ptr<Agent> a(new Agent());
  a->cb_ = std::move(callbacks);
  a->agent_ = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  if (!a->agent_) return std::unexpected(std::string("could not create the ICE agent"));
  // No UPnP: the agent would ask the local network's router to forward a public port here.
  g_object_set(G_OBJECT(a->agent_), "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "upnp", FALSE,
               nullptr);
  for (const auto& s : servers) {
    if (s.kind == Server::Kind::Stun) {
      // The agent takes one STUN server; the first one wins.
      g_object_set(G_OBJECT(a->agent_), "stun-server", s.ip.c_str(), "stun-server-port", static_cast<guint>(s.port), nullptr);
      break;
    }
  }

  // Every interface address, loopback included, so that two programs on one machine meet.
  GList* ips = nice_interfaces_get_local_ips(TRUE);
  for (GList* i = ips; i; i = i->next) {
    std::string_view ip = static_cast<const char*>(i->data);
    // Link-local IPv6 addresses need an interface scope, which a candidate line does not carry.
    if (starts_with_nocase(ip, "fe80:")) continue;
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, static_cast<const char*>(i->data))) nice_agent_add_local_address(a->agent_, &addr);
  }
  // Both the list and its strings belong to the caller.
  g_list_free_full(ips, g_free);

  a->stream_ = nice_agent_add_stream(a->agent_, 1);
  if (a->stream_ == 0) return std::unexpected(std::string("could not add the ICE stream"));
  nice_agent_set_stream_name(a->agent_, a->stream_, "application");
  // Relays are set per stream and component, so this has to come after the stream is added. Unlike
  // STUN, each TURN server in the list is registered; the `continue` moves on to the next server.
  for (const auto& s : servers) {
    NiceRelayType type = NICE_RELAY_TYPE_TURN_UDP;
    switch (s.kind) {
      case Server::Kind::Stun: continue;
      case Server::Kind::TurnUdp: type = NICE_RELAY_TYPE_TURN_UDP; break;
      case Server::Kind::TurnTcp: type = NICE_RELAY_TYPE_TURN_TCP; break;
      case Server::Kind::TurnTls: type = NICE_RELAY_TYPE_TURN_TLS; break;
    }
    nice_agent_set_relay_info(a->agent_, a->stream_, kComponent, s.ip.c_str(), s.port,
                              credentials.username.value_or("").c_str(), credentials.credential.value_or("").c_str(), type);
  }
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(a->agent_, a->stream_, &ufrag, &pwd))
    return std::unexpected(std::string("the ICE agent has no credentials"));
  // libnice returns allocated strings, so they are copied before being freed.
  a->ufrag_ = ufrag;
  a->pwd_ = pwd;
  g_free(ufrag);
  g_free(pwd);

  // Handlers go in before gather can run, because candidates may be signalled while that call is
  // still in progress.
  g_signal_connect(G_OBJECT(a->agent_), "new-candidate-full", G_CALLBACK(candidate_cb), a.get());
  g_signal_connect(G_OBJECT(a->agent_), "candidate-gathering-done", G_CALLBACK(gathering_done_cb), a.get());
  g_signal_connect(G_OBJECT(a->agent_), "component-state-changed", G_CALLBACK(state_cb), a.get());
  if (!nice_agent_attach_recv(a->agent_, a->stream_, kComponent, context, recv_cb, a.get()))
    return std::unexpected(std::string("could not attach to the ICE component"));
  return a;
}

// Signals and the receive function are detached first, so that nothing libnice does while being
// released can call into a half-destroyed Agent.
Agent::~Agent() {
  if (!agent_) return;
  g_signal_handlers_disconnect_by_data(G_OBJECT(agent_), this);
  if (stream_) nice_agent_attach_recv(agent_, stream_, kComponent, nullptr, nullptr, nullptr);
  g_object_unref(agent_);
}

bool Agent::gather() { return nice_agent_gather_candidates(agent_, stream_); }

// Connectivity checks are authenticated with both sides' credentials, so no path can come up
// before these are set.
bool Agent::set_remote_credentials(const std::string& ufrag, const std::string& pwd) {
  return nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
}

// The libnice parser wants a full SDP attribute line, so the "a=" that on_candidate strips is put
// back. libnice copies the candidates, which leaves the list to be freed here. A count of 0 still
// returns true; only a negative result is an error.
bool Agent::add_remote_candidate(std::string_view candidate) {
  std::string line = "a=" + std::string(candidate);
  NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
  if (!c) return false;
  GSList* list = g_slist_append(nullptr, c);
  int added = nice_agent_set_remote_candidates(agent_, stream_, kComponent, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return added >= 0;
}

// In trickle mode libnice keeps waiting for more candidates until told this, and only then can it
// give up and report failure.
void Agent::remote_gathering_done() { nice_agent_peer_candidate_gathering_done(agent_, stream_); }

// libnice returns a copy of its list, so the candidates are freed along with it.
size_t Agent::remote_candidates() const {
  GSList* held = nice_agent_get_remote_candidates(agent_, stream_, kComponent);
  const size_t n = g_slist_length(held);
  g_slist_free_full(held, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return n;
}

// Nothing is queued: a datagram refused here is gone unless the caller sends it again.
bool Agent::send(std::span<const uint8_t> datagram) {
  if (state_ != State::Connected) return false;
  return nice_agent_send(agent_, stream_, kComponent, static_cast<guint>(datagram.size()),
                         reinterpret_cast<const gchar*>(datagram.data())) == static_cast<gint>(datagram.size());
}

void Agent::on_candidate(void* candidate) {
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent_, static_cast<NiceCandidate*>(candidate));
  if (!sdp) return;
  std::string text = sdp;
  g_free(sdp);
  if (text.starts_with("a=")) text.erase(0, 2);
  if (cb_.candidate) cb_.candidate(std::move(text));
}

// Using the candidate callback keeps the end marker in order behind the candidates.
void Agent::on_gathering_done() {
  if (cb_.candidate) cb_.candidate({});
}

// CONNECTED and READY both become Connected, so moving from one to the other reports nothing.
// Other libnice states leave the value alone: an agent that returns to connecting still counts as
// Connected. `state_` is set before the callback, which may therefore call send straight away.
void Agent::on_state(unsigned state) {
  State next = state_;
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) next = State::Connected;
  else if (state == NICE_COMPONENT_STATE_FAILED) next = State::Failed;
  if (next == state_) return;
  state_ = next;
  if (cb_.state) cb_.state(next);
}

// The span borrows libnice's buffer and is valid only during the callback; a receiver that keeps
// the data must copy it.
void Agent::on_data(const char* data, unsigned size) {
  if (cb_.data) cb_.data({reinterpret_cast<const uint8_t*>(data), size});
}

}  // namespace vl_net::rtc::agent
