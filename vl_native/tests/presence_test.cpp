#include "vl_native/presence.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "vl_base/json.hpp"
#include "vl_core/ram_map.hpp"

namespace ram_map = vl_core::ram_map;

namespace presence = vl_native::presence;
namespace ipc = vl_native::discord_ipc;
namespace fs = std::filesystem;
namespace json = vl_base::json;
using namespace std::chrono_literals;
using presence::Presence;

namespace {

// Generous: only a broken build waits this long.
constexpr auto kDeadline = 20s;

std::array<std::uint8_t, 2048> ram_with(std::uint8_t region, std::uint8_t area) {
  std::array<std::uint8_t, 2048> ram{};
  ram[ram_map::kWorld] = region;
  ram[ram_map::kRegion] = area;
  ram[ram_map::kAttackLevel] = 3;
  ram[ram_map::kMagicLevel] = 4;
  ram[ram_map::kLifeLevel] = 255;
  ram[ram_map::kLives] = 2;
  return ram;
}

// Lines the worker reports, shared with its thread.
struct Lines {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;

  std::function<void(std::string_view)> sink() {
    return [this](std::string_view s) {
      std::lock_guard lock(mutex);
      lines.emplace_back(s);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kDeadline, [&] { return lines.size() >= n; });
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The socket discord-ipc-N in a folder, for a stand-in of the local Discord client that serves
// it on a thread of its own until the test stops it.
class DiscordSocket {
 public:
  DiscordSocket(const fs::path& dir, int index) {
    path_ = dir / ("discord-ipc-" + std::to_string(index));
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path_.string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_, 4) != 0)
      ADD_FAILURE() << "cannot listen on " << p;
    if (::pipe(stop_) != 0) ADD_FAILURE() << "pipe";
  }
  ~DiscordSocket() {
    stop();
    ::close(stop_[0]);
    ::close(listen_);
    fs::remove(path_);
  }

 protected:
  void serve_with(std::function<void()> body) { thread_ = std::thread(std::move(body)); }
  // Ends the serving thread (every wait then fails); the stand-in calls it before its own members go.
  void stop() {
    if (stop_[1] >= 0) ::close(std::exchange(stop_[1], -1));
    if (thread_.joinable()) thread_.join();
  }
  // Waits up to `timeout_ms` (-1: without end) for `fd` to be ready for `events`; false once the
  // test stops the server.
  bool ready_for(int fd, short events, int timeout_ms = -1) {
    pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, timeout_ms) < 0) {
    }
    return fds[1].revents == 0;
  }
  bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (!ready_for(fd, POLLIN)) return false;
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= std::size_t(got);
    }
    return true;
  }
  int listener() const { return listen_; }

 private:
  fs::path path_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A stand-in for the local Discord client on discord-ipc-N in a folder.
class FakeDiscord : DiscordSocket {
 public:
  // Chatty answers the handshake with frames that settle nothing, sent without pause; Chatty after
  // READY does so after the first SET_ACTIVITY.
  enum class Mode { Normal, Silent, Oversized, RefuseHandshake, Chatty, ChattyAfterReady };

  FakeDiscord(const fs::path& dir, Mode mode, int index = 0) : DiscordSocket(dir, index), mode_(mode) {
    serve_with([this] { serve(); });
  }
  ~FakeDiscord() { stop(); }

