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
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "vl_base/text.hpp"
#include "vl_net/signal.hpp"
#include "vl_signal/log_rate.hpp"

namespace vl_signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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

// Whole milliseconds from `origin` to now, on the monotonic clock.
uint64_t ms_since(std::chrono::steady_clock::time_point origin) {
  auto d = std::chrono::steady_clock::now() - origin;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Client-chosen text in a log line, whole: control characters escaped, so a line stays one line.
std::string one_line(std::string_view text) { return vl_base::text::quote_bounded(text, "", text.size()); }

// Places for connections, each held from the connection's accept to its end: at most `total` in
// all and `per_address` for one counted_address. A connection whose request has not come whole
// keeps out no other: when every place is taken, one of those waiting for their request is closed
// and its place goes to the new connection. It is the oldest of the address that holds the most
// waiting places, so that many connections from a few addresses push out only each other.
class Places {
public:
  Places(size_t total, size_t per_address) : total_(total), per_address_(per_address) {}

  // One connection's place, given back when this ends unless it went to another connection first.
  class Place {
  public:
    Place(std::shared_ptr<Places> places, asio::ip::address key, uint64_t order)
        : places_(std::move(places)), key_(key), order_(order) {}
    Place(Place&& other) noexcept
        : places_(std::move(other.places_)), key_(other.key_), order_(other.order_), heard_(other.heard_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (places_) places_->release(key_, order_, heard_);
    }

    // Called once the connection's request is whole: from then on the place stays the
    // connection's until it ends. False when it went to a newer connection first; the connection
    // is then closed, or about to be, and must end unanswered.
    bool heard() {
      if (places_->hear(order_)) return heard_ = true;
      places_.reset();
      return false;
    }

  private:
    std::shared_ptr<Places> places_;
    asio::ip::address key_;
    uint64_t order_;
    bool heard_ = false;
  };

  enum class Full : uint8_t { Address, Total };
  // A connection closed to make room for a new one.
  struct GaveWay {
    SocketAddr from;
    uint64_t waited_ms;
  };
  struct Taken {
    Place place;
    std::optional<GaveWay> gave_way;
  };

  // A place for the connection on `stream`, which runs on its own strand; the connection that gives
  // way to it, if any, is closed on its own.
  static std::expected<Taken, Full> take(const std::shared_ptr<Places>& self,
                                         const std::shared_ptr<beast::tcp_stream>& stream, const SocketAddr& from,
                                         uint64_t now_ms) {
    asio::ip::address key = counted_address(from.address());
    std::optional<Waiting> oldest;
    uint64_t order = 0;
    {
      std::lock_guard lock(self->mu_);
      auto it = self->per_address_count_.find(key);
      if (it != self->per_address_count_.end() && it->second >= self->per_address_) return std::unexpected(Full::Address);
      if (self->taken_ >= self->total_) {
        if (self->ranks_.empty()) return std::unexpected(Full::Total);
        oldest = self->unwait(*self->waiting_by_key_.at(self->ranks_.begin()->key).begin());
        self->uncount(oldest->key);
      }
      ++self->taken_;
      ++self->per_address_count_[key];
      order = ++self->last_order_;
      self->wait(order, Waiting{key, from, now_ms, stream, stream->get_executor()});
    }
    Taken taken{Place(self, key, order), std::nullopt};
    if (oldest) {
      asio::post(oldest->executor, [weak = oldest->stream] {
        if (auto s = weak.lock()) s->close();
      });
      taken.gave_way = GaveWay{oldest->from, now_ms - oldest->since_ms};
    }
    return taken;
  }

private:
  struct Waiting {
    asio::ip::address key;
    SocketAddr from;
    uint64_t since_ms;
    std::weak_ptr<beast::tcp_stream> stream;
    asio::any_io_executor executor;
  };

  bool hear(uint64_t order) {
    std::lock_guard lock(mu_);
    return unwait(order).has_value();
  }

  void release(const asio::ip::address& key, uint64_t order, bool heard) {
    std::lock_guard lock(mu_);
    if (!heard && !unwait(order)) return;  // given away: counted for another
    uncount(key);
  }

  // A counted address by the places it holds waiting, most first; of two that hold as many, the
  // one whose oldest has waited longer first.
  struct Rank {
    size_t waiting;
    uint64_t oldest;
    asio::ip::address key;
  };
  struct MostWaitingFirst {
    bool operator()(const Rank& a, const Rank& b) const {
      if (a.waiting != b.waiting) return a.waiting > b.waiting;
      return a.oldest < b.oldest;  // accept orders are never shared
    }
  };

  void unrank(const asio::ip::address& key, const std::set<uint64_t>& orders) {
    if (!orders.empty()) ranks_.erase(Rank{orders.size(), *orders.begin(), key});
  }
  void rank(const asio::ip::address& key, const std::set<uint64_t>& orders) {
    if (!orders.empty()) ranks_.insert(Rank{orders.size(), *orders.begin(), key});
  }

  void wait(uint64_t order, Waiting w) {
    std::set<uint64_t>& orders = waiting_by_key_[w.key];
    unrank(w.key, orders);
    orders.insert(order);
    rank(w.key, orders);
    waiting_.emplace(order, std::move(w));
  }

  // The waiting connection of `order`, no longer waiting; nothing when it is not.
  std::optional<Waiting> unwait(uint64_t order) {
    auto it = waiting_.find(order);
    if (it == waiting_.end()) return std::nullopt;
    Waiting w = std::move(it->second);
    waiting_.erase(it);
    auto orders = waiting_by_key_.find(w.key);
    unrank(w.key, orders->second);
    orders->second.erase(order);
    if (orders->second.empty())
      waiting_by_key_.erase(orders);
    else
      rank(w.key, orders->second);
    return w;
  }

  void uncount(const asio::ip::address& key) {
    --taken_;
    if (auto it = per_address_count_.find(key); it != per_address_count_.end() && --it->second == 0)
      per_address_count_.erase(it);
  }

  const size_t total_;
  const size_t per_address_;
  std::mutex mu_;
  size_t taken_ = 0;
  std::map<asio::ip::address, size_t> per_address_count_;  // counted_address → its places
  std::map<uint64_t, Waiting> waiting_;  // by accept order: those whose request has not come whole
  std::map<asio::ip::address, std::set<uint64_t>> waiting_by_key_;  // counted_address → its waiting
  std::set<Rank, MostWaitingFirst> ranks_;  // one per key of waiting_by_key_
  uint64_t last_order_ = 0;
};

using WsStream = websocket::stream<beast::tcp_stream>;

// The log lines clients cause, within LogRate's bound; a timer says the counted ones when their
// summary is due.
class BoundedLog : public std::enable_shared_from_this<BoundedLog> {
public:
  BoundedLog(asio::io_context& io, std::chrono::steady_clock::time_point origin)
      : timer_(asio::make_strand(io)), origin_(origin) {}

  // Writes the line `text()` makes, caused from `from`, unless its kind has spent its budget;
  // whether it did.
  template <class Text>
  bool say(Said kind, const SocketAddr& from, Text&& text) {
    if (!take(kind, from.address())) return false;
    log(text());
    return true;
  }

  // Writes the summaries of every line counted so far, due or not.
  void say_held() {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu_);
      lines = rate_.held(now_ms());
    }
    for (const auto& l : lines) log(l);
  }

