// ICE agents in one process, and the server URLs the agent accepts.
#include "vl_net/rtc/agent.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vl_net::rtc::agent {
namespace {

using namespace std::chrono_literals;

// One row of the URL table. A non-empty error marks a URL that must be refused; the loop then
// compares only that text, so the kind, host and port in such rows are fillers.
struct UrlCase {
  std::string url;
  Server::Kind kind;
  std::string host;
  uint16_t port;
  std::string error;  // when refused
};

TEST(RtcAgent, ReadsServerUrls) {
  using K = Server::Kind;
  // The accepted rows fix the defaults: port 3478 for stun and turn, 5349 for turns, and UDP for
  // turn unless the query says tcp. The scheme matches in any case, and an IPv6 host comes back
  // without its brackets.
  const UrlCase cases[] = {
      {"stun:192.0.2.1", K::Stun, "192.0.2.1", 3478, ""},
      {"STUN:stun.example.net:19302", K::Stun, "stun.example.net", 19302, ""},
      {"turn:[2001:db8::1]:3479", K::TurnUdp, "2001:db8::1", 3479, ""},
      {"turn:relay.example.net?transport=tcp", K::TurnTcp, "relay.example.net", 3478, ""},
      {"turn:relay.example.net:80?transport=udp", K::TurnUdp, "relay.example.net", 80, ""},
      {"turns:relay.example.net", K::TurnTls, "relay.example.net", 5349, ""},
      {"stuns:x", K::Stun, "", 0, "'stuns:x' is not a URL the ICE agent supports"},
      {"stun:x?transport=tcp", K::Stun, "", 0, "'stun:x?transport=tcp' has a query"},
      {"turn:x?transport=sctp", K::Stun, "", 0, "'turn:x?transport=sctp' has an unknown transport"},
      {"stun:x:", K::Stun, "", 0, "'stun:x:' has an empty port"},
      {"stun:x:70000", K::Stun, "", 0, "'stun:x:70000' has a bad port"},
      {"stun::1", K::Stun, "", 0, "'stun::1' has no usable host"},
      {"turn:user@x", K::Stun, "", 0, "'turn:user@x' has no usable host"},
      {"stun:[::1", K::Stun, "", 0, "'stun:[::1' has no closing ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto s = parse_url(c.url);
    if (!c.error.empty()) {
      // The assertion comes before error() is read, since a successful result holds no error text.
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
  }
  // A text shorter than a scheme's name and its colon is no URL, whatever follows it in memory
  // (a server's text cut out of a longer line).
  const std::string line = "stun:x turn:x turns:x";
  // Offset and length of each cut: an empty text, then "stun", "turn" and "turns". In the last
  // three the next byte in the line is the colon, so a parser that read past the end of the view
  // would take them for real schemes.
  const std::pair<size_t, size_t> cuts[] = {{0, 0}, {0, 4}, {7, 4}, {14, 5}};
  for (const auto& [at, length] : cuts) {
    const std::string_view cut = std::string_view(line).substr(at, length);
    SCOPED_TRACE(cut);
    auto s = parse_url(cut);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), fmt::format("'{}' is not a URL the ICE agent supports", cut));
  }
}

TEST(RtcAgent, ResolvesAddressesAndSkipsWhatItCannotUse) {
  ice::IceConfig config;
  // The unsupported URL sits between two good ones, so finding ::1 at index 1 shows that a skipped
  // entry leaves no gap and the order is kept. Numeric addresses keep the test off DNS.
  config.urls = {"stun:127.0.0.1:3478", "stuns:127.0.0.1", "turn:[::1]:3479"};
  std::vector<std::string> skipped;
  auto servers = resolve(config, skipped);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].ip, "127.0.0.1");
  EXPECT_EQ(servers[1].ip, "::1");
  EXPECT_EQ(skipped, std::vector<std::string>{"'stuns:127.0.0.1' is not a URL the ICE agent supports"});
}

