#include "vl_net/rtc.hpp"

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_net/rtc/agent.hpp"
#include "vl_net/rtc/dtls.hpp"
#include "vl_net/rtc/faults.hpp"
#include "vl_net/rtc/link.hpp"
#include "vl_net/rtc/sdp.hpp"
#include "vl_net/rtc/signaller.hpp"

namespace vl_net::rtc {

namespace {

using transport::LinkState;
using transport::Packet;
using transport::TransportError;

constexpr uint16_t kSctpPort = 5000;
constexpr uint32_t kMaxMessage = 65536;
constexpr uint64_t kKeepAliveMs = 10000;
// A peer's remote candidates over its link's whole life, those of its description and those
// before it among them: an honest peer sends a handful.
constexpr size_t kMaxRemoteCandidates = 256;
// The signalling connection lost this soon after a peer's candidates were passed over is told
// as that peer's flood.
constexpr uint64_t kFloodEndMs = 3000;
constexpr size_t kMaxUnsent = 64;
// A link that ended without the server's word waits this long for it: a server that went down
// takes both links' signalling along, and one side's link may close before its socket says so.
constexpr uint64_t kEndGraceMs = 1000;
constexpr size_t kMaxNotices = 16;
// Signalling handlers run per pass of the network loop: a server that never stops sending would
// otherwise keep one pass going, and the loop from ever seeing the stop flag.
constexpr int kMaxHandlersPerPass = 256;

std::string join_timeout_text(const std::string& url) {
  return fmt::format(
      "could not join the room on the signal server {} within {} s; check that vl-signal is running there and that "
      "the signal URL is right",
      url_host(url), kJoinTimeoutMs / 1000);
}

std::string link_timeout_text(uint64_t timeout_ms) {
  return fmt::format(
      "the other player is in the room but the peer link did not open within {} s; on one machine or LAN set ICE "
      "servers to 'none' and check the firewall, across the internet make sure UDP is not blocked or add a TURN "
      "server (see README.md, section \"Online co-op\")",
      timeout_ms / 1000);
}

// A description from the other side that this side cannot use ends the attempt at once.
std::string refused_text(std::string_view what, std::string_view why) {
  return fmt::format("the other player's WebRTC {} could not be used: {}", what, why);
}

std::string lost_text(std::string_view what) { return fmt::format("the link to the other player was lost: {}", what); }

constexpr std::string_view kMismatchNotice =
    "the other player's certificate does not match the fingerprint it signalled; it was refused, waiting for "
    "another player";
constexpr std::string_view kRefusedText =
    "the other player refused this side's certificate (it does not match the fingerprint this side signalled); "
    "left the room";

const std::string kFloodNotice =
    fmt::format("the other player sent more than {} ICE candidates; the rest are passed over", kMaxRemoteCandidates);

std::string flood_end_text(const std::string& why) {
  return fmt::format(
      "the other player flooded this side with ICE candidates until the signal server disconnected it: {}", why);
}

std::string connect_failed_text(const std::string& why) {
  return fmt::format(
      "could not connect to the signal server ({}); check that vl-signal is running and that the signal URL is right",
      why);
}

struct Outcome {
  enum class Kind : uint8_t { Ended, Panicked, Failed, RoomFull, PeerLeft };
  Kind kind = Kind::Ended;
  std::string text;
};

// The link's state once the network thread has ended this way.
LinkState ended_state(const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::RoomFull: return LinkState::room_full();
    case Outcome::Kind::PeerLeft: return LinkState::peer_left();
    case Outcome::Kind::Panicked:
    case Outcome::Kind::Failed: return LinkState::failed(o.text);
    case Outcome::Kind::Ended: break;
  }
  return LinkState::failed("signalling loop ended");
}

struct PeerChange {
  SignalPeerId peer;
  bool connected = false;
};

struct Incoming {
  SignalPeerId sender;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct RtcTransport::Shared {
  std::mutex mu;  // guards everything below up to `progress_mu`
  std::deque<PeerChange> changes;
  std::deque<Incoming> packets[2];
  size_t queued_packets = 0, queued_bytes = 0;
  bool overflowed = false;
  std::map<SignalPeerId, std::shared_ptr<sctp::Association>> channels;
  bool finished = false;
  Outcome outcome;
  std::vector<std::string> notices;  // for the player, while the link goes on
  std::atomic<size_t> remote_candidates{0};  // the linked peer's agent holds

  mutable std::mutex progress_mu;
  Progress progress;

  std::atomic<bool> stop{false};
  GMainContext* ctx = g_main_context_new();

  ~Shared() { g_main_context_unref(ctx); }
  void wake() { g_main_context_wakeup(ctx); }
};

namespace {

using Shared = RtcTransport::Shared;

struct Peer {
  SignalPeerId id;
  bool offerer = false;
  std::string mid = "0";  // the data section's, as the offer named it
  std::unique_ptr<agent::Agent> ice;
  std::unique_ptr<link::Link> link;
  std::unique_ptr<faults::Path> path;  // tests only: between the agent and the link
  bool remote_set = false;
  std::vector<std::string> early;  // candidates that came before the description
  bool early_done = false;
  size_t candidates = 0;  // remote ones taken, the early list's among them
  std::deque<std::vector<uint8_t>> unsent;  // datagrams from before ICE found a path
  bool announced = false;                   // the main thread was told it connected
};

// Everything that runs on the network thread.
class Net {
 public:
  Net(std::shared_ptr<Shared> shared, std::string url, ice::IceConfig ice, LogSink log,
      std::shared_ptr<faults::Conditioner> faults)
      : sh_(std::move(shared)), url_(std::move(url)), ice_(std::move(ice)), log_(std::move(log)), faults_(std::move(faults)) {
    std::random_device rd;
    session_id_ = (static_cast<uint64_t>(rd()) << 31) ^ rd();
  }