private:
  uint64_t now_ms() const { return ms_since(origin_); }

  bool take(Said kind, const asio::ip::address& from) {
    std::lock_guard lock(mu_);
    if (rate_.take(kind, counted_address(from), now_ms())) return true;
    if (!std::exchange(armed_, true)) arm(*rate_.next_due());
    return false;
  }

  // Under mu_: the timer set for `at_ms` on its strand.
  void arm(uint64_t at_ms) {
    asio::post(timer_.get_executor(), [self = shared_from_this(), at_ms] {
      self->timer_.expires_at(self->origin_ + std::chrono::milliseconds(at_ms));
      self->timer_.async_wait([self](error_code ec) {
        if (!ec) self->flush();
      });
    });
  }

  void flush() {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu_);
      lines = rate_.due(now_ms());
      if (auto next = rate_.next_due())
        arm(*next);
      else
        armed_ = false;
    }
    for (const auto& l : lines) log(l);
  }

  asio::steady_timer timer_;
  const std::chrono::steady_clock::time_point origin_;
  std::mutex mu_;
  LogRate rate_;
  bool armed_ = false;  // a flush is due
};

// The refusal log line; `target` is the request's, empty when it had none.
void log_reject(BoundedLog& said, std::string_view target, const SocketAddr& from, std::string_view reason) {
  said.say(Said::Reject, from, [&] {
    std::string shown = target.empty() ? "None" : fmt::format("Some({})", vl_base::text::debug_quote_bounded(target));
    return fmt::format("reject path={} from={} reason={}", shown, addr_text(from), reason);
  });
}

