// Runs the vl-signal program and talks to it with WebSocket and plain HTTP clients.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vl_net/signal.hpp"
#include "vl_signal/log_out.hpp"
#include "vl_signal/server.hpp"
#if defined(VL_ALLOC_FAULT)
#include "vl_testkit/alloc_count.hpp"
#endif

extern char** environ;

namespace vl_signal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

enum class Got : uint8_t { Data, Nothing, End };

// Appends what `fd` has within `limit`.
Got read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Got::Nothing;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return Got::End;
  into.append(buf, static_cast<size_t>(n));
  return Got::Data;
}

// The next line of `fd` without its line break, or "<timeout>" / "<eof>"; `buf` keeps the rest.
std::string next_line(int fd, std::string& buf, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (size_t nl = buf.find('\n'); nl != std::string::npos) {
      std::string l = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return l;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // What is there already is read even when the time is up.
    const Got got = read_some(fd, buf, std::max(left, 0ms));
    if (got == Got::End) return "<eof>";
    if (got == Got::Nothing && left <= 0ms) return "<timeout>";
  }
}

// A child process with its standard output and error on pipes.
class Process {
public:
  explicit Process(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> all = {VL_SIGNAL_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VL_SIGNAL_BIN, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the standard-error pipe, which the test may leave unread.
  int err_fd() const { return err_; }
  // Waits for the exit without reading either stream; its status, or -1 when it has not exited
  // within `limit` or ended by a signal.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      if (const pid_t got = waitpid(pid_, &st, WNOHANG); got == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The next standard-error line without its line break, or "<timeout>" / "<eof>".
  std::string line(std::chrono::milliseconds limit = 30s) { return next_line(err_, err_buf_, limit); }

  // Stops the process (SIGSTOP) and returns once it is stopped; `resume` lets it go on.
  bool hold() {
    int st = 0;
    return kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &st, WUNTRACED) == pid_ && WIFSTOPPED(st);
  }
  bool resume() { return kill(pid_, SIGCONT) == 0; }

  struct Done {
    int status = -1;
    std::string out, err;
  };
  // Waits for the exit, collecting both streams.
  Done finish(std::chrono::milliseconds limit = 30s) {
    Done d;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
      if (out_open) out_open = read_some(out_, d.out, 20ms) != Got::End;
      if (err_open) err_open = read_some(err_, err_buf_, 20ms) != Got::End;
    }
    d.err = std::move(err_buf_);
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) {
      exited_ = true;
      d.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return d;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string err_buf_;
};

// Runs the operations started on `io` for at most `limit`; a stuck operation is cancelled by
// closing `sock`.
bool run_io(asio::io_context& io, tcp::socket& sock, std::chrono::milliseconds limit = 30s) {
  io.restart();
  io.run_for(limit);
  if (io.stopped()) return true;
  error_code ignored;
  sock.close(ignored);
  io.restart();
  io.run();
  return false;
}

// Where a client socket connects from and to, all on loopback (127.0.0.0/8).
struct Route {
  const char* from = "127.0.0.1";
  const char* to = "127.0.0.1";
  // With `shared`, the source port may be held by other sockets too (SO_REUSEADDR, SO_REUSEPORT),
  // and `from_port` names it; 0 takes a free one.
  bool shared = false;
  uint16_t from_port = 0;
  int receive_buffer = 0;
};

error_code connect_route(asio::io_context& io, tcp::socket& sock, uint16_t port, const Route& route) {
  error_code ec;
  if (sock.open(tcp::v4(), ec); ec) return ec;
  if (route.receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(route.receive_buffer), ec);
  if (route.shared) {
    sock.set_option(asio::socket_base::reuse_address(true), ec);
    int one = 1;
    if (setsockopt(sock.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
      return error_code(errno, boost::system::system_category());
  }
  if (sock.bind({asio::ip::make_address(route.from), route.from_port}, ec); ec) return ec;
  ec = asio::error::timed_out;
  sock.async_connect({asio::ip::make_address(route.to), port}, [&](error_code e) { ec = e; });
  run_io(io, sock);
  return ec;
}

// Connects `sock` from the loopback address `from` to the server's port on 127.0.0.1.
error_code connect_from(asio::io_context& io, tcp::socket& sock, const char* from, uint16_t port, int receive_buffer = 0) {
  return connect_route(io, sock, port, Route{.from = from, .receive_buffer = receive_buffer});
}

class WsClient {
public:
  WsClient() : own_(std::make_unique<asio::io_context>()), io_(*own_), ws_(io_) {}
  // One of many clients on a shared `io`, for the tests that open hundreds.
  explicit WsClient(asio::io_context& io) : io_(io), ws_(io) {}

  // A refused upgrade leaves its status and body in `refusal()` and the socket closed.
  error_code connect(uint16_t port, const std::string& target, const char* from = "127.0.0.1",
                     int receive_buffer = 0) {
    if (error_code ec = open(port, Route{.from = from, .receive_buffer = receive_buffer})) return ec;
    begin_upgrade(port, target);
    run_io(io_, ws_.next_layer());
    return upgrade_result();
  }
  // The same in steps, for upgrades that must be under way together: the TCP connection, then the
  // upgrade request sent (the answer is taken while the `io` runs), then its result.
  error_code open(uint16_t port, const Route& route) {
    if (error_code ec = connect_route(io_, ws_.next_layer(), port, route)) return ec;
    local_ = addr_text(ws_.next_layer().local_endpoint());
    return {};
  }
  void begin_upgrade(uint16_t port, const std::string& target) {
    upgrade_ec_ = asio::error::timed_out;
    ws_.async_handshake(response_, fmt::format("127.0.0.1:{}", port), target, [this](error_code e) { upgrade_ec_ = e; });
  }
  error_code upgrade_result() {
    if (upgrade_ec_) {
      error_code ignored;
      ws_.next_layer().close(ignored);
    }
    return upgrade_ec_;
  }
  std::string refusal() const { return fmt::format("{} {}", response_.result_int(), response_.body()); }
  // The next text message, or "<error: ...>".
  std::string read(std::chrono::milliseconds limit = 30s) {
    beast::flat_buffer buf;
    error_code ec = asio::error::timed_out;
    ws_.async_read(buf, [&](error_code e, size_t) { ec = e; });
    run_io(io_, ws_.next_layer(), limit);
    if (ec) return "<error: " + ec.message() + ">";
    return beast::buffers_to_string(buf.data());
  }
  websocket::close_reason close_reason() const { return ws_.reason(); }
  error_code try_write(const std::string& text, bool binary = false) {
    error_code ec = asio::error::timed_out;
    ws_.binary(binary);
    ws_.async_write(asio::buffer(text), [&](error_code e, size_t) { ec = e; });
    run_io(io_, ws_.next_layer());
    return ec;
  }
  void write(const std::string& text, bool binary = false) {
    error_code ec = try_write(text, binary);
    EXPECT_FALSE(ec) << ec.message();
  }
  void close() {
    error_code ec;
    ws_.async_close(websocket::close_code::normal, [&](error_code e) { ec = e; });
    run_io(io_, ws_.next_layer());
  }
  const std::string& local() const { return local_; }
  websocket::stream<tcp::socket>& stream() { return ws_; }
  asio::io_context& io() { return io_; }

private:
  std::unique_ptr<asio::io_context> own_;
  asio::io_context& io_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type response_;
  error_code upgrade_ec_;
  std::string local_;
};

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string local;
};

// A WebSocket upgrade request sent as plain HTTP, to see a refusal's status and body.
HttpReply upgrade_request(uint16_t port, const std::string& target, const char* from = "127.0.0.1") {
  asio::io_context io;
  tcp::socket sock(io);
  HttpReply reply;
  if (connect_from(io, sock, from, port)) return reply;
  reply.local = addr_text(sock.local_endpoint());
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  error_code ec = asio::error::timed_out;
  http::async_write(sock, req, [&](error_code e, size_t) { ec = e; });
  if (!run_io(io, sock) || ec) return reply;
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::async_read(sock, buf, res, [&](error_code e, size_t) { ec = e; });
  if (!run_io(io, sock) || ec) return reply;
  reply.status = res.result_int();
  reply.body = res.body();
  return reply;
}

std::string id_of(const std::string& id_assigned) {
  auto e = vl_net::decode_event(id_assigned);
  if (!e || !std::holds_alternative<vl_net::IdAssigned>(*e)) return "<not IdAssigned: " + id_assigned + ">";
  return std::get<vl_net::IdAssigned>(*e).id;
}

// Two players in one room, the first told of the second.
struct Pair {
  WsClient first, second;
  std::string id_first, id_second;
  // The empty text when both got in and the first heard of the second, else what went wrong.
  std::string meet(uint16_t port, const std::string& room, const char* from_first, const char* from_second) {
    if (first.connect(port, room, from_first)) return "first: " + first.refusal();
    id_first = id_of(first.read());
    if (second.connect(port, room, from_second)) return "second: " + second.refusal();
    id_second = id_of(second.read());
    if (std::string n = first.read(); n != vl_net::encode_event(vl_net::NewPeer{id_second})) return "first heard " + n;
    return "";
  }
};

// Whether the server has ended a connection whose client never sends: anything to read is its end.
bool ended_by_server(tcp::socket& sock) {
  pollfd p{sock.native_handle(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Waits for the server to end a connection whose client never sends.
bool waits_for_end(tcp::socket& sock) {
  std::string ignored;
  return read_some(sock.native_handle(), ignored, 30s) == Got::End;
}

// The line of a connection closed to make room for a new one; the first group is its address.
const std::regex kGaveWay(R"(\[vl-signal\] closing from=(\S+): no request after \d+ ms, its place given to a new connection)");

const std::regex kUuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Lets this process hold `need` descriptors; false when the hard limit is below.
bool allow_descriptors(rlim_t need) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= need) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < need) return false;
  lim.rlim_cur = need;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Standard error of this process goes to a pipe while this lives: the log of an in-process server.
// The log's writer is the process's own, on a thread of its own: the lines put before the capture
// are written before it begins, those put while it lives before it ends, so that no server's last
// lines reach the next one's capture.
class StderrCapture {
public:
  StderrCapture() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);  // room for lines a test does not read
    EXPECT_TRUE(log_out::standard_error().drain(30s)) << "an earlier server's lines are still unwritten";
    saved_ = dup(STDERR_FILENO);
    dup2(p[1], STDERR_FILENO);
    close(p[1]);
    fd_ = p[0];
  }
  ~StderrCapture() {
    if (saved_ >= 0) {
      EXPECT_TRUE(log_out::standard_error().drain(30s)) << "the server's lines are still unwritten";
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (fd_ >= 0) close(fd_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string line(std::chrono::milliseconds limit = 30s) { return next_line(fd_, buf_, limit); }

private:
  int fd_ = -1, saved_ = -1;
  std::string buf_;
};

// A server in this process with the given limits, on loopback, run by two worker threads (or
// as many as asked).
class InProcess {
public:
  explicit InProcess(Limits limits, int threads = 2) {
    Config config;
    config.bind = {asio::ip::make_address("127.0.0.1"), 0};
    auto bound = start(build_server(config, io_, limits));
    if (!bound) {
      error_ = bound.error();
      return;
    }
    port_ = bound->port();
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  ~InProcess() {
    io_.stop();
    for (auto& w : workers_) w.join();
  }
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

private:
  asio::io_context io_;
  std::vector<std::thread> workers_;
  uint16_t port_ = 0;
  std::string error_;
};

std::string log_line(const std::string& text) { return "[vl-signal] " + text; }

// An in-process server whose log the test reads, its listening line already read.
struct Logged {
  explicit Logged(Limits limits, int threads = 2) : server(limits, threads) {
    std::string first = logs.line();
    EXPECT_TRUE(first.starts_with(log_line("listening on ws://127.0.0.1:"))) << first;
  }
  StderrCapture logs;  // first in, last out: the server's lines all reach it
  InProcess server;
};

// vl-signal on a loopback port the system chooses, its listening line read; `port` is 0 when that
// line is not the one expected.
struct Program {
  Program() {
    first_line = proc.line();
    std::smatch m;
    if (std::regex_match(first_line, m,
                         std::regex(R"(\[vl-signal\] listening on ws://127\.0\.0\.1:(\d+) \(rooms: /vl-<name>, 2 peers each; no TLS\))")))
      port = static_cast<uint16_t>(std::stoi(m[1]));
  }
  Process proc{{"--bind", "127.0.0.1:0"}};
  uint16_t port = 0;
  std::string first_line;
};

// A server's log read as it comes: whole lines kept, and the summaries of the lines counted past
// the log's bound taken apart.
struct LogTally {
  struct Summary {
    size_t count;
    std::string noun;
    std::map<std::string, size_t> from;  // address → its share; "other addresses" too
  };
  std::vector<std::string> whole;
  std::vector<Summary> summaries;
  std::vector<std::string> others;  // summaries that could not be read
  size_t lines = 0;

  // Lines that come within `limit` each.
  void read(Process& p, std::chrono::milliseconds limit) {
    for (std::string l; (l = p.line(limit)) != "<timeout>" && l != "<eof>";) take(l);
  }
  // Until a summary for everything counted so far is due and has come: the log quiet for 2 s.
  void read_until_quiet(Process& p) { read(p, 2s); }

  void take(const std::string& l) {
    ++lines;
    static const std::regex summary(R"(\[vl-signal\] in the last \d+\.\d s, (\d+) more (.+), not logged one by one: (.+))");
    std::smatch m;
    if (!std::regex_match(l, m, summary)) {
      whole.push_back(l);
      return;
    }
    Summary s{std::stoul(m[1]), m[2], {}};
    static const std::regex part(R"((?:, and |, |^)(\d+) from ([^,]+))");
    size_t sum = 0;
    const std::string list = m[3];
    for (auto it = std::sregex_iterator(list.begin(), list.end(), part); it != std::sregex_iterator(); ++it) {
      s.from[(*it)[2]] += std::stoul((*it)[1]);
      sum += std::stoul((*it)[1]);
    }
    if (sum != s.count) others.push_back(l);
    summaries.push_back(std::move(s));
  }

  // Connections closed to make room for new ones, in whole lines and summaries; each from an
  // address that `from` matches (or "other addresses"), else it goes to `others`.
  size_t gave_way(const std::regex& from) {
    size_t n = 0;
    std::smatch m;
    for (const auto& l : whole)
      if (std::regex_match(l, m, kGaveWay)) {
        ++n;
        const std::string a = m[1].str();
        if (!std::regex_match(a.substr(0, a.rfind(':')), from)) others.push_back(l);
      }
    for (const auto& s : summaries)
      if (s.noun == "connections closed with no request, their places given to new ones") {
        n += s.count;
        for (const auto& [address, count] : s.from)
          if (address != "other addresses" && !std::regex_match(address, from)) others.push_back(address);
      }
    return n;
  }

  // Whole lines that start "[vl-signal] " `start`, and the count of the summaries of `noun`; each
  // of them from `from` (an address without its port) alone, else it goes to `others`.
  size_t of(const std::string& start, const std::string& noun, const std::string& from) {
    size_t n = 0;
    for (const auto& l : whole)
      if (l.starts_with(log_line(start))) {
        ++n;
        if (l.contains(" from=") && !l.contains(" from=" + from + ":")) others.push_back(l);
      }
    for (const auto& s : summaries)
      if (s.noun == noun) {
        n += s.count;
        if (s.from.size() != 1 || !s.from.contains(from)) others.push_back(fmt::format("{} from {}", s.noun, s.from.size()));
      }
    return n;
  }
};

class SignalServer : public testing::Test {
protected:
  void SetUp() override { ASSERT_NE(port_, 0) << program_.first_line; }
  std::string log(const std::string& text) { return log_line(text); }

  Program program_;
  Process& server_ = program_.proc;
  const uint16_t port_ = program_.port;
};

TEST_F(SignalServer, TwoPeersMeetRelayAndLeave) {
  WsClient a, b;
  ASSERT_FALSE(a.connect(port_, "/vl-room"));
  std::string id_a = id_of(a.read());
  EXPECT_TRUE(std::regex_match(id_a, kUuid4)) << id_a;
  EXPECT_EQ(server_.line(), log("admit room=vl-room from=" + a.local()));
  EXPECT_EQ(server_.line(), log("connected room=vl-room peer=" + id_a));

  ASSERT_FALSE(b.connect(port_, "/vl-room?v=1"));
  std::string id_b = id_of(b.read());
  EXPECT_TRUE(std::regex_match(id_b, kUuid4)) << id_b;
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(a.read(), vl_net::encode_event(vl_net::NewPeer{id_b}));
  EXPECT_EQ(server_.line(), log("admit room=vl-room from=" + b.local()));
  EXPECT_EQ(server_.line(), log("connected room=vl-room peer=" + id_b));

  // The payload travels byte for byte; KeepAlive and signals to unknown peers are dropped.
  const std::string offer = R"({"Offer":"v=0\r\no=- 1 1 IN IP4 0.0.0.0"})";
  a.write("\"KeepAlive\"");
  a.write(vl_net::encode_request(vl_net::SignalTo{"00000000-0000-4000-8000-000000000000", "1"}));
  a.write(R"({"Signal":{"receiver":")" + id_b + R"(","data":)" + offer + "}}");
  EXPECT_EQ(b.read(), R"({"Signal":{"sender":")" + id_a + R"(","data":)" + offer + "}}");
  b.write(vl_net::encode_request(vl_net::SignalTo{id_a, R"({"Answer":"x"})"}));
  EXPECT_EQ(a.read(), vl_net::encode_event(vl_net::SignalFrom{id_b, R"({"Answer":"x"})"}));

  HttpReply full = upgrade_request(port_, "/vl-room");
  EXPECT_EQ(full.status, 409u);
  EXPECT_EQ(full.body, "RoomFull");
  EXPECT_EQ(server_.line(), log("reject path=Some(\"/vl-room\") from=" + full.local + " reason=RoomFull"));

  HttpReply bad = upgrade_request(port_, "/bad.room");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "BadRoom");
  EXPECT_EQ(server_.line(), log("reject path=Some(\"/bad.room\") from=" + bad.local + " reason=BadRoom"));
  // A long path is cut to its first 64 characters in the log line.
  HttpReply long_path = upgrade_request(port_, "/" + std::string(8000, 'b'));
  EXPECT_EQ(long_path.status, 400u);
  EXPECT_EQ(server_.line(), log("reject path=Some(\"/" + std::string(63, 'b') + "\"\u2026 (8001 bytes)) from=" +
                                long_path.local + " reason=BadRoom"));

  a.close();
  EXPECT_EQ(b.read(), vl_net::encode_event(vl_net::PeerLeft{id_a}));
  EXPECT_EQ(server_.line(), log("disconnected room=vl-room peer=" + id_a + " remaining=1"));
  b.close();
  EXPECT_EQ(server_.line(), log("disconnected room=vl-room peer=" + id_b + " remaining=0"));
  EXPECT_EQ(server_.line(), log("room closed vl-room"));

  // The room is free again.
  WsClient c;
  ASSERT_FALSE(c.connect(port_, "/vl-room"));
  EXPECT_TRUE(std::regex_match(id_of(c.read()), kUuid4));
}

TEST_F(SignalServer, SignalsStayInsideTheRoom) {
  WsClient a, b, x;
  ASSERT_FALSE(a.connect(port_, "/vl-one"));
  std::string id_a = id_of(a.read());
  ASSERT_FALSE(b.connect(port_, "/vl-one"));
  std::string id_b = id_of(b.read());
  EXPECT_EQ(a.read(), vl_net::encode_event(vl_net::NewPeer{id_b}));
  ASSERT_FALSE(x.connect(port_, "/vl-two"));
  std::string id_x = id_of(x.read());

  x.write(vl_net::encode_request(vl_net::SignalTo{id_b, R"({"Offer":"from another room"})"}));
  a.write(vl_net::encode_request(vl_net::SignalTo{id_b, R"({"Offer":"same room"})"}));
  EXPECT_EQ(b.read(), vl_net::encode_event(vl_net::SignalFrom{id_a, R"({"Offer":"same room"})"}));
  EXPECT_EQ(x.read(300ms), "<error: Operation canceled>") << "x got a message";
}

TEST_F(SignalServer, MisbehavingPeerIsClosedAlone) {
  struct Case {
    std::string name;
    std::string frame;
    bool binary;
    std::string why;
    websocket::close_code code;
  };
  const std::vector<Case> cases = {
      {"binary", "\x01\x02", true, "binary frame", websocket::close_code::unknown_data},
      {"not_json", "{\"Signal\":", false,
       "bad message: EOF while parsing a value at line 1 column 10", websocket::close_code::policy_error},
      {"two_values", "\"KeepAlive\" \"KeepAlive\"", false,
       "bad message: trailing characters at line 1 column 13", websocket::close_code::policy_error},
      {"forged_line", "{\"x\\n[vl-signal] room closed y\":null}", false,
       "bad message: unknown variant `x\\u{a}[vl-signal] room closed y`, expected one of `Signal`, `KeepAlive` at "
       "line 1 column 37",
       websocket::close_code::policy_error},
      {"hostile_tag", "{\"\\u001b]0;X\\u0007\\u202e\\u009b\":null}", false,
       "bad message: unknown variant `\\u{1b}]0;X\\u{7}\\u{202e}\\u{9b}`, expected one of `Signal`, `KeepAlive` at "
       "line 1 column 37",
       websocket::close_code::policy_error},
      {"long_tag", "\"" + std::string(60000, 'x') + "\"", false,
       "bad message: unknown variant `" + std::string(64, 'x') +
           "`\u2026 (60000 bytes), expected one of `Signal`, `KeepAlive` at line 1 column 60002",
       websocket::close_code::policy_error},
      {"too_big", "\"" + std::string(70000, 'x') + "\"", false, "message over 65536 bytes",
       websocket::close_code::too_big},
  };
  WsClient a, b;
  ASSERT_FALSE(a.connect(port_, "/vl-keep"));
  std::string id_a = id_of(a.read());
  ASSERT_FALSE(b.connect(port_, "/vl-keep"));
  std::string id_b = id_of(b.read());
  EXPECT_EQ(a.read(), vl_net::encode_event(vl_net::NewPeer{id_b}));
  for (int i = 0; i < 4; ++i) server_.line();

  for (const auto& c : cases) {
    WsClient bad;
    ASSERT_FALSE(bad.connect(port_, "/vl-bad-" + c.name));
    std::string id = id_of(bad.read());
    EXPECT_EQ(server_.line(), log("admit room=vl-bad-" + c.name + " from=" + bad.local()));
    EXPECT_EQ(server_.line(), log("connected room=vl-bad-" + c.name + " peer=" + id));
    bad.write(c.frame, c.binary);
    std::string after = bad.read();
    // A client still sending the rest of an oversized message may see the reset before the close.
    if (c.code == websocket::close_code::too_big) {
      EXPECT_TRUE(after.starts_with("<error: ")) << after;
    } else {
      EXPECT_EQ(after, "<error: The WebSocket stream was gracefully closed at both endpoints>") << c.name;
      EXPECT_EQ(bad.close_reason().code, c.code) << c.name;
    }
    EXPECT_EQ(server_.line(), log("closing peer=" + id + " from=" + bad.local() + ": " + c.why));
    EXPECT_EQ(server_.line(), log("disconnected room=vl-bad-" + c.name + " peer=" + id + " remaining=0"));
    EXPECT_EQ(server_.line(), log("room closed vl-bad-" + c.name));
  }
  // The other room never noticed.
  a.write(vl_net::encode_request(vl_net::SignalTo{id_b, "null"}));
  EXPECT_EQ(b.read(), vl_net::encode_event(vl_net::SignalFrom{id_a, "null"}));
}

// An upgrade that ends after its room counted it and before it joined: a handshake the server
// refuses, a connection reset or closed right after its request. The server reads the request
// while the room's first player waits; a fair second player is then admitted at once.
TEST(SignalProgram, AnUpgradeThatEndsBeforeJoiningGivesItsPlaceBackAtOnce) {
  enum class End : uint8_t { ReadReply, Reset, Close };
  struct Case {
    std::string name;
    std::string headers;  // after the request line
    End end;
    unsigned status;  // the refusal's, for ReadReply; its body is `why`
    std::string why;  // the failed upgrade's reason; empty: the connection joins and leaves
  };
  const std::string fair = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::vector<Case> cases = {
      {"no_key", fair + "Sec-WebSocket-Version: 13\r\n", End::ReadReply, 400,
       "The WebSocket handshake Sec-WebSocket-Key field is missing"},
      {"long_key", fair + "Sec-WebSocket-Key: " + std::string(40, 'k') + "\r\nSec-WebSocket-Version: 13\r\n",
       End::ReadReply, 400, "The WebSocket handshake Sec-WebSocket-Key field is invalid"},
      {"old_version", fair + key + "Sec-WebSocket-Version: 8\r\n", End::ReadReply, 426,
       "The WebSocket handshake Sec-WebSocket-Version field is invalid"},
      {"reset", fair + key + "Sec-WebSocket-Version: 13\r\n", End::Reset, 0, "Connection reset by peer"},
      {"closed", fair + key + "Sec-WebSocket-Version: 13\r\n", End::Close, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case, so that no line is held back by the log's bound.
    Program program;
    ASSERT_NE(program.port, 0) << program.first_line;
    Process& server = program.proc;
    const uint16_t port = program.port;
    const std::string room = "vl-gone-" + c.name;
    asio::io_context io;
    tcp::socket gone(io);
    ASSERT_FALSE(connect_from(io, gone, "127.0.0.1", port));
    const std::string from = addr_text(gone.local_endpoint());
    // The first player's upgrade is taken after `gone` was accepted.
    WsClient first;
    ASSERT_FALSE(first.connect(port, "/" + room)) << first.refusal();
    const std::string id_first = id_of(first.read());
    ASSERT_EQ(server.line(), log_line("admit room=" + room + " from=" + first.local()));
    ASSERT_EQ(server.line(), log_line("connected room=" + room + " peer=" + id_first));

    // Request and end arrive together, while the server is stopped.
    const std::string request = fmt::format("GET /{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", room, port, c.headers);
    ASSERT_TRUE(server.hold());
    error_code ec = asio::error::timed_out;
    asio::async_write(gone, asio::buffer(request), [&](error_code e, size_t) { ec = e; });
    ASSERT_TRUE(run_io(io, gone));
    ASSERT_FALSE(ec) << ec.message();
    if (c.end == End::Reset) gone.set_option(asio::socket_base::linger(true, 0));
    if (c.end != End::ReadReply) gone.close();
    ASSERT_TRUE(server.resume());
    if (c.end == End::ReadReply) {
      beast::flat_buffer buf;
      http::response<http::string_body> res;
      ec = asio::error::timed_out;
      http::async_read(gone, buf, res, [&](error_code e, size_t) { ec = e; });
      ASSERT_TRUE(run_io(io, gone));
      EXPECT_EQ(fmt::format("{} {}", res.result_int(), res.body()), fmt::format("{} {}", c.status, c.why))
          << ec.message();
    }

    ASSERT_EQ(server.line(), log_line("admit room=" + room + " from=" + from));
    if (c.why.empty()) {
      std::string joined = server.line();
      const std::string prefix = log_line("connected room=" + room + " peer=");
      ASSERT_TRUE(joined.starts_with(prefix)) << joined;
      const std::string id_gone = joined.substr(prefix.size());
      ASSERT_EQ(server.line(), log_line("disconnected room=" + room + " peer=" + id_gone + " remaining=1"));
      EXPECT_EQ(first.read(), vl_net::encode_event(vl_net::NewPeer{id_gone}));
      EXPECT_EQ(first.read(), vl_net::encode_event(vl_net::PeerLeft{id_gone}));
    } else {
      ASSERT_EQ(server.line(), log_line("upgrade failed room=" + room + " from=" + from + ": " + c.why));
    }

    WsClient second;
    ASSERT_FALSE(second.connect(port, "/" + room)) << second.refusal();
    const std::string id_second = id_of(second.read());
    EXPECT_EQ(first.read(), vl_net::encode_event(vl_net::NewPeer{id_second}));
    EXPECT_EQ(server.line(), log_line("admit room=" + room + " from=" + second.local()));
    EXPECT_EQ(server.line(), log_line("connected room=" + room + " peer=" + id_second));
    HttpReply third = upgrade_request(port, "/" + room);
    EXPECT_EQ(fmt::format("{} {}", third.status, third.body), "409 RoomFull");
    server.line();
    first.close();
    second.close();
    for (int i = 0; i < 3; ++i) server.line();
  }
}

TEST_F(SignalServer, SecondInstanceOnTheSamePortFails) {
  Process second({"--bind", fmt::format("127.0.0.1:{}", port_)});
  auto done = second.finish();
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, fmt::format("vl-signal: cannot bind 127.0.0.1:{}: Address already in use\n", port_));
}

// One client holding many silent WebSockets keeps its own share of the places and no more: a
// player at another address still gets in on the first try. Its 1,100 tries are logged within the
// bound: a burst of whole lines, the rest counted by kind and address.
TEST_F(SignalServer, OneAddressCannotLockPlayersOut) {
  const size_t attempts = 1100;
  ASSERT_TRUE(allow_descriptors(attempts + 256)) << "the descriptor limit is too low";
  const size_t share = Limits{}.max_per_address;
  asio::io_context io;
  std::deque<WsClient> crowd;
  size_t admitted = 0, refused = 0;
  LogTally tally;
  for (size_t i = 0; i < attempts; ++i) {
    WsClient& c = crowd.emplace_back(io);
    std::string room = fmt::format("vl-room{}", i);
    if (!c.connect(port_, "/" + room)) {
      ++admitted;
    } else if (c.refusal() == "429 TooManyConnections") {
      ++refused;
    }
    tally.read(server_, 0ms);
  }
  EXPECT_EQ(admitted, share);
  EXPECT_EQ(refused, attempts - share);
  tally.read_until_quiet(server_);
  EXPECT_EQ(tally.of("admit room=vl-room", "admissions", "127.0.0.1"), share);
  EXPECT_EQ(tally.of("connected room=vl-room", "peers connected", "127.0.0.1"), share);
  EXPECT_EQ(tally.of("reject path=Some(\"/vl-room", "refusals", "127.0.0.1"), attempts - share);
  EXPECT_EQ(tally.others, std::vector<std::string>{});
  EXPECT_LT(tally.lines, 100u) << "the log is not bounded";

  WsClient host, guest;
  ASSERT_FALSE(host.connect(port_, "/vl-match", "127.0.0.2")) << host.refusal();
  std::string id_host = id_of(host.read());
  ASSERT_FALSE(guest.connect(port_, "/vl-match", "127.0.0.2")) << guest.refusal();
  std::string id_guest = id_of(guest.read());
  EXPECT_EQ(host.read(), vl_net::encode_event(vl_net::NewPeer{id_guest}));
  host.write(vl_net::encode_request(vl_net::SignalTo{id_guest, R"({"Offer":"v=0"})"}));
  EXPECT_EQ(guest.read(), vl_net::encode_event(vl_net::SignalFrom{id_host, R"({"Offer":"v=0"})"}));
}

// Rooms that close one after another, faster than the log's bound: every departure and every
// close is written whole or counted, the closes in a summary of their own.
TEST_F(SignalServer, RoomsClosedPastTheLogsBoundAreCounted) {
  const size_t rooms = 40;
  asio::io_context io;
  std::deque<WsClient> players;
  for (size_t i = 0; i < rooms; ++i) {
    WsClient& c = players.emplace_back(io);
    ASSERT_FALSE(c.connect(port_, fmt::format("/vl-closing{}", i))) << c.refusal();
    ASSERT_TRUE(std::regex_match(id_of(c.read()), kUuid4));
  }
  for (auto& c : players) c.close();
  LogTally tally;
  tally.read_until_quiet(server_);
  EXPECT_EQ(tally.of("disconnected room=vl-closing", "peers disconnected", "127.0.0.1"), rooms);
  EXPECT_EQ(tally.of("room closed vl-closing", "rooms closed", "127.0.0.1"), rooms);
  EXPECT_EQ(tally.others, std::vector<std::string>{});
  EXPECT_LT(tally.lines, 100u) << "the log is not bounded";
}

// Stopped by an operator or a service manager within the second of a flood of joins: the lines
// counted past the log's bound are said before the end, the log ends with them, and the status is
// 0. With nothing counted it ends as quietly.
TEST(SignalProgram, AStopWritesWhatTheLogHoldsAndEndsWithStatusZero) {
  const struct {
    int signal;
    size_t joins;
  } cases[] = {{SIGTERM, 40}, {SIGINT, 40}, {SIGTERM, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} after {} joins", strsignal(c.signal), c.joins));
    Program program;
    ASSERT_NE(program.port, 0) << program.first_line;
    asio::io_context io;
    std::deque<WsClient> players;
    for (size_t i = 0; i < c.joins; ++i) {
      WsClient& p = players.emplace_back(io);
      ASSERT_FALSE(p.connect(program.port, fmt::format("/vl-stop{}", i))) << p.refusal();
      ASSERT_TRUE(std::regex_match(id_of(p.read()), kUuid4));
    }
    ASSERT_EQ(kill(program.proc.pid(), c.signal), 0);
    auto done = program.proc.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    LogTally tally;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = done.err.find('\n', at)) != std::string::npos; at = nl + 1)
      tally.take(lines.emplace_back(done.err.substr(at, nl - at)));
    EXPECT_EQ(tally.of("admit room=vl-stop", "admissions", "127.0.0.1"), c.joins) << done.err;
    EXPECT_EQ(tally.of("connected room=vl-stop", "peers connected", "127.0.0.1"), c.joins) << done.err;
    EXPECT_EQ(tally.others, std::vector<std::string>{});
    if (c.joins > 0) {
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines.back().starts_with(log_line("in the last "))) << done.err;
    } else {
      EXPECT_EQ(done.err, "");
    }
  }
}

// Bytes waiting in a pipe.
size_t waiting_in(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

// Its standard error a pipe of one page that nobody reads (a stuck log collector, a paused pager):
// joins and departures until the log's reader has taken nothing for a while and the pipe is full.
// Players still meet and relay their signals, and a stop ends within seconds with status 0,
// having written what the pipe could take.
TEST(SignalProgram, ALogNobodyReadsHoldsUpNeitherTheRelayNorTheStop) {
  Program program;
  ASSERT_NE(program.port, 0) << program.first_line;
  const int err = program.proc.err_fd();
  // Two pages: once the second is taken the pipe no longer says it has room.
  ASSERT_GT(fcntl(err, F_SETPIPE_SZ, 8192), 0) << strerror(errno);
  const size_t capacity = static_cast<size_t>(fcntl(err, F_GETPIPE_SZ));
  const size_t full = capacity - 4096;
  // Full once the pipe holds more than a page and has taken nothing for a while, though each
  // second of joins has its summary to write.
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto grew = std::chrono::steady_clock::now();
  size_t joins = 0, waiting = 0;
  for (; std::chrono::steady_clock::now() < until; ++joins) {
    if (const size_t now = waiting_in(err); now != waiting) {
      waiting = now;
      grew = std::chrono::steady_clock::now();
    } else if (waiting > full && std::chrono::steady_clock::now() - grew > 2500ms) {
      break;
    }
    WsClient p;
    const error_code ec = p.connect(program.port, fmt::format("/vl-fill{}", joins));
    ASSERT_FALSE(ec) << "join " << joins << " with " << waiting << " bytes of log unread: " << ec.message() << " "
                     << p.refusal();
    ASSERT_TRUE(std::regex_match(id_of(p.read()), kUuid4));
    p.close();
  }
  ASSERT_GT(waiting, full) << "the log never filled its pipe after " << joins << " joins";
  ASSERT_LT(std::chrono::steady_clock::now(), until) << "the log still took lines after " << joins << " joins";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("a pair meets with the log full, round {}", round));
    Pair pair;
    ASSERT_EQ(pair.meet(program.port, fmt::format("/vl-full{}", round), "127.0.0.1", "127.0.0.1"), "");
    pair.second.write(vl_net::encode_request(vl_net::SignalTo{pair.id_first, "\"offer\""}));
    EXPECT_EQ(pair.first.read(10s), vl_net::encode_event(vl_net::SignalFrom{pair.id_second, "\"offer\""}));
  }
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program.proc.pid(), SIGTERM), 0);
  EXPECT_EQ(program.proc.wait_exit(10s), 0) << "no exit within 10 s of SIGTERM, or by a signal";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  std::string log;
  while (read_some(err, log, 100ms) == Got::Data) {
  }
  EXPECT_GT(log.size(), full) << log;
  EXPECT_TRUE(log.starts_with(log_line("admit room=vl-fill"))) << log;
}

