#pragma once
// A private X server for tests of windows and GL: `Xvfb -displayfd FD -screen 0 1920x1080x24
// -nolisten tcp -noreset`, its display read from the descriptor, ended by its pid. With Mesa's
// software renderer (LIBGL_ALWAYS_SOFTWARE=1) GL runs on any machine. Tests skip with the error
// text when no server can be started.
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace vl_testkit {

class Xvfb {
 public:
  // Starts a server with one screen of `screen` ("WxHxDEPTH") and waits (generously) until it
  // reports its display number and then takes a client. The system ends the server when the
  // thread that started it ends: start it from one that outlives its use (a test's own thread).
  static std::expected<std::unique_ptr<Xvfb>, std::string> start(const std::string& screen = "1920x1080x24");
  // Ends the server, but only in the process that started it (not in forked children).
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  std::string display_;
};

// Ends a child process and waits for it: SIGTERM, then SIGKILL when it has not gone after a while.
void end_process(pid_t pid);

// The test process's one server, started at the first call, ended when the process exits; sets
// DISPLAY to it. The error tells why there is none.
std::expected<std::string, std::string> shared_xvfb();

}  // namespace vl_testkit
