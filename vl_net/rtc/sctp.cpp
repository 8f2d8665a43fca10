/*
 * Runs SCTP associations over packets that the caller carries, through the usrsctp stack's AF_CONN
 * addresses. Each association has a numeric id that doubles as its address in the stack; the
 * output callback looks it up, queues the packet in the outbox found there and calls `wake`, and
 * take_packets collects it. Incoming packets enter by receive, and poll then reads messages and
 * notifications as events. `mu_` guards the socket and the waiting messages, the outbox has its
 * own mutex, and a global one guards the registry.
 */
#include "vl_net/rtc/sctp.hpp"

#include <usrsctp.h>

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <map>

#include <fmt/format.h>

namespace vl_net::rtc::sctp {

namespace {

constexpr uint32_t kPpidBinary = 53;
// An SCTP message needs at least one byte, so an empty one travels as a single zero byte under
// this identifier, and poll clears it again.
constexpr uint32_t kPpidBinaryEmpty = 57;
constexpr uint32_t kMtu = 1200;

// Connection addresses of live associations; the stack's callbacks find their outbox here, so
// a callback that races a teardown finds nothing instead of freed memory.
std::mutex g_mu;
std::map<uintptr_t, std::shared_ptr<Outbox>> g_outboxes;
// Ids only count up, so a late callback for a dead association does not find a newer one. Starting
// at 1 leaves 0 to mean that none was assigned.
std::atomic<uintptr_t> g_next_id{1};

// Returns a shared pointer, so an outbox found here outlives its removal from the map while the
// callback still uses it.
std::shared_ptr<Outbox> find_outbox(void* addr) {
  std::lock_guard lock(g_mu);
  auto it = g_outboxes.find(reinterpret_cast<uintptr_t>(addr));
  return it == g_outboxes.end() ? nullptr : it->second;
}

// The packet is copied because the buffer belongs to the stack. Returning 0 for a dropped packet
// makes it look lost on the way, which SCTP's retransmission already handles.
int conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto box = find_outbox(addr);
  if (!box) return 0;
  {
    std::lock_guard lock(box->mu);
    if (box->packets.size() >= kMaxQueued) return 0;  // dropped, as on a full link
    auto* p = static_cast<const uint8_t*>(buffer);
    box->packets.emplace_back(p, p + length);
  }
  // Called after the outbox lock is released, so `wake` may take packets. The stack can also get
  // here from within a send or connect that holds `mu_`, so `wake` must not call back into methods
  // that lock it; it should only signal the owner.
  if (box->wake) box->wake();
  return 0;
}

// Reads nothing itself: it signals that the socket has changed, and poll does the reading on the
// owner's thread.
void upcall(struct socket*, void* arg, int) {
  if (auto box = find_outbox(arg); box && box->wake) box->wake();
}

// The stack is global to the process, so its start and its settings happen once, before the first
// socket.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init(0, conn_output, nullptr);
    // ECN needs bits of the IP header, and conn_output passes none on.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // Partial reliability is what lets stream 1 give up on a lost message.
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_blackhole(2);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    // Acknowledged chunks behind a lost one stay queued until it is resent or abandoned; at a
    // game's pace the default of 512 fills within a round trip or two at 10 % loss.
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(16384);
  });
}

// Reads errno, so it must directly follow the failed call.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, strerror(errno)); }

sockaddr_conn conn_address(uintptr_t id, uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = reinterpret_cast<void*>(id);
  return a;
}

}  // namespace

