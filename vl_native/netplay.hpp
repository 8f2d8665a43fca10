#pragma once
// Online co-op inside the game program: the link records the window loop owns while a session
// exists (lockstep `NetLink`, rollback `RollbackLink`), the stepping of the game for each, the
// ring of saved states rollback loads from, the rebuild of the machine when a session starts,
// the choice of ICE servers, and the netplay part of the window title.
//
// The sessions never touch the game: lockstep hands back frames with both pads, rollback hands
// back save, load, advance and replay requests; the functions here carry them out.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_base/rate.hpp"
#include "vl_core/ram.hpp"
#include "vl_core/state.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/audio.hpp"
#include "vl_native/config.hpp"
#include "vl_net/ice.hpp"
#include "vl_net/rollback.hpp"
#include "vl_net/session.hpp"
#include "vl_net/transport.hpp"

namespace vl_native::netplay {

using vl_net::session::SessionConfig;

inline constexpr uint8_t kNoStage = 255;         // no connection stage reported yet
inline constexpr uint8_t kLinkEndedStage = 4;    // printed by no one
inline constexpr uint32_t kMaxOwedFrames = 5;    // lockstep frames held for want of the peer's pad
inline constexpr uint64_t kHelloTimeoutMs = 30000;
inline constexpr uint16_t kHashInterval = 60;
inline constexpr uint8_t kPredictionWindow = 8;
inline constexpr int kFlushRounds = 21;          // 0 to 200 ms in steps of 10
inline constexpr uint64_t kFlushStepMs = 10;

// Waits that long; the real clock's sleep in the program, a fake clock's step in tests.
using Sleep = std::function<void(uint64_t ms)>;
Sleep real_sleep();

// The transport's connection stage: the WebRTC link's own (0 joining, 1 alone in the room,
// 2 another peer known, 3 link up, 4 ended), else read from the link state (3 up, 4 ended).
uint8_t transport_stage(const vl_net::transport::Transport& t);

// The battery RAM of a frame both peers hold as final, for the 600-frame autosave.
using BatteryImage = std::array<uint8_t, vl_core::ram::kBatteryRamBytes>;

// The connection stages said to the player. Another client can change the stage at will, by
// coming into the room and going: a few lines at once, then one each kStageLineEveryMs; the link
// up is said at once. A line said after changes that were not says how many came since the last.
inline constexpr uint64_t kStageLineBurst = 8;
inline constexpr uint64_t kStageLineEveryMs = 5000;
struct StageLines {
  uint8_t last = kNoStage;  // the stage seen last
  uint32_t unsaid = 0;      // changes since the last line
  vl_base::rate::Budget budget{kStageLineBurst, kStageLineEveryMs};
};

// The transport's notices said to the player (a peer refused, a flood of candidates passed over).
// Whatever a client can cause them by, they are said within a bound over the link's life: a few
// at once, then one each kNoticeLineEveryMs. Past it the latest waits for its turn and is said
// with the count of those passed over before it.
inline constexpr uint64_t kNoticeLineBurst = 4;
inline constexpr uint64_t kNoticeLineEveryMs = 5000;
struct NoticeLines {
  std::optional<std::string> held;  // the latest notice not yet said
  uint32_t passed = 0;              // notices passed over since the last line
  vl_base::rate::Budget budget{kNoticeLineBurst, kNoticeLineEveryMs};
};

// Interruptions of the game by the other player (its pads stopping, its acknowledgements) and
// their ends, said to the player. A peer can cause them at will, so a few are said at once, then
// one each kStallLineEveryMs. One that begins past the budget is held, and said once the budget
// has room while it still lasts, counting those passed over before it; its end is said when its
// start was. Those that ended unsaid are counted in the next line said, or at the session's end.
inline constexpr uint64_t kStallLineBurst = 8;
inline constexpr uint64_t kStallLineEveryMs = 5000;
struct StallLine {
  static StallLine of(std::string text) { return {std::move(text), std::nullopt, 0}; }
  // "nothing from the other player for {} ms", named as it has grown when said late.
  static StallLine silence(uint64_t quiet_ms) { return {{}, quiet_ms, 0}; }