  // The texts of the SET_ACTIVITY commands received that parse.
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::string> handshakes() {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  bool wait_for_commands(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return commands_.size() >= n; });
  }
  bool wait_for_connection() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return connections_ > 0; });
  }
  bool wait_for_handshake() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return !handshakes_.empty(); });
  }

 private:
  void reply(int fd, std::uint32_t op, std::string_view text) {
    auto f = ipc::encode_frame(op, text);
    ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Empty frames, as fast as the client takes them, until it goes or the test stops the server:
  // the client always finds another frame waiting.
  void stream(int fd) {
    // Small frames cost the client two reads each, so it drains the buffer far slower than one
    // large send fills it; a large send buffer keeps plenty waiting while this thread wakes.
    int size = 1 << 22;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 8192; ++i) {
      auto f = ipc::encode_frame(ipc::kFrame, "{}");
      burst.insert(burst.end(), f.begin(), f.end());
    }
    std::size_t at = 0;
    for (;;) {
      if (!ready_for(fd, POLLOUT)) return;
      ssize_t n = ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      if (n > 0) at = (at + std::size_t(n)) % burst.size();
    }
  }
  void serve() {
    while (ready_for(listener(), POLLIN)) {
      int fd = ::accept(listener(), nullptr, nullptr);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
        cv_.notify_all();
      }
      for (;;) {
        std::array<std::uint8_t, 8> head;
        if (!read_exact(fd, head.data(), head.size())) break;
        std::uint32_t op = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t(head[3]) << 24;
        std::uint32_t len = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
        std::string body(len, '\0');
        if (!read_exact(fd, reinterpret_cast<std::uint8_t*>(body.data()), len)) break;
        if (op == ipc::kHandshake) {
          {
            std::lock_guard lock(mutex_);
            handshakes_.push_back(body);
            cv_.notify_all();
          }
          if (mode_ == Mode::Silent) continue;
          if (mode_ == Mode::Oversized) {
            std::array<std::uint8_t, 8> big = {ipc::kFrame, 0, 0, 0, 0x01, 0x00, 0x01, 0x00};  // 65537 bytes
            ::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
            continue;
          }
          if (mode_ == Mode::RefuseHandshake) {
            reply(fd, ipc::kClose, R"({"code":4000,"message":"Invalid Client ID"})");
            continue;
          }
          if (mode_ == Mode::Chatty) {
            stream(fd);
            break;
          }
          reply(fd, ipc::kPing, "{}");  // answered and passed over
          reply(fd, ipc::kFrame, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
        } else if (op == ipc::kFrame) {
          auto v = json::parse(body);
          if (mode_ == Mode::ChattyAfterReady) {
            {
              std::lock_guard lock(mutex_);
              if (v) commands_.push_back(body);
              cv_.notify_all();
            }
            stream(fd);
            break;
          }
          std::optional<json::Value> n;
          if (v) n = v->root().find("nonce");
          std::string nonce = n ? std::string(n->str()) : "";
          reply(fd, ipc::kFrame, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":"other"})");
          reply(fd, ipc::kFrame, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":")" + nonce + "\"}");
          std::lock_guard lock(mutex_);
          if (v) commands_.push_back(body);
          cv_.notify_all();
        }
      }
      ::close(fd);
    }
  }

  Mode mode_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
  std::vector<std::string> handshakes_;
  int connections_ = 0;
};

// One connection of a stand-in Discord client played from a script, on discord-ipc-0 in a folder.
// A step returns false to end the script early; the connection then closes. A reply sent in
// pieces waits after each until the client has read it, so each of the client's reads gets one.
class ScriptedDiscord : DiscordSocket {
 public:
  struct Conn {
    int fd = -1;
    std::string last;  // the payload of the last frame read
  };
  using Step = std::function<bool(ScriptedDiscord&, Conn&)>;

  ScriptedDiscord(const fs::path& dir, std::vector<Step> steps) : DiscordSocket(dir, 0), steps_(std::move(steps)) {
    serve_with([this] { play(); });
  }
  ~ScriptedDiscord() { stop(); }
  // The script has ended and its connection is closed.
  bool wait_done() { return done_.get_future().wait_for(kDeadline) == std::future_status::ready; }

