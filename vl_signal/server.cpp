#include "vl_signal/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "vl_base/text.hpp"
#include "vl_net/signal.hpp"

namespace vl_signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kMaxRefusing = 64;  // connections being answered 503 at once
constexpr size_t kHeaderLimit = 16 * 1024;

auto with_ec(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// A lower-case version-4 UUID.
std::string new_peer_id() {
  std::random_device rd;
  uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

// Client-chosen text in a log line: control characters escaped, so a line stays one line.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      out += fmt::format("\\u{{{:x}}}", u);
    else
      out += c;
  }
  return out;
}

// Gives back one count taken when the connection was accepted.
struct CountRelease {
  std::atomic<size_t>& n;
  explicit CountRelease(std::atomic<size_t>& c) : n(c) {}
  ~CountRelease() { --n; }
  CountRelease(const CountRelease&) = delete;
  CountRelease& operator=(const CountRelease&) = delete;
};

using WsStream = websocket::stream<beast::tcp_stream>;

// One admitted WebSocket. Its operations run on the socket's strand; `send` may be called from any
// thread.
class Peer : public std::enable_shared_from_this<Peer> {
public:
  Peer(WsStream stream, std::string peer_id, std::string room_key)
      : ws(std::move(stream)), id(std::move(peer_id)), room(std::move(room_key)) {}

  WsStream ws;
  const std::string id;
  const std::string room;

  void send(std::string text) {
    asio::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->push(Outgoing{std::move(text), false, {}});
    });
  }
  void close(websocket::close_code code) {
    asio::post(ws.get_executor(), [self = shared_from_this(), code] { self->push(Outgoing{{}, true, code}); });
  }

private:
  struct Outgoing {
    std::string text;
    bool close;
    websocket::close_code code;
  };

  void push(Outgoing o) {
    if (done_) return;
    outbox_.push_back(std::move(o));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<Peer> self) {
    try {
      while (!self->outbox_.empty() && !self->done_) {
        Outgoing o = std::move(self->outbox_.front());
        self->outbox_.pop_front();
        error_code ec;
        if (o.close) {
          self->done_ = true;
          beast::get_lowest_layer(self->ws).expires_after(std::chrono::seconds(5));
          co_await self->ws.async_close(o.code, with_ec(ec));
          beast::get_lowest_layer(self->ws).socket().close(ec);
          break;
        }
        self->ws.text(true);
        co_await self->ws.async_write(asio::buffer(o.text), with_ec(ec));
        if (ec) self->done_ = true;
      }
    } catch (const std::exception&) {
      self->done_ = true;
    }
    self->outbox_.clear();
    self->writing_ = false;
  }

  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool done_ = false;
};

}  // namespace

class Server : public std::enable_shared_from_this<Server> {
public:
  Server(const Config& config, asio::io_context& io, Limits limits)
      : config_(config), io_(io), limits_(limits), acceptor_(io), origin_(std::chrono::steady_clock::now()) {}

  std::expected<SocketAddr, std::string> start() {
    error_code ec;
    auto fail = [&](std::string_view what) {
      return std::unexpected(fmt::format("{} {}: {}", what, addr_text(config_.bind), ec.message()));
    };
    if (acceptor_.open(config_.bind.protocol(), ec); ec) return fail("cannot open a listener for");
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor_.bind(config_.bind, ec); ec) return fail("cannot bind");
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("cannot listen on");
    SocketAddr local = acceptor_.local_endpoint(ec);
    if (ec) return fail("cannot read the address of");
    log(fmt::format("listening on ws://{} (rooms: /vl-<name>, {} peers each; no TLS)", addr_text(local),
                    kPeersPerRoom));
    asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
    return local;
  }

