/*
 * Turns the argument list into a Config or a request for help, and hands usage errors back as
 * text, so the caller picks the output stream and exit status. parse_args walks the arguments once
 * and passes the value of --bind to parse_socket_addr, whose short error it wraps with the
 * offending value.
 */
#include "vl_signal/cli.hpp"

#include <charconv>

#include <fmt/format.h>

#include "vl_signal/log_out.hpp"

namespace vl_signal {

const std::string_view kUsage =
    "usage: vl-signal [--bind ADDR] [--verbose] [--help]\n"
    "  --bind ADDR   listen address (default 0.0.0.0:3536)\n"
    "  --verbose     also turn on the HTTP tracing of the signalling server\n"
    "  --help        show this help\n"
    "\n"
    "Rooms are URL paths: ws://HOST:3536/vl-<room>, two peers per room.\n"
    "No TLS: for wss:// put vl-signal behind a TLS reverse proxy (it terminates TLS and forwards ws://).\n"
    "exit: 0 ok, 1 bind/serve error, 2 usage error";

std::expected<SocketAddr, std::string> parse_socket_addr(std::string_view text) {
  const std::string syntax = "invalid socket address syntax";
  std::string_view host;
  std::string_view port;
  bool v6 = text.starts_with('[');
  if (v6) {
    size_t close = text.find(']');
    // The size test comes before the index, so "[::1]" with nothing after the bracket is refused
    // and not read past its end. For "[::1]:80" close is 4, the host "::1" and the port "80".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::unexpected(syntax);
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Splits at the last colon, so an unbracketed "::1:80" gives the host "::1", which the IPv4
    // parser below then refuses.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(syntax);
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  uint16_t port_number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // from_chars stops at the first non-digit, so comparing end refuses "80x"; 65536 fails through
  // ec as out of range. Port 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::unexpected(syntax);
  boost::system::error_code aec;
  boost::asio::ip::address address;
  if (v6) {
    auto a6 = boost::asio::ip::make_address_v6(std::string(host), aec);
    address = a6;
  } else {
    // Dotted decimal only: four parts, no host names.
    auto a4 = boost::asio::ip::make_address_v4(std::string(host), aec);
    address = a4;
  }
  if (aec || host.empty()) return std::unexpected(syntax);
  return SocketAddr{address, port_number};
}

std::expected<Command, std::string> parse_args(const std::vector<std::string>& args) {
  Config config;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns at once, so arguments after it go unchecked, while a bad one before it has already
    // ended the parse.
    if (a == "--help" || a == "-h") return ShowHelp{};
    if (a == "--verbose") {
      config.verbose = true;
    } else if (a == "--bind") {
      if (i + 1 >= args.size()) return std::unexpected("--bind expects ADDR (e.g. 0.0.0.0:3536)");
      // Advancing i consumes the value, so the loop doesn't take it for an option. A repeated
      // --bind overwrites the earlier one.
      const std::string& value = args[++i];
      auto addr = parse_socket_addr(value);
      if (!addr) return std::unexpected(fmt::format("--bind {}: {} (expected IP:PORT)", value, addr.error()));
      config.bind = *addr;
    } else {
      return std::unexpected(fmt::format("unknown argument {}", a));
    }
  }
  return config;
}

void log(std::string_view text) { log_out::standard_error().put(fmt::format("[vl-signal] {}\n", text)); }

}  // namespace vl_signal