// One admitted WebSocket. Its operations run on the socket's strand; `send` may be called from any
// thread.
class Peer : public std::enable_shared_from_this<Peer> {
public:
  // `place` is the connection's share of the server's places, given back when the last operation
  // on this peer ends (its close handshake included).
  Peer(WsStream stream, std::string peer_id, std::string room_key, SocketAddr remote, const Limits& limits,
       std::shared_ptr<void> place, std::shared_ptr<BoundedLog> said)
      : ws(std::move(stream)),
        id(std::move(peer_id)),
        room(std::move(room_key)),
        from(remote),
        place_(std::move(place)),
        said_(std::move(said)),
        write_bound_(limits.idle_seconds),
        max_backlog_(limits.max_backlog),
        write_timer_(ws.get_executor()) {}

  WsStream ws;
  const std::string id;
  const std::string room;
  const SocketAddr from;

  void send(std::string text) {
    asio::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->push(Outgoing{std::move(text), false, {}});
    });
  }
  void close(websocket::close_code code) {
    asio::post(ws.get_executor(), [self = shared_from_this(), code] { self->push(Outgoing{{}, true, code}); });
  }

  void log_closing(std::string_view why) const {
    said_->say(Said::Closing, from, [&] { return fmt::format("closing peer={} from={}: {}", id, addr_text(from), why); });
  }
  // Whether the peer was dropped for not taking what it is sent (already logged).
  bool dropped() const { return dropped_; }

private:
  struct Outgoing {
    std::string text;
    bool close;
    websocket::close_code code;
  };

  std::shared_ptr<void> place_;
  std::shared_ptr<BoundedLog> said_;

  void push(Outgoing o) {
    if (done_) return;
    if (!o.close) {
      waiting_ += o.text.size();
      if (waiting_ > max_backlog_) return drop(fmt::format("not reading: over {} bytes waiting", max_backlog_));
    }
    outbox_.push_back(std::move(o));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
  }

  // Ends the connection of a peer that does not take what it is sent; its read loop then ends.
  void drop(std::string why) {
    log_closing(why);
    dropped_ = true;
    done_ = true;
    outbox_.clear();
    waiting_ = 0;
    error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // A write still pending after the bound drops the peer.
  void arm_write_deadline() {
    write_timer_.expires_after(write_bound_);
    write_timer_.async_wait([self = shared_from_this(), n = writes_](error_code ec) {
      if (ec || self->writes_ != n || self->done_) return;
      self->drop(fmt::format("not reading for {} s", self->write_bound_.count()));
    });
  }

  static asio::awaitable<void> drain(std::shared_ptr<Peer> self) {
    try {
      while (!self->outbox_.empty() && !self->done_) {
        Outgoing o = std::move(self->outbox_.front());
        self->outbox_.pop_front();
        self->waiting_ -= o.text.size();
        error_code ec;
        if (o.close) {
          self->done_ = true;
          beast::get_lowest_layer(self->ws).expires_after(std::chrono::seconds(5));
          co_await self->ws.async_close(o.code, with_ec(ec));
          beast::get_lowest_layer(self->ws).socket().close(ec);
          break;
        }
        self->ws.text(true);
        self->arm_write_deadline();
        co_await self->ws.async_write(asio::buffer(o.text), with_ec(ec));
        ++self->writes_;
        self->write_timer_.cancel();
        if (ec) self->done_ = true;
      }
    } catch (const std::exception&) {
      self->done_ = true;
    }
    self->outbox_.clear();
    self->waiting_ = 0;
    self->writing_ = false;
  }

  const std::chrono::seconds write_bound_;
  const size_t max_backlog_;
  asio::steady_timer write_timer_;
  std::deque<Outgoing> outbox_;
  size_t waiting_ = 0;  // bytes in outbox_
  uint64_t writes_ = 0;  // writes completed; tells a deadline that its write is done
  bool writing_ = false;
  bool done_ = false;
  bool dropped_ = false;
};

}  // namespace

