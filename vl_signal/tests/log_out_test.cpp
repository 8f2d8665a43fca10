// The log's writer over a pipe whose reader takes everything, nothing, or has gone.
#include "vl_signal/log_out.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace vl_signal::log_out {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Everything the pipe holds now.
  std::string take() {
    std::string out;
    char buf[4096];
    for (pollfd p{fd[0], POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
      const ssize_t n = read(fd[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fd[2];
};

std::string numbered(int i) { return fmt::format("line {:04} {}\n", i, std::string(60, 'x')); }

TEST(LogOut, ReadLinesComeWholeAndInOrder) {
  Pipe p;
  ASSERT_GE(p.fd[0], 0);
  std::string got;
  {
    Writer w(p.fd[1], "[t] ");
    for (int i = 0; i < 2000; ++i) {
      w.put(numbered(i));
      if (i % 100 == 0) got += p.take();
    }
    for (auto until = std::chrono::steady_clock::now() + 30s; !w.drain(10ms) && std::chrono::steady_clock::now() < until;)
      got += p.take();
    got += p.take();
  }
  std::string want;
  for (int i = 0; i < 2000; ++i) want += numbered(i);
  EXPECT_EQ(got, want);
}

// A reader that takes nothing: the writer never waits for it, the lines past the bound are dropped,
// and their count is said where they would have been, once the reader takes lines again. The pipe
// is full before the writer starts, so what its thread does between puts changes nothing: the
// first lines up to the bound wait, every later one is dropped.
TEST(LogOut, LinesPastTheBoundAreCountedWhereTheyWouldHaveBeen) {
  Pipe p;
  ASSERT_GE(p.fd[0], 0);
  const int room = fcntl(p.fd[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const std::string filler = std::string(size_t(room) - 1, 'f') + "\n";
  ASSERT_EQ(write(p.fd[1], filler.data(), filler.size()), ssize_t(filler.size()));
  pollfd full{p.fd[1], POLLOUT, 0};
  ASSERT_EQ(poll(&full, 1, 0), 0) << "the pipe still takes lines";

  constexpr size_t kBound = 2000;
  constexpr int kWaiting = int(kBound / 70);  // whole 70-byte lines within the bound
  Writer w(p.fd[1], "[t] ", kBound);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) w.put(numbered(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a put waited for the reader";
  EXPECT_FALSE(w.drain(200ms));  // counts the drops so far, behind the lines that wait
  w.put(numbered(500));          // the reader is still away: dropped
  std::string want = filler;
  for (int i = 0; i < kWaiting; ++i) want += numbered(i);
  want += fmt::format("[t] {} log lines not written: the log was not being read\n", 500 - kWaiting);
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       got.size() < want.size() && std::chrono::steady_clock::now() < until;)
    got += p.take();
  EXPECT_EQ(got, want);

  // The reader is back: the next line is taken, after the count of the one dropped before it.
  w.put(numbered(501));
  got.clear();
  bool drained = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !drained && std::chrono::steady_clock::now() < until;) {
    drained = w.drain(10ms);
    got += p.take();
  }
  EXPECT_TRUE(drained);
  EXPECT_EQ(got, "[t] 1 log lines not written: the log was not being read\n" + numbered(501));
}

// A reader that has gone: lines are let go at once, and a drain does not wait for them.
TEST(LogOut, AnOutputThatNobodyCanReadHoldsNothingUp) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ASSERT_GE(p.fd[0], 0);
  close(p.fd[0]);
  p.fd[0] = -1;
  Writer w(p.fd[1], "[t] ");
  for (int i = 0; i < 1000; ++i) w.put(numbered(i));
  EXPECT_TRUE(w.drain(10s));
}

}  // namespace
}  // namespace vl_signal::log_out