  // Steps.
  static Step read_frame() {
    return [](ScriptedDiscord& d, Conn& c) {
      std::array<std::uint8_t, ipc::kHeaderBytes> head;
      if (!d.read_exact(c.fd, head.data(), head.size())) return false;
      auto h = ipc::decode_header(head);
      c.last.assign(h ? h->length : 0, '\0');
      return h && d.read_exact(c.fd, reinterpret_cast<std::uint8_t*>(c.last.data()), c.last.size());
    };
  }
  // Reads `n` bytes of what the client sent, and leaves the rest unread.
  static Step read_bytes(std::size_t n) {
    return [n](ScriptedDiscord& d, Conn& c) {
      std::vector<std::uint8_t> b(n);
      return d.read_exact(c.fd, b.data(), n);
    };
  }
  // A frame cut at `cuts`, sent only up to `upto` bytes (all of it by default).
  static Step send(std::uint32_t op, std::string json, std::vector<std::size_t> cuts = {},
                   std::size_t upto = SIZE_MAX) {
    return [=](ScriptedDiscord& d, Conn& c) {
      std::vector<std::uint8_t> f = ipc::encode_frame(op, json);
      f.resize(std::min(f.size(), upto));
      return d.send_pieces(c.fd, f, cuts);
    };
  }
  static Step ready(std::vector<std::size_t> cuts = {}, std::size_t upto = SIZE_MAX) {
    return send(ipc::kFrame, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})", std::move(cuts), upto);
  }
  // The reply to the last command read, with its nonce.
  static Step answer(std::vector<std::size_t> cuts = {}) {
    return [cuts](ScriptedDiscord& d, Conn& c) {
      auto doc = json::parse(c.last);
      std::optional<json::Value> nonce;
      if (doc) nonce = doc->root().find("nonce");
      if (!nonce) return false;
      std::string text = R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":")" + std::string(nonce->str()) + "\"}";
      return send(ipc::kFrame, text, cuts)(d, c);
    };
  }
  // Makes `fd` (a pipe's write end) hang up.
  static Step hang_up(int& fd) {
    return [&fd](ScriptedDiscord&, Conn&) {
      ::close(std::exchange(fd, -1));
      return true;
    };
  }

 private:
  bool send_pieces(int fd, const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> cuts) {
    cuts.push_back(bytes.size());
    std::size_t at = 0;
    for (std::size_t end : cuts) {
      end = std::min(end, bytes.size());
      if (end <= at) continue;
      if (::send(fd, bytes.data() + at, end - at, MSG_NOSIGNAL) != ssize_t(end - at)) return false;
      at = end;
      // Until the client has taken the piece (nothing left in this end's send queue), a
      // millisecond at a time.
      for (auto until = std::chrono::steady_clock::now() + kDeadline;;) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || std::chrono::steady_clock::now() > until) return false;
        if (queued == 0) break;
        if (!ready_for(-1, 0, 1)) return false;
      }
    }
    return true;
  }
  void play() {
    if (ready_for(listener(), POLLIN)) {
      Conn c{::accept(listener(), nullptr, nullptr), {}};
      for (auto& step : steps_)
        if (c.fd < 0 || !step(*this, c)) break;
      if (c.fd >= 0) ::close(c.fd);
    }
    done_.set_value();
  }

  std::vector<Step> steps_;
  std::promise<void> done_;
};

// A private runtime folder named by every variable the client searches.
struct RuntimeDir {
  static constexpr std::array<const char*, 4> kVars = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  fs::path path;
  std::array<std::optional<std::string>, 4> saved;
  RuntimeDir() {
    std::string t = (fs::temp_directory_path() / "vl_presence_XXXXXX").string();
    path = ::mkdtemp(t.data());
    for (std::size_t i = 0; i < kVars.size(); ++i) {
      if (const char* v = std::getenv(kVars[i])) saved[i] = v;
      ::setenv(kVars[i], path.c_str(), 1);
    }
  }
  ~RuntimeDir() {
    for (std::size_t i = 0; i < kVars.size(); ++i)
      saved[i] ? ::setenv(kVars[i], saved[i]->c_str(), 1) : ::unsetenv(kVars[i]);
    fs::remove_all(path);
  }
};