// A second SIGTERM or SIGINT soon after the first (Ctrl-C pressed twice, a script that signals
// twice), while the server tears down a thousand peers: the stop goes on as the first began it
// and ends with status 0, every round.
TEST(SignalProgram, ASecondStopSignalLeavesTheStopAsItIs) {
  constexpr size_t kPeers = 1000, kPerAddress = 125;
  ASSERT_TRUE(allow_descriptors(kPeers + 256)) << "the descriptor limit is below " << kPeers + 256;
  for (int round = 0; round < 10; ++round) {
    const int second = round % 2 == 0 ? SIGTERM : SIGINT;
    const auto gap = std::chrono::milliseconds(2 * round);
    SCOPED_TRACE(fmt::format("{} {} ms after SIGTERM", strsignal(second), gap.count()));
    Program program;
    ASSERT_NE(program.port, 0) << program.first_line;
    asio::io_context io;
    std::deque<WsClient> peers;
    std::vector<std::string> from;
    for (size_t i = 0; i < kPeers / kPerAddress; ++i) from.push_back(fmt::format("127.0.0.{}", 2 + i));
    for (size_t i = 0; i < kPeers; ++i) {
      WsClient& p = peers.emplace_back(io);
      ASSERT_FALSE(p.open(program.port, Route{.from = from[i / kPerAddress].c_str()})) << i;
      p.begin_upgrade(program.port, fmt::format("/vl-held{}", i / 2));
    }
    io.restart();
    io.run_for(60s);
    size_t held = 0;
    for (auto& p : peers) held += !p.upgrade_result();
    ASSERT_EQ(held, kPeers) << peers.front().refusal();
    ASSERT_EQ(kill(program.proc.pid(), SIGTERM), 0);
    if (gap > 0ms) std::this_thread::sleep_for(gap);
    ASSERT_EQ(kill(program.proc.pid(), second), 0);
    const auto done = program.proc.finish();
    EXPECT_EQ(done.status, 0) << done.err;
  }
}