  Outcome run() {
    auto url = signaller::parse_url(url_);
    if (!url) return {Outcome::Kind::Failed, connect_failed_text(url.error())};
    auto id = dtls::Identity::generate();
    if (!id) return {Outcome::Kind::Failed, id.error()};
    identity_ = *id;
    std::vector<std::string> skipped;
    servers_ = agent::resolve(ice_, skipped);

    GMainContext* ctx = sh_->ctx;
    g_main_context_push_thread_default(ctx);
    GSource* timer = g_timeout_source_new(5);
    g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(timer, ctx);

    sig_ = std::make_unique<signaller::Signaller>(
        io_, *url,
        signaller::Callbacks{[this] { next_keepalive_ = clock_ms() + kKeepAliveMs; },
                             [this](std::string text) { on_message(text); },
                             [this](signaller::End e) {
                               end_ = std::move(e);
                               end_ms_ = clock_ms();
                             }},
        2);
    sig_->start();
    while (!sh_->stop.load() && !end_ && !refused_ && !(linked_ended_ && clock_ms() >= grace_until_)) {
      g_main_context_iteration(ctx, TRUE);
      tick();
    }
    bool asked = sh_->stop.load();
    shutdown();
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(ctx);

    if (refused_ && !asked) return {Outcome::Kind::Failed, *refused_};
    // The server's own end comes first: with it gone the link's end says nothing of the peer.
    if (linked_ended_ && !asked && !(end_ && end_->kind == signaller::End::Kind::Lost)) return link_end_;
    if (asked || !end_) return {};
    switch (end_->kind) {
      case signaller::End::Kind::Closed: return {};
      case signaller::End::Kind::Refused:
        // The server answers a full room with 409; the status decides, not the text.
        if (end_->http_status == 409) return {Outcome::Kind::RoomFull, end_->text};
        return {Outcome::Kind::Failed, connect_failed_text(end_->text)};
      case signaller::End::Kind::ConnectFailed: return {Outcome::Kind::Failed, connect_failed_text(end_->text)};
      case signaller::End::Kind::Lost:
        if (flood_ms_ != 0 && end_ms_ - flood_ms_ <= kFloodEndMs)
          return {Outcome::Kind::Failed, flood_end_text(end_->text)};
        return {Outcome::Kind::Failed, "signal server disconnected: " + end_->text};
    }
    return {};
  }

 private:
  void poll_io() {
    if (io_.stopped()) io_.restart();
    for (int i = 0; i < kMaxHandlersPerPass && io_.poll_one() != 0; ++i) {
    }
  }