presence::Options test_options(Lines& lines, std::chrono::milliseconds retry = 20ms,
                               std::chrono::milliseconds reply_timeout = 5000ms) {
  return presence::Options{"1234567890123456789", retry, reply_timeout, lines.sink()};
}

json::Value at(const json::Value& v, std::initializer_list<std::string_view> path) {
  std::optional<json::Value> cur = v;
  for (auto k : path) {
    cur = cur->find(k);
    if (!cur) throw std::runtime_error("missing " + std::string(k));
  }
  return *cur;
}

// Runs `body` on another thread and waits for it up to the deadline. A body that does not end
// fails the whole test program at once with `stuck` (waiting on it would hang the run).
void ends_within_deadline(const std::function<void()>& body, const char* stuck) {
  std::promise<void> ended;
  std::future<void> f = ended.get_future();
  std::thread runner([&] {
    body();
    ended.set_value();
  });
  if (f.wait_for(kDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "%s\n", stuck);
    std::_Exit(1);
  }
  runner.join();
}

// Ends the sender on another thread; the test program stops when that takes past the deadline.
void ends_promptly(std::optional<presence::Sender>& tx) {
  ends_within_deadline([&] { tx.reset(); }, "the presence thread did not end after its channel was closed");
}

}  // namespace

TEST(Presence, FromRam) {
  struct Case {
    std::uint8_t region, area;
    const char* state;
  } cases[] = {{0, 0, "West Realm"},          {0, 1, "Death Mountain"},     {0, 2, "East Realm"},
               {0, 200, "East Realm"},        {1, 7, "In a town"},          {2, 0, "In a town"},
               {3, 1, "Exploring a palace"},  {4, 9, "Exploring a palace"}, {5, 0, "The Great Palace"},
               {6, 0, "The princess awakens"}, {255, 3, "The princess awakens"}};
  for (const auto& c : cases) {
    auto ram = ram_with(c.region, c.area);
    Presence p = presence::from_ram(ram, false);
    EXPECT_EQ(p.state, c.state) << int(c.region) << "/" << int(c.area);
    EXPECT_EQ(p.details, "Attack 3 \u00B7 Magic 4 \u00B7 Life 255 \u00B7 2 lives");
    EXPECT_EQ(p.party_size, 1u);
  }
  auto ram = ram_with(0, 0);
  Presence two = presence::from_ram(ram, true);
  EXPECT_EQ(two.party_size, 2u);
  EXPECT_EQ(two.party_max, 2u);
  EXPECT_NE(two, presence::from_ram(ram, false));
  EXPECT_EQ(presence::activity_for(two, 77).party, (std::array<std::uint32_t, 2>{2, 2}));
  EXPECT_EQ(presence::activity_for(presence::from_ram(ram, false), 77).party, std::nullopt);
}

// The main thread checks once per 60 frames and sends only a changed record.
TEST(PresenceFeed, OneCheckPerSixtyFramesAndOnlyChanges) {
  struct Step {
    std::uint64_t frames;
    std::uint8_t region;
    bool coop;
    const char* sent;  // the state sent, or null
  } steps[] = {
      {0, 0, false, nullptr},           {59, 1, false, nullptr},       // no new multiple of 60 yet
      {60, 0, false, "West Realm"},     {61, 1, false, nullptr},       // checked already in this one
      {119, 1, false, nullptr},         {120, 0, false, nullptr},      // standing still: equal, not sent
      {180, 1, false, "In a town"},     {300, 1, false, nullptr},      // into a town; a skipped multiple
      {360, 1, true, "In a town"},      {420, 1, true, nullptr},       // co-op changes the party
      {0, 3, true, "Exploring a palace"}, {30, 5, true, nullptr},      // the count starts again
  };
  presence::Feed feed;
  for (const auto& st : steps) {
    auto ram = ram_with(st.region, 0);
    auto p = feed.due(st.frames, ram, st.coop);
    ASSERT_EQ(p.has_value(), st.sent != nullptr) << "frame " << st.frames;
    if (p) {
      EXPECT_EQ(p->state, st.sent) << "frame " << st.frames;
      EXPECT_EQ(p->party_size, st.coop ? 2u : 1u) << "frame " << st.frames;
    }
  }
}