private:
  uint64_t now_ms() const {
    auto d = std::chrono::steady_clock::now() - origin_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await self->acceptor_.async_accept(asio::make_strand(self->io_), with_ec(ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: wait a little and go on.
        asio::steady_timer t(self->io_, std::chrono::milliseconds(100));
        co_await t.async_wait(with_ec(ec));
        continue;
      }
      auto ex = sock.get_executor();
      if (self->connections_ < self->limits_.max_connections) {
        ++self->connections_;
        asio::co_spawn(ex, session(self, std::move(sock)), asio::detached);
      } else if (self->refusing_ < kMaxRefusing) {
        ++self->refusing_;
        asio::co_spawn(ex, refuse_busy(self, std::move(sock)), asio::detached);
      } else {
        sock.close(ec);
      }
    }
  }

  template <class Stream>
  static asio::awaitable<void> respond(Stream& stream, http::status status, unsigned version, std::string body) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    error_code ec;
    co_await http::async_write(stream, res, with_ec(ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  static asio::awaitable<void> refuse_busy(std::shared_ptr<Server> self, tcp::socket sock) {
    CountRelease release(self->refusing_);
    try {
      beast::tcp_stream stream(std::move(sock));
      stream.expires_after(std::chrono::seconds(self->limits_.upgrade_seconds));
      beast::flat_buffer buf;
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kHeaderLimit);
      error_code ec;
      co_await http::async_read(stream, buf, parser, with_ec(ec));
      if (ec) co_return;
      co_await respond(stream, http::status::service_unavailable, parser.get().version(), "Busy");
    } catch (const std::exception&) {
    }
  }

  static asio::awaitable<void> session(std::shared_ptr<Server> self, tcp::socket sock) {
    CountRelease release(self->connections_);
    try {
      co_await self->run_session(std::move(sock));
    } catch (const std::exception& e) {
      log(fmt::format("connection failed: {}", e.what()));
    }
  }

  asio::awaitable<void> run_session(tcp::socket sock) {
    error_code ec;
    SocketAddr from = sock.remote_endpoint(ec);
    if (ec) co_return;
    beast::tcp_stream stream(std::move(sock));
    stream.expires_after(std::chrono::seconds(limits_.upgrade_seconds));
    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    co_await http::async_read(stream, buf, parser, with_ec(ec));
    if (ec) co_return;
    auto req = parser.release();
    if (!websocket::is_upgrade(req)) {
      co_await respond(stream, http::status::upgrade_required, req.version(), "Upgrade Required");
      co_return;
    }

    std::string target(req.target());
    std::optional<std::string_view> path;
    if (!target.empty()) path = target;
    std::expected<std::string, Reject> admitted;
    {
      std::lock_guard lock(table_mu_);
      admitted = table_.try_admit(from, path, now_ms());
      if (admitted) {
        log(fmt::format("admit room={} from={}", *admitted, addr_text(from)));
      } else {
        std::string shown = path ? fmt::format("Some({})", vl_base::text::debug_quote(*path)) : "None";
        log(fmt::format("reject path={} from={} reason={}", shown, addr_text(from), reject_name(admitted.error())));
      }
    }
    if (!admitted) {
      auto status = admitted.error() == Reject::BadRoom ? http::status::bad_request : http::status::conflict;
      co_await respond(stream, status, req.version(), std::string(reject_name(admitted.error())));
      co_return;
    }

    WsStream ws(std::move(stream));
    // The upgrade deadline stays on the TCP stream until the handshake is done; no idle time-out after.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                  false});
    ws.read_message_max(limits_.max_message);
    co_await ws.async_accept(req, with_ec(ec));
    if (ec) co_return;
    beast::get_lowest_layer(ws).expires_never();

    auto peer = std::make_shared<Peer>(std::move(ws), new_peer_id(), *admitted);
    join(peer, from);
    std::exception_ptr failure;
    try {
      co_await read_loop(peer, from);
    } catch (...) {
      failure = std::current_exception();
    }
    leave(peer);
    if (failure) std::rethrow_exception(failure);
  }

  void join(const std::shared_ptr<Peer>& peer, const SocketAddr& from) {
    {
      std::lock_guard lock(table_mu_);
      if (auto room = table_.on_id_assigned(from, peer->id))
        log(fmt::format("connected room={} peer={}", *room, peer->id));
      else
        log(fmt::format("assigned unknown connection {} peer={}", addr_text(from), peer->id));
    }
    peer->send(vl_net::encode_event(vl_net::IdAssigned{peer->id}));
    std::vector<std::shared_ptr<Peer>> others;
    {
      std::lock_guard lock(mesh_mu_);
      auto& members = mesh_[peer->room];
      others = members;
      members.push_back(peer);
    }
    std::string joined = vl_net::encode_event(vl_net::NewPeer{peer->id});
    for (const auto& o : others) o->send(joined);
  }

  void leave(const std::shared_ptr<Peer>& peer) {
    std::vector<std::shared_ptr<Peer>> rest;
    {
      std::lock_guard lock(mesh_mu_);
      auto it = mesh_.find(peer->room);
      if (it != mesh_.end()) {
        std::erase(it->second, peer);
        rest = it->second;
        if (it->second.empty()) mesh_.erase(it);
      }
    }
    std::string left = vl_net::encode_event(vl_net::PeerLeft{peer->id});
    for (const auto& r : rest) r->send(left);
    std::lock_guard lock(table_mu_);
    if (auto gone = table_.on_peer_left(peer->id)) {
      log(fmt::format("disconnected room={} peer={} remaining={}", gone->first, peer->id, gone->second));
      if (gone->second == 0) log(fmt::format("room closed {}", gone->first));
    }
  }

  void relay(const Peer& from, const vl_net::SignalTo& s) {
    std::shared_ptr<Peer> to;
    {
      std::lock_guard lock(mesh_mu_);
      if (auto it = mesh_.find(from.room); it != mesh_.end()) {
        for (const auto& p : it->second)
          if (p->id == s.receiver) to = p;
      }
    }
    if (to) to->send(vl_net::encode_event(vl_net::SignalFrom{from.id, s.data}));
  }

  asio::awaitable<void> read_loop(std::shared_ptr<Peer> peer, SocketAddr from) {
    auto closing = [&](std::string_view why) {
      log(fmt::format("closing peer={} from={}: {}", peer->id, addr_text(from), why));
    };
    for (;;) {
      beast::flat_buffer buf;
      error_code ec;
      co_await peer->ws.async_read(buf, with_ec(ec));
      if (ec) {
        if (ec == websocket::error::message_too_big)
          closing(fmt::format("message over {} bytes", limits_.max_message));
        co_return;
      }
      if (!peer->ws.got_text()) {
        closing("binary frame");
        peer->close(websocket::close_code::unknown_data);
        co_return;
      }
      std::string text = beast::buffers_to_string(buf.data());
      auto request = vl_net::decode_request(text);
      if (!request) {
        closing(fmt::format("bad message: {}", one_line(request.error().message())));
        peer->close(websocket::close_code::policy_error);
        co_return;
      }
      if (auto* s = std::get_if<vl_net::SignalTo>(&*request)) relay(*peer, *s);
    }
  }

  Config config_;
  asio::io_context& io_;
  Limits limits_;
  tcp::acceptor acceptor_;
  std::chrono::steady_clock::time_point origin_;

  std::mutex table_mu_;
  RoomTable table_;

  std::mutex mesh_mu_;
  std::map<std::string, std::vector<std::shared_ptr<Peer>>> mesh_;  // room key → its WebSockets

  std::atomic<size_t> connections_{0};
  std::atomic<size_t> refusing_{0};
};

std::shared_ptr<Server> build_server(const Config& config, asio::io_context& io, Limits limits) {
  return std::make_shared<Server>(config, io, limits);
}

std::expected<SocketAddr, std::string> start(const std::shared_ptr<Server>& server) { return server->start(); }

std::expected<SocketAddr, std::string> serve(const Config& config, asio::io_context& io) {
  return start(build_server(config, io));
}

}  // namespace vl_signal