class Server : public std::enable_shared_from_this<Server> {
public:
  Server(const Config& config, asio::io_context& io, Limits limits)
      : config_(config),
        io_(io),
        limits_(limits),
        acceptor_(io),
        origin_(std::chrono::steady_clock::now()),
        said_(std::make_shared<BoundedLog>(io, origin_)),
        places_(limits.max_connections, limits.max_per_address),
        refusals_(limits.max_refusing, std::numeric_limits<size_t>::max()) {}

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

  void say_held() { said_->say_held(); }

private:
  uint64_t now_ms() const { return ms_since(origin_); }

  struct Refusal {
    http::status status;
    std::string_view reason;  // the log's reason and the body
  };
  static constexpr Refusal kBusy{http::status::service_unavailable, "Busy"};
  static constexpr Refusal kTooMany{http::status::too_many_requests, "TooManyConnections"};

  using Place = Places::Place;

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
      SocketAddr from = sock.remote_endpoint(ec);
      if (ec) {
        sock.close(ec);
        continue;
      }
      auto ex = sock.get_executor();
      auto stream = std::make_shared<beast::tcp_stream>(std::move(sock));
      const uint64_t now = self->now_ms();
      auto place = Places::take(std::shared_ptr<Places>(self, &self->places_), stream, from, now);
      if (place) {
        if (auto& gone = place->gave_way)
          self->said_->say(Said::GaveWay, gone->from, [&] {
            return fmt::format("closing from={}: no request after {} ms, its place given to a new connection",
                               addr_text(gone->from), gone->waited_ms);
          });
        asio::co_spawn(ex, session(self, std::move(stream), from, std::move(place->place)), asio::detached);
        continue;
      }
      const Refusal why = place.error() == Places::Full::Address ? kTooMany : kBusy;
      if (auto refusal = Places::take(std::shared_ptr<Places>(self, &self->refusals_), stream, from, now))
        asio::co_spawn(ex, refuse(self, std::move(stream), from, std::move(refusal->place), why), asio::detached);
      else
        stream->close();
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

  // The HTTP request of a new connection, under the upgrade deadline, which stays set on `stream`
  // for the answer and the WebSocket handshake; nothing when it does not come whole in time.
  asio::awaitable<std::optional<http::request<http::empty_body>>> read_request(beast::tcp_stream& stream) {
    stream.expires_after(std::chrono::seconds(limits_.upgrade_seconds));
    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    error_code ec;
    co_await http::async_read(stream, buf, parser, with_ec(ec));
    if (ec) co_return std::nullopt;
    co_return parser.release();
  }

  // `slot` is one of the refusals being answered, held until the answer is sent.
  static asio::awaitable<void> refuse(std::shared_ptr<Server> self, std::shared_ptr<beast::tcp_stream> stream,
                                      SocketAddr from, Place slot, Refusal why) {
    try {
      auto req = co_await self->read_request(*stream);
      if (!req || !slot.heard()) co_return;
      log_reject(*self->said_, req->target(), from, why.reason);
      co_await respond(*stream, why.status, req->version(), std::string(why.reason));
    } catch (const std::exception&) {
    }
  }