// The worker's rounds against a scripted connection.
TEST(PresenceWorker, PublishesChangesAndReportsOneFailureUntilASuccess) {
  struct Script {
    std::vector<bool> connects;  // results of successive connection attempts
    std::vector<bool> publishes;
    int connect_calls = 0, publish_calls = 0;
    std::vector<std::string> published;
  } sc;
  sc.connects = {false, false, true, true};
  sc.publishes = {true, false, true};
  struct ScriptLink : presence::Link {
    Script& sc;
    explicit ScriptLink(Script& s) : sc(s) {}
    std::expected<void, std::string> publish(const ipc::Activity& a) override {
      bool ok = sc.publishes.at(std::size_t(sc.publish_calls++));
      if (!ok) return std::unexpected(std::string("send failed"));
      sc.published.push_back(a.state);
      return {};
    }
  };
  std::vector<std::string> reports;
  presence::Worker w(
      [&]() -> std::expected<std::unique_ptr<presence::Link>, std::string> {
        if (!sc.connects.at(std::size_t(sc.connect_calls++))) return std::unexpected(std::string("no Discord"));
        return std::make_unique<ScriptLink>(sc);
      },
      [&](std::string_view e) { reports.emplace_back(e); }, 1000);
  Presence a{"West Realm", "d", 1, 1}, b{"In a town", "d", 1, 1}, c{"In a town", "d", 2, 2};

  EXPECT_FALSE(w.round(a));  // no Discord: reported
  EXPECT_FALSE(w.round(a));  // still none: not again
  EXPECT_TRUE(w.round(a));   // connects and publishes
  EXPECT_EQ(reports, std::vector<std::string>{"no Discord"});
  EXPECT_FALSE(w.round(a)) << "equal to the one published: no traffic";
  EXPECT_FALSE(w.has_unpublished(a));
  EXPECT_TRUE(w.has_unpublished(b));
  EXPECT_FALSE(w.round(b));  // the send fails: reported again after the success, connection dropped
  EXPECT_EQ(reports, (std::vector<std::string>{"no Discord", "send failed"}));
  EXPECT_TRUE(w.round(c));  // reconnects
  EXPECT_EQ(sc.connect_calls, 4);
  EXPECT_EQ(sc.published, (std::vector<std::string>{"West Realm", "In a town"}));
}

