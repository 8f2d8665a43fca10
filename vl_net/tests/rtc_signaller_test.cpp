// The signalling client: URL reading, a wss:// server whose certificate nobody vouches for, and
// a server whose refusal holds bytes that would act on a terminal.
#include "vl_net/rtc/signaller.hpp"

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "vl_net/rtc/dtls.hpp"
#include "vl_testkit/hostile_text.hpp"

namespace vl_net::rtc::signaller {
namespace {

using namespace std::chrono_literals;

// A listening TCP socket on a free loopback port: its descriptor (-1 on failure) and port.
std::pair<int, uint16_t> listen_on_loopback() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The checks run in this order and stop at the first failure. The port in `a` is still 0, so
  // bind lets the kernel pick one, and getsockname writes the chosen port back into `a`.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(a.sin_port)};
}

// Runs a signaller to `url` until it ends (30 s at most): its end, and whether it opened.
std::pair<std::optional<End>, bool> run_to_end(const Url& url) {
  boost::asio::io_context io;
  bool opened = false;
  std::optional<End> end;
  // The callbacks hold `opened` and `end` by reference, so both are declared before `s` and
  // outlive it.
  Signaller s(io, url, Callbacks{[&] { opened = true; }, [](std::string) {}, [&](End e) { end = std::move(e); }}, 1);
  s.start();
  auto until = std::chrono::steady_clock::now() + 30s;
  // run_for returns early once io has no work left and leaves it stopped; without restart, later
  // rounds would run nothing. At the time limit `end` is still empty, which the callers check
  // first.
  while (!end && std::chrono::steady_clock::now() < until) {
    io.run_for(10ms);
    io.restart();
  }
  return {std::move(end), opened};
}

TEST(RtcSignaller, ReadsRoomUrls) {
  struct Case {
    std::string text;
    Url url;
    std::string error;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:3536/vl-a", {false, "127.0.0.1", "3536", "127.0.0.1:3536", "/vl-a"}, ""},
      {"wss://signal.example.net/vl-a?x=1#f", {true, "signal.example.net", "443", "signal.example.net", "/vl-a?x=1"}, ""},
      {"ws://[::1]:80/vl-b", {false, "::1", "80", "[::1]:80", "/vl-b"}, ""},
      {"ws://host", {false, "host", "80", "host", "/"}, ""},
      {"http://host/vl-a", {}, "'http://host/vl-a' is not a ws:// or wss:// URL"},
      {"ws://host:/vl-a", {}, "'ws://host:/vl-a' has a bad port"},
      {"ws://host:8o/vl-a", {}, "'ws://host:8o/vl-a' has a bad port"},
      {"ws://[::1/vl-a", {}, "'ws://[::1/vl-a' has no closing ]"},
      {"ws:///vl-a", {}, "'ws:///vl-a' has no host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parse_url(c.text);
    // An empty `error` marks a URL that must parse; the refused ones leave `url` at its default,
    // which is not compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error(), c.error);
    } else {
      ASSERT_TRUE(u) << u.error();
      EXPECT_EQ(*u, c.url);
    }
  }
}

// A TLS server with a fresh self-signed certificate: the client must refuse it.
TEST(RtcSignaller, RefusesAServerCertificateItCannotVerify) {
  auto id = dtls::Identity::generate();
  ASSERT_TRUE(id);
  auto [fd, port] = listen_on_loopback();
  ASSERT_GE(fd, 0);
  // The socket already listens, so a client that connects before this thread reaches accept waits
  // in the backlog.
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and key, so freeing it leaves `id`
    // intact.
    SSL_CTX_use_certificate(ctx, static_cast<X509*>((*id)->cert()));
    SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>((*id)->key()));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    SSL_accept(ssl);  // fails when the client refuses the certificate
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    close(c);
  });

  auto url = parse_url(fmt::format("wss://localhost:{}/vl-tls", port));
  ASSERT_TRUE(url);
  // The listener is on IPv4 loopback only, while localhost may resolve to ::1. The error text
  // checked below names this address.
  url->host = "127.0.0.1";
  auto [end, opened] = run_to_end(*url);
  // The thread uses `fd` by reference, so it ends before `fd` is closed.
  server.join();
  close(fd);
  ASSERT_TRUE(end);
  EXPECT_FALSE(opened);
  EXPECT_EQ(end->kind, End::Kind::ConnectFailed);
  EXPECT_NE(end->text.find("TLS handshake with 127.0.0.1: certificate verify failed"), std::string::npos) << end->text;
}

// The refusal's body reaches the player's terminal and title: escaped, cut to 200 characters.
TEST(RtcSignaller, ARefusalsBodyIsShownEscapedAndCut) {
  namespace hostile = vl_testkit::hostile_text;
  // U+202E reverses the text direction and takes three bytes in UTF-8. The 300 x's alone exceed
  // the limit of 200, so the text must be cut.
  const std::string body = "\x1b]0;OWNED-TITLE\x07\x1b[2J\r\x7f\x08\u202e" + std::string(hostile::kPrintable) +
                           std::string(300, 'x');
  auto [fd, port] = listen_on_loopback();
  ASSERT_GE(fd, 0);
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char buf[1024];
    // The request may come in pieces, so the search covers all bytes read so far and finds a blank
    // line split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    const std::string answer =
        fmt::format("HTTP/1.1 400 Bad Request\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
    if (write(c, answer.data(), answer.size()) < 0) ADD_FAILURE() << "write";
    close(c);
  });

  auto url = parse_url(fmt::format("ws://127.0.0.1:{}/vl-hostile", port));
  ASSERT_TRUE(url);
  auto end = run_to_end(*url).first;
  server.join();
  close(fd);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, End::Kind::Refused);
  EXPECT_EQ(end->http_status, 400u);
  EXPECT_EQ(hostile::first_unseen(end->text), std::nullopt) << hostile::shown(end->text);
  EXPECT_TRUE(end->text.starts_with("the server refused the room: HTTP 400 \\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J"
                                    "\\u{d}\\u{7f}\\u{8}\\u{202e}" +
                                    std::string(hostile::kPrintable)))
      << end->text;
  // The cut falls among the x's, and the size given is that of the whole body in bytes, not of the
  // part shown.
  EXPECT_TRUE(end->text.ends_with(fmt::format("x\u2026 ({} bytes)", body.size()))) << end->text;
}

}  // namespace
}  // namespace vl_net::rtc::signaller
