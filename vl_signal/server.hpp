#pragma once
// The signalling server: WebSocket rooms of two peers that relay each other's signals.
#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "vl_signal/cli.hpp"

namespace vl_signal {

struct Limits {
  // Connections at once, any in their upgrade included. When all are taken, the one that has waited
  // longest for its whole request is closed and gives its place to a new connection; when every
  // connection has sent its request, further upgrades get 503.
  size_t max_connections = 1024;
  // Connections one address may hold (see counted_address), any in their upgrade included; further
  // upgrades get 429. One game holds one WebSocket for its session: a household, or a LAN party of
  // 64 seats all online at once with a reconnect each, stays below it, and one address cannot take
  // more than an eighth of max_connections.
  size_t max_per_address = 128;
  // Refused connections being answered at once; past it, the one that has waited longest for its
  // request is closed unanswered, or the new one when all have sent theirs.
  size_t max_refusing = 64;
  size_t max_message = 64 * 1024;    // larger text messages close the connection
  int upgrade_seconds = 10;          // the HTTP upgrade must complete within this
  // A WebSocket that has sent nothing for this long is dropped, and so is one that has taken
  // nothing it is sent for this long. Every client sends "KeepAlive" each 10 s.
  int idle_seconds = 30;
  size_t max_backlog = 1024 * 1024;  // a peer with more bytes waiting to be sent to it is dropped
};

// What a connection counts against for `max_per_address`: an IPv4 address (plain or IPv4-mapped)
// whole, an IPv6 address by its /64, which one host can fill with addresses of its own.
boost::asio::ip::address counted_address(const boost::asio::ip::address& a);

class Server;

// The server with its room table; nothing runs until `start`.
std::shared_ptr<Server> build_server(const Config& config, boost::asio::io_context& io, Limits limits = {});

// Binds the listener, logs the listening line and starts accepting on `io`.
// The error text is what main prints after "vl-signal: ".
std::expected<SocketAddr, std::string> start(const std::shared_ptr<Server>& server);

// Writes the summaries of the log lines counted but not yet said: for a server that stops, once
// nothing runs on its `io` any more.
void say_held(const std::shared_ptr<Server>& server);

}  // namespace vl_signal