// Eight addresses hold every place with connections that never send a byte, renewed all the
// while: a fair pair from a ninth address meets at every try, each of its connections taking the
// place of a silent one. Joined connections keep their places: a tenth address's 129th WebSocket
// still gets 429, though a silent connection could have made room for it.
TEST_F(SignalServer, SilentConnectionsFromEightAddressesKeepNoPairOut) {
  const Limits limits;
  const size_t share = limits.max_per_address;
  const size_t addresses = limits.max_connections / share;
  ASSERT_EQ(addresses, 8u);
  ASSERT_TRUE(allow_descriptors(limits.max_connections + share + 256)) << "the descriptor limit is too low";
  asio::io_context io;
  std::vector<std::deque<tcp::socket>> silent(addresses);

  // Ends `renew` of each address's oldest (after the server has seen them go) and tops each up
  // to its share again, in place of those the server has closed too.
  auto hold = [&](size_t renew) {
    for (auto& held : silent) {
      std::erase_if(held, ended_by_server);
      for (size_t i = 0; i < renew && !held.empty(); ++i) {
        error_code ec;
        held.front().shutdown(tcp::socket::shutdown_send, ec);
        EXPECT_TRUE(waits_for_end(held.front()));
        held.pop_front();
      }
    }
    for (size_t a = 0; a < addresses; ++a) {
      const std::string from = fmt::format("127.0.0.{}", a + 1);
      while (silent[a].size() < share) {
        error_code ec = connect_from(io, silent[a].emplace_back(io), from.c_str(), port_);
        if (ec) {
          ADD_FAILURE() << from << ": " << ec.message();
          return;
        }
      }
    }
  };
  LogTally tally;
  std::vector<std::string> refused;
  auto drain = [&] {
    for (std::string l; (l = server_.line(20ms)) != "<timeout>" && l != "<eof>";) {
      tally.take(l);
      if (l.contains(" reason=")) refused.push_back(l);
    }
  };
  // The empty text when the pair met and relayed a signal in `room`.
  auto meet = [&](const std::string& room) -> std::string {
    Pair pair;
    if (std::string failed = pair.meet(port_, room, "127.0.0.9", "127.0.0.9"); !failed.empty()) return failed;
    auto& [host, guest, id_host, id_guest] = pair;
    guest.write(vl_net::encode_request(vl_net::SignalTo{id_host, R"({"Offer":"v=0"})"}));
    if (std::string o = host.read(); o != vl_net::encode_event(vl_net::SignalFrom{id_guest, R"({"Offer":"v=0"})"}))
      return "host heard " + o;
    host.close();
    guest.close();
    return "";
  };

  const int tries = 9;
  int met = 0;
  for (int t = 0; t < tries; ++t) {
    hold(t == 0 ? 0 : share / 4);
    drain();
    std::string failed = meet(fmt::format("/vl-fair{}", t));
    if (failed.empty())
      ++met;
    else
      ADD_FAILURE() << "try " << t << ": " << failed;
  }
  drain();
  EXPECT_EQ(met, tries);
  // Each fair connection finds the server full, but for a renewed place not yet given back.
  EXPECT_GE(tally.gave_way(std::regex(R"(127\.0\.0\.[1-8])")), size_t{tries})
      << "the silent connections did not fill the server";
  EXPECT_EQ(tally.others, std::vector<std::string>{});
  EXPECT_EQ(refused, std::vector<std::string>{});

  hold(0);
  drain();
  std::deque<WsClient> crowd;
  size_t joined = 0;
  for (size_t i = 0; i < share; ++i) {
    WsClient& c = crowd.emplace_back(io);
    if (!c.connect(port_, fmt::format("/vl-crowd{}", i), "127.0.0.10")) ++joined;
    if (i % 16 == 0) drain();
  }
  EXPECT_EQ(joined, share);
  HttpReply over = upgrade_request(port_, "/vl-crowd", "127.0.0.10");
  EXPECT_EQ(fmt::format("{} {}", over.status, over.body), "429 TooManyConnections");
  drain();
  EXPECT_EQ(refused, std::vector<std::string>{log("reject path=Some(\"/vl-crowd\") from=" + over.local +
                                                  " reason=TooManyConnections")});
}

