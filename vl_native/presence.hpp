#pragma once
// Discord presence: the main thread turns the game's RAM into a small record and sends it to the
// "discord-presence" thread, which publishes the newest record at most once per retry period and
// reconnects on its own after a failure.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "vl_core/ram.hpp"
#include "vl_native/discord_ipc.hpp"

namespace vl_native::presence {

struct Presence {
  std::string state;
  std::string details;
  std::uint32_t party_size = 1;
  std::uint32_t party_max = 1;
  friend bool operator==(const Presence&, const Presence&) = default;
};

// Where the player is (RAM $0707, $0706), their attack, magic and life levels ($0777-$0779) and
// lives ($0700); a party of 2 while co-op reports a status.
Presence from_ram(std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram, bool coop_active);

// The main thread's side: at most one record per 60 emulated frames, and only one that differs
// from the last record sent.
class Feed {
 public:
  static constexpr std::uint64_t kFrames = 60;
  // The record to send now: when `frames` (the emulated-frame count) has entered another multiple
  // of 60 since the last check and the record built from `ram` differs from the last one sent,
  // which it then becomes. None otherwise; nothing is built between the checks.
  std::optional<Presence> due(std::uint64_t frames, std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram,
                              bool coop_active);

 private:
  std::uint64_t checked_ = 0;  // frames / 60 at the last check
  std::optional<Presence> sent_;
};

// The activity published for a record: large image "vorlen", a party only above 1.
discord_ipc::Activity activity_for(const Presence& p, std::uint64_t start_time);

// A connection to Discord that publishes activities.
class Link {
 public:
  virtual ~Link() = default;
  virtual std::expected<void, std::string> publish(const discord_ipc::Activity& a) = 0;
};
using Connector = std::function<std::expected<std::unique_ptr<Link>, std::string>()>;

// The connector to the local Discord client through its IPC socket, as this process.
Connector discord_connector(std::string app_id, discord_ipc::Options opt);

// The worker's state between rounds: the newest record is published when it differs from the last
// one published; the first failure after a success is reported, the connection then dropped.
class Worker {
 public:
  Worker(Connector connect, std::function<void(std::string_view)> report, std::uint64_t start_time)
      : connect_(std::move(connect)), report_(std::move(report)), start_time_(start_time) {}

  // One round with the newest record. Returns whether it published.
  bool round(const Presence& newest);
  // Whether a record is waiting that has not been published yet.
  bool has_unpublished(const std::optional<Presence>& newest) const { return newest && newest != published_; }
  std::uint64_t start_time() const { return start_time_; }

 private:
  Connector connect_;
  std::function<void(std::string_view)> report_;
  std::uint64_t start_time_;
  std::optional<Presence> published_;
  std::unique_ptr<Link> link_;
  bool failure_reported_ = false;
};

// "discord presence: {} (retrying every 15 s)\n" on standard error.
void report_to_stderr(std::string_view error);

struct Options {
  std::string app_id;  // the application id this build was configured with
  std::chrono::milliseconds retry{15000};
  std::chrono::milliseconds reply_timeout{5000};
  std::function<void(std::string_view)> report = report_to_stderr;
};
// The options of the program: the built-in application id, 15 s between rounds, 5 s per reply.
Options default_options();

struct Channel;

// The sending end. Sending never waits; dropping it ends the thread promptly (its sleep and any
// wait on Discord end at once) and joins it.
class Sender {
 public:
  Sender(std::shared_ptr<Channel> ch, std::thread t) : ch_(std::move(ch)), thread_(std::move(t)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept;
  ~Sender();
  // False once the thread has ended.
  bool send(Presence p) const;

 private:
  void close();
  std::shared_ptr<Channel> ch_;
  std::thread thread_;
};

// Starts "discord-presence"; none when the thread cannot be started.
std::optional<Sender> start(Options opt = default_options());

}  // namespace vl_native::presence
