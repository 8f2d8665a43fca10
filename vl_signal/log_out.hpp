#pragma once
// The log's output. Lines are written in order by a thread of their own, so that whoever logs
// never waits for the output's reader: a reader that is slow or stuck (a paused pager, a log
// collector that hangs) holds up no relay and no stop. Past a bound of bytes waiting, lines are
// dropped and counted, and the count is said where they would have been.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vl_signal::log_out {

inline constexpr size_t kWaitingBytes = 1 << 20;

class Writer {
public:
  // Writes to `fd`, which it does not own; `prefix` starts the line that counts dropped lines.
  Writer(int fd, std::string prefix, size_t waiting_bytes = kWaitingBytes);
  // Lines not yet written are dropped.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues one whole line, its line break included.
  void put(std::string line);
  // Waits until every line put so far is written, or for `limit`; whether they all were. Lines
  // dropped and not yet counted are counted first.
  bool drain(std::chrono::milliseconds limit);

private:
  void run();
  // Writes `line` whole unless the output refuses it or the writer stops; never blocks for
  // longer than a poll's slice, so a stop is seen.
  void write_whole(std::string_view line);
  // Under mu_.
  void push(std::string line);
  void count_dropped();

  const int fd_;
  const std::string prefix_;
  const size_t waiting_bytes_;
  std::mutex mu_;
  std::condition_variable more_, written_;
  std::deque<std::string> lines_;  // the first is being written
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The process's standard error, started at first use and never ended, so that a line the writer
// is stuck on does not hold up the process's exit.
Writer& standard_error();

}  // namespace vl_signal::log_out