  std::string text;                  // the whole line, its line break included
  std::optional<uint64_t> quiet_ms;  // else: how long the other player had been silent at `at_ms`
  uint64_t at_ms = 0;
};
struct StallLines {
  std::optional<StallLine> held;  // the interruption under way, not yet said
  bool saying = false;            // the interruption under way was said, so its end is too
  uint32_t passed = 0;            // interruptions that ended unsaid since the last one said
  vl_base::rate::Budget budget{kStallLineBurst, kStallLineEveryMs};
};

struct NetLink {
  // Refuses the configuration with the session's ConfigError text.
  static std::expected<NetLink, std::string> create(SessionConfig config,
                                                    std::unique_ptr<vl_net::transport::Transport> transport,
                                                    std::string room);

  // Ends the session with Quit and keeps the network going for about 210 ms so the Bye and the
  // last acknowledgements leave.
  void close_and_flush(uint64_t now_ms, const Sleep& sleep = real_sleep());
  uint8_t stage() const { return transport_stage(*transport); }

  std::unique_ptr<vl_net::transport::Transport> transport;
  vl_net::session::Session session;
  std::string room;
  vl_net::wire::Role role = vl_net::wire::Role::Host;
  bool started = false;  // the machine was rebuilt for the session
  bool stalled = false;
  StageLines stages;
  NoticeLines notices;
  StallLines stalls;
  uint8_t input_delay = 0;  // in use: the host's after the start
  uint8_t asked_delay = 0;
  uint32_t owed_frames = 0;          // owed by the pacer but not stepped for want of the peer's pad
  std::vector<int16_t> samples;      // one frame's sound, reused
  std::optional<BatteryImage> autosave;  // due at the end of the tick
};

// The saved game states rollback loads from: prediction window + 2 slots, the state of frame F
// in slot F modulo the slot count. Allocated once.
class GameStateRing {
 public:
  explicit GameStateRing(uint8_t prediction_window);
  size_t size() const { return slots_.size(); }
  // Saves the game into the slot of `frame` and marks it; the saved state.
  const vl_core::state::GameState& save(uint32_t frame, const vl_core::game::Game& game);
  // The state saved for `frame`, when its slot still holds it.
  const vl_core::state::GameState* find(uint32_t frame) const;

 private:
  struct Slot {
    std::optional<uint32_t> frame;
    vl_core::state::GameState state;
  };
  std::vector<Slot> slots_;
};

struct RollbackLink {
  // Refuses, in this order, a delay above 3, a window above 30, zero co-op flags and battery RAM
  // that is not 8192 bytes, with the RollbackConfigError text.
  static std::expected<RollbackLink, std::string> create(SessionConfig config,
                                                         std::unique_ptr<vl_net::transport::Transport> transport,
                                                         std::string room);

  // Fails the session with Quit (Bye 0) and keeps pumping and flushing for about 210 ms.
  void close_and_flush(uint64_t now_ms, const Sleep& sleep = real_sleep());
  // Receives, queues the inputs and sends: a round that steps nothing.
  void pump_only(uint64_t now_ms);
  uint8_t stage() const { return transport_stage(*transport); }

