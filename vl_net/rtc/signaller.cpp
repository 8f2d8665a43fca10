/*
 * Runs a WebSocket connection as a chain of asynchronous steps: resolve, connect, TLS for wss,
 * upgrade, then a read loop beside a write queue. A step that fails before the connection is open
 * leads to another attempt or to the end, and finish() reports that end once. Signaller is a thin
 * handle; the work and its flags live in a shared Impl that the pending handlers keep alive. No
 * lock is taken, so the methods must be called on the thread that polls the io_context.
 */
#include "vl_net/rtc/signaller.hpp"

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <optional>

#include <fmt/format.h>

#include "vl_base/text.hpp"

namespace vl_net::rtc::signaller {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::expected<Url, std::string> parse_url(std::string_view text) {
  Url u;
  std::string_view rest;
  if (text.starts_with("ws://")) {
    rest = text.substr(5);
    u.port = "80";
  } else if (text.starts_with("wss://")) {
    u.tls = true;
    rest = text.substr(6);
    u.port = "443";
  } else {
    return std::unexpected(fmt::format("'{}' is not a ws:// or wss:// URL", text));
  }
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (path.starts_with("#")) path = {};
  // A fragment is not part of an HTTP request target, so it is cut off.
  if (size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  u.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  u.host_header = authority;
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so the port is looked for after the closing bracket.
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(fmt::format("'{}' has no closing ]", text));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || after.size() == 1) return std::unexpected(fmt::format("'{}' has a bad port", text));
      u.port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
    if (u.port.empty()) return std::unexpected(fmt::format("'{}' has a bad port", text));
  }
  for (char c : u.port)
    if (c < '0' || c > '9') return std::unexpected(fmt::format("'{}' has a bad port", text));
  if (host.empty()) return std::unexpected(fmt::format("'{}' has no host", text));
  u.host = host;
  return u;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One of plain and tls is in use, chosen by url.tls. Handlers hold a shared_ptr to this object, so
// the streams, buffers and strings they use outlive the Signaller if need be. The io_context is
// held by reference and must outlive it.
struct Signaller::Impl : std::enable_shared_from_this<Signaller::Impl> {
  asio::io_context& io;
  Url url;
  Callbacks cb;
  int attempts_left;
  tcp::resolver resolver{io};
  asio::steady_timer retry_timer{io};
  std::optional<ssl::context> tls_ctx;
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  websocket::response_type response;
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;
  bool writing = false, is_open = false, ended = false, closing = false;

  Impl(asio::io_context& io_, Url u, Callbacks c, int attempts) : io(io_), url(std::move(u)), cb(std::move(c)), attempts_left(attempts) {}

  // The single way out. Setting ended first makes later calls return at once, such as those from
  // handlers whose operations are cancelled by the closing below. The callback comes last, when
  // the flags and sockets are settled.
  void finish(End e) {
    if (ended) return;
    ended = true;
    is_open = false;
    error_code ignored;
    resolver.cancel();
    retry_timer.cancel();
    if (plain) beast::get_lowest_layer(*plain).socket().close(ignored);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ignored);
    if (cb.end) cb.end(std::move(e));
  }

  // Calls f before returning, so lambdas passed here may capture locals by reference. They must be
  // generic, because f is compiled for both stream types; with no stream yet, nothing happens.
  template <class F>
  void with_ws(F&& f) {
    if (tls) f(*tls);
    else if (plain) f(*plain);
  }

  void attempt() {
    if (ended) return;
    // Counted at the start: with attempts = 2 the first try leaves 1 and may be retried, the
    // second leaves 0 and its failure is final. The first try is made whatever the number.
    --attempts_left;
    response = {};
    if (url.tls) {
      tls_ctx.emplace(ssl::context::tls_client);
      tls_ctx->set_default_verify_paths();
      tls_ctx->set_verify_mode(ssl::verify_peer);
      // A new stream for each attempt, since one whose connection or handshake failed is not used
      // again.
      tls = std::make_unique<TlsWs>(io, *tls_ctx);
    } else {
      plain = std::make_unique<PlainWs>(io);
    }
    auto self = shared_from_this();
    resolver.async_resolve(url.host, url.port, [self](error_code ec, tcp::resolver::results_type results) {
      if (ec) return self->failed_attempt(fmt::format("{}: {}", self->url.host, ec.message()));
      self->with_ws([&](auto& ws) {
        beast::get_lowest_layer(ws).async_connect(results, [self](error_code ec, const tcp::endpoint&) {
          if (ec) return self->failed_attempt(fmt::format("{}:{}: {}", self->url.host, self->url.port, ec.message()));
          self->connected();
        });
      });
    });
  }