// Connections at full pace from some loopback addresses that never send a byte: each one the server
// ends is replaced at once, and each address keeps more open than the server lets it hold. Runs
// on a thread of its own until it ends.
class Flood {
public:
  Flood(uint16_t port, size_t addresses, size_t per_address) : port_(port), per_address_(per_address) {
    for (size_t a = 0; a < addresses; ++a) from_.push_back(fmt::format("127.0.1.{}", a + 1));
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  uint64_t connects() const { return connects_; }
  const std::vector<std::string>& from() const { return from_; }

private:
  int open(const std::string& from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    linger hard{1, 0};  // ended with a reset: no port left waiting on this side
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(port_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void run() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<size_t> open_now(from_.size());
    std::map<int, size_t> address_of;
    epoll_event events[256];
    while (!stop_) {
      for (size_t a = 0; a < from_.size(); ++a)
        while (open_now[a] < per_address_) {
          int fd = open(from_[a]);
          if (fd < 0) break;
          epoll_event e{};
          e.events = EPOLLIN | EPOLLRDHUP;
          e.data.fd = fd;
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
          address_of[fd] = a;
          ++open_now[a];
          ++connects_;
        }
      int n = epoll_wait(ep, events, 256, 5);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        --open_now[address_of[fd]];
        address_of.erase(fd);
        close(fd);
      }
    }
    for (const auto& [fd, a] : address_of) close(fd);
    close(ep);
  }

  const uint16_t port_;
  const size_t per_address_;
  std::vector<std::string> from_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connects_{0};
  std::thread thread_;
};

// A server's standard error read on a thread of its own, each line with the moment it came.
class LogWatch {
public:
  explicit LogWatch(Process& p) : thread_([this, &p] {
      while (!stop_) {
        std::string l = p.line(20ms);
        if (l == "<eof>") return;
        if (l == "<timeout>") continue;
        std::lock_guard lock(mu_);
        lines_.push_back({std::chrono::steady_clock::now(), std::move(l)});
      }
    }) {}
  ~LogWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Line {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };
  // Once stopped.
  const std::vector<Line>& lines() const { return lines_; }

private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Line> lines_;
  std::thread thread_;
};

// How long the flood goes on while only the playing pair is there besides.
constexpr auto kFloodAlone = 4s;

// Eight addresses connect at full pace and never send a byte, while a pair keeps a session going:
// the server says the flood in fewer than 20 lines a second, each naming only flood addresses. A
// player from another address whose request comes 0.2 s or 1 s after its connection is upgraded at
// every try (and 3 s once), a fair pair meets, and one address's 129th joined WebSocket still gets
// 429.
TEST_F(SignalServer, AFloodOfSilentConnectionsPushesOutOnlyItsOwn) {
  const Limits limits;
  ASSERT_TRUE(allow_descriptors(2048)) << "the descriptor limit is too low";
  LogWatch watch(server_);

  // The pair that plays through the flood: a signal each way every half second.
  Pair session;
  ASSERT_EQ(session.meet(port_, "/vl-session", "127.0.0.9", "127.0.0.9"), "");
  auto& [host, guest, id_host, id_guest] = session;
  size_t exchanged = 0;
  auto exchange = [&] {
    const std::string offer = fmt::format(R"({{"Offer":"v={}"}})", exchanged);
    host.write(vl_net::encode_request(vl_net::SignalTo{id_guest, offer}));
    EXPECT_EQ(guest.read(), vl_net::encode_event(vl_net::SignalFrom{id_host, offer}));
    guest.write(vl_net::encode_request(vl_net::SignalTo{id_host, offer}));
    EXPECT_EQ(host.read(), vl_net::encode_event(vl_net::SignalFrom{id_guest, offer}));
    ++exchanged;
  };

  const auto flood_start = std::chrono::steady_clock::now();
  std::optional<Flood> flood;
  flood.emplace(port_, limits.max_connections / limits.max_per_address, limits.max_per_address + 32);
  // The flood has filled the server: a new connection makes another give way.
  for (auto until = flood_start + 30s; flood->connects() < 4 * limits.max_connections;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the flood did not get going";
    std::this_thread::sleep_for(10ms);
  }

  // The flood and the pair alone for a while: every line the server writes is the flood's.
  const auto alone_start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < alone_start + kFloodAlone) {
    std::this_thread::sleep_for(500ms);
    exchange();
  }
  const auto alone_end = std::chrono::steady_clock::now();

