// Runs the vl-signal program and talks to it with WebSocket and plain HTTP clients.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vl_net/signal.hpp"
#include "vl_signal/server.hpp"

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

  // The next standard-error line without its line break, or "<timeout>" / "<eof>".
  std::string line(std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t nl = err_buf_.find('\n'); nl != std::string::npos) {
        std::string l = err_buf_.substr(0, nl);
        err_buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return "<timeout>";
      if (!read_some(err_, err_buf_, left)) return "<eof>";
    }
  }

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
      if (out_open) out_open = read_some(out_, d.out, 20ms) || !eof_;
      if (err_open) err_open = read_some(err_, err_buf_, 20ms) || !eof_;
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
  bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    eof_ = false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  bool eof_ = false;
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

class WsClient {
public:
  error_code connect(uint16_t port, const std::string& target) {
    error_code ec = asio::error::timed_out;
    ws_.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](error_code e) { ec = e; });
    if (!run_io(io_, ws_.next_layer()) || ec) return ec;
    local_ = addr_text(ws_.next_layer().local_endpoint());
    ec = asio::error::timed_out;
    ws_.async_handshake(fmt::format("127.0.0.1:{}", port), target, [&](error_code e) { ec = e; });
    run_io(io_, ws_.next_layer());
    return ec;
  }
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
  void write(const std::string& text, bool binary = false) {
    error_code ec = asio::error::timed_out;
    ws_.binary(binary);
    ws_.async_write(asio::buffer(text), [&](error_code e, size_t) { ec = e; });
    run_io(io_, ws_.next_layer());
    EXPECT_FALSE(ec) << ec.message();
  }
  void close() {
    error_code ec;
    ws_.async_close(websocket::close_code::normal, [&](error_code e) { ec = e; });
    run_io(io_, ws_.next_layer());
  }
  const std::string& local() const { return local_; }

private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::string local_;
};

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string local;
};

// A WebSocket upgrade request sent as plain HTTP, to see a refusal's status and body.
HttpReply upgrade_request(uint16_t port, const std::string& target) {
  asio::io_context io;
  tcp::socket sock(io);
  HttpReply reply;
  error_code ec = asio::error::timed_out;
  sock.async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](error_code e) { ec = e; });
  if (!run_io(io, sock) || ec) return reply;
  reply.local = addr_text(sock.local_endpoint());
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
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

const std::regex kUuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class SignalServer : public testing::Test {
protected:
  void SetUp() override {
    std::string first = server_.line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        first, m, std::regex(R"(\[vl-signal\] listening on ws://127\.0\.0\.1:(\d+) \(rooms: /vl-<name>, 2 peers each; no TLS\))")))
        << first;
    port_ = static_cast<uint16_t>(std::stoi(m[1]));
    ASSERT_NE(port_, 0);
  }
  std::string log(const std::string& text) { return "[vl-signal] " + text; }

  Process server_{{"--bind", "127.0.0.1:0"}};
  uint16_t port_ = 0;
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

TEST_F(SignalServer, SecondInstanceOnTheSamePortFails) {
  Process second({"--bind", fmt::format("127.0.0.1:{}", port_)});
  auto done = second.finish();
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, fmt::format("vl-signal: cannot bind 127.0.0.1:{}: Address already in use\n", port_));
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

// The connection cap, with a small limit on an in-process server.
TEST(SignalLimits, ConnectionsOverTheCapGet503) {
  asio::io_context io;
  Config config;
  config.bind = {asio::ip::make_address("127.0.0.1"), 0};
  auto bound = start(build_server(config, io, Limits{.max_connections = 2}));
  ASSERT_TRUE(bound) << bound.error();
  std::thread worker([&io] { io.run(); });

  WsClient a, b;
  ASSERT_FALSE(a.connect(bound->port(), "/vl-r1"));
  EXPECT_TRUE(std::regex_match(id_of(a.read()), kUuid4));
  ASSERT_FALSE(b.connect(bound->port(), "/vl-r2"));
  EXPECT_TRUE(std::regex_match(id_of(b.read()), kUuid4));
  HttpReply busy = upgrade_request(bound->port(), "/vl-r3");
  EXPECT_EQ(busy.status, 503u);

  a.close();
  HttpReply after;
  for (auto until = std::chrono::steady_clock::now() + 30s; after.status != 400 && std::chrono::steady_clock::now() < until;) {
    after = upgrade_request(bound->port(), "/");
    if (after.status != 400) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(after.status, 400u) << "a closed connection still counts";
  io.stop();
  worker.join();
}

// A client that never finishes its upgrade request is dropped at the deadline.
TEST(SignalLimits, UnfinishedUpgradeIsDroppedAtTheDeadline) {
  asio::io_context io;
  Config config;
  config.bind = {asio::ip::make_address("127.0.0.1"), 0};
  auto bound = start(build_server(config, io, Limits{.upgrade_seconds = 1}));
  ASSERT_TRUE(bound) << bound.error();
  std::thread worker([&io] { io.run(); });

  asio::io_context cio;
  tcp::socket slow(cio);
  error_code ec = asio::error::timed_out;
  slow.async_connect(*bound, [&](error_code e) { ec = e; });
  ASSERT_TRUE(run_io(cio, slow));
  ASSERT_FALSE(ec);
  std::string partial = "GET /vl-slow HTTP/1.1\r\nHost: x\r\n";
  asio::async_write(slow, asio::buffer(partial), [&](error_code e, size_t) { ec = e; });
  ASSERT_TRUE(run_io(cio, slow));
  auto began = std::chrono::steady_clock::now();
  char byte;
  ec = asio::error::timed_out;
  slow.async_read_some(asio::buffer(&byte, 1), [&](error_code e, size_t) { ec = e; });
  run_io(cio, slow, 30s);
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 20s);

  WsClient ok;
  ASSERT_FALSE(ok.connect(bound->port(), "/vl-slow"));
  EXPECT_TRUE(std::regex_match(id_of(ok.read()), kUuid4));
  io.stop();
  worker.join();
}

}  // namespace
}  // namespace vl_signal