  void tick() {
    poll_io();
    uint64_t now = clock_ms();
    if (sig_->open() && now >= next_keepalive_) {
      sig_->send(encode_request(KeepAlive{}));
      next_keepalive_ = now + kKeepAliveMs;
    }
    if (peer_) service(*peer_);
    if (peer_ && faults_) flood(*peer_, now);
    retired_.clear();
  }

  // Signalling events, observed into the progress record and then acted on.
  void on_message(const std::string& text) {
    auto ev = decode_event(text);
    if (!ev) return;
    if (linked_ended_) {  // leaving the room: no new peer, but the server's word on the one that went
      if (auto* l = std::get_if<PeerLeft>(&*ev); l && ended_.size() > 0 && ended_.back() == l->id) {
        link_end_ = {Outcome::Kind::PeerLeft, {}};
        grace_until_ = 0;
      }
      return;
    }
    {
      std::lock_guard lock(sh_->progress_mu);
      auto& peers = sh_->progress.peers;
      // A peer this side is done with (refused, or gone) is not listed again by its late signals.
      auto add = [&](const SignalPeerId& id) {
        if (!ended_peer(id) && std::find(peers.begin(), peers.end(), id) == peers.end()) peers.push_back(id);
      };
      if (auto* a = std::get_if<IdAssigned>(&*ev)) sh_->progress.joined = true, (void)a;
      else if (auto* n = std::get_if<NewPeer>(&*ev)) add(n->id);
      else if (auto* s = std::get_if<SignalFrom>(&*ev)) add(s->sender);
      else if (auto* l = std::get_if<PeerLeft>(&*ev)) std::erase(peers, l->id);
    }
    if (auto* n = std::get_if<NewPeer>(&*ev)) {
      if (!peer_ && !ended_peer(n->id)) start_peer(n->id, nullptr);
    } else if (auto* l = std::get_if<PeerLeft>(&*ev)) {
      if (peer_ && peer_->id == l->id) end_peer({Outcome::Kind::PeerLeft, {}}, 0);
      // A peer gone from the room signals nothing more: this side need not remember it.
      if (!linked_ended_) std::erase(ended_, l->id);
    } else if (auto* s = std::get_if<SignalFrom>(&*ev)) {
      if (s->data.size() > signaller::kMaxMessage) return;
      auto payload = decode_payload(s->data);
      if (!payload) return;
      switch (payload->kind) {
        case SignalPayload::Kind::Offer:
          if (!peer_ && !ended_peer(s->sender)) {
            auto d = sdp::parse(payload->text);
            if (!d) return refuse("offer", d.error().message());
            start_peer(s->sender, &*d);
          }
          break;
        case SignalPayload::Kind::Answer:
          if (peer_ && peer_->id == s->sender && peer_->offerer && !peer_->remote_set) {
            auto d = sdp::parse(payload->text);
            if (!d) return refuse("answer", d.error().message());
            apply_remote(*peer_, *d);
          }
          break;
        case SignalPayload::Kind::IceCandidate:
          if (peer_ && peer_->id == s->sender) add_candidate(*peer_, payload->text);
          break;
      }
    }
  }

  void refuse(std::string_view what, const std::string& why) {
    if (refused_) return;
    refused_ = refused_text(what, why);
    if (log_) log_(*refused_);
  }

  bool ended_peer(const SignalPeerId& id) const { return std::find(ended_.begin(), ended_.end(), id) != ended_.end(); }

  void send_signal(const SignalPeerId& to, SignalPayload::Kind kind, std::string text) {
    sig_->send(encode_request(SignalTo{to, encode_payload(SignalPayload{kind, std::move(text)})}));
  }