  // A late request from a fair player, `late` after its connection.
  auto late_upgrade = [&](const std::string& room, std::chrono::milliseconds late, const char* from) -> std::string {
    WsClient c;
    if (error_code ec = c.open(port_, Route{.from = from})) return "connect: " + ec.message();
    std::this_thread::sleep_for(late);
    exchange();
    c.begin_upgrade(port_, room);
    run_io(c.io(), c.stream().next_layer());
    if (error_code ec = c.upgrade_result()) return fmt::format("{}: {}", ec.message(), c.refusal());
    if (std::string id = c.read(); !std::regex_match(id_of(id), kUuid4)) return "heard " + id;
    c.close();
    return "";
  };
  const std::chrono::milliseconds lates[] = {200ms, 200ms, 200ms, 1s, 1s, 1s, 3s};
  int upgraded = 0;
  for (size_t t = 0; t < std::size(lates); ++t) {
    std::string failed = late_upgrade(fmt::format("/vl-late{}", t), lates[t], "127.0.0.10");
    if (failed.empty())
      ++upgraded;
    else
      ADD_FAILURE() << lates[t].count() << " ms late, try " << t << ": " << failed;
  }
  EXPECT_EQ(upgraded, int(std::size(lates)));

  Pair pair;
  EXPECT_EQ(pair.meet(port_, "/vl-pair", "127.0.0.10", "127.0.0.11"), "");
  pair.first.close();
  pair.second.close();

