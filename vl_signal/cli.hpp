#pragma once
// Command line of vl-signal.
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_signal/rooms.hpp"

namespace vl_signal {

struct Config {
  SocketAddr bind{boost::asio::ip::address_v4::any(), 3536};
  bool verbose = false;
};

extern const std::string_view kUsage;  // no line break after the last line

struct ShowHelp {};
using Command = std::variant<Config, ShowHelp>;

// A usage error carries its one-line message.
std::expected<Command, std::string> parse_args(const std::vector<std::string>& args);

// An IPv4 address or a bracketed IPv6 address, a colon and a port.
std::expected<SocketAddr, std::string> parse_socket_addr(std::string_view text);

// One line "[vl-signal] {text}" on standard error, written whole and in order, never waited for
// (log_out).
void log(std::string_view text);

}  // namespace vl_signal
