/*
 * Runs an online session for the event loop. A driver owns the link, lockstep or rollback, and
 * sends each call to the function for the kind it holds. A tick wraps the handler in a short-lived
 * shell, reads the local pad and hands both to the netplay code, which reaches back through the
 * shell to rebuild the machine, mute or clear the audio, pause, and account for frames. Creating
 * the link fills a request from the command line, and a failure comes back as text.
 */
#include "vl_native/app/net_link.hpp"

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "vl_native/app/saves.hpp"
#include "vl_native/input.hpp"

namespace vl_native::app {

namespace {

namespace np = vl_native::netplay;

// The Handler as the link's driving sees it.
class HandlerShell final : public np::LinkShell {
 public:
  HandlerShell(Handler& h, bool guest) : h_(h), guest_(guest) {}

  void print(std::string_view line) override { fmt::print(stderr, "{}", line); }
  Emu& emu() override { return *h_.emu; }
  const audio::SharedAudio* audio() override { return &h_.audio; }
  bool has_rom_body() const override { return h_.rom_body.has_value(); }

  // No handler field is assigned before the new machine is built, so a refusal leaves the handler
  // holding its old one. The old machine is also an input of the build and must still exist then.
  // `rom_body` is dereferenced unchecked: a caller must know that has_rom_body() is true.
  std::expected<void, std::string> restart_machine(uint32_t coop_flags, std::span<const uint8_t> ram) override {
    // The rebuild writes the spoiler log again.
    if (auto conflict = player_files::spoiler_conflict(h_.features.rando, h_.run_files))
      return std::unexpected(*conflict);
    auto built = np::session_emu_with(*h_.rom_body, h_.rate(), h_.features, coop_flags, ram, *h_.emu, h_.seams);
    if (!built) return std::unexpected(built.error());
    // A guest's own game goes out under its own name before the host's battery RAM replaces it:
    // else its in-game saves since the last autosave are lost.
    if (guest_) h_.save_sound_battery("session start");
    h_.emu = std::move(*built);
    // The new machine's count becomes the baseline, so faults from its build are not taken for
    // session faults by count_session_frames.
    h_.faults_seen = h_.emu->game.fault_count;
    // Bit 0 alone decides: flags 3 turn co-op on, flags 2 turn it off.
    h_.features.coop = (coop_flags & 1) != 0;
    h_.buffer_size = {0, 0};  // forces a buffer resize at the next redraw
    h_.audio.clear();
    h_.audio.set_silent(false);
    // Time gathered before the restart is dropped, so the new machine does not start with a
    // backlog of frames.
    h_.accumulator = 0;
    h_.paused = false;
    h_.input.movie.reset();
    h_.input.movie_pos = 0;
    // A movie's game goes on online: its end is said, and the session's battery RAM noted.
    h_.check_movie_end();
    if (h_.battery_at_movie_end)
      h_.battery_at_movie_end->assign(h_.emu->game.battery_ram.begin(), h_.emu->game.battery_ram.end());
    return {};
  }

  // The link's wish is stored and silenced() then decides, so `on` being false does not by itself
  // bring the sound back.
  void set_silent(bool on) override {
    h_.link_waiting = on;
    h_.audio.set_silent(h_.silenced());
  }
  void clear_audio() override { h_.audio.clear(); }
  void reset_pacing() override { h_.accumulator = 0; }
  void pause_for_netplay() override {
    h_.paused = true;
    h_.focus_paused = false;
    h_.audio.set_silent(true);
  }

  void count_session_frames(uint32_t frames) override {
    h_.frames_in_window += frames;
    if (frames == 0) return;
    h_.audio.trim_oldest(kQueueCapFrames * h_.audio.frame_samples());
    const auto& game = h_.emu->game;
    // Interpreter faults on the session paths are not reported; they stop the autosaves, and the
    // quit and suspension writes, as a fault does off the session.
    if (game.fault_count != h_.faults_seen) {
      // Storing the count makes a fault mark one frame: with 2 seen and 3 now, `fault_frame` is
      // set once, and later calls still at 3 leave it alone.
      h_.faults_seen = game.fault_count;
      h_.fault_frame = game.frame_counter;
    }
  }
  void autosave(std::span<const uint8_t> battery_ram) override { h_.autosave_battery(battery_ram); }

