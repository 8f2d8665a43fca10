#include <sys/resource.h>

#include <algorithm>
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
  if (auto bound = vl_signal::serve(config, *io); !bound) {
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
  return 0;
}