  // The peer that got NewPeer offers; the one that got the offer answers (and is the DTLS client).
  void start_peer(const SignalPeerId& id, const sdp::Description* offer) {
    auto p = std::make_unique<Peer>();
    Peer* raw = p.get();
    p->id = id;
    p->offerer = offer == nullptr;
    agent::Callbacks cb{
        [this, raw](std::string c) {
          std::optional<std::string> ufrag = raw->ice ? std::optional(raw->ice->ufrag()) : std::nullopt;
          send_signal(raw->id, SignalPayload::Kind::IceCandidate,
                      encode_candidate(IceCandidateInit{std::move(c), raw->mid, 0, ufrag}));
        },
        [this, raw](agent::State s) {
          if (s == agent::State::Connected) flush(*raw);
          else if (s == agent::State::Failed && raw->announced) lost(*raw, "ICE failed", false);
        },
        [this, raw](std::span<const uint8_t> d) {
          if (raw->path) raw->path->receive(d);
          else receive(*raw, d);
        }};
    auto a = agent::Agent::create(sh_->ctx, p->offerer, servers_, ice_, std::move(cb));
    if (!a) return;
    p->ice = std::move(*a);
    sh_->remote_candidates = 0;
    if (faults_)
      p->path = std::make_unique<faults::Path>(
          faults_, sh_->ctx, [raw](std::span<const uint8_t> d) { raw->ice->send(d); },
          [this, raw](std::span<const uint8_t> d) {
            if (peer_.get() == raw) receive(*raw, d);
          });
    sdp::Description local;
    local.ice_ufrag = p->ice->ufrag();
    local.ice_pwd = p->ice->pwd();
    local.fingerprint = identity_->fingerprint();
    if (faults_ && faults_->schedule().wrong_fingerprint) local.fingerprint[0] ^= 1;
    local.setup = p->offerer ? sdp::Setup::ActPass : sdp::Setup::Active;
    local.sctp_port = kSctpPort;
    local.max_message_size = kMaxMessage;
    if (offer) {  // answered in the offer's own form, for its section
      local.profile = offer->profile;
      local.mid = offer->mid;
      p->mid = offer->mid;
    }
    send_signal(id, p->offerer ? SignalPayload::Kind::Offer : SignalPayload::Kind::Answer, sdp::write(local, session_id_));
    peer_ = std::move(p);
    if (offer) apply_remote(*raw, *offer);
    if (peer_.get() == raw) raw->ice->gather();
  }

  void apply_remote(Peer& p, const sdp::Description& d) {
    auto client = sdp::dtls_client(p.offerer ? sdp::Setup::ActPass : sdp::Setup::Active, d.setup);
    if (!client) return refuse(p.offerer ? "answer" : "offer", client.error().message());
    if (!p.ice->set_remote_credentials(d.ice_ufrag, d.ice_pwd)) return;
    auto ctx_ref = std::shared_ptr<GMainContext>(g_main_context_ref(sh_->ctx), g_main_context_unref);
    link::Params params{identity_, *client, d.fingerprint, kSctpPort, d.sctp_port, d.max_message_size};
    auto l = link::Link::create(params, [ctx_ref] { g_main_context_wakeup(ctx_ref.get()); });
    if (!l) return;
    p.link = std::move(*l);
    p.remote_set = true;
    p.link->start();
    flush(p);
    for (const auto& c : d.candidates)
      if (take_candidate(p)) p.ice->add_remote_candidate(c);
    for (const auto& c : p.early) p.ice->add_remote_candidate(c);
    p.early.clear();
    sh_->remote_candidates = p.ice->remote_candidates();
    if (p.early_done) p.ice->remote_gathering_done();
  }

  void receive(Peer& p, std::span<const uint8_t> d) {
    if (!p.link) return;
    p.link->on_datagram(d);
    flush(p);
    events(p);
  }

  void add_candidate(Peer& p, const std::string& text) {
    auto c = decode_candidate(text);
    if (!c) return;
    if (c->candidate.empty()) {
      if (!p.remote_set) p.early_done = true;
      else p.ice->remote_gathering_done();
      return;
    }
    if (!take_candidate(p)) return;
    if (!p.remote_set) {
      p.early.push_back(c->candidate);
      return;
    }
    p.ice->add_remote_candidate(c->candidate);
    sh_->remote_candidates = p.ice->remote_candidates();
  }

  // Counts one of the peer's remote candidates against the bound; past it, says so once for the
  // link: visitors can come one after another, each with a flood of its own.
  bool take_candidate(Peer& p) {
    if (p.candidates < kMaxRemoteCandidates) {
      ++p.candidates;
      return true;
    }
    flood_ms_ = clock_ms();
    if (!std::exchange(flood_said_, true)) notice(kFloodNotice);
    return false;
  }

  // A note for the log and the player.
  void notice(const std::string& text) {
    if (log_) log_(text);
    std::lock_guard lock(sh_->mu);
    if (sh_->notices.size() < kMaxNotices) sh_->notices.push_back(text);
  }