  // One address's joined WebSockets up to its share, each in the place of a silent one; then 429.
  asio::io_context io;
  std::deque<WsClient> crowd;
  size_t joined = 0;
  // On a loaded machine the crowd takes longer than the idle limit: everyone says KeepAlive each
  // 10 s, as a game does.
  auto said = std::chrono::steady_clock::now();
  for (size_t i = 0; i < limits.max_per_address; ++i) {
    if (!crowd.emplace_back(io).connect(port_, fmt::format("/vl-crowd{}", i), "127.0.0.12")) ++joined;
    if (std::chrono::steady_clock::now() < said + 10s) continue;
    for (WsClient* c : {&host, &guest}) c->write("\"KeepAlive\"");
    for (WsClient& c : crowd) (void)c.try_write("\"KeepAlive\"");
    said = std::chrono::steady_clock::now();
  }
  EXPECT_EQ(joined, limits.max_per_address);
  HttpReply over = upgrade_request(port_, "/vl-crowd", "127.0.0.12");
  EXPECT_EQ(fmt::format("{} {}", over.status, over.body), "429 TooManyConnections");
  exchange();
  const auto flood_end = std::chrono::steady_clock::now();
  const uint64_t connects = flood->connects();
  flood.reset();
  std::this_thread::sleep_for(2s);  // the last summaries
  watch.stop();

  // The log: whole lines and summaries of the flood name only its addresses; its lines are few.
  LogTally tally;
  std::map<long, size_t> per_second;
  for (const auto& l : watch.lines()) {
    tally.take(l.text);
    if (l.at >= alone_start && l.at < alone_end)
      ++per_second[std::chrono::duration_cast<std::chrono::seconds>(l.at - alone_start).count()];
  }
  const size_t gave_way = tally.gave_way(std::regex(R"(127\.0\.1\.[1-8])"));
  EXPECT_EQ(tally.others, std::vector<std::string>{});
  size_t most = 0;
  for (const auto& [second, n] : per_second) most = std::max(most, n);
  EXPECT_LT(most, 20u);
  if (std::getenv("VL_SHOW_LOG"))
    for (const auto& l : watch.lines())
      std::printf("%6.3f %s\n", std::chrono::duration<double>(l.at - flood_start).count(), l.text.c_str());
  const double seconds = std::chrono::duration<double>(flood_end - flood_start).count();
  std::string counts;
  for (const auto& [second, n] : per_second) counts += fmt::format(" {}", n);
  std::printf("flood: %.1f s, %llu connections (%.0f a second), %zu gave way; %zu log lines, a second while the "
              "pair played alone:%s; %d of %zu late upgrades, %zu signals exchanged\n",
              seconds, static_cast<unsigned long long>(connects), connects / seconds, gave_way, tally.lines,
              counts.c_str(), upgraded, std::size(lates), exchanged);
  EXPECT_GT(gave_way, limits.max_connections) << "the flood did not fill the server";
}

TEST(SignalProgram, CommandLineExits) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start, err_start;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: vl-signal [--bind ADDR]", ""},
      {{"--verbose", "-h"}, 0, "usage: vl-signal [--bind ADDR]", ""},
      {{"--frobnicate"}, 2, "", "vl-signal: unknown argument --frobnicate\nusage: vl-signal"},
      {{"--bind"}, 2, "", "vl-signal: --bind expects ADDR (e.g. 0.0.0.0:3536)\nusage: vl-signal"},
      {{"--bind", "localhost:1"}, 2, "",
       "vl-signal: --bind localhost:1: invalid socket address syntax (expected IP:PORT)\nusage:"},
  };
  for (const auto& c : cases) {
    Process p(c.args);
    auto done = p.finish();
    EXPECT_EQ(done.status, c.status) << c.args[0];
    EXPECT_TRUE(done.out.starts_with(c.out_start)) << done.out;
    EXPECT_TRUE(done.err.starts_with(c.err_start)) << done.err;
    const std::string& usage_stream = c.status == 0 ? done.out : done.err;
    EXPECT_TRUE(usage_stream.ends_with("exit: 0 ok, 1 bind/serve error, 2 usage error\n")) << usage_stream;
    EXPECT_EQ(c.status == 0 ? done.err : done.out, "");
  }
}

// Two upgrades from one source address and port, one to each of two local addresses of a server
// on the wildcard, naming rooms V and J, both sent while the server is stopped so that it reads
// them together, before either is answered. Each connection then holds its own room's place and
// no other: a player who joins is heard by that connection alone, a second player is refused
// while it stays, and the two players meet once it has gone. Several rounds, since the server's
// threads take the two requests in an order of their own.
TEST(SignalProgram, TwoUpgradesFromOneSourceEachHoldTheirOwnPlace) {
  Process server({"--bind", "0.0.0.0:0"});
  std::string first = server.line();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(\[vl-signal\] listening on ws://0\.0\.0\.0:(\d+) .*)"))) << first;
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));
  const std::string offer = R"({"Offer":"v=0"})";

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string rooms[2] = {fmt::format("vl-v{}", round), fmt::format("vl-j{}", round)};
    asio::io_context io;
    WsClient to_v(io), to_j(io);
    ASSERT_FALSE(to_v.open(port, Route{.to = "127.0.0.1", .shared = true}));
    const uint16_t source = to_v.stream().next_layer().local_endpoint().port();
    ASSERT_FALSE(to_j.open(port, Route{.to = "127.0.0.2", .shared = true, .from_port = source}));
    ASSERT_EQ(to_v.local(), to_j.local());

    ASSERT_TRUE(server.hold());
    to_v.begin_upgrade(port, "/" + rooms[0]);
    to_j.begin_upgrade(port, "/" + rooms[1]);
    io.restart();
    io.poll();  // both requests sent
    ASSERT_TRUE(server.resume());
    run_io(io, to_v.stream().next_layer());
    ASSERT_FALSE(to_v.upgrade_result()) << to_v.refusal();
    ASSERT_FALSE(to_j.upgrade_result()) << to_j.refusal();
    WsClient* members[2] = {&to_v, &to_j};
    const std::string member_ids[2] = {id_of(to_v.read()), id_of(to_j.read())};

    // Room by room: when J's turn comes, its connection's next message must be about J's first
    // player, so it has heard nothing of V's.
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(rooms[r]);
      const std::string target = "/" + rooms[r];
      WsClient one, two;
      ASSERT_FALSE(one.connect(port, target, "127.0.0.3")) << one.refusal();
      const std::string id_one = id_of(one.read());
      ASSERT_EQ(members[r]->read(), vl_net::encode_event(vl_net::NewPeer{id_one}));
      HttpReply full = upgrade_request(port, target, "127.0.0.4");
      ASSERT_EQ(fmt::format("{} {}", full.status, full.body), "409 RoomFull")
          << "a second player got in beside the connection that asked for the room";

      members[r]->close();
      ASSERT_EQ(one.read(), vl_net::encode_event(vl_net::PeerLeft{member_ids[r]}));
      ASSERT_FALSE(two.connect(port, target, "127.0.0.4")) << two.refusal();
      const std::string id_two = id_of(two.read());
      ASSERT_EQ(one.read(), vl_net::encode_event(vl_net::NewPeer{id_two}));
      two.write(vl_net::encode_request(vl_net::SignalTo{id_one, offer}));
      ASSERT_EQ(one.read(), vl_net::encode_event(vl_net::SignalFrom{id_two, offer}));
      one.close();
      two.close();
    }
    for (std::string l; (l = server.line(1ms)) != "<timeout>" && l != "<eof>";)
      EXPECT_FALSE(l.contains("unknown")) << l;
  }
}

// Polls until a connection from 127.0.0.1 gets a place again (shown by its 400 for the bad room "/").
bool place_given_back(uint16_t port) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (upgrade_request(port, "/").status == 400) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The connection cap, with a small limit on an in-process server.
TEST(SignalLimits, ConnectionsOverTheCapGet503) {
  Logged logged(Limits{.max_connections = 2});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();

  WsClient a, b;
  ASSERT_FALSE(a.connect(server.port(), "/vl-r1"));
  EXPECT_TRUE(std::regex_match(id_of(a.read()), kUuid4));
  ASSERT_FALSE(b.connect(server.port(), "/vl-r2"));
  EXPECT_TRUE(std::regex_match(id_of(b.read()), kUuid4));
  for (int i = 0; i < 4; ++i) logs.line();
  HttpReply busy = upgrade_request(server.port(), "/vl-r3");
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.body, "Busy");
  EXPECT_EQ(logs.line(), log_line("reject path=Some(\"/vl-r3\") from=" + busy.local + " reason=Busy"));

  a.close();
  EXPECT_TRUE(place_given_back(server.port())) << "a closed connection still counts";
}