std::expected<std::unique_ptr<Association>, std::string> Association::create(uint16_t local_port, uint16_t remote_port,
                                                                             std::function<void()> wake) {
  init_once();
  std::unique_ptr<Association> a(new Association());
  a->id_ = g_next_id.fetch_add(1);
  a->remote_port_ = remote_port;
  a->outbox_ = std::make_shared<Outbox>();
  a->outbox_->wake = std::move(wake);
  {
    // Registered before the socket exists, so the first callback already finds its outbox. On any
    // failure below, the destructor of `a` undoes the registration.
    std::lock_guard lock(g_mu);
    g_outboxes[a->id_] = a->outbox_;
  }
  usrsctp_register_address(reinterpret_cast<void*>(a->id_));
  a->sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!a->sock_) return std::unexpected(errno_text("could not open an SCTP socket"));
  struct socket* s = a->sock_;
  usrsctp_set_non_blocking(s, 1);
  usrsctp_set_upcall(s, upcall, reinterpret_cast<void*>(a->id_));

  int on = 1;
  int buffer = 1 << 20;
  sctp_initmsg init{};
  init.sinit_num_ostreams = 16;
  init.sinit_max_instreams = 16;
  // On a one-to-one socket with no association yet these set the defaults its association takes
  // (read back by timers()).
  sctp_rtoinfo rto{};
  rto.srto_assoc_id = SCTP_FUTURE_ASSOC;
  rto.srto_initial = kRtoInitialMs;
  rto.srto_min = kRtoMinMs;
  rto.srto_max = kRtoMaxMs;
  sctp_assocparams assoc{};
  assoc.sasoc_assoc_id = SCTP_FUTURE_ASSOC;
  assoc.sasoc_asocmaxrxt = kMaxRetransmissions;
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  path.spp_pathmaxrxt = kMaxRetransmissions;
  // The chain stops at the first option that fails, and so does the loop below, so errno still
  // belongs to that failure when the text is made.
  bool ok = usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on) == 0 &&
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on) == 0 &&
            usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) == 0 &&
            usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) == 0 &&
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init) == 0 &&
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof rto) == 0 &&
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ASSOCINFO, &assoc, sizeof assoc) == 0 &&
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &path, sizeof path) == 0;
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SHUTDOWN_EVENT, SCTP_REMOTE_ERROR}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_type = type;
    ev.se_on = 1;
    ok = ok && usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev) == 0;
  }
  if (!ok) return std::unexpected(errno_text("could not set up the SCTP socket"));
  sockaddr_conn local = conn_address(a->id_, local_port);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return std::unexpected(errno_text("could not bind the SCTP socket"));
  return a;
}

// The upcall goes first, then the socket, and only then the id, so the stack knows the address for
// as long as the socket lives. A callback already past the lookup holds the outbox by its own
// pointer.
Association::~Association() {
  {
    std::lock_guard lock(mu_);
    if (sock_) {
      usrsctp_set_upcall(sock_, nullptr, nullptr);
      usrsctp_close(sock_);
      sock_ = nullptr;
    }
  }
  {
    std::lock_guard lock(g_mu);
    g_outboxes.erase(id_);
  }
  if (id_) usrsctp_deregister_address(reinterpret_cast<void*>(id_));
}

void Association::connect() {
  std::lock_guard lock(mu_);
  if (!sock_) return;
  sctp_paddrparams params{};
  // With AF_CONN the address names the carrier, not the far end, so both ends use this
  // association's id and only the port is the peer's.
  sockaddr_conn remote = conn_address(id_, remote_port_);
  memcpy(&params.spp_address, &remote, sizeof remote);
  // The stack cannot see how large a datagram the path below takes, so discovery is off and the
  // packet size is fixed.
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kMtu;
  params.spp_pathmaxrxt = kMaxRetransmissions;
  // The socket does not block, so EINPROGRESS is the normal answer; poll reports Up once the
  // handshake is done.
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    closed_ = true;
    return;
  }
  // These settings name the peer's address, which the socket knows only after connect.
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
}

// Takes no lock of the association. What the packet carried shows up in the next poll, not here.
void Association::receive(std::span<const uint8_t> packet) {
  if (packet.empty()) return;
  usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
}

std::vector<std::vector<uint8_t>> Association::take_packets() {
  std::lock_guard lock(outbox_->mu);
  std::vector<std::vector<uint8_t>> out(std::make_move_iterator(outbox_->packets.begin()),
                                        std::make_move_iterator(outbox_->packets.end()));
  outbox_->packets.clear();
  return out;
}