  // Tests only: made-up host candidates on loopback addresses, so that no check the peer's agent
  // makes to them leaves the machine, signalled to the peer at the schedule's rate, from this
  // side's offer or answer on or from the link's opening.
  void flood(Peer& p, uint64_t now) {
    const auto& s = faults_->schedule();
    if (s.candidates == 0 || (!s.early_candidates && !p.announced)) return;
    if (flood_since_ == 0) flood_since_ = now;
    const uint64_t due = (now - flood_since_) * s.candidates / 1000;
    for (int i = 0; flood_sent_ < due && i < kMaxHandlersPerPass; ++i, ++flood_sent_) {
      const uint64_t n = flood_sent_;
      send_signal(p.id, SignalPayload::Kind::IceCandidate,
                  encode_candidate(IceCandidateInit{
                      fmt::format("candidate:{} 1 udp 2122260223 127.{}.{}.{} {} typ host", 1000 + n, (n >> 16) & 255,
                                  (n >> 8) & 255, n & 255, 1024 + n % 60000),
                      p.mid, 0, p.ice->ufrag()}));
    }
  }

  void flush(Peer& p) {
    if (p.link)
      for (auto& d : p.link->take_datagrams()) {
        if (p.unsent.size() >= kMaxUnsent) p.unsent.pop_front();
        p.unsent.push_back(std::move(d));
      }
    if (!p.ice || p.ice->state() != agent::State::Connected) return;
    while (!p.unsent.empty()) {
      if (p.path) p.path->send(p.unsent.front());
      else p.ice->send(p.unsent.front());
      p.unsent.pop_front();
    }
  }

  void service(Peer& p) {
    if (!p.link) return;
    p.link->pump();
    flush(p);
    events(p);
  }

  // A handshake that failed on a certificate: when this side's check refused the peer's, this
  // side waits for another peer; when the peer refused this side's, this side leaves the room so
  // the other can meet a real partner.
  void check_handshake(Peer& p) {
    if (peer_.get() != &p || !p.link || p.link->refused().empty() || p.announced) return;
    if (p.link->refused_certificate()) {
      // Said once: players with the wrong certificate can come one after another at will.
      if (!std::exchange(mismatch_said_, true)) notice(std::string(kMismatchNotice));
      {
        std::lock_guard lock(sh_->progress_mu);
        std::erase(sh_->progress.peers, p.id);
      }
      end_peer({}, 0);
    } else if (p.link->certificate_refused_by_peer() && !refused_) {
      refused_ = std::string(kRefusedText);
      if (log_) log_(*refused_);
    }
    // Other handshake failures are the network's: the peer-link time-out gives its advice.
  }

  void events(Peer& p) {
    check_handshake(p);
    for (auto& e : p.link->take_events()) {
      if (peer_.get() != &p) return;
      switch (e.kind) {
        case link::Event::Kind::Open: {
          std::lock_guard lock(sh_->mu);
          sh_->channels[p.id] = p.link->channels();
          sh_->changes.push_back({p.id, true});
          p.announced = true;
          break;
        }
        case link::Event::Kind::Message: deliver(p, e.channel, std::move(e.bytes)); break;
        case link::Event::Kind::Closed: lost(p, e.text, e.graceful); return;
      }
    }
  }

  void deliver(Peer& p, uint8_t channel, std::vector<uint8_t> bytes) {
    std::lock_guard lock(sh_->mu);
    if (sh_->queued_packets >= kMaxQueuedPackets || sh_->queued_bytes + bytes.size() > kMaxQueuedBytes) {
      if (channel == transport::kReliable) sh_->overflowed = true;
      return;
    }
    ++sh_->queued_packets;
    sh_->queued_bytes += bytes.size();
    sh_->packets[channel & 1].push_back({p.id, std::move(bytes)});
  }

  // The link to this peer ended after it was up: shut down by the peer (it left) or lost.
  void lost(Peer& p, const std::string& why, bool graceful) {
    if (peer_.get() != &p) return;
    end_peer(graceful ? Outcome{Outcome::Kind::PeerLeft, {}} : Outcome{Outcome::Kind::Failed, lost_text(why)},
             clock_ms() + kEndGraceMs);
  }

