#pragma once
// Child processes for the link tests: standard error read line by line, killed when dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace vl_net::rtc::testing_ {

class Process {
 public:
  explicit Process(const std::vector<std::string>& argv_in) {
    int err[2];
    if (pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> all = argv_in;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    fd_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The next output line, or nothing at the time limit or the end of the output.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        all_ += l + "\n";
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || eof_) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[4096];
      ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) eof_ = true;
      else buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Reads lines until one matches; its groups, or nothing.
  std::optional<std::smatch> wait_for(const std::regex& re, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
      last_ = *l;
      std::smatch m;
      if (std::regex_match(last_, m, re)) return m;
    }
    return std::nullopt;
  }
  // Everything read so far (whole lines).
  const std::string& output() const { return all_; }
  // Exit status, or -1 (killed, or still running at the limit).
  int wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (line(std::chrono::milliseconds(0))) {
      }
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (line(std::chrono::milliseconds(50))) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      line(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void kill_now() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false, eof_ = false;
  std::string buf_, all_, last_;
};

// vl-signal on a free loopback port; `port` is 0 when it did not start.
struct SignalServer {
  Process proc{{VL_SIGNAL_BIN, "--bind", "127.0.0.1:0"}};
  uint16_t port = 0;
  SignalServer() {
    auto m = proc.wait_for(std::regex(R"(\[vl-signal\] listening on ws://127\.0\.0\.1:(\d+) .*)"), std::chrono::seconds(30));
    if (m) port = static_cast<uint16_t>(std::stoi((*m)[1]));
  }
  std::string url(const std::string& room) const { return "ws://127.0.0.1:" + std::to_string(port) + "/vl-" + room; }
};

// A stall time-out past every deadline of the real-link tests (and CTest's own 600 s), for a
// test peer whose outcome needs the stall time-out not to fire: a busy machine may pause play for
// seconds at a time. A test that checks the stall gives its own.
inline const std::vector<std::string> kNoStall = {"--stall-timeout-ms", "900000"};

// The closing line of a test peer: "{program}: done frames=N matched=N desyncs=N reason=TEXT".
struct Done {
  unsigned frames = 0, matched = 0, desyncs = 0;
  std::string reason;
};

inline std::optional<Done> done_line(Process& p, const std::string& program) {
  auto m = p.wait_for(std::regex(program + R"(: done frames=(\d+) matched=(\d+) desyncs=(\d+) reason=(.*))"),
                      std::chrono::seconds(90));
  if (!m) return std::nullopt;
  return Done{unsigned(std::stoul((*m)[1])), unsigned(std::stoul((*m)[2])), unsigned(std::stoul((*m)[3])), (*m)[4]};
}

}  // namespace vl_net::rtc::testing_