// Two agents whose candidates are handed across directly, as signalling would.
TEST(RtcAgent, TwoAgentsConnectOverLocalAddressesAndCarryDatagrams) {
  // Both agents share this context and the test iterates it itself, so their callbacks run on this
  // thread and the Side fields need no lock.
  GMainContext* ctx = g_main_context_new();
  struct Side {
    std::unique_ptr<Agent> agent;
    std::vector<std::string> candidates;
    bool done = false;
    State state = State::Checking;
    std::vector<std::vector<uint8_t>> got;
  } a, b;
  auto callbacks = [](Side& s) {
    return Callbacks{[&s](std::string c) {
                       // An empty candidate string marks the end of gathering and is not stored as
                       // a candidate.
                       if (c.empty()) s.done = true;
                       else s.candidates.push_back(std::move(c));
                     },
                     [&s](State st) { s.state = st; },
                     [&s](std::span<const uint8_t> d) { s.got.emplace_back(d.begin(), d.end()); }};
  };
  auto ra = Agent::create(ctx, true, {}, {}, callbacks(a));
  auto rb = Agent::create(ctx, false, {}, {}, callbacks(b));
  ASSERT_TRUE(ra && rb);
  a.agent = std::move(*ra);
  b.agent = std::move(*rb);
  // Each agent needs the other's ufrag and password, because ICE connectivity checks are
  // authenticated with them. They are swapped before gathering starts.
  ASSERT_TRUE(a.agent->set_remote_credentials(b.agent->ufrag(), b.agent->pwd()));
  ASSERT_TRUE(b.agent->set_remote_credentials(a.agent->ufrag(), a.agent->pwd()));
  ASSERT_TRUE(a.agent->gather());
  ASSERT_TRUE(b.agent->gather());

  // given_a counts the candidates of a already passed to b, and given_b the reverse. They persist
  // across passes, so each candidate is handed over once while the lists grow. done_a means that a
  // has been told b finished, not that a finished.
  size_t given_a = 0, given_b = 0;
  bool done_a = false, done_b = false;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end && (a.state != State::Connected || b.state != State::Connected)) {
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    for (; given_a < a.candidates.size(); ++given_a) EXPECT_TRUE(b.agent->add_remote_candidate(a.candidates[given_a]));
    for (; given_b < b.candidates.size(); ++given_b) EXPECT_TRUE(a.agent->add_remote_candidate(b.candidates[given_b]));
    // This follows the candidate loops so that the peer hears of the end only after the candidates
    // collected so far.
    if (a.done && !done_b) b.agent->remote_gathering_done(), done_b = true;
    if (b.done && !done_a) a.agent->remote_gathering_done(), done_a = true;
    g_usleep(1000);
  }
  ASSERT_EQ(a.state, State::Connected);
  ASSERT_EQ(b.state, State::Connected);
  bool loopback = false;
  for (const auto& c : a.candidates) loopback |= c.find(" 127.0.0.1 ") != std::string::npos;
  EXPECT_TRUE(loopback) << "no loopback candidate";

  const std::vector<uint8_t> ping = {22, 1, 2, 3}, pong = {23, 4};
  EXPECT_TRUE(a.agent->send(ping));
  EXPECT_TRUE(b.agent->send(pong));
  // The deadline starts afresh, so a slow connection does not eat into the time for the datagrams.
  end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end && (a.got.empty() || b.got.empty())) {
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_usleep(1000);
  }
  EXPECT_EQ(b.got, std::vector<std::vector<uint8_t>>{ping});
  EXPECT_EQ(a.got, std::vector<std::vector<uint8_t>>{pong});
  EXPECT_FALSE(a.agent->add_remote_candidate("candidate:nonsense"));
  // The agents go before the context they were created on, and while the Side objects their
  // callbacks refer to still exist.
  a.agent.reset();
  b.agent.reset();
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace vl_net::rtc::agent
