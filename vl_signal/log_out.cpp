#include "vl_signal/log_out.hpp"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vl_signal::log_out {

namespace {

constexpr int kPollSliceMs = 100;

}  // namespace

Writer::Writer(int fd, std::string prefix, size_t waiting_bytes)
    : fd_(fd), prefix_(std::move(prefix)), waiting_bytes_(waiting_bytes) {
  // A stop by signal is the main thread's to take, never this one's.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Writer::~Writer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  more_.notify_all();
  thread_.join();
}

void Writer::put(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (!lines_.empty() && bytes_ + line.size() > waiting_bytes_) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) count_dropped();
    push(std::move(line));
  }
  more_.notify_one();
}

bool Writer::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (dropped_ > 0) {
    count_dropped();
    more_.notify_one();
  }
  return written_.wait_for(lock, limit, [this] { return lines_.empty(); });
}

void Writer::push(std::string line) {
  bytes_ += line.size();
  lines_.push_back(std::move(line));
}

void Writer::count_dropped() {
  push(fmt::format("{}{} log lines not written: the log was not being read\n", prefix_, dropped_));
  dropped_ = 0;
}

void Writer::run() {
  for (;;) {
    std::unique_lock lock(mu_);
    more_.wait(lock, [this] { return stop_ || !lines_.empty(); });
    if (stop_) return;
    // Lines are only ever added at the back: the first stays where it is while it is written.
    const std::string& line = lines_.front();
    lock.unlock();
    write_whole(line);
    lock.lock();
    bytes_ -= lines_.front().size();
    lines_.pop_front();
    if (lines_.empty()) written_.notify_all();
  }
}

void Writer::write_whole(std::string_view line) {
  while (!line.empty() && !stop_) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;  // nobody can read it any more
    // At most PIPE_BUF at once: a pipe with room for any takes that much without waiting.
    const ssize_t n = ::write(fd_, line.data(), std::min<size_t>(line.size(), PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

Writer& standard_error() {
  static Writer* const writer = new Writer(STDERR_FILENO, "[vl-signal] ");
  return *writer;
}

}  // namespace vl_signal::log_out
