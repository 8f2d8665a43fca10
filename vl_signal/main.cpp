#include <sys/resource.h>

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_signal/server.hpp"

namespace {

// Each WebSocket holds a descriptor; allow as many as the hard limit permits.
void raise_descriptor_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vl_base::install_process_handlers();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto command = vl_signal::parse_args(args);
  if (!command) {
    fmt::print(stderr, "vl-signal: {}\n{}\n", command.error(), vl_signal::kUsage);
    return 2;
  }
  if (std::holds_alternative<vl_signal::ShowHelp>(*command)) {
    fmt::print("{}\n", vl_signal::kUsage);
    return 0;
  }
  const auto& config = std::get<vl_signal::Config>(*command);
  raise_descriptor_limit();

  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(static_cast<int>(threads));
  } catch (const std::system_error& e) {
    fmt::print(stderr, "vl-signal: cannot start runtime: {}\n", e.code().message());
    return 1;
  }
  // An operator or a service manager stops the server: what the log holds is written, status 0.
  // Taken before the listening line, which tells that the server is there to stop.
  boost::asio::signal_set stops(*io, SIGINT, SIGTERM);
  stops.async_wait([&io](const boost::system::error_code& ec, int) {
    if (!ec) io->stop();
  });
  auto server = vl_signal::build_server(config, *io);
  if (auto bound = vl_signal::start(server); !bound) {
    fmt::print(stderr, "vl-signal: {}\n", bound.error());
    return 1;
  }
  std::vector<std::thread> workers;
  try {
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io->run(); });
  } catch (const std::system_error& e) {
    fmt::print(stderr, "vl-signal: cannot start runtime: {}\n", e.code().message());
    std::_Exit(1);
  }
  io->run();
  for (auto& w : workers) w.join();
  vl_signal::say_held(server);
  return 0;
}