TEST(DiscordIpc, Frames) {
  auto f = ipc::encode_frame(ipc::kFrame, "{}");
  EXPECT_EQ(f, (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, '{', '}'}));
  std::array<std::uint8_t, 8> at_cap = {3, 0, 0, 0, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(ipc::decode_header(at_cap)->length, 65536u);
  std::array<std::uint8_t, 8> over = {1, 0, 0, 0, 0x01, 0x00, 0x01, 0x00};
  EXPECT_FALSE(ipc::decode_header(over));
  std::array<std::uint8_t, 8> huge = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(ipc::decode_header(huge));

  using K = ipc::ReplyKind;
  struct Case {
    std::uint32_t op;
    const char* json;
    const char* nonce;
    std::optional<K> kind;  // none: an error
    const char* message;
  } cases[] = {
      {1, R"({"cmd":"DISPATCH","evt":"READY","data":{}})", "", K::Ready, ""},
      {1, R"({"cmd":"DISPATCH","evt":"READY"})", "n1", K::Other, ""},
      {1, R"({"evt":"ERROR","data":{"code":4000,"message":"bad id"}})", "", K::Failed,
       "Discord refused the handshake: bad id (code 4000)"},
      {1, R"({"cmd":"SET_ACTIVITY","evt":null,"nonce":"n1"})", "n1", K::Done, ""},
      {1, R"({"cmd":"SET_ACTIVITY","evt":null,"nonce":"n2"})", "n1", K::Other, ""},
      {1, R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"n1","data":{"message":"no"}})", "n1", K::Failed,
       "Discord refused SET_ACTIVITY: no"},
      // Whatever listens on the socket cannot reach the terminal with its words.
      {1, R"({"cmd":"SET\u001b[2J","evt":"ERROR","nonce":"n1","data":{"message":"no\u001b]0;T\u0007\u202e"}})", "n1",
       K::Failed, "Discord refused SET\\u{1b}[2J: no\\u{1b}]0;T\\u{7}\\u{202e}"},
      {1, R"({"evt":"ERROR","nonce":7})", "n1", K::Other, ""},
      {2, R"({"code":4000,"message":"Invalid Client ID"})", "", K::Failed,
       "Discord closed the connection: Invalid Client ID (code 4000)"},
      {2, "", "n1", K::Failed, "Discord closed the connection: no reason given"},
      {3, "not json", "", K::Ping, ""},
      {4, "{}", "", K::Other, ""},
      {1, "[1]", "", std::nullopt, "Discord sent a reply that is not an object"},
      {1, "{\"a\":", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = ipc::classify(c.op, c.json, c.nonce);
    ASSERT_EQ(r.has_value(), c.kind.has_value()) << c.json;
    if (r) {
      EXPECT_EQ(r->kind, *c.kind) << c.json;
      EXPECT_EQ(r->message, c.message) << c.json;
    } else if (*c.message) {
      EXPECT_EQ(r.error().text, c.message);
    }
  }
}

