// The log's writer over a pipe whose reader takes everything, nothing, or has gone.
#include "vl_signal/log_out.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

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
// and their count is said where they would have been, once the reader takes lines again.
TEST(LogOut, LinesPastTheBoundAreCountedWhereTheyWouldHaveBeen) {
  Pipe p;
  ASSERT_GE(p.fd[0], 0);
  ASSERT_GT(fcntl(p.fd[1], F_SETPIPE_SZ, 4096), 0);
  Writer w(p.fd[1], "[t] ", 2000);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) w.put(numbered(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a put waited for the reader";
  EXPECT_FALSE(w.drain(200ms));
  w.put(numbered(500));  // the reader is still away: dropped, and counted apart
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    got += p.take();
    if (w.drain(10ms)) break;
  }
  got += p.take();
  const std::regex count(R"(\[t\] (\d+) log lines not written: the log was not being read)");
  std::vector<int> seen;
  std::vector<size_t> counts;
  for (const auto& l : lines_of(got)) {
    std::smatch m;
    if (std::regex_match(l, m, count)) {
      counts.push_back(std::stoul(m[1]));
    } else {
      ASSERT_EQ(l.size(), 70u) << "a cut line: " << l;
      EXPECT_TRUE(counts.empty()) << "a line put after the drops was written before their count: " << l;
      seen.push_back(std::stoi(l.substr(5, 4)));
    }
  }
  ASSERT_EQ(counts.size(), 2u) << got;
  EXPECT_EQ(counts[1], 1u) << got;
  EXPECT_EQ(seen.size() + counts[0] + counts[1], 501u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i)) << "out of order";
  EXPECT_LT(seen.size(), 200u) << "more waited than the bound lets";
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