  std::unique_ptr<vl_net::transport::Transport> transport;  // the session points at it
  vl_net::rollback::RollbackSession session;
  std::unique_ptr<GameStateRing> ring;
  std::string room;
  std::vector<int16_t> samples;  // one frame's sound, reused
  std::vector<uint8_t> image;    // a saved state's byte image for its checksum, reused
  std::optional<std::string> pending_error;
  uint32_t wait_ticks = 0;
  bool started = false;
  bool stalled = false;  // shown as " INTERRUPTED"
  StageLines stages;
  NoticeLines notices;
  StallLines stalls;
  uint8_t asked_delay = 0;
  uint32_t confirmed_seen = 0;           // frames below it were checked for the autosave
  std::optional<BatteryImage> autosave;  // due at the end of the tick
  // The battery RAM of the last frame the session confirmed, once it has confirmed one: the live
  // game's may rest on predicted pads.
  std::optional<BatteryImage> confirmed;
};

struct StepOutcome {
  uint32_t frames = 0;
  uint32_t hashes = 0;
  bool operator==(const StepOutcome&) const = default;
};

// The lockstep state hash: RAM, battery RAM, the sprite snapshot, the co-op state hash and,
// while an enhancement is on, the enhancement state hash (both 8 bytes little-endian).
uint64_t lockstep_hash(const vl_core::game::Game& game);

// Steps the frames whose two pads are known, at most `owed` plus the frames owed earlier and not
// stepped (kept up to kMaxOwedFrames), latching the local pad before each; drains each frame's
// sound into the queue and reports the state hash every hash interval; the battery RAM of a frame
// the autosave writes becomes the link's `autosave`. Nothing unless the link has started and the
// session is running or stalled.
StepOutcome step_session(NetLink& link, uint32_t owed, uint8_t pad, app::Emu& emu,
                         const audio::SharedAudio* queue);

struct TickOutcome {
  std::optional<uint32_t> rolled_back_to;
  uint32_t live = 0;
  uint32_t replayed = 0;
  bool operator==(const TickOutcome&) const = default;
};

// One rollback frame step: waits out the session's wait ticks, adds the local pad, pumps, asks
// for the tick's requests, sends, then carries them out on the game (replayed frames make no
// sound). A missing saved state ends the session with Quit ("no saved state for frame {}").
// Each frame the session has newly confirmed is looked up in the ring: the battery RAM of one the
// autosave writes becomes the link's `autosave` (a predicted frame's never does); the last of them
// becomes the link's `confirmed`.
TickOutcome rollback_tick(RollbackLink& link, app::Emu& emu, uint8_t pad, uint64_t now_ms,
                          const audio::SharedAudio* queue);

// The battery RAM that a write of `live`'s (at a quit, a suspension) takes while the link
// exists, whether its session runs or has ended: that of the last frame both peers hold as final.
// Lockstep steps no other frame; rollback's, once its session has confirmed a frame, is the
// link's `confirmed`; until then the live game has stepped none of the session's frames.
std::span<const uint8_t> confirmed_battery(const NetLink& link, const app::Emu& live);
std::span<const uint8_t> confirmed_battery(const RollbackLink& link, const app::Emu& live);

// A new machine for a session start: built from the body as at start-up (the randomizer request
// runs again), at the game rate for `rate`, co-op from bit 0 of the start's flags; 8192 bytes of
// battery RAM replace the new game's and take player 2 out, as a state load does. `running` is
// the machine it replaces: co-op's line, said when that one was built, is not said again.
std::expected<std::unique_ptr<app::Emu>, std::string> session_emu_with(std::span<const uint8_t> body, uint32_t rate,
                                                                       const app::EmuFeatures& features,
                                                                       uint32_t coop_flags,
                                                                       std::span<const uint8_t> battery_ram,
                                                                       const app::Emu& running,
                                                                       const app::BuildSeams& seams = {});

// The ICE servers: the command line's text, else the configuration's, else the default; a TURN
// text gains the configuration's user name and credential where it names none.
std::expected<vl_net::ice::IceConfig, vl_net::ice::IceParseError> ice_setting(
    const std::optional<std::string>& cli, const config::NetplayConfig& cfg);

// Title texts.
std::string connect_stage_label(uint8_t stage, std::string_view room);
std::string netplay_suffix(const NetLink& link);
std::string rollback_suffix(const RollbackLink& link);

// --- Driving: what the window loop does with a link each tick ---

// The window loop as the link's driving sees it: the game program's Handler, a fake in tests.
class LinkShell {
 public:
  virtual ~LinkShell() = default;
  // One status line, its line feed included.
  virtual void print(std::string_view line) = 0;
  virtual app::Emu& emu() = 0;
  // The sample queue the stepped frames go to; none without audio.
  virtual const audio::SharedAudio* audio() = 0;
  // The body as read was kept (no body: the window runs the bare console).
  virtual bool has_rom_body() const = 0;
  // Builds the machine for a session start from the kept body (session_emu_with) and puts it in
  // place of the running one; the shell then resets its buffer size, audio queue, silence,
  // pacing, pause and movie playback. The build's error text.
  virtual std::expected<void, std::string> restart_machine(uint32_t coop_flags,
                                                           std::span<const uint8_t> battery_ram) = 0;
  // The session waits for the other player (on) or goes on (off): silent while it waits.
  virtual void set_silent(bool on) = 0;
  virtual void clear_audio() = 0;
  virtual void reset_pacing() = 0;
  // A desync or a session end: paused (not for focus) and silent.
  virtual void pause_for_netplay() = 0;
  // Frames a session stepped, counted like ordinary ones (frame window, audio trim).
  virtual void count_session_frames(uint32_t frames) = 0;
  // The battery autosave, with the battery RAM of a confirmed frame (app::autosave_frame).
  virtual void autosave(std::span<const uint8_t> battery_ram) = 0;
  // Still connecting: the local game runs the owed frames unless paused.
  virtual void step_direct(uint32_t frames) = 0;
};

// "connecting to the signal server" ... "connected" for stages 0 to 3; none for the others.
std::optional<std::string_view> stage_status(uint8_t stage);

// Says the notices new at `now_ms`, and one held back, within the notice budget.
void say_notices(NoticeLines& lines, std::vector<std::string> fresh, LinkShell& shell, uint64_t now_ms);

// An interruption begins (`line` said now, or held until the budget has room) or ends; a held
// one is said once the budget allows.
void say_stall(StallLines& lines, StallLine line, LinkShell& shell, uint64_t now_ms);
void say_resumed(StallLines& lines, std::string_view line, LinkShell& shell);
void say_held_stall(StallLines& lines, LinkShell& shell, uint64_t now_ms);
// What the budgets hold when the session ends: the changes of stage not yet said (with `stage`,
// the one now), the notice not yet said, and a count of the interruptions never said (the one
// under way included). Each line once.
std::vector<std::string> left_unsaid(StageLines& stages, uint8_t stage, NoticeLines& notices, StallLines& stalls);

// The player quits: the session ends (close_and_flush) and what its budgets still hold is said,
// the transport's last notices included.
void quit(NetLink& link, uint64_t now_ms, const std::function<void(std::string_view)>& print,
          const Sleep& sleep = real_sleep());
void quit(RollbackLink& link, uint64_t now_ms, const std::function<void(std::string_view)>& print,
          const Sleep& sleep = real_sleep());

// One tick of a lockstep link with `owed` frames owed by the pacer.
void lockstep_tick(NetLink& link, LinkShell& shell, uint32_t owed, uint8_t pad, uint64_t now_ms);
// One tick of a rollback link: max(owed, 1) rounds, each a rollback frame step when a frame is
// owed, else only a pump.
void rollback_step(RollbackLink& link, LinkShell& shell, uint32_t owed, uint8_t pad, uint64_t now_ms);

// Creating the link at start-up.
struct LinkRequest {
  bool host = true;
  std::string room;
  std::optional<config::NetMode> mode;  // --net-mode
  std::optional<std::string> signal;    // --signal
  std::optional<uint8_t> delay;         // --net-delay
  std::optional<std::string> ice;       // --ice
};

using Link = std::variant<NetLink, RollbackLink>;
// Opens the transport to the room (RtcTransport::connect in the program).
using ConnectFn = std::function<std::unique_ptr<vl_net::transport::Transport>(const std::string& room_url,
                                                                             const vl_net::ice::IceConfig& ice)>;
ConnectFn rtc_connect();

// Checks the request, prints what it connects to, connects and builds the link for the running
// machine; errors are "netplay: {}".
std::expected<Link, std::string> create_link(const LinkRequest& request, const config::NetplayConfig& cfg,
                                             const app::Emu& emu, const std::function<void(std::string_view)>& print,
                                             const ConnectFn& connect);

}  // namespace vl_native::netplay