TEST(DiscordIpc, NoncesAreVersion4Uuids) {
  std::string a = ipc::uuid_v4(), b = ipc::uuid_v4();
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(DiscordIpc, SocketDirsInOrder) {
  RuntimeDir rt;
  ::setenv("TMPDIR", "/t1", 1);
  ::setenv("TMP", "", 1);  // empty: skipped
  ::unsetenv("TEMP");
  EXPECT_EQ(ipc::socket_dirs(), (std::vector<fs::path>{rt.path, "/t1", "/tmp"}));
}

// No Discord at first: one line, however many rounds fail. Then a client appears and the next round
// publishes the activity.
TEST(PresenceThread, NoSocketThenPublishes) {
  RuntimeDir rt;
  Lines lines;
  auto before = std::chrono::system_clock::now();
  auto tx = presence::start(test_options(lines));
  ASSERT_TRUE(tx);
  auto ram = ram_with(0, 1);
  EXPECT_TRUE(tx->send(presence::from_ram(ram, false)));
  ASSERT_TRUE(lines.wait_for(1));
  std::this_thread::sleep_for(100ms);  // several failed rounds (fewer on a slow machine: still a valid run)
  FakeDiscord discord(rt.path, FakeDiscord::Mode::Normal, 3);
  ASSERT_TRUE(discord.wait_for_commands(1));
  auto after = std::chrono::system_clock::now();
  EXPECT_EQ(lines.copy().size(), 1u);
  EXPECT_TRUE(lines.copy()[0].starts_with("no Discord client found")) << lines.copy()[0];
  EXPECT_EQ(discord.handshakes(), std::vector<std::string>{R"({"v":1,"client_id":"1234567890123456789"})"});

  const std::string cmd_text = discord.commands()[0];
  auto cmd_doc = json::parse(cmd_text);
  ASSERT_TRUE(cmd_doc);
  const json::Value cmd = cmd_doc->root();
  EXPECT_EQ(at(cmd, {"cmd"}).str(), "SET_ACTIVITY");
  EXPECT_EQ(at(cmd, {"args", "pid"}).uint(), std::uint64_t(::getpid()));
  const json::Value act = at(cmd, {"args", "activity"});
  EXPECT_EQ(at(act, {"state"}).str(), "Death Mountain");
  EXPECT_EQ(at(act, {"details"}).str(), "Attack 3 \u00B7 Magic 4 \u00B7 Life 255 \u00B7 2 lives");
  EXPECT_EQ(at(act, {"assets", "large_image"}).str(), "vorlen");
  auto secs = [](auto t) {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  std::uint64_t start = at(act, {"timestamps", "start"}).uint();
  EXPECT_GE(start, secs(before));
  EXPECT_LE(start, secs(after));
  EXPECT_FALSE(act.find("party")) << "alone: no party";
  EXPECT_EQ(at(cmd, {"nonce"}).str().size(), 36u);

  // Co-op: a party of 2 of 2, same connection, same start time.
  EXPECT_TRUE(tx->send(presence::from_ram(ram, true)));
  ASSERT_TRUE(discord.wait_for_commands(2));
  const std::vector<std::string> cmds = discord.commands();
  auto cmd2 = json::parse(cmds[1]);
  ASSERT_TRUE(cmd2);
  const json::Value act2 = at(cmd2->root(), {"args", "activity"});
  const json::Value size = at(act2, {"party", "size"});
  ASSERT_EQ(size.size(), 2u);
  for (const json::Value n : size.items()) EXPECT_EQ(n.uint(), 2u);
  EXPECT_EQ(at(act2, {"timestamps", "start"}).uint(), start);
  EXPECT_EQ(discord.handshakes().size(), 1u);
  ends_promptly(tx);
  EXPECT_EQ(lines.copy().size(), 1u);
}

// Replies are bounded: an oversized frame, a silent client or one that never stops sending other
// frames is one failure line, not an allocation or a stuck worker. Only the clients that never
// answer meet a short reply timeout: a client that answers must be given time to, however busy
// the machine.
TEST(PresenceThread, BadRepliesAreFailures) {
  struct Case {
    FakeDiscord::Mode mode;
    std::chrono::milliseconds reply_timeout;
    const char* line;
  } cases[] = {
      {FakeDiscord::Mode::Oversized, kDeadline, "Discord sent a frame of 65537 bytes (at most 65536)"},
      {FakeDiscord::Mode::Silent, 50ms, "no reply from Discord within 0.05 s"},
      {FakeDiscord::Mode::Chatty, 50ms, "no reply from Discord within 0.05 s"},
      {FakeDiscord::Mode::RefuseHandshake, kDeadline, "Discord closed the connection: Invalid Client ID (code 4000)"},
  };
  for (const auto& c : cases) {
    RuntimeDir rt;
    FakeDiscord discord(rt.path, c.mode);
    Lines lines;
    auto tx = presence::start(test_options(lines, 20ms, c.reply_timeout));
    ASSERT_TRUE(tx);
    tx->send(presence::from_ram(ram_with(1, 0), false));
    const bool reported = lines.wait_for(1);
    ends_promptly(tx);
    ASSERT_TRUE(reported) << c.line;
    EXPECT_EQ(lines.copy()[0], c.line);
    EXPECT_TRUE(discord.commands().empty());
  }
}

// A client that keeps sending frames that settle nothing cannot hold the handshake or a command
// past the reply timeout. The bound is ten times the timeout: only a wait that ignores its
// deadline meets it.
TEST(DiscordIpc, ChattyClientCannotHoldAnExchange) {
  constexpr auto kTimeout = 2000ms;
  static_assert(kDeadline >= 10 * kTimeout);
  const ipc::Options opt{kTimeout, -1};
  const std::string id = "1234567890123456789";
  const ipc::Activity activity{"West Realm", "d", 1, "vorlen", std::nullopt};
  for (auto mode : {FakeDiscord::Mode::Chatty, FakeDiscord::Mode::ChattyAfterReady}) {
    RuntimeDir rt;
    FakeDiscord discord(rt.path, mode);
    std::expected<void, ipc::IpcError> result;
    ends_within_deadline(
        [&] {
          auto client = ipc::Client::connect(id, opt);
          result = client ? client->set_activity(1, activity) : std::unexpected(client.error());
        },
        "a Discord client that keeps sending held the exchange past its reply timeout");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "no reply from Discord within 2 s");
    EXPECT_EQ(discord.commands().size(), mode == FakeDiscord::Mode::ChattyAfterReady ? 1u : 0u)
        << "the handshake was answered: the command was sent";
  }
}

// The client's exchanges against a scripted Discord: the handshake, then SET_ACTIVITY, with
// replies whole and in pieces; Discord closing in the middle of a reply, resetting the connection
// (it closes with the handshake half read), gone before the command is sent, and the cancel
// descriptor hanging up while the client waits. The reply timeout is the test's deadline: no
// row waits for it.
TEST(DiscordIpc, ExchangesWithADiscordSocket) {
  using D = ScriptedDiscord;
  int cancel[2] = {-1, -1};
  const struct {
    const char* name;
    std::vector<D::Step> steps;
    bool gone_before_command;  // the command is sent once Discord has closed
    std::string error;         // empty: both exchanges succeed
  } cases[] = {
      {"whole", {D::read_frame(), D::ready(), D::read_frame(), D::answer()}, false, ""},
      {"in pieces", {D::read_frame(), D::ready({3, 8, 20}), D::read_frame(), D::answer({5, 8, 30})}, false, ""},
      {"closed mid-reply", {D::read_frame(), D::ready({}, 8 + 20)}, false, "Discord closed the connection"},
      {"reset", {D::read_bytes(ipc::kHeaderBytes)}, false, "read from Discord: Connection reset by peer"},
      {"gone before the command", {D::read_frame(), D::ready()}, true, "send to Discord: Broken pipe"},
      {"cancelled", {D::read_frame(), D::hang_up(cancel[1])}, false, "cancelled"},
  };
  const ipc::Activity activity{"West Realm", "d", 1, "vorlen", std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDir rt;
    ASSERT_EQ(::pipe(cancel), 0);
    std::expected<void, ipc::IpcError> result;
    {
      D discord(rt.path, c.steps);
      auto client = ipc::Client::connect("1234567890123456789", ipc::Options{kDeadline, cancel[0]});
      if (client && c.gone_before_command) {
        EXPECT_TRUE(discord.wait_done());
      }
      result = client ? client->set_activity(1, activity) : std::unexpected(client.error());
    }
    for (int& fd : cancel)
      if (fd >= 0) ::close(std::exchange(fd, -1));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().text;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, c.error);
      EXPECT_EQ(result.error().cancelled, c.error == "cancelled");
    }
  }
}