  // `place` is held until the session ends, or handed to its peer once there is one.
  static asio::awaitable<void> session(std::shared_ptr<Server> self, std::shared_ptr<beast::tcp_stream> stream,
                                       SocketAddr from, Place place) {
    try {
      co_await self->run_session(std::move(stream), from, place);
    } catch (const std::exception& e) {
      self->said_->say(Said::Failed, from, [&] { return fmt::format("connection failed: {}", e.what()); });
    }
  }

  asio::awaitable<void> run_session(std::shared_ptr<beast::tcp_stream> stream, SocketAddr from, Place& place) {
    const ConnectionId conn = ++connections_seen_;
    auto req = co_await read_request(*stream);
    if (!req || !place.heard()) co_return;
    if (!websocket::is_upgrade(*req)) {
      co_await respond(*stream, http::status::upgrade_required, req->version(), "Upgrade Required");
      co_return;
    }

    WsStream ws(std::move(*stream));
    // The upgrade deadline stays on the TCP stream until the handshake is done. After it, a peer
    // that sends nothing for the idle bound is dropped; no pings, so a client must speak for itself.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  std::chrono::seconds(limits_.idle_seconds), false});
    ws.read_message_max(limits_.max_message);

    std::string target(req->target());
    std::optional<std::string_view> path;
    if (!target.empty()) path = target;
    std::expected<std::string, Reject> admitted;
    {
      std::lock_guard lock(table_mu_);
      admitted = table_.try_admit(conn, path, now_ms());
      if (admitted)
        said_->say(Said::Admit, from, [&] { return fmt::format("admit room={} from={}", *admitted, addr_text(from)); });
      else
        log_reject(*said_, target, from, reject_name(admitted.error()));
    }
    if (!admitted) {
      auto status = admitted.error() == Reject::BadRoom ? http::status::bad_request : http::status::conflict;
      co_await respond(ws.next_layer(), status, req->version(), std::string(reject_name(admitted.error())));
      co_return;
    }
    // After `ws`, so that on every way out the room's place is free before the socket closes.
    Admission admission(shared_from_this(), conn);

    error_code ec;
    co_await ws.async_accept(*req, with_ec(ec));
    if (ec) {
      admission.end(from, ec.message());
      co_return;
    }
    beast::get_lowest_layer(ws).expires_never();

    auto peer = std::make_shared<Peer>(std::move(ws), new_peer_id(), *admitted, from, limits_,
                                       std::make_shared<Place>(std::move(place)), said_);
    admission.joining();
    if (!take_admission(conn, *peer)) {
      // Its admission expired before the handshake ended: its place may be another's by now.
      peer->close(websocket::close_code::try_again_later);
      co_return;
    }
    std::exception_ptr failure;
    try {
      join(peer);
      co_await read_loop(peer);
    } catch (...) {
      failure = std::current_exception();
    }
    leave(peer);
    if (failure) std::rethrow_exception(failure);
  }

  // A connection's room admission while it waits for its handshake: it can join only through
  // take_admission, and is given back at once on any other way out (a refused handshake, a reset
  // or closed connection, the upgrade deadline, a failure).
  class Admission {
  public:
    Admission(std::shared_ptr<Server> server, ConnectionId conn) : server_(std::move(server)), conn_(conn) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission() {
      if (server_) server_->release_admission(conn_);
    }
    // Gives it back now, logged with the reason the upgrade ended.
    void end(const SocketAddr& from, std::string_view why) {
      if (auto room = server_->release_admission(conn_))
        server_->said_->say(Said::UpgradeFailed, from,
                            [&] { return fmt::format("upgrade failed room={} from={}: {}", *room, addr_text(from), why); });
      server_.reset();
    }
    // Left to take_admission.
    void joining() { server_.reset(); }

  private:
    std::shared_ptr<Server> server_;
    ConnectionId conn_;
  };

  std::optional<std::string> release_admission(ConnectionId conn) {
    std::lock_guard lock(table_mu_);
    return table_.release(conn);
  }