  void connected() {
    auto self = shared_from_this();
    if (tls) {
      auto& stream = tls->next_layer();
      // The name travels in the first handshake message, so it has to be set before
      // async_handshake.
      if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
        return failed_attempt("could not set the TLS server name");
      // verify_peer checks the certificate chain; this also requires the certificate to be for the
      // host of the URL.
      stream.set_verify_callback(ssl::host_name_verification(url.host));
      stream.async_handshake(ssl::stream_base::client, [self](error_code ec) {
        if (ec) return self->failed_attempt(fmt::format("TLS handshake with {}: {}", self->url.host, ec.message()));
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      // A longer incoming message makes the read fail, which ends the connection as Lost.
      ws.read_message_max(kMaxMessage);
      ws.async_handshake(response, url.host_header, url.target, [self](error_code ec) {
        if (ec) {
          unsigned status = self->response.result_int();
          if (status != 0 && status != 101) {
            // The server's words, bare: its first 200 characters, escaped where they would act.
            const std::string body = vl_base::text::quote_bounded(self->response.body(), "", 200);
            return self->finish({End::Kind::Refused, status,
                                 fmt::format("the server refused the room: HTTP {} {}", status, body)});
          }
          return self->failed_attempt(fmt::format("WebSocket handshake: {}", ec.message()));
        }
        // Set before the callback so that messages sent from within it are queued and not dropped.
        self->is_open = true;
        if (self->cb.open) self->cb.open();
        self->read();
        self->pump_writes();
      });
    });
  }

  // Takes failures from before the connection opened. Once it is open, read and write errors go to
  // finish() as Lost and there is no reconnect.
  void failed_attempt(std::string why) {
    if (ended) return;
    if (attempts_left <= 0 || closing) return finish({End::Kind::ConnectFailed, 0, std::move(why)});
    error_code ignored;
    if (plain) beast::get_lowest_layer(*plain).socket().close(ignored);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ignored);
    retry_timer.expires_after(std::chrono::milliseconds(250));
    auto self = shared_from_this();
    retry_timer.async_wait([self](error_code ec) {
      // Cancelling the timer in finish() gives an error here, so no new attempt starts.
      if (!ec) self->attempt();
    });
  }

  // Keeps one read pending at a time; its handler starts the next. During a close the read ends
  // with an error too, which is then reported as Closed and not Lost.
  void read() {
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      ws.async_read(buffer, [self](error_code ec, size_t) {
        if (ec) {
          if (self->closing) return self->finish({End::Kind::Closed, 0, {}});
          return self->finish({End::Kind::Lost, 0, ec.message()});
        }
        bool text = false;
        self->with_ws([&](auto& w) { text = w.got_text(); });
        std::string message = beast::buffers_to_string(self->buffer.data());
        // async_read appends to the buffer, so without this the next message would begin with the
        // bytes of this one.
        self->buffer.consume(self->buffer.size());
        // Binary messages are read and dropped.
        if (text && self->cb.message) self->cb.message(std::move(message));
        // The callback may have ended the connection.
        if (!self->ended) self->read();
      });
    });
  }

  // The stream allows one write at a time, so writing stays set until the handler runs, which then
  // sends the next message. Safe to call at any time: it returns if there is nothing to do.
  void pump_writes() {
    if (writing || !is_open || outbox.empty() || ended) return;
    writing = true;
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      ws.text(true);
      // The write uses the string in place, so the front stays queued until the handler pops it.
      // Adding to the back of a deque does not move it.
      ws.async_write(asio::buffer(outbox.front()), [self](error_code ec, size_t) {
        self->writing = false;
        if (!self->outbox.empty()) self->outbox.pop_front();
        if (ec) {
          if (!self->closing) self->finish({End::Kind::Lost, 0, ec.message()});
          return;
        }
        // Messages queued before close() go out first; the close handshake starts after the last
        // of them.
        if (self->closing && self->outbox.empty()) return self->start_close();
        self->pump_writes();
      });
    });
  }

  // Called from close() and again from the write handler once the queue is empty. Before the
  // connection is open there is nothing to shake hands on, so it ends at once.
  void start_close() {
    if (ended) return;
    if (!is_open) return finish({End::Kind::Closed, 0, {}});
    if (writing) return;  // after the write in flight
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      // Any error is ignored: the end was asked for, so it counts as Closed. The pending read may
      // get to finish() first, and the second call does nothing.
      ws.async_close(websocket::close_code::normal, [self](error_code) { self->finish({End::Kind::Closed, 0, {}}); });
    });
  }
};

Signaller::Signaller(asio::io_context& io, Url url, Callbacks callbacks, int attempts)
    : impl_(std::make_shared<Impl>(io, std::move(url), std::move(callbacks), attempts)) {}

// The callbacks are cleared first, so destroying the object does not call end. Handlers still
// pending may hold Impl a little longer.
Signaller::~Signaller() {
  impl_->cb = {};
  impl_->finish({End::Kind::Closed, 0, {}});
}

// To be called once: another call would replace the stream in use.
void Signaller::start() { impl_->attempt(); }

void Signaller::send(std::string text) {
  if (!impl_->is_open || impl_->closing || text.size() > kMaxMessage) return;
  impl_->outbox.push_back(std::move(text));
  impl_->pump_writes();
}

// While not yet open, this calls end before it returns. Otherwise end comes later from a handler,
// and until then open() stays true although send() already drops messages.
void Signaller::close() {
  if (impl_->ended || impl_->closing) return;
  impl_->closing = true;
  impl_->start_close();
}

bool Signaller::open() const { return impl_->is_open; }

}  // namespace vl_net::rtc::signaller