// Closing the channel ends the thread at once: during its sleep between rounds, while it waits on
// a client that does not answer, and while it reads a client that never stops sending. The reply
// timeout is an hour: only the close can end the wait.
TEST(PresenceThread, ClosingEndsPromptly) {
  for (std::optional<FakeDiscord::Mode> mode :
       {std::optional<FakeDiscord::Mode>(), std::optional(FakeDiscord::Mode::Silent),
        std::optional(FakeDiscord::Mode::Chatty), std::optional(FakeDiscord::Mode::ChattyAfterReady)}) {
    const int name = mode ? int(*mode) : -1;
    RuntimeDir rt;
    std::optional<FakeDiscord> discord;
    if (mode) discord.emplace(rt.path, *mode);
    Lines lines;
    auto tx = presence::start(test_options(lines, 3600s, 3600s));
    ASSERT_TRUE(tx);
    tx->send(presence::from_ram(ram_with(0, 0), false));
    if (mode == FakeDiscord::Mode::ChattyAfterReady)
      ASSERT_TRUE(discord->wait_for_commands(1)) << name;
    else if (mode)
      ASSERT_TRUE(discord->wait_for_handshake()) << name;
    else
      ASSERT_TRUE(lines.wait_for(1));
    ends_promptly(tx);
    EXPECT_EQ(lines.copy().size(), mode ? 0u : 1u) << "closing is no failure to report; mode " << name;
  }
}
