#include <pthread.h>
#include <sys/resource.h>

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_signal/log_out.hpp"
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

// How long a stop waits for the log's reader to take what the log holds.
constexpr std::chrono::seconds kLogPatience{2};

// Once the stop has begun, a further SIGINT or SIGTERM changes nothing: the main thread no longer
// takes them, and neither does any thread left once the workers have ended, so that they are not
// given their default action when the runtime's handler goes.
void hold_further_stops() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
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
    vl_signal::log_out::standard_error().drain(kLogPatience);
    fmt::print(stderr, "vl-signal: cannot start runtime: {}\n", e.code().message());
    std::_Exit(1);
  }
  io->run();
  hold_further_stops();
  for (auto& w : workers) w.join();
  vl_signal::say_held(server);
  // What a reader that takes nothing leaves unwritten is lost, not waited for.
  vl_signal::log_out::standard_error().drain(kLogPatience);
  return 0;
}