  // Counts the peer as a member of the room its connection was admitted to; false when that
  // admission is no longer waiting, and then the peer is in no room.
  bool take_admission(ConnectionId conn, const Peer& peer) {
    std::lock_guard lock(table_mu_);
    auto room = table_.on_id_assigned(conn, peer.id);
    if (room)
      said_->say(Said::Connected, peer.from, [&] { return fmt::format("connected room={} peer={}", *room, peer.id); });
    else
      said_->say(Said::Unknown, peer.from,
                 [&] { return fmt::format("assigned unknown connection {} peer={}", addr_text(peer.from), peer.id); });
    return room.has_value();
  }

  // Puts a peer its room already counts (take_admission) in the room's relay list. The others
  // are told under the list's lock, so that a peer that left before is told of first (leave),
  // and once it is in the list, so that whoever is told of it is told of its departure too.
  void join(const std::shared_ptr<Peer>& peer) {
    peer->send(vl_net::encode_event(vl_net::IdAssigned{peer->id}));
    const std::string joined = vl_net::encode_event(vl_net::NewPeer{peer->id});
    std::lock_guard lock(mesh_mu_);
    auto& members = mesh_[peer->room];
    members.push_back(peer);
    for (const auto& o : members)
      if (o != peer) o->send(joined);
  }

  void leave(const std::shared_ptr<Peer>& peer) {
    const std::string left = vl_net::encode_event(vl_net::PeerLeft{peer->id});
    // Under the list's lock: the place is free again before the rest are told, so that whoever
    // hears it can take it, and a peer that takes it is told of to them after that (join).
    std::lock_guard mesh_lock(mesh_mu_);
    std::vector<std::shared_ptr<Peer>> rest;
    auto it = mesh_.find(peer->room);
    if (it != mesh_.end()) {
      // A peer whose join failed before it entered the list is announced to nobody.
      if (std::erase(it->second, peer) > 0) rest = it->second;
      if (it->second.empty()) mesh_.erase(it);
    }
    {
      std::lock_guard lock(table_mu_);
      if (auto gone = table_.on_peer_left(peer->id)) {
        said_->say(Said::Disconnected, peer->from, [&] {
          return fmt::format("disconnected room={} peer={} remaining={}", gone->first, peer->id, gone->second);
        });
        if (gone->second == 0)
          said_->say(Said::RoomClosed, peer->from, [&] { return fmt::format("room closed {}", gone->first); });
      }
    }
    for (const auto& r : rest) r->send(left);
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

  asio::awaitable<void> read_loop(std::shared_ptr<Peer> peer) {
    for (;;) {
      beast::flat_buffer buf;
      error_code ec;
      co_await peer->ws.async_read(buf, with_ec(ec));
      if (ec) {
        if (ec == websocket::error::message_too_big)
          peer->log_closing(fmt::format("message over {} bytes", limits_.max_message));
        else if (ec == beast::error::timeout && !peer->dropped())
          peer->log_closing(fmt::format("silent for {} s", limits_.idle_seconds));
        co_return;
      }
      if (!peer->ws.got_text()) {
        peer->log_closing("binary frame");
        peer->close(websocket::close_code::unknown_data);
        co_return;
      }
      std::string text = beast::buffers_to_string(buf.data());
      auto request = vl_net::decode_request(text);
      if (!request) {
        peer->log_closing(fmt::format("bad message: {}", one_line(request.error().message())));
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
  std::shared_ptr<BoundedLog> said_;  // every line a client causes

  std::mutex table_mu_;
  RoomTable table_;
  std::atomic<ConnectionId> connections_seen_{0};  // the last connection's key

  std::mutex mesh_mu_;
  std::map<std::string, std::vector<std::shared_ptr<Peer>>> mesh_;  // room key → its WebSockets

  Places places_;    // every connection but those refused
  Places refusals_;  // refused connections being answered
};

asio::ip::address counted_address(const asio::ip::address& a) {
  if (a.is_v4()) return a;
  asio::ip::address_v6 v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

std::shared_ptr<Server> build_server(const Config& config, asio::io_context& io, Limits limits) {
  return std::make_shared<Server>(config, io, limits);
}

std::expected<SocketAddr, std::string> start(const std::shared_ptr<Server>& server) { return server->start(); }

void say_held(const std::shared_ptr<Server>& server) { server->say_held(); }

}  // namespace vl_signal