  // A peer whose link was announced is the only one this side ever plays with: when it goes,
  // this side leaves the room (after `grace_until`, waiting for the server's word), so a player
  // coming back finds it free. `why` is the outcome unless the server's word changes it.
  void end_peer(Outcome why, uint64_t grace_until) {
    if (!peer_) return;
    if (peer_->announced) {
      std::lock_guard lock(sh_->mu);
      sh_->channels.erase(peer_->id);
      sh_->changes.push_back({peer_->id, false});
      linked_ended_ = true;
      link_end_ = std::move(why);
      grace_until_ = grace_until;
    }
    ended_.push_back(peer_->id);
    retired_.push_back(std::move(peer_));  // destroyed after the callback that got here returns
  }

  void shutdown() {
    if (peer_ && peer_->link) {
      peer_->link->close();
      flush(*peer_);
      if (peer_->path) peer_->path->flush_out();
    }
    {
      std::lock_guard lock(sh_->mu);
      sh_->channels.clear();
    }
    if (sig_ && !end_) {
      sig_->close();
      uint64_t until = clock_ms() + 300;
      while (!end_ && clock_ms() < until) {
        poll_io();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    peer_.reset();
    retired_.clear();
    sig_.reset();
    while (g_main_context_iteration(sh_->ctx, FALSE)) {
    }
  }

  std::shared_ptr<Shared> sh_;
  std::string url_;
  ice::IceConfig ice_;
  LogSink log_;
  std::shared_ptr<faults::Conditioner> faults_;
  std::optional<std::string> refused_;
  std::vector<agent::Server> servers_;
  std::shared_ptr<const dtls::Identity> identity_;
  boost::asio::io_context io_;
  std::unique_ptr<signaller::Signaller> sig_;
  std::optional<signaller::End> end_;
  std::unique_ptr<Peer> peer_;
  std::vector<std::unique_ptr<Peer>> retired_;
  std::vector<SignalPeerId> ended_;
  bool linked_ended_ = false;
  Outcome link_end_;
  uint64_t grace_until_ = 0;
  uint64_t next_keepalive_ = 0;
  uint64_t session_id_ = 0;
  uint64_t end_ms_ = 0;    // when the signalling connection ended
  uint64_t flood_ms_ = 0;  // when a peer's candidate was last passed over
  bool mismatch_said_ = false;
  bool flood_said_ = false;
  uint64_t flood_since_ = 0, flood_sent_ = 0;  // tests only: this side's own flood
};

}  // namespace

uint64_t clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string url_host(std::string_view url) {
  size_t p = url.find("://");
  std::string_view rest = p == std::string_view::npos ? url : url.substr(p + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

std::unique_ptr<RtcTransport> RtcTransport::connect(std::string room_url, std::optional<ice::IceConfig> ice,
                                                   LogSink log, std::shared_ptr<faults::Conditioner> faults) {
  std::unique_ptr<RtcTransport> t(new RtcTransport());
  t->room_url_ = room_url;
  t->shared_ = std::make_shared<Shared>();
  t->stage_since_ = clock_ms();
  if (faults && faults->schedule().link_timeout_ms) t->link_timeout_ms_ = faults->schedule().link_timeout_ms;
  try {
    t->thread_ = std::thread([sh = t->shared_, url = std::move(room_url),
                              ice = ice.value_or(ice::IceConfig::default_config()), log = std::move(log),
                              faults = std::move(faults)] {
      vl_base::set_thread_name("vl-net-rtc");
      Outcome o;
      try {
        Net net(sh, url, ice, log, faults);
        o = net.run();
      } catch (...) {
        o = {Outcome::Kind::Panicked, "the WebRTC socket's message loop failed"};
      }
      std::lock_guard lock(sh->mu);
      sh->outcome = std::move(o);
      sh->finished = true;
    });
  } catch (const std::system_error& e) {
    t->state_ = LinkState::failed(fmt::format("could not start network thread: {}", e.what()));
    t->stage_ = 4;
  }
  return t;
}

RtcTransport::~RtcTransport() {
  close_socket();
  if (thread_.joinable()) thread_.join();
}

void RtcTransport::close_socket() {
  if (!shared_) return;
  shared_->stop.store(true);
  shared_->wake();
}

std::vector<std::string> RtcTransport::take_notices() {
  std::lock_guard lock(shared_->mu);
  return std::exchange(shared_->notices, {});
}

size_t RtcTransport::remote_candidates() const { return shared_->remote_candidates; }

Progress RtcTransport::progress() const {
  std::lock_guard lock(shared_->progress_mu);
  return shared_->progress;
}

std::vector<Packet> RtcTransport::recv() {
  std::deque<PeerChange> changes;
  std::deque<Incoming> packets[2];
  bool overflowed = false;
  std::optional<Outcome> ended;
  {
    std::lock_guard lock(shared_->mu);
    changes.swap(shared_->changes);
    packets[0].swap(shared_->packets[0]);
    packets[1].swap(shared_->packets[1]);
    shared_->queued_packets = 0;
    shared_->queued_bytes = 0;
    overflowed = std::exchange(shared_->overflowed, false);
    if (shared_->finished) ended = shared_->outcome;  // with the changes it came after
  }
  for (const auto& c : changes) {
    if (state_.terminal()) break;
    if (c.connected) {
      if (!linked_) {
        linked_ = c.peer;
        state_ = LinkState::up();
      }
    } else if (linked_ && *linked_ == c.peer) {
      link_gone_ = true;  // the network thread's outcome says why, within kEndGraceMs
    }
  }
  // After the changes: a peer that linked and left before the network thread ended is heard.
  if (ended && !std::exchange(outcome_taken_, true) && !state_.terminal()) state_ = ended_state(*ended);
  if (overflowed && !state_.terminal()) {
    close_socket();
    state_ = LinkState::failed(fmt::format("more than {} packets were waiting to be read; the link was closed", kMaxQueuedPackets));
  }

  bool listed = false, joined = false;
  std::optional<SignalPeerId> first_listed;
  {
    std::lock_guard lock(shared_->progress_mu);
    listed = !shared_->progress.peers.empty();
    if (listed) first_listed = shared_->progress.peers.front();
    joined = shared_->progress.joined;
  }
  auto stage_now = [&]() -> uint8_t {
    if (state_.terminal()) return 4;
    if (linked_) return 3;
    if (listed) return 2;
    if (joined) return 1;
    return 0;
  };
  uint64_t now = clock_ms();
  uint8_t stage = stage_now();
  // Another peer in place of the one listed is a new wait for the link, though no read saw the
  // room without a peer between them: visitors coming one after another give no time-out.
  if (stage != stage_ || (stage == 2 && first_listed != listed_)) {
    stage_ = stage;
    stage_since_ = now;
  }
  listed_ = std::move(first_listed);
  if (stage_ == 0 && now - stage_since_ >= kJoinTimeoutMs) {
    close_socket();
    state_ = LinkState::failed(join_timeout_text(room_url_));
  } else if (stage_ == 2 && now - stage_since_ >= link_timeout_ms_) {
    close_socket();
    state_ = LinkState::failed(link_timeout_text(link_timeout_ms_));
  }
  if (state_.terminal() && stage_ != 4) {
    stage_ = 4;
    stage_since_ = now;
  }

  std::vector<Packet> out;
  for (uint8_t ch = 0; ch < 2; ++ch)
    for (auto& p : packets[ch])
      if (linked_ && p.sender == *linked_) out.push_back({ch, std::move(p.bytes)});
  return out;
}

std::expected<void, TransportError> RtcTransport::send(transport::Channel channel, std::span<const uint8_t> bytes) {
  if (state_.terminal()) return std::unexpected(TransportError::link_closed());
  if (!linked_) return std::unexpected(TransportError::not_connected());
  if (channel > transport::kUnreliable) return std::unexpected(TransportError::other(fmt::format("no channel {}", channel)));
  std::shared_ptr<sctp::Association> a;
  {
    std::lock_guard lock(shared_->mu);
    if (auto it = shared_->channels.find(*linked_); it != shared_->channels.end()) a = it->second;
  }
  // The linked peer's channels end only with the link; its reason follows in the state.
  if (!a || link_gone_) return std::unexpected(TransportError::link_closed());
  if (auto r = a->send(channel, bytes); !r)
    return std::unexpected(a->closed() ? TransportError::link_closed() : TransportError::other(r.error()));
  return {};
}

}  // namespace vl_net::rtc
