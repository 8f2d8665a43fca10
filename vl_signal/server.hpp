#pragma once
// The signalling server: WebSocket rooms of two peers that relay each other's signals.
#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "vl_signal/cli.hpp"

namespace vl_signal {

struct Limits {
  size_t max_connections = 1024;     // further upgrades get 503
  size_t max_message = 64 * 1024;    // larger text messages close the connection
  int upgrade_seconds = 10;          // the HTTP upgrade must complete within this
};

class Server;

// The server with its room table; nothing runs until `start`.
std::shared_ptr<Server> build_server(const Config& config, boost::asio::io_context& io, Limits limits = {});

// Binds the listener, logs the listening line and starts accepting on `io`.
// The error text is what main prints after "vl-signal: ".
std::expected<SocketAddr, std::string> start(const std::shared_ptr<Server>& server);

// build_server + start; the caller then runs `io` on its worker threads.
std::expected<SocketAddr, std::string> serve(const Config& config, boost::asio::io_context& io);

}  // namespace vl_signal