// With every place taken, a new connection takes the place of the one that has waited longest for
// its whole request: first one that sent nothing, then one that sent half of it, each closed and
// logged while the younger waits on. Connections that have sent theirs keep their places: once
// all have, a new one gets 503.
TEST(SignalLimits, TheLongestWaitingConnectionGivesWayWhenFull) {
  Logged logged(Limits{.max_connections = 3});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();

  asio::io_context cio;
  tcp::socket silent(cio), slow(cio);
  ASSERT_FALSE(connect_from(cio, silent, "127.0.0.1", server.port()));
  ASSERT_FALSE(connect_from(cio, slow, "127.0.0.2", server.port()));
  const std::string half = "GET /vl-half HTTP/1.1\r\nHost: x\r\n";
  error_code ec = asio::error::timed_out;
  asio::async_write(slow, asio::buffer(half), [&](error_code e, size_t) { ec = e; });
  ASSERT_TRUE(run_io(cio, slow));
  ASSERT_FALSE(ec) << ec.message();
  WsClient host;
  ASSERT_FALSE(host.connect(server.port(), "/vl-full", "127.0.0.3")) << host.refusal();
  EXPECT_TRUE(std::regex_match(id_of(host.read()), kUuid4));
  for (int i = 0; i < 2; ++i) logs.line();

  struct Step {
    tcp::socket& gives_way;
    tcp::socket* waits_on;
    const char* room;
  };
  const Step steps[] = {{silent, &slow, "/vl-full"}, {slow, nullptr, "/vl-other"}};
  std::deque<WsClient> newcomers;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.room);
    const std::string gone = addr_text(step.gives_way.local_endpoint());
    WsClient& c = newcomers.emplace_back();
    ASSERT_FALSE(c.connect(server.port(), step.room, "127.0.0.4")) << c.refusal();
    EXPECT_TRUE(std::regex_match(id_of(c.read()), kUuid4));
    std::smatch m;
    std::string l = logs.line();
    EXPECT_TRUE(std::regex_match(l, m, kGaveWay) && m[1] == gone) << l;
    EXPECT_EQ(logs.line(), log_line(fmt::format("admit room={} from={}", step.room + 1, c.local())));
    logs.line();
    EXPECT_TRUE(waits_for_end(step.gives_way));
    if (step.waits_on) {
      EXPECT_FALSE(ended_by_server(*step.waits_on)) << "a younger connection was closed";
    }
  }

  HttpReply busy = upgrade_request(server.port(), "/vl-late", "127.0.0.5");
  EXPECT_EQ(fmt::format("{} {}", busy.status, busy.body), "503 Busy");
  EXPECT_EQ(logs.line(), log_line("reject path=Some(\"/vl-late\") from=" + busy.local + " reason=Busy"));
}

// Refused connections that send nothing keep no other refusal from its answer: with every
// refusal slot held by a silent connection, a fair one still hears 503, and the silent one that
// has waited longest is closed unanswered.
TEST(SignalLimits, SilentRefusedConnectionsGiveWayToOnesWithARequest) {
  Logged logged(Limits{.max_connections = 1, .max_refusing = 2});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();
  WsClient member;
  ASSERT_FALSE(member.connect(server.port(), "/vl-one"));
  EXPECT_TRUE(std::regex_match(id_of(member.read()), kUuid4));
  for (int i = 0; i < 2; ++i) logs.line();

  asio::io_context cio;
  tcp::socket older(cio), younger(cio);
  ASSERT_FALSE(connect_from(cio, older, "127.0.0.2", server.port()));
  ASSERT_FALSE(connect_from(cio, younger, "127.0.0.2", server.port()));
  HttpReply busy = upgrade_request(server.port(), "/vl-two", "127.0.0.3");
  EXPECT_EQ(fmt::format("{} {}", busy.status, busy.body), "503 Busy");
  EXPECT_EQ(logs.line(), log_line("reject path=Some(\"/vl-two\") from=" + busy.local + " reason=Busy"));
  EXPECT_TRUE(waits_for_end(older));
  EXPECT_FALSE(ended_by_server(younger));
}

// The bound on one address, with a small limit: a connection still in its upgrade holds a place
// too, another address is not affected, and a place comes back when its connection ends.
TEST(SignalLimits, OneAddressHoldsAtMostItsShare) {
  Logged logged(Limits{.max_per_address = 2});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();

  WsClient a;
  ASSERT_FALSE(a.connect(server.port(), "/vl-a"));
  std::string id_a = id_of(a.read());
  EXPECT_EQ(logs.line(), log_line("admit room=vl-a from=" + a.local()));
  EXPECT_EQ(logs.line(), log_line("connected room=vl-a peer=" + id_a));
  asio::io_context cio;
  tcp::socket upgrading(cio);
  ASSERT_FALSE(connect_from(cio, upgrading, "127.0.0.1", server.port()));

  HttpReply over = upgrade_request(server.port(), "/vl-c");
  EXPECT_EQ(over.status, 429u);
  EXPECT_EQ(over.body, "TooManyConnections");
  EXPECT_EQ(logs.line(), log_line("reject path=Some(\"/vl-c\") from=" + over.local + " reason=TooManyConnections"));

  WsClient other;
  ASSERT_FALSE(other.connect(server.port(), "/vl-c", "127.0.0.2")) << other.refusal();
  EXPECT_TRUE(std::regex_match(id_of(other.read()), kUuid4));

  upgrading.close();
  EXPECT_TRUE(place_given_back(server.port())) << "an ended connection still counts";
}

TEST(SignalLimits, CountedAddress) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"2001:db8::1", "2001:db8::ffff:2", true},  // one /64
      {"2001:db8::1", "2001:db8:0:1::1", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},  // IPv4 on a dual-stack listener
      {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
  };
  for (const auto& c : cases) {
    auto key_a = counted_address(asio::ip::make_address(c.a));
    auto key_b = counted_address(asio::ip::make_address(c.b));
    EXPECT_EQ(key_a == key_b, c.same) << c.a << " " << c.b;
  }
}

// A peer that sends nothing for the bound is dropped, logged once; one that sends "KeepAlive"
// stays for several bounds and still gets what it is sent.
TEST(SignalLimits, SilentPeerIsDroppedWhileKeepAliveStays) {
  const auto bound = 2s;
  Logged logged(Limits{.idle_seconds = 2});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();

  WsClient quiet, talker;
  auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(quiet.connect(server.port(), "/vl-idle"));
  std::string id_quiet = id_of(quiet.read());
  ASSERT_FALSE(talker.connect(server.port(), "/vl-idle"));
  std::string id_talker = id_of(talker.read());
  for (int i = 0; i < 4; ++i) logs.line();

  struct Seen {
    std::string line;
    std::chrono::steady_clock::duration at;
  };
  std::vector<Seen> seen;
  for (auto until = began + 3 * bound; std::chrono::steady_clock::now() < until;) {
    talker.write("\"KeepAlive\"");
    if (std::string l = logs.line(250ms); l != "<timeout>") seen.push_back({l, std::chrono::steady_clock::now() - began});
  }
  ASSERT_EQ(seen.size(), 2u) << (seen.empty() ? "no line" : seen.back().line);
  EXPECT_EQ(seen[0].line, log_line("closing peer=" + id_quiet + " from=" + quiet.local() + ": silent for 2 s"));
  EXPECT_GE(seen[0].at, bound);
  EXPECT_EQ(seen[1].line, log_line("disconnected room=vl-idle peer=" + id_quiet + " remaining=1"));
  EXPECT_EQ(quiet.read(), vl_net::encode_event(vl_net::NewPeer{id_talker}));
  EXPECT_TRUE(quiet.read().starts_with("<error: ")) << "the silent peer is still connected";

  EXPECT_EQ(talker.read(), vl_net::encode_event(vl_net::PeerLeft{id_quiet}));
  WsClient late;
  ASSERT_FALSE(late.connect(server.port(), "/vl-idle"));
  std::string id_late = id_of(late.read());
  EXPECT_EQ(talker.read(), vl_net::encode_event(vl_net::NewPeer{id_late}));
  late.write(vl_net::encode_request(vl_net::SignalTo{id_talker, "1"}));
  EXPECT_EQ(talker.read(), vl_net::encode_event(vl_net::SignalFrom{id_late, "1"}));
}

// A peer that reads all the while, so that it would answer any ping with a pong, but never sends
// is silent all the same: dropped at the bound, its read ended by the server.
TEST(SignalLimits, APeerThatOnlyReadsIsSilent) {
  const auto bound = 1s;
  Logged logged(Limits{.idle_seconds = 1});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();

  WsClient listener;
  auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(listener.connect(server.port(), "/vl-listen"));
  std::string id = id_of(listener.read());
  for (int i = 0; i < 2; ++i) logs.line();
  std::string ended = listener.read(30s);
  EXPECT_TRUE(ended.starts_with("<error: ") && ended != "<error: Operation canceled>") << ended;
  EXPECT_GE(std::chrono::steady_clock::now() - began, bound);
  EXPECT_EQ(logs.line(), log_line("closing peer=" + id + " from=" + listener.local() + ": silent for 1 s"));
  EXPECT_EQ(logs.line(), log_line("disconnected room=vl-listen peer=" + id + " remaining=0"));
}