// Runs inside poll with `mu_` held, and changes `up_` and `closed_`.
void Association::notification(const uint8_t* data, size_t size, std::vector<Event>& out) {
  if (size < 8) return;  // the notification header
  sctp_notification n{};
  // The copy avoids reading a byte buffer as an aligned struct, and fields beyond a short
  // notification stay zero.
  memcpy(&n, data, std::min(size, sizeof n));
  // The first reason wins: a shutdown event followed by a completed shutdown yields one Closed
  // event.
  auto close_with = [&](std::string why, bool graceful = false) {
    if (closed_) return;
    closed_ = true;
    out.push_back({Event::Kind::Closed, 0, {}, std::move(why), graceful});
  };
  switch (n.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      switch (n.sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
          if (!up_ && !closed_) {
            up_ = true;
            out.push_back({Event::Kind::Up, 0, {}, {}});
          }
          break;
        case SCTP_COMM_LOST: close_with("the SCTP association was lost"); break;
        case SCTP_SHUTDOWN_COMP: close_with("the SCTP association was shut down", true); break;
        case SCTP_CANT_STR_ASSOC: close_with("the SCTP association could not start"); break;
        default: break;
      }
      break;
    case SCTP_SHUTDOWN_EVENT: close_with("the peer shut the SCTP association down", true); break;
    default: break;
  }
}

std::vector<Event> Association::poll() {
  std::vector<Event> out;
  std::lock_guard lock(mu_);
  if (!sock_) return out;
  // Room in the send buffer may be why the owner was woken, so waiting messages are tried before
  // reading.
  if (up_ && !closed_) send_waiting();
  std::vector<uint8_t> buf(kMaxMessage + 1024);
  while (!closed_) {
    sctp_rcvinfo info{};
    socklen_t info_len = sizeof info;
    unsigned info_type = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t from_len = sizeof from;
    ssize_t n = usrsctp_recvv(sock_, buf.data(), buf.size(), reinterpret_cast<sockaddr*>(&from), &from_len, &info,
                              &info_len, &info_type, &flags);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) break;
      if (up_) {
        closed_ = true;
        out.push_back({Event::Kind::Closed, 0, {}, errno_text("SCTP receive failed")});
      }
      break;
    }
    if (n == 0) {
      if (up_) {
        closed_ = true;
        out.push_back({Event::Kind::Closed, 0, {}, "the peer shut the SCTP association down", true});
      }
      break;
    }
    size_t size = static_cast<size_t>(n);
    // Notifications arrive through the same reads as data, told apart only by this flag, and must
    // not reach the partial message.
    if (flags & MSG_NOTIFICATION) {
      notification(buf.data(), size, out);
      continue;
    }
    // A message may take several reads, the last marked MSG_EOR. Once it passes the limit its
    // bytes are dropped, and the flag stays set to the end, so its tail is not taken for a new
    // message.
    if (!partial_too_big_) {
      if (partial_.size() + size > kMaxMessage) {
        partial_too_big_ = true;
        partial_.clear();
      } else {
        partial_.insert(partial_.end(), buf.begin(), buf.begin() + n);
      }
    }
    if (!(flags & MSG_EOR)) continue;
    bool too_big = partial_too_big_;
    partial_too_big_ = false;
    std::vector<uint8_t> message = std::exchange(partial_, {});
    // Without the receive info neither the stream nor the payload identifier is known, so the
    // message is dropped.
    if (too_big || info_type != SCTP_RECVV_RCVINFO) continue;
    uint32_t ppid = ntohl(info.rcv_ppid);
    if (ppid == kPpidBinaryEmpty) message.clear();
    else if (ppid != kPpidBinary) continue;
    out.push_back({Event::Kind::Message, info.rcv_sid, std::move(message), {}});
  }
  return out;
}

// Needs `mu_` held. A negative result leaves the cause in errno, which the callers inspect.
ssize_t Association::send_now(uint16_t stream, std::span<const uint8_t> bytes) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  spa.sendv_sndinfo.snd_ppid = htonl(bytes.empty() ? kPpidBinaryEmpty : kPpidBinary);
  // Stream 1 is unordered and gets zero retransmissions, so a lost message is abandoned and holds
  // up nothing behind it. Stream 0 keeps the stack's reliable, ordered delivery.
  if (stream == 1) {
    spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = 0;
  }
  static const uint8_t zero = 0;
  const void* data = bytes.empty() ? &zero : bytes.data();
  size_t size = bytes.empty() ? 1 : bytes.size();
  return usrsctp_sendv(sock_, data, size, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
}

