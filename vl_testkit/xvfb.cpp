#include "vl_testkit/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <fmt/format.h>

extern char** environ;

namespace vl_testkit {
namespace {

// A loaded machine may take long to start the server; nothing here depends on its speed.
constexpr auto kStartDeadline = std::chrono::seconds(60);

// Waits until the server at `display` takes a client, so that a program started next finds it.
std::expected<void, std::string> wait_until_answering(pid_t& pid, const std::string& display,
                                                      std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (Display* d = ::XOpenDisplay(display.c_str())) {
      ::XCloseDisplay(d);
      return {};
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return std::unexpected(fmt::format("Xvfb {} ended before it answered", display));
    }
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(fmt::format("Xvfb {} did not answer in time", display));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts `argv` with `fd` as its descriptor `child_fd` and the standard ones on /dev/null, ended
// by the system when the thread that started it ends (the test process, however it ends: a server
// is never left running for nobody). -1 with `err` set when it cannot start.
pid_t spawn_tied(const char* const* argv, int fd, int child_fd, int& err) {
  int report[2];  // the child's errno when exec fails; closed by a successful one
  if (::pipe2(report, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here. The report's end is moved above the descriptors
    // the child is given.
    const int to_parent = ::fcntl(report[1], F_DUPFD_CLOEXEC, 16);
    auto fail = [to_parent] {
      const int e = errno;
      [[maybe_unused]] const ssize_t n = ::write(to_parent, &e, sizeof e);
      ::_exit(127);
    };
    if (to_parent < 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) fail();
    if (::dup2(fd, child_fd) < 0) fail();
    for (const int standard : {0, 1, 2}) {
      ::close(standard);  // the lowest free descriptor is the one opened next
      if (::open("/dev/null", standard == 0 ? O_RDONLY : O_WRONLY) != standard) fail();
    }
    ::execvp(argv[0], const_cast<char* const*>(argv));
    fail();
  }
  ::close(report[1]);
  if (pid < 0) {
    err = errno;
    ::close(report[0]);
    return -1;
  }
  int child_err = 0;
  ssize_t n;
  do n = ::read(report[0], &child_err, sizeof child_err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == ssize_t(sizeof child_err)) {
    ::waitpid(pid, nullptr, 0);
    err = child_err;
    return -1;
  }
  return pid;
}

}  // namespace

// Ends `pid`: SIGTERM, then SIGKILL when it has not gone after a while.
void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::expected<std::unique_ptr<Xvfb>, std::string> Xvfb::start(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("Xvfb: pipe: {}", std::strerror(errno)));
  // The server writes its display number to this descriptor; the copy made for it is inherited.
  int child_fd = fds[1] == 3 ? 4 : 3;
  std::string fd_text = std::to_string(child_fd);
  // -noreset: by default the server resets whenever its last client leaves, and a program that
  // opens the display during a reset (right after another one ended) can fail to.
  const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  int err = 0;
  const pid_t pid = spawn_tied(argv, fds[1], child_fd, err);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    if (err == ENOENT) return std::unexpected(std::string("Xvfb is not installed (package xvfb)"));
    return std::unexpected(fmt::format("Xvfb: {}", std::strerror(err)));
  }
  std::unique_ptr<Xvfb> server(new Xvfb);
  server->pid_ = pid;
  server->owner_ = ::getpid();

  std::string got;
  auto until = std::chrono::steady_clock::now() + kStartDeadline;
  while (got.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fds[0]);
      return std::unexpected(std::string("Xvfb did not report a display in time"));
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fds[0]);
      return std::unexpected(std::string("Xvfb ended before reporting a display"));
    }
    got.append(buf, size_t(n));
  }
  ::close(fds[0]);
  server->display_ = ":" + got.substr(0, got.find('\n'));
  if (auto answered = wait_until_answering(server->pid_, server->display_, until); !answered)
    return std::unexpected(answered.error());
  return server;
}

Xvfb::~Xvfb() {
  if (pid_ > 0 && owner_ == ::getpid()) end_process(pid_);
}

std::expected<std::string, std::string> shared_xvfb() {
  static std::expected<std::unique_ptr<Xvfb>, std::string> server = Xvfb::start();
  if (!server) return std::unexpected(server.error());
  ::setenv("DISPLAY", (*server)->display().c_str(), 1);
  return (*server)->display();
}

}  // namespace vl_testkit