// A peer that reads nothing while the other floods it: dropped when a write to it has waited the
// bound (it keeps sending "KeepAlive", so it is not silent), or at once when more than the backlog
// waits for it.
TEST(SignalLimits, PeerThatTakesNothingIsDropped) {
  struct Case {
    std::string name;
    Limits limits;
    bool keep_alive;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"stalled", Limits{.idle_seconds = 2, .max_backlog = size_t(1) << 30}, true, "not reading for 2 s"},
      {"backlog", Limits{.max_backlog = 256 * 1024}, false, "not reading: over 262144 bytes waiting"},
  };
  const std::string big = "\"" + std::string(65000, 'x') + "\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged(c.limits);
    auto& [logs, server] = logged;
    ASSERT_NE(server.port(), 0) << server.error();
    WsClient flooder, sink;
    ASSERT_FALSE(flooder.connect(server.port(), "/vl-flood"));
    std::string id_flooder = id_of(flooder.read());
    ASSERT_FALSE(sink.connect(server.port(), "/vl-flood", "127.0.0.1", 4096));
    std::string id_sink = id_of(sink.read());
    EXPECT_EQ(flooder.read(), vl_net::encode_event(vl_net::NewPeer{id_sink}));
    for (int i = 0; i < 4; ++i) logs.line();

    auto last = std::chrono::steady_clock::now();
    auto keep_alive = [&] {
      if (!c.keep_alive || std::chrono::steady_clock::now() - last < 250ms) return;
      flooder.write("\"KeepAlive\"");
      (void)sink.try_write("\"KeepAlive\"");  // fails once the server has dropped it
      last = std::chrono::steady_clock::now();
    };
    const std::string signal = vl_net::encode_request(vl_net::SignalTo{id_sink, big});
    for (int i = 0; i < 256; ++i) {  // 16 MiB, well past the socket buffers
      flooder.write(signal);
      keep_alive();
    }
    std::string l = "<timeout>";
    for (auto until = std::chrono::steady_clock::now() + 30s; l == "<timeout>" && std::chrono::steady_clock::now() < until;) {
      keep_alive();
      l = logs.line(100ms);
    }
    EXPECT_EQ(l, log_line("closing peer=" + id_sink + " from=" + sink.local() + ": " + c.why));
    EXPECT_EQ(logs.line(), log_line("disconnected room=vl-flood peer=" + id_sink + " remaining=1"));
    EXPECT_EQ(flooder.read(), vl_net::encode_event(vl_net::PeerLeft{id_sink}));
  }
}

// Client frames of these texts, in one piece (masked with a key of zeros).
std::string frames(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    out += '\x81';
    if (t.size() < 126) {
      out += static_cast<char>(0x80 | t.size());
    } else {
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(t.size() >> 8);
      out += static_cast<char>(t.size() & 0xFF);
    }
    out += std::string(4, '\0');
    out += t;
  }
  return out;
}

// Signals each over a peer's backlog, read together: the first drops the peer with nothing being
// written to it, and those relayed to it before it has left the room are sent nothing and say
// nothing more. One worker thread, so that they come to it after the drop, before it leaves.
TEST(SignalLimits, APeerDroppedIsSaidOnceThoughMoreWasOnItsWay) {
  Logged logged(Limits{.max_backlog = 400}, 1);
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();
  WsClient flooder, sink;
  ASSERT_FALSE(flooder.connect(server.port(), "/vl-over"));
  std::string id_flooder = id_of(flooder.read());
  ASSERT_FALSE(sink.connect(server.port(), "/vl-over"));
  std::string id_sink = id_of(sink.read());
  EXPECT_EQ(flooder.read(), vl_net::encode_event(vl_net::NewPeer{id_sink}));
  for (int i = 0; i < 4; ++i) logs.line();

  const std::string signal = vl_net::encode_request(vl_net::SignalTo{id_sink, "\"" + std::string(500, 'x') + "\""});
  error_code ec;
  asio::write(flooder.stream().next_layer(), asio::buffer(frames({signal, signal, signal})), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(logs.line(),
            log_line("closing peer=" + id_sink + " from=" + sink.local() + ": not reading: over 400 bytes waiting"));
  EXPECT_EQ(logs.line(), log_line("disconnected room=vl-over peer=" + id_sink + " remaining=1"));
  EXPECT_EQ(flooder.read(), vl_net::encode_event(vl_net::PeerLeft{id_sink}));
  flooder.close();
  EXPECT_EQ(logs.line(), log_line("disconnected room=vl-over peer=" + id_flooder + " remaining=0"));
  EXPECT_EQ(logs.line(), log_line("room closed vl-over"));
}

#if defined(VL_ALLOC_FAULT)
// A failure inside a peer's read loop (an allocation that fails) ends that connection alone: the
// peer leaves its room, and the failure is logged.
TEST(SignalFaults, AFailedReadLoopLeavesTheRoomAndIsLogged) {
  Logged logged(Limits{});
  auto& [logs, server] = logged;
  ASSERT_NE(server.port(), 0) << server.error();
  WsClient stays, fails;
  ASSERT_FALSE(stays.connect(server.port(), "/vl-fault"));
  EXPECT_TRUE(std::regex_match(id_of(stays.read()), kUuid4));
  ASSERT_FALSE(fails.connect(server.port(), "/vl-fault"));
  std::string id_fails = id_of(fails.read());
  EXPECT_EQ(stays.read(), vl_net::encode_event(vl_net::NewPeer{id_fails}));
  for (int i = 0; i < 4; ++i) logs.line();

  const std::string message = "\"" + std::string(40000, 'x') + "\"";
  vl_testkit::alloc_count::fail_next(message.size() + 1);  // the server's text of the message
  fails.write(message);
  EXPECT_EQ(logs.line(), log_line("disconnected room=vl-fault peer=" + id_fails + " remaining=1"));
  EXPECT_EQ(logs.line(), log_line("connection failed: std::bad_alloc"));
  EXPECT_EQ(stays.read(), vl_net::encode_event(vl_net::PeerLeft{id_fails}));
  vl_testkit::alloc_count::fail_next(0);
}
#endif

// 1,000 connections from one address (the bound raised) and 10,000 signals relayed among them.
TEST(SignalLimits, ThousandConnectionsRelayTenThousandSignals) {
  const size_t rooms = 500, per_peer = 10;
  ASSERT_TRUE(allow_descriptors(4 * rooms + 256)) << "the descriptor limit is below " << 4 * rooms + 256;
  InProcess server(Limits{.max_per_address = 2 * rooms});
  ASSERT_NE(server.port(), 0) << server.error();

  asio::io_context io;
  std::deque<WsClient> peers;
  std::vector<std::string> ids;
  for (size_t r = 0; r < rooms; ++r) {
    std::string target = fmt::format("/vl-load{}", r);
    WsClient& a = peers.emplace_back(io);
    ASSERT_FALSE(a.connect(server.port(), target)) << r << " " << a.refusal();
    ids.push_back(id_of(a.read()));
    WsClient& b = peers.emplace_back(io);
    ASSERT_FALSE(b.connect(server.port(), target)) << r << " " << b.refusal();
    ids.push_back(id_of(b.read()));
    ASSERT_EQ(a.read(), vl_net::encode_event(vl_net::NewPeer{ids.back()}));
  }

  auto data = [](size_t from, size_t n) { return fmt::format("\"{}-{}\"", from, n); };
  std::vector<std::vector<std::string>> got(peers.size());
  size_t writes_done = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    size_t partner = i ^ 1;
    auto* ws = &peers[i].stream();
    ws->text(true);
    asio::co_spawn(io, [&, i, partner, ws]() -> asio::awaitable<void> {
      for (size_t n = 0; n < per_peer; ++n) {
        // A named text: g++ 12 frees temporaries of a co_await expression too early.
        std::string text = vl_net::encode_request(vl_net::SignalTo{ids[partner], data(i, n)});
        co_await ws->async_write(asio::buffer(text), asio::use_awaitable);
      }
      ++writes_done;
    }, asio::detached);
    asio::co_spawn(io, [&, i, ws]() -> asio::awaitable<void> {
      for (size_t n = 0; n < per_peer; ++n) {
        beast::flat_buffer buf;
        co_await ws->async_read(buf, asio::use_awaitable);
        got[i].push_back(beast::buffers_to_string(buf.data()));
      }
    }, asio::detached);
  }
  io.restart();
  io.run_for(120s);

  EXPECT_EQ(writes_done, peers.size());
  size_t wrong = 0, relayed = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    relayed += got[i].size();
    std::vector<std::string> want;
    for (size_t n = 0; n < per_peer; ++n)
      want.push_back(vl_net::encode_event(vl_net::SignalFrom{ids[i ^ 1], data(i ^ 1, n)}));
    if (got[i] != want && wrong++ == 0) ADD_FAILURE() << "peer " << i << " got " << got[i].size() << " signals";
  }
  EXPECT_EQ(relayed, 2 * rooms * per_peer);
  EXPECT_EQ(wrong, 0u);
}

// A client that never finishes its upgrade request is dropped at the deadline, and holds no place
// in the room it was asking for: the player after it meets the one before it.
TEST(SignalLimits, UnfinishedUpgradeIsDroppedAtTheDeadline) {
  InProcess server(Limits{.upgrade_seconds = 1});
  ASSERT_NE(server.port(), 0) << server.error();
  WsClient first;
  ASSERT_FALSE(first.connect(server.port(), "/vl-slow"));
  EXPECT_TRUE(std::regex_match(id_of(first.read()), kUuid4));

  asio::io_context cio;
  tcp::socket slow(cio);
  // The deadline starts once the server has taken the connection, which may be before this
  // thread has sent a byte of it, never before the connection is asked for.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(connect_from(cio, slow, "127.0.0.1", server.port()));
  std::string partial = "GET /vl-slow HTTP/1.1\r\nHost: x\r\n";
  error_code ec = asio::error::timed_out;
  asio::async_write(slow, asio::buffer(partial), [&](error_code e, size_t) { ec = e; });
  ASSERT_TRUE(run_io(cio, slow));
  char byte;
  ec = asio::error::timed_out;
  slow.async_read_some(asio::buffer(&byte, 1), [&](error_code e, size_t) { ec = e; });
  run_io(cio, slow, 30s);
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 20s);

  WsClient ok;
  ASSERT_FALSE(ok.connect(server.port(), "/vl-slow")) << ok.refusal();
  std::string id_ok = id_of(ok.read());
  EXPECT_TRUE(std::regex_match(id_ok, kUuid4));
  EXPECT_EQ(first.read(), vl_net::encode_event(vl_net::NewPeer{id_ok}));
}

}  // namespace
}  // namespace vl_signal