// Only stream 0 messages wait here. When there is no room the front stays in place, so their order
// holds.
void Association::send_waiting() {
  while (!waiting_.empty()) {
    if (send_now(0, waiting_.front()) < 0 && would_block()) return;  // other errors: the message is lost with the link
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
  }
}

std::expected<void, std::string> Association::send(uint16_t stream, std::span<const uint8_t> bytes) {
  if (stream > 1) return std::unexpected(fmt::format("no channel {}", stream));
  // A limit of 0 means the peer set none.
  if (peer_max_ != 0 && bytes.size() > peer_max_)
    return std::unexpected(fmt::format("message of {} bytes is over the peer's limit of {}", bytes.size(), peer_max_));
  std::lock_guard lock(mu_);
  if (!sock_ || closed_ || ended_) return std::unexpected(std::string("channel closed"));
  if (!up_) return std::unexpected(std::string("channel not open"));
  // Older messages go first, or a new one on stream 0 could overtake them.
  send_waiting();
  // While reliable messages wait for room, unreliable ones would only take it from them.
  if (stream == 1 && !waiting_.empty()) return std::unexpected(std::string("no room: reliable messages are waiting"));
  if (waiting_.empty() && send_now(stream, bytes) >= 0) return {};
  // The queue is tested first because send_now was skipped if anything waits, and errno then says
  // nothing about this message. A reliable message queued here counts as sent, though it leaves in
  // a later send or poll.
  if (!waiting_.empty() || would_block()) {
    if (stream == 1) return std::unexpected(std::string("no room"));
    if (waiting_.size() >= kMaxWaiting || waiting_bytes_ + bytes.size() > kMaxWaitingBytes)
      return std::unexpected(fmt::format("more than {} reliable messages are waiting to be sent", waiting_.size()));
    waiting_.emplace_back(bytes.begin(), bytes.end());
    waiting_bytes_ += bytes.size();
    return {};
  }
  // The stack has read the peer's end (an abort, a shutdown) that poll has yet to tell: refused as
  // on a closed association, and poll says how it ended.
  if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN || errno == ESHUTDOWN) {
    // `closed_` stays unset, since poll stops reading once it is set and could then not report the
    // end.
    ended_ = true;
    return std::unexpected(std::string("channel closed"));
  }
  return std::unexpected(errno_text("SCTP send failed"));
}

std::expected<Association::Timers, std::string> Association::timers() {
  std::lock_guard lock(mu_);
  if (!sock_) return std::unexpected(std::string("channel closed"));
  Timers t;
  sctp_rtoinfo rto{};
  socklen_t len = sizeof rto;
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_RTOINFO, &rto, &len) != 0) return std::unexpected(errno_text("SCTP_RTOINFO"));
  t.rto_initial = rto.srto_initial;
  t.rto_min = rto.srto_min;
  t.rto_max = rto.srto_max;
  sctp_assocparams assoc{};
  // getsockopt writes the size back into `len`, so it is set again before each call.
  len = sizeof assoc;
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_ASSOCINFO, &assoc, &len) != 0)
    return std::unexpected(errno_text("SCTP_ASSOCINFO"));
  t.assoc_max_rxt = assoc.sasoc_asocmaxrxt;
  sctp_paddrparams path{};
  sockaddr_conn remote = conn_address(id_, remote_port_);
  memcpy(&path.spp_address, &remote, sizeof remote);
  len = sizeof path;
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &path, &len) != 0)
    return std::unexpected(errno_text("SCTP_PEER_ADDR_PARAMS"));
  t.path_max_rxt = path.spp_pathmaxrxt;
  return t;
}

// Does not set `closed_`, so a later poll can still report how the shutdown ended. The packets it
// causes wait in the outbox and must still be carried.
void Association::shutdown() {
  std::lock_guard lock(mu_);
  if (sock_ && up_ && !closed_) usrsctp_shutdown(sock_, SHUT_RDWR);
}

}  // namespace vl_net::rtc::sctp