  void step_direct(uint32_t frames) override {
    if (frames == 0 || h_.paused) return;
    h_.step_emulator(frames);
    h_.frames_in_window += frames;
  }

 private:
  Handler& h_;
  bool guest_;
};

class LinkDriver final : public NetDriver {
 public:
  explicit LinkDriver(np::Link link) : link_(std::move(link)) {}

  void step(Handler& h, uint32_t frames) override {
    HandlerShell shell(h, guest());
    const uint8_t pad = input::current_inputs(h.input, h.config, false).first;
    const uint64_t now = h.ms_since_origin();
    std::visit(
        [&](auto& l) {
          // Chosen at compile time: each function takes its own link type, and a plain `if` would
          // have to compile both calls for both types.
          if constexpr (std::is_same_v<std::decay_t<decltype(l)>, np::NetLink>)
            np::lockstep_tick(l, shell, frames, pad, now);
          else
            np::rollback_step(l, shell, frames, pad, now);
        },
        link_);
  }
  bool joined_session() const override {
    return guest() && std::visit([](const auto& l) { return l.started; }, link_);
  }
  void close_and_flush(uint64_t now_ms) override {
    std::visit([&](auto& l) { np::quit(l, now_ms, [](std::string_view line) { fmt::print(stderr, "{}", line); }); },
               link_);
  }
  // A span owns no bytes: read it before the next step changes the link or the machine.
  std::span<const uint8_t> confirmed_battery(const Emu& live) const override {
    return std::visit([&](const auto& l) { return np::confirmed_battery(l, live); }, link_);
  }
  std::string title_suffix() const override {
    return std::visit(
        [](const auto& l) {
          if constexpr (std::is_same_v<std::decay_t<decltype(l)>, np::NetLink>)
            return np::netplay_suffix(l);
          else
            return np::rollback_suffix(l);
        },
        link_);
  }
  bool session_over() const override {
    return std::visit([](const auto& l) { return l.session.closed(); }, link_);
  }

 private:
  bool guest() const {
    return std::visit([](const auto& l) { return l.session.role() == vl_net::wire::Role::Guest; }, link_);
  }

  np::Link link_;
};

}  // namespace

std::unique_ptr<NetDriver> net_driver(netplay::Link link) { return std::make_unique<LinkDriver>(std::move(link)); }

// An empty pointer is a success that means offline play, so a caller has to test the pointer as
// well as the error.
std::expected<std::unique_ptr<NetDriver>, std::string> create_net_driver(const NativeArgs& args,
                                                                         const config::NativeConfig& cfg,
                                                                         const Emu& emu,
                                                                         const netplay::ConnectFn& connect) {
  if (args.coop.kind != CoopKind::Host && args.coop.kind != CoopKind::Join) return std::unique_ptr<NetDriver>();
  netplay::LinkRequest req;
  req.host = args.coop.kind == CoopKind::Host;
  req.room = args.coop.room;
  req.mode = args.net_mode;
  req.signal = args.signal;
  req.delay = args.net_delay;
  req.ice = args.ice;
  auto link = netplay::create_link(
      req, cfg.netplay, emu, [](std::string_view line) { fmt::print(stderr, "{}", line); }, connect);
  if (!link) return std::unexpected(link.error());
  return net_driver(std::move(*link));
}

std::expected<std::unique_ptr<NetDriver>, std::string> open_net_driver(const NativeArgs& args, Handler& h) {
  return create_net_driver(args, h.config, *h.emu);
}

}  // namespace vl_native::app
